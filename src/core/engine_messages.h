#pragma once
// Failure texts the engine sends through the bridge and the window
// recognises, to show them in the interface language.

namespace qm {

inline constexpr const char* ENGINE_BLOCKED_UNSAFE_PATHS = "Blocked .torrent with unsafe file paths.";
inline constexpr const char* ENGINE_BLOCKED_LINKS = "Blocked .torrent containing symbolic/hard links.";
// Followed by the path.
inline constexpr const char* ENGINE_CANNOT_READ_TORRENT = "Cannot read .torrent file: ";

}  // namespace qm
