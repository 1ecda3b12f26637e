#pragma once
// Checks that keep a torrent's file list inside its save folder: unsafe
// relative paths and link entries, collected from raw bencoded metadata.
#include "core/engine/bencode_reader.h"
#include "core/engine_messages.h"
#include "core/records.h"

#include <optional>
#include <string>
#include <string_view>

namespace qm::engine {

inline constexpr const char* BLOCKED_UNSAFE_PATHS = ENGINE_BLOCKED_UNSAFE_PATHS;
inline constexpr const char* BLOCKED_LINKS = ENGINE_BLOCKED_LINKS;

// Unsafe: empty, absolute, a drive letter, or any empty / "." / ".." element.
[[nodiscard]] bool is_safe_torrent_relative_path(std::string_view path);
// A path value joined with "/"; empty when an element is empty or holds a separator.
[[nodiscard]] std::string joined_bencode_path(const BencodeValue& value);
// Whether a file entry dictionary describes a symbolic or hard link.
[[nodiscard]] bool is_link_entry(const BencodeValue& entry);

// Adds the flags of one info dictionary (v1 files or name, and a v2 file tree).
void collect_raw_info_security_flags(const BencodeValue& info, SecurityFlags& flags);
// Flags of a whole .torrent file's bytes; undecodable input adds nothing.
void collect_torrent_bytes_security_flags(std::string_view torrent_bytes, SecurityFlags& flags);
// Flags of an info section as the library keeps it (or a whole document holding "info").
void collect_info_section_security_flags(std::string_view info_section, SecurityFlags& flags);

void add_unsafe_path(SecurityFlags& flags, const std::string& path);
void add_special_link(SecurityFlags& flags, const std::string& path);
// Keeps the first occurrence of every entry.
void remove_duplicate_flags(SecurityFlags& flags);

// The add error for flags that block a torrent: unsafe paths win over links.
[[nodiscard]] std::optional<std::string> blocking_error(const SecurityFlags& flags);

}  // namespace qm::engine
