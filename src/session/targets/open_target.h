#pragma once
// What an opened text is: a magnet link, a .torrent file that is there, a
// .torrent path that is not there yet, or nothing this program opens. Every
// way in (command line, a second launch, the open dialog, the magnet
// prompt, a drop) classifies its text here before routing it.
#include <string>

namespace qm {

enum class OpenTargetKind {
  none,             // empty, or neither a magnet link nor a .torrent path
  magnet,           // begins with "magnet:" in any case
  torrent_file,     // ends with ".torrent" in any case and names an existing file
  missing_torrent,  // ends with ".torrent" and names nothing (yet)
};

struct OpenTarget {
  OpenTargetKind kind = OpenTargetKind::none;
  std::string text;  // the normalised target
};

// Normalises `target` (normalize_open_target_path) and classifies it. A
// folder whose name ends with ".torrent" is no target.
[[nodiscard]] OpenTarget classify_open_target(const std::string& target);

// Whether a path ends with ".torrent" without regard to case.
[[nodiscard]] bool has_torrent_suffix(const std::string& path);

}  // namespace qm
