/*
 * Inspects bencoded torrent metadata for file paths that could escape the download folder and for
 * entries that describe links, collecting both into SecurityFlags. The raw pass reads the v1
 * "files" list, or the single-file "name" when there is no list, and also the v2 "file tree"; each
 * file found goes through check_file. blocking_error then turns non-empty flag lists into a
 * refusal.
 */
#include "core/engine/metadata_security.h"

#include "utils/text.h"

#include <algorithm>
#include <cctype>
#include <unordered_set>

namespace qm::engine {

namespace {

bool has_separator(std::string_view text) {
  return text.find('/') != std::string_view::npos || text.find('\\') != std::string_view::npos;
}

// Integers and other kinds of value count as non-empty.
bool non_empty_value(const BencodeValue& value) {
  if (value.is_bytes()) return !value.bytes.empty();
  if (value.is_list() || value.is_dict()) return !value.items.empty();
  return true;
}

// Keeps the first occurrence of each string, in the original order.
void dedupe(std::vector<std::string>& list) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> kept;
  for (std::string& item : list) {
    if (seen.insert(item).second) kept.push_back(std::move(item));
  }
  list = std::move(kept);
}

void check_file(SecurityFlags& flags, const std::string& path, const BencodeValue* entry) {
  // An empty path is flagged as unsafe too. A link entry with an empty path is recorded as "-".
  if (path.empty() || !is_safe_torrent_relative_path(path)) add_unsafe_path(flags, path);
  if (entry != nullptr && is_link_entry(*entry)) add_special_link(flags, path.empty() ? "-" : path);
}

// In the v2 file tree a file is a dict whose empty key "" holds a dict, and 'keys' holds the names
// from the root down. Parts are trimmed and empty ones dropped when joining, so the keys "dir" and
// " a.txt" give "dir/a.txt". A node that is a file and also has children is checked both ways.
void walk_file_tree(const BencodeValue& node, std::vector<std::string>& keys, SecurityFlags& flags) {
  if (!node.is_dict()) return;
  if (const BencodeValue* leaf = node.find(""); leaf != nullptr && leaf->is_dict()) {
    std::string path;
    for (const std::string& key : keys) {
      const std::string part = trim(key);
      if (part.empty()) continue;
      if (!path.empty()) path += '/';
      path += part;
    }
    check_file(flags, path, leaf);
  }
  for (std::size_t i = 0; i < node.dict_size(); ++i) {
    const BencodeValue& key = node.dict_key(i);
    const std::string key_text = value_text(key);
    // Empty keys are skipped, including the "" file entry, so the walk does not descend into a
    // file's own dict.
    if (key_text.empty()) continue;
    keys.push_back(key_text);
    walk_file_tree(node.dict_value(i), keys, flags);
    keys.pop_back();
  }
}

}  // namespace

// Backslashes count as separators. Rejects a leading '/', a drive prefix such as "C:", and any
// part that is empty, "." or ".." after trimming. So "a//b" and "a/../b" fail, while "a/b.txt"
// passes.
bool is_safe_torrent_relative_path(std::string_view raw) {
  std::string path(raw);
  std::replace(path.begin(), path.end(), '\\', '/');
  path = trim(path);
  if (path.empty() || path.front() == '/') return false;
  if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) != 0 && path[1] == ':') return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string part = trim(std::string_view(path).substr(
        start, slash == std::string::npos ? std::string::npos : slash - start));
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return true;
}

// A byte-string value is one path, with backslashes turned into slashes so the safety check splits
// on them. A list is joined with '/'. One blank element, or one that contains a separator, makes
// the whole result empty, and check_file then flags it as unsafe.
std::string joined_bencode_path(const BencodeValue& value) {
  if (value.is_bytes()) {
    std::string text = utf8_text(value.bytes);
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
  }
  if (!value.is_list()) return {};
  std::string joined;
  for (std::size_t i = 0; i < value.items.size(); ++i) {
    const std::string element = value_text(value.items[i]);
    if (trim(element).empty() || has_separator(element)) return {};
    if (i > 0) joined += '/';
    joined += element;
  }
  return joined;
}

