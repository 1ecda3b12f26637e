#pragma once
// Moving a completed download to the folder for completed downloads
// (`ui.move_completed_to_*`). The engine moves the files on its own threads
// and answers at once, so a move is only asked here; the save path is
// recorded once the engine reports the files at the target, and a move the
// engine could not make leaves the torrent (and its recorded path) where it
// was, with the reason for the user.
#include "core/records.h"
#include "utils/json.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace qm {

class EngineSource;
class SaveLocations;
class SavedPaths;

struct CompletedMove {
  enum class Result { moved, failed };
  Result result = Result::moved;
  std::string info_hash;
  std::string name;
  std::string target;
  std::string old_path;
  std::string message;  // for a failure: move_completed_failed, localised
};

class CompletedMover final {
 public:
  // Every reference must outlive this object; `config` gives the language.
  CompletedMover(const EngineSource& engines, SaveLocations& locations, SavedPaths& paths, const Json& config)
      : engines_(engines), locations_(locations), paths_(paths), config_(config) {}

  // `_move_completed_torrent_if_needed`, for a torrent that just completed:
  // true when the engine was asked to move it. A torrent already in the
  // target folder is only recorded there.
  bool move_completed_torrent_if_needed(const std::string& info_hash, const std::string& display_name);
  // Settles the asked moves against this tick's snapshot: the ones the
  // engine finished (recorded now) and the ones it failed.
  std::vector<CompletedMove> settle(const std::vector<TorrentStatus>& snapshot);
  [[nodiscard]] std::size_t pending() const { return pending_.size(); }

 private:
  struct Pending {
    std::string name;
    std::string target;
    std::string old_path;
  };

  const EngineSource& engines_;
  SaveLocations& locations_;
  SavedPaths& paths_;
  const Json& config_;
  std::unordered_map<std::string, Pending> pending_;
};

}  // namespace qm
