#pragma once
// An engine that forwards every request to a real engine and records the
// per-torrent limits, resume-data requests and how torrents were added, which
// the engine itself does not report back.
#include "support/forwarding_engine.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qm::test {

class RecordingEngine final : public ForwardingEngine {
 public:
  using ForwardingEngine::ForwardingEngine;

  std::map<std::string, std::pair<int, int>> limits;
  int resume_saves = 0;
  int export_calls = 0;
  std::vector<std::string> added_files;    // paths given to add_torrent_file
  std::vector<std::string> added_magnets;  // links given to add_magnet

  std::string add_torrent_file(const std::string& p, const AddTorrentFileOptions& o = {}) override {
    added_files.push_back(p);
    return ForwardingEngine::add_torrent_file(p, o);
  }
  std::string add_magnet(const std::string& m, const AddMagnetOptions& o = {}) override {
    added_magnets.push_back(m);
    return ForwardingEngine::add_magnet(m, o);
  }
  bool export_torrent_file(const std::string& h, const std::string& p) override {
    ++export_calls;
    return ForwardingEngine::export_torrent_file(h, p);
  }
  void set_torrent_limits(const std::string& h, int dl, int ul) override {
    limits[h] = {dl, ul};
    ForwardingEngine::set_torrent_limits(h, dl, ul);
  }
  void save_resume_data_all() override {
    ++resume_saves;
    ForwardingEngine::save_resume_data_all();
  }
};

}  // namespace qm::test