bool is_link_entry(const BencodeValue& entry) {
  if (!entry.is_dict()) return false;
  if (const BencodeValue* attr = entry.find("attr"); attr != nullptr) {
    // An "attr" value that contains 'l' in either case marks a link.
    if (to_lower_ascii(value_text(*attr)).find('l') != std::string::npos) return true;
  }
  for (const char* key : {"symlink path", "symlink path.utf-8", "hardlink path", "hardlink path.utf-8", "link path",
                          "link path.utf-8", "target path", "target path.utf-8"}) {
    if (const BencodeValue* value = entry.find(key); value != nullptr && non_empty_value(*value)) return true;
  }
  // Any key that mentions symlink or hardlink also counts, whatever its value.
  for (std::size_t i = 0; i < entry.dict_size(); ++i) {
    const std::string key = to_lower_ascii(trim(value_text(entry.dict_key(i))));
    if (key.find("symlink") != std::string::npos || key.find("hardlink") != std::string::npos) return true;
  }
  return false;
}

void collect_raw_info_security_flags(const BencodeValue& info, SecurityFlags& flags) {
  if (!info.is_dict()) return;
  // For v1 multi-file metadata, "path.utf-8" is preferred; "path" is used when that is absent or
  // joins to empty text.
  if (const BencodeValue* files = info.find("files"); files != nullptr && files->is_list()) {
    for (const BencodeValue& entry : files->items) {
      std::string path;
      if (const BencodeValue* utf8 = entry.find("path.utf-8"); utf8 != nullptr) path = joined_bencode_path(*utf8);
      if (path.empty()) {
        if (const BencodeValue* plain = entry.find("path"); plain != nullptr) path = joined_bencode_path(*plain);
      }
      check_file(flags, path, &entry);
    }
  } else {
    // Single-file metadata has only its name checked, and no link check is made.
    std::string name;
    if (const BencodeValue* utf8 = info.find("name.utf-8"); utf8 != nullptr) name = joined_bencode_path(*utf8);
    if (name.empty()) {
      if (const BencodeValue* plain = info.find("name"); plain != nullptr) name = joined_bencode_path(*plain);
    }
    if (name.empty() || !is_safe_torrent_relative_path(name)) add_unsafe_path(flags, name);
  }
  // The v2 file tree is checked as well as the v1 fields, so metadata that carries both gets both
  // checked.
  if (const BencodeValue* tree = info.find("file tree"); tree != nullptr && tree->is_dict()) {
    std::vector<std::string> keys;
    walk_file_tree(*tree, keys, flags);
  }
}

void collect_torrent_bytes_security_flags(std::string_view torrent_bytes, SecurityFlags& flags) {
  const auto document = decode_bencode(torrent_bytes);
  // Bytes that do not decode, or that have no "info" dict, add no flags.
  if (!document) return;
  if (const BencodeValue* info = document->find("info"); info != nullptr && info->is_dict()) {
    collect_raw_info_security_flags(*info, flags);
  }
}

void collect_info_section_security_flags(std::string_view info_section, SecurityFlags& flags) {
  const auto document = decode_bencode(info_section);
  if (!document) return;
  // The section may come wrapped under an "info" key or as the bare info dict, and either is
  // accepted.
  if (const BencodeValue* info = document->find("info"); info != nullptr && info->is_dict()) {
    collect_raw_info_security_flags(*info, flags);
  } else {
    collect_raw_info_security_flags(*document, flags);
  }
}

void add_unsafe_path(SecurityFlags& flags, const std::string& path) { flags.unsafe_paths.push_back(path); }

void add_special_link(SecurityFlags& flags, const std::string& path) {
  // An empty path is recorded as "-" so the entry still shows.
  flags.special_links.push_back(path.empty() ? "-" : path);
}

void remove_duplicate_flags(SecurityFlags& flags) {
  dedupe(flags.unsafe_paths);
  dedupe(flags.special_links);
}

std::optional<std::string> blocking_error(const SecurityFlags& flags) {
  // Unsafe paths take precedence when both lists are non-empty.
  if (!flags.unsafe_paths.empty()) return std::string(BLOCKED_UNSAFE_PATHS);
  if (!flags.special_links.empty()) return std::string(BLOCKED_LINKS);
  return std::nullopt;
}

}  // namespace qm::engine
