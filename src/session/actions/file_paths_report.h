#pragma once
// The text of the file-path banner and what its Copy button copies.
#include <optional>
#include <string>
#include <vector>

namespace qm {

// One torrent's folders: the engine's (normalised, absent when the engine
// has none) and the one the window would use.
struct TorrentPaths {
  std::optional<std::string> engine_path;
  std::string saved_path;
};

struct FilePathsReport {
  std::string text;       // "Torrent path (core):" and the lines
  std::string copy_text;  // the folders, one per line, or the text when there are none
};

[[nodiscard]] FilePathsReport file_paths_report(const std::vector<TorrentPaths>& torrents, const std::string& language);

}  // namespace qm
