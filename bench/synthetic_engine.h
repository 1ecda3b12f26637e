/*
 * An in-memory EngineInterface for window-side benchmarks, holding the TorrentStatus rows given at
 * construction. Each get_status_snapshot call first nudges a twentieth of the running, unfinished
 * rows and then returns the whole list. Pause, stop and resume flip the paused flag on matching
 * rows. get_files and get_torrent_save_path answer from what set_files stored, and file_lists
 * counts get_files calls. hash_for makes 40-hex-digit hashes for building rows.
 */
#pragma once
// An engine that holds a fixed list of torrents in memory and answers the
// snapshot with small changes on every call; every other request is
// accepted and does nothing. For benchmarks of the window side.
#include "core/engine_interface.h"

#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

namespace qm::bench {

// Uses i+1, so i=0 gives forty digits ending in 1. The buffer holds 40 digits plus the terminator.
inline std::string hash_for(int i) {
  char buffer[41];
  std::snprintf(buffer, sizeof buffer, "%040x", i + 1);
  return buffer;
}

class SyntheticEngine final : public EngineInterface {
 public:
  // The row list is taken by value and moved in.
  explicit SyntheticEngine(std::vector<TorrentStatus> torrents) : torrents_(std::move(torrents)) {}

  void set_global_limits(int, int) override {}
  void restore_global_limits() override {}
  void update_config(const Json&) override {}
  void apply_updated_settings() override {}
  std::string add_torrent_file(const std::string&, const AddTorrentFileOptions& = {}) override { return {}; }
  std::string add_magnet(const std::string&, const AddMagnetOptions& = {}) override { return {}; }
  std::optional<TorrentInspection> inspect_torrent_file(const std::string&) override { return std::nullopt; }
  std::optional<TorrentInspection> inspect_torrent_runtime_security(const std::string&) override {
    return std::nullopt;
  }
  bool export_torrent_file(const std::string&, const std::string&) override { return false; }
  std::string create_torrent(const CreateTorrentOptions&) override { return {}; }
  void remove_torrent(const std::string&, bool = false) override {}
  void pause_torrent(const std::string& h) override { set_paused(h, true); }
  void stop_torrent(const std::string& h) override { set_paused(h, true); }
  void resume_torrent(const std::string& h) override { set_paused(h, false); }
  void set_torrent_limits(const std::string&, int, int) override {}
  void set_sequential(const std::string&, bool = true) override {}
  void set_file_priorities(const std::string&, const std::vector<int>&) override {}
  bool rename_torrent_content(const std::string&, const std::string&) override { return false; }
  // The save path is empty until set_files gives one, so every torrent answers nullopt before
  // that.
  std::optional<std::string> get_torrent_save_path(const std::string&) override {
    return save_path_.empty() ? std::nullopt : std::optional<std::string>(save_path_);
  }
  bool set_torrent_save_path(const std::string&, const std::string&) override { return false; }
  bool set_upload_mode(const std::string&, bool = true) override { return false; }
  // Counts every call, even for hashes with no stored files; an unknown hash gets an empty list.
  std::vector<FileRecord> get_files(const std::string& h) override {
    ++file_lists_;
    const auto it = files_.find(h);
    return it != files_.end() ? it->second : std::vector<FileRecord>{};
  }
  // Files on disk for the missing-file probe: every torrent's save folder
  // and file list (none by default).
  void set_files(std::string save_path, std::unordered_map<std::string, std::vector<FileRecord>> files) {
    save_path_ = std::move(save_path);
    files_ = std::move(files);
  }
  [[nodiscard]] int file_lists() const { return file_lists_; }
  bool force_recheck_torrent(const std::string&) override { return false; }
  TorrentOptions get_torrent_options(const std::string&) override { return {}; }
  TorrentOptions set_torrent_dht(const std::string&, bool = true) override { return {}; }
  std::optional<std::string> make_magnet(const std::string&) override { return std::nullopt; }
  std::vector<TorrentStatus> get_status_snapshot() override {
    // A twentieth of the torrents change their figures per call.
    ++calls_;
    // The start index cycles with calls_. Call 1 touches rows 1, 21, 41 and so on, and call 20
    // touches rows 0, 20, 40, so twenty calls visit each row once.
    for (std::size_t i = calls_ % 20; i < torrents_.size(); i += 20) {
      TorrentStatus& s = torrents_[i];
      if (s.is_seed || s.paused) continue;
      // Progress is capped at 0.99, so a nudged row never reaches completion here.
      s.progress = std::min(0.99, s.progress + 0.001);
      // The rate lands in 40000..99999. For example, calls_=1 and i=1 give 7920 % 60000 = 7920, so
      // the rate is 47920.
      s.download_rate = 40000 + static_cast<std::int64_t>((calls_ * 7919 + i) % 60000);
    }
    // Returns a copy of every row, changed or not.
    return torrents_;
  }
  std::vector<Json> get_debug_snapshot() override { return {}; }
  Json get_session_debug() override { return Json::object(); }
  void force_announce_all() override {}
  void force_announce_torrent(const std::string&) override {}
  std::vector<TrackerRecord> get_trackers(const std::string&) override { return {}; }
  std::vector<TrackerRecord> set_trackers(const std::string&, const std::vector<std::string>&) override { return {}; }
  std::vector<TrackerRecord> append_trackers(const std::string&, const std::vector<std::string>&) override {
    return {};
  }
  std::vector<PeerRecord> get_peers(const std::string&, int = 200) override { return {}; }
  std::vector<PieceRecord> get_pieces(const std::string&, int = 200) override { return {}; }
  void save_resume_data_all() override {}
  bool reset_disk_cache() override { return false; }
  bool trim_memory() override { return false; }
  void shutdown() override {}
  // Built from the rows' info_hash fields; duplicate hashes collapse into one.
  std::set<std::string> handles() const override {
    std::set<std::string> out;
    for (const TorrentStatus& s : torrents_) out.insert(s.info_hash);
    return out;
  }

 private:
  std::string save_path_;
  std::unordered_map<std::string, std::vector<FileRecord>> files_;
  int file_lists_ = 0;

  // Applies to every row with the hash. Pausing zeroes both rates, and resuming leaves them at
  // zero until a later snapshot touches the row. Only download_rate is ever raised again.
  void set_paused(const std::string& h, bool paused) {
    for (TorrentStatus& s : torrents_) {
      if (s.info_hash == h) {
        s.paused = paused;
        if (paused) s.download_rate = s.upload_rate = 0;
      }
    }
  }
  std::vector<TorrentStatus> torrents_;
  // calls_ is a size_t, so calls_*7919 in the rate formula is computed in size_t arithmetic.
  std::size_t calls_ = 0;
};

}  // namespace qm::bench
