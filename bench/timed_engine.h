/*
 * Wraps a borrowed EngineInterface and forwards each engine call to it through timed(), which
 * measures the call with the steady clock and adds the duration to spent_. A benchmark reads
 * spent() after a pass and calls reset() before the next; between resets the total only grows.
 * handles() is the one override that skips timed(), so its time is never counted.
 */
#pragma once
// An engine that forwards every request to another engine and adds up the
// time spent inside it, so a benchmark can tell the engine's share of a
// window-side pass from the window's own work.
#include "core/engine_interface.h"

#include <chrono>
#include <memory>
#include <utility>

namespace qm::bench {

class TimedEngine final : public EngineInterface {
 public:
  // The inner engine is held by reference and not owned: it must outlive this wrapper, and every
  // call reaches that same engine.
  explicit TimedEngine(EngineInterface& inner) : inner_(inner) {}

  // Time spent inside the engine since the last reset.
  [[nodiscard]] std::chrono::steady_clock::duration spent() const { return spent_; }
  void reset() { spent_ = {}; }

  // Runs one request, adding its time to the total.
  template <typename Call>
  auto timed(Call&& call) {
    // The stopwatch is a local object, so its destructor adds the elapsed time on every exit from
    // timed(), including when the call throws; the start time is taken at construction, just
    // before the call runs.
    struct Stopwatch {
      std::chrono::steady_clock::duration& total;
      std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
      // Because this runs after the return expression, the measured time also covers building the
      // returned value.
      ~Stopwatch() { total += std::chrono::steady_clock::now() - start; }
    } stopwatch{spent_};
    // Returning the result of a void call is allowed, so this one template serves both the void
    // and the value-returning overrides.
    return std::forward<Call>(call)();
  }

  void set_global_limits(int dl, int ul) override { timed([&] { inner_.set_global_limits(dl, ul); }); }
  void restore_global_limits() override { timed([&] { inner_.restore_global_limits(); }); }
  void update_config(const Json& c) override { timed([&] { inner_.update_config(c); }); }
  void apply_updated_settings() override { timed([&] { inner_.apply_updated_settings(); }); }
  // Default arguments on overrides follow the static type: through an EngineInterface reference
  // the base class's defaults apply, and these only when the call is made on a TimedEngine.
  std::string add_torrent_file(const std::string& p, const AddTorrentFileOptions& o = {}) override {
    return timed([&] { return inner_.add_torrent_file(p, o); });
  }
  std::string add_magnet(const std::string& m, const AddMagnetOptions& o = {}) override {
    return timed([&] { return inner_.add_magnet(m, o); });
  }
  std::optional<TorrentInspection> inspect_torrent_file(const std::string& p) override {
    return timed([&] { return inner_.inspect_torrent_file(p); });
  }
  std::optional<TorrentInspection> inspect_torrent_runtime_security(const std::string& h) override {
    return timed([&] { return inner_.inspect_torrent_runtime_security(h); });
  }
  bool export_torrent_file(const std::string& h, const std::string& p) override {
    return timed([&] { return inner_.export_torrent_file(h, p); });
  }
  std::string create_torrent(const CreateTorrentOptions& o) override {
    return timed([&] { return inner_.create_torrent(o); });
  }
  void remove_torrent(const std::string& h, bool d = false) override { timed([&] { inner_.remove_torrent(h, d); }); }
  void pause_torrent(const std::string& h) override { timed([&] { inner_.pause_torrent(h); }); }
  void stop_torrent(const std::string& h) override { timed([&] { inner_.stop_torrent(h); }); }
  void resume_torrent(const std::string& h) override { timed([&] { inner_.resume_torrent(h); }); }
  void set_torrent_limits(const std::string& h, int dl, int ul) override {
    timed([&] { inner_.set_torrent_limits(h, dl, ul); });
  }
  void set_sequential(const std::string& h, bool e = true) override { timed([&] { inner_.set_sequential(h, e); }); }
  void set_file_priorities(const std::string& h, const std::vector<int>& p) override {
    timed([&] { inner_.set_file_priorities(h, p); });
  }
  bool rename_torrent_content(const std::string& h, const std::string& n) override {
    return timed([&] { return inner_.rename_torrent_content(h, n); });
  }
  std::optional<std::string> get_torrent_save_path(const std::string& h) override {
    return timed([&] { return inner_.get_torrent_save_path(h); });
  }
  bool set_torrent_save_path(const std::string& h, const std::string& p) override {
    return timed([&] { return inner_.set_torrent_save_path(h, p); });
  }
  bool set_upload_mode(const std::string& h, bool e = true) override {
    return timed([&] { return inner_.set_upload_mode(h, e); });
  }
  std::vector<FileRecord> get_files(const std::string& h) override { return timed([&] { return inner_.get_files(h); }); }
  bool force_recheck_torrent(const std::string& h) override {
    return timed([&] { return inner_.force_recheck_torrent(h); });
  }
  TorrentOptions get_torrent_options(const std::string& h) override {
    return timed([&] { return inner_.get_torrent_options(h); });
  }
  TorrentOptions set_torrent_dht(const std::string& h, bool e = true) override {
    return timed([&] { return inner_.set_torrent_dht(h, e); });
  }
  std::optional<std::string> make_magnet(const std::string& h) override {
    return timed([&] { return inner_.make_magnet(h); });
  }
  std::vector<TorrentStatus> get_status_snapshot() override {
    return timed([&] { return inner_.get_status_snapshot(); });
  }
  std::vector<Json> get_debug_snapshot() override { return timed([&] { return inner_.get_debug_snapshot(); }); }
  Json get_session_debug() override { return timed([&] { return inner_.get_session_debug(); }); }
  void force_announce_all() override { timed([&] { inner_.force_announce_all(); }); }
  void force_announce_torrent(const std::string& h) override { timed([&] { inner_.force_announce_torrent(h); }); }
  std::vector<TrackerRecord> get_trackers(const std::string& h) override {
    return timed([&] { return inner_.get_trackers(h); });
  }
  std::vector<TrackerRecord> set_trackers(const std::string& h, const std::vector<std::string>& t) override {
    return timed([&] { return inner_.set_trackers(h, t); });
  }
  std::vector<TrackerRecord> append_trackers(const std::string& h, const std::vector<std::string>& t) override {
    return timed([&] { return inner_.append_trackers(h, t); });
  }
  std::vector<PeerRecord> get_peers(const std::string& h, int l = 200) override {
    return timed([&] { return inner_.get_peers(h, l); });
  }
  std::vector<PieceRecord> get_pieces(const std::string& h, int l = 200) override {
    return timed([&] { return inner_.get_pieces(h, l); });
  }
  void save_resume_data_all() override { timed([&] { inner_.save_resume_data_all(); }); }
  bool reset_disk_cache() override { return timed([&] { return inner_.reset_disk_cache(); }); }
  bool trim_memory() override { return timed([&] { return inner_.trim_memory(); }); }
  void shutdown() override { timed([&] { inner_.shutdown(); }); }
  // Forwarded directly because the method is const while timed() changes spent_; its time is left
  // out of spent().
  std::set<std::string> handles() const override { return inner_.handles(); }

 private:
  EngineInterface& inner_;
  // Starts at zero, the same value reset() restores.
  std::chrono::steady_clock::duration spent_{};
};

}  // namespace qm::bench
