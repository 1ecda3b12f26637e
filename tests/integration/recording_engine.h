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
  std::vector<std::string> added_files;    // paths given to add_torrent_file or restored
  std::vector<std::string> added_magnets;  // links given to add_magnet or restored
  std::vector<std::size_t> restore_batches;  // the size of each restore request

  std::string add_torrent_file(const std::string& p, const AddTorrentFileOptions& o = {}) override {
    added_files.push_back(p);
    return ForwardingEngine::add_torrent_file(p, o);
  }
  std::string add_magnet(const std::string& m, const AddMagnetOptions& o = {}) override {
    added_magnets.push_back(m);
    return ForwardingEngine::add_magnet(m, o);
  }
  std::vector<RestoreAnswer> restore_torrents(const std::vector<RestoreRequest>& requests) override {
    restore_batches.push_back(requests.size());
    for (const RestoreRequest& request : requests) (request.magnet ? added_magnets : added_files).push_back(request.source);
    std::vector<RestoreAnswer> answers = ForwardingEngine::restore_torrents(requests);
    for (std::size_t i = 0; i < requests.size() && i < answers.size(); ++i) {
      if (answers[i].result == RestoreResult::added && requests[i].has_limits) {
        limits[answers[i].info_hash] = {requests[i].dl_kb, requests[i].ul_kb};
      }
    }
    return answers;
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
