#pragma once
// Deleting a removed torrent's data: its own files go (to the desktop trash
// by default), then the folders below the save folder that held them and
// are empty afterwards, deepest first. A folder that still holds anything
// stays, the save folder itself stays, and a path that leads out of the save
// folder is never touched. Nothing runs through a shell.
#include <string>
#include <vector>

namespace qm {

enum class DataDisposal { trash, erase };

struct DataRemoval {
  int files_removed = 0;
  int folders_removed = 0;
  // "path: reason" of each file that exists and could not be removed.
  std::vector<std::string> failures;
};

// `files`: the torrent's paths relative to `save_path` ("/" or "\").
// Files that are already gone count as neither removed nor failed.
[[nodiscard]] DataRemoval delete_torrent_data(const std::string& save_path, const std::vector<std::string>& files,
                                              DataDisposal disposal = DataDisposal::trash);

}  // namespace qm
