#pragma once
// An engine that forwards every request to a real engine and records the
// per-torrent limits, resume-data requests and how torrents were added, which
// the engine itself does not report back.
#include "core/engine_interface.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qm::test {

class RecordingEngine final : public EngineInterface {
 public:
  explicit RecordingEngine(std::unique_ptr<EngineInterface> inner) : inner_(std::move(inner)) {}

  EngineInterface& inner() { return *inner_; }
  std::map<std::string, std::pair<int, int>> limits;
  int resume_saves = 0;
  int export_calls = 0;
  std::vector<std::string> added_files;    // paths given to add_torrent_file
  std::vector<std::string> added_magnets;  // links given to add_magnet

  void set_global_limits(int dl, int ul) override { inner_->set_global_limits(dl, ul); }
  void restore_global_limits() override { inner_->restore_global_limits(); }
  void update_config(const Json& c) override { inner_->update_config(c); }
  void apply_updated_settings() override { inner_->apply_updated_settings(); }
  std::string add_torrent_file(const std::string& p, const AddTorrentFileOptions& o = {}) override {
    added_files.push_back(p);
    return inner_->add_torrent_file(p, o);
  }
  std::string add_magnet(const std::string& m, const AddMagnetOptions& o = {}) override {
    added_magnets.push_back(m);
    return inner_->add_magnet(m, o);
  }
  std::optional<TorrentInspection> inspect_torrent_file(const std::string& p) override {
    return inner_->inspect_torrent_file(p);
  }
  std::optional<TorrentInspection> inspect_torrent_runtime_security(const std::string& h) override {
    return inner_->inspect_torrent_runtime_security(h);
  }
  bool export_torrent_file(const std::string& h, const std::string& p) override {
    ++export_calls;
    return inner_->export_torrent_file(h, p);
  }
  std::string create_torrent(const CreateTorrentOptions& o) override { return inner_->create_torrent(o); }
  void remove_torrent(const std::string& h, bool d = false) override { inner_->remove_torrent(h, d); }
  void pause_torrent(const std::string& h) override { inner_->pause_torrent(h); }
  void stop_torrent(const std::string& h) override { inner_->stop_torrent(h); }
  void resume_torrent(const std::string& h) override { inner_->resume_torrent(h); }
  void set_torrent_limits(const std::string& h, int dl, int ul) override {
    limits[h] = {dl, ul};
    inner_->set_torrent_limits(h, dl, ul);
  }
  void set_sequential(const std::string& h, bool e = true) override { inner_->set_sequential(h, e); }
  void set_file_priorities(const std::string& h, const std::vector<int>& p) override {
    inner_->set_file_priorities(h, p);
  }
  bool rename_torrent_content(const std::string& h, const std::string& n) override {
    return inner_->rename_torrent_content(h, n);
  }
  std::optional<std::string> get_torrent_save_path(const std::string& h) override {
    return inner_->get_torrent_save_path(h);
  }
  bool set_torrent_save_path(const std::string& h, const std::string& p) override {
    return inner_->set_torrent_save_path(h, p);
  }
  bool set_upload_mode(const std::string& h, bool e = true) override { return inner_->set_upload_mode(h, e); }
  std::vector<FileRecord> get_files(const std::string& h) override { return inner_->get_files(h); }
  bool force_recheck_torrent(const std::string& h) override { return inner_->force_recheck_torrent(h); }
  TorrentOptions get_torrent_options(const std::string& h) override { return inner_->get_torrent_options(h); }
  TorrentOptions set_torrent_dht(const std::string& h, bool e = true) override {
    return inner_->set_torrent_dht(h, e);
  }
  std::optional<std::string> make_magnet(const std::string& h) override { return inner_->make_magnet(h); }
  std::vector<TorrentStatus> get_status_snapshot() override { return inner_->get_status_snapshot(); }
  std::vector<Json> get_debug_snapshot() override { return inner_->get_debug_snapshot(); }
  Json get_session_debug() override { return inner_->get_session_debug(); }
  void force_announce_all() override { inner_->force_announce_all(); }
  void force_announce_torrent(const std::string& h) override { inner_->force_announce_torrent(h); }
  std::vector<TrackerRecord> get_trackers(const std::string& h) override { return inner_->get_trackers(h); }
  std::vector<TrackerRecord> set_trackers(const std::string& h, const std::vector<std::string>& t) override {
    return inner_->set_trackers(h, t);
  }
  std::vector<TrackerRecord> append_trackers(const std::string& h, const std::vector<std::string>& t) override {
    return inner_->append_trackers(h, t);
  }
  std::vector<PeerRecord> get_peers(const std::string& h, int l = 200) override { return inner_->get_peers(h, l); }
  std::vector<PieceRecord> get_pieces(const std::string& h, int l = 200) override {
    return inner_->get_pieces(h, l);
  }
  void save_resume_data_all() override {
    ++resume_saves;
    inner_->save_resume_data_all();
  }
  bool reset_disk_cache() override { return inner_->reset_disk_cache(); }
  void shutdown() override { inner_->shutdown(); }
  std::set<std::string> handles() const override { return inner_->handles(); }

 private:
  std::unique_ptr<EngineInterface> inner_;
};

}  // namespace qm::test
