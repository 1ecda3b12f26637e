#pragma once
// Failure texts the engine sends through the bridge and the window
// recognises, to show them in the interface language.

namespace qm {

inline constexpr const char* ENGINE_BLOCKED_UNSAFE_PATHS = "Blocked .torrent with unsafe file paths.";
inline constexpr const char* ENGINE_BLOCKED_LINKS = "Blocked .torrent containing symbolic/hard links.";
// Followed by the path.
inline constexpr const char* ENGINE_CANNOT_READ_TORRENT = "Cannot read .torrent file: ";

// A torrent's storage failure as its status record's `error` carries it: one
// of these texts (any other failure: the library's message), then the file
// concerned in parentheses when one is known.
inline constexpr const char* ENGINE_STORAGE_DISK_FULL = "No space left on the disk";
inline constexpr const char* ENGINE_STORAGE_READ_ONLY = "The save folder is read-only";
inline constexpr const char* ENGINE_STORAGE_NO_PERMISSION = "No permission to write to the save folder";
inline constexpr const char* ENGINE_STORAGE_FILE_MISSING = "A file of the torrent is missing";

}  // namespace qm
