/*
 * Path rules for save folders as plain functions over text and the file system. Stored text is
 * split at either separator by components. normalize_save_path tries its repairs in a fixed order:
 * existing folder, portable remap, unplugged drive, relative below the default folder, user
 * folders, then another home folder; the first usable answer wins. Only check_save_folder changes
 * the disk, creating the chosen folder and writing and removing one probe file in it.
 */
#include "session/locations/save_paths.h"
#include "session/persistence/stored_files.h"

#include "platform/mount_state.h"
#include "utils/config_sanitize.h"
#include "utils/portable_paths.h"
#include "utils/text.h"

#include <QUrl>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <unistd.h>

namespace qm {

namespace {

namespace fs = std::filesystem;

// Components split at either separator; a Windows path written before the
// portable folder was carried here splits the same way.
std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> out;
  std::string current;
  // An empty text gives one empty component, and a leading separator gives an empty first one:
  // "/a/b" splits into "", "a", "b".
  for (const char c : path) {
    if (c == '/' || c == '\\') {
      out.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  out.push_back(current);
  return out;
}

// The separator after the colon is required: "C:\x" and "C:/x" count, "C:x" does not.
bool has_drive_letter(std::string_view text) {
  return text.size() >= 3 && std::isalpha(static_cast<unsigned char>(text[0])) != 0 && text[1] == ':' &&
         (text[2] == '\\' || text[2] == '/');
}

bool is_absolute_text(const std::string& text) { return (!text.empty() && text[0] == '/') || has_drive_letter(text); }

// Empty, "." and ".." components are skipped so the result cannot climb above base; base /d with
// parts a, .., b gives /d/a/b.
std::string joined_below(const fs::path& base, const std::vector<std::string>& parts, std::size_t from) {
  fs::path out = base;
  for (std::size_t i = from; i < parts.size(); ++i) {
    const std::string part = trim(parts[i]);
    if (part.empty() || part == "." || part == "..") continue;
    out /= path_from_text(part);
  }
  return lexical_path(path_text(out));
}

// `folder` / the text after the first component equal to `name`, when the
// path has one; empty otherwise.
std::string below_component(const std::vector<std::string>& parts, std::string_view name, const std::string& folder) {
  // The loop stops one short of the end, so a match in the last component, with nothing below it,
  // is never used.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (!parts[i].empty() && parts[i] == name) return joined_below(path_from_text(folder), parts, i + 1);
  }
  return {};
}

// A folder of the user that the desktop knows by a key, under the names a
// path written earlier may carry for it: its present name and the
// desktop's English default.
std::string default_user_dir_name(const std::string& key) {
  if (key == "DOCUMENTS") return "Documents";
  if (key == "DOWNLOAD") return "Downloads";
  if (key == "VIDEOS") return "Videos";
  if (key == "MUSIC") return "Music";
  if (key == "PICTURES") return "Pictures";
  if (key == "DESKTOP") return "Desktop";
  if (key == "PUBLICSHARE") return "Public";
  if (key == "TEMPLATES") return "Templates";
  // Unknown keys give an empty name, which the caller skips.
  return {};
}

std::string under_user_dirs(const std::string& expanded, const UserFolders& folders) {
  const std::vector<std::string> parts = components(expanded);
  // Documents first, as a save path written there is the commonest case.
  std::vector<std::pair<std::string, std::string>> ordered = folders.user_dirs;
  // stable_partition moves each DOCUMENTS entry to the front while the others keep the order they
  // were listed in.
  std::stable_partition(ordered.begin(), ordered.end(), [](const auto& dir) { return dir.first == "DOCUMENTS"; });
  for (const auto& [key, folder] : ordered) {
    // A user folder that is the home folder itself is skipped, since its name would match the
    // user-name component of nearly any home path.
    if (!folders.home.empty() && lexical_path(folder) == lexical_path(folders.home)) continue;
    // Both the folder's present name and the default name are tried, so a path through
    // ".../Documents/x" still matches the DOCUMENTS folder after it was renamed.
    for (const std::string& name : {path_text(path_from_text(folder).filename()), default_user_dir_name(key)}) {
      if (name.empty()) continue;
      const std::string candidate = below_component(parts, name, folder);
      // A candidate equal to the input is refused, as the input has already failed the folder
      // test.
      if (!candidate.empty() && candidate != lexical_path(expanded) && is_stored_folder(path_from_text(candidate))) {
        return candidate;
      }
    }
  }
  return {};
}

// /home/OTHER/rest (or PARENT-OF-HOME/OTHER/rest) mapped onto the current home.
std::string under_current_home(const std::string& expanded, const UserFolders& folders) {
  // Only paths starting with "/" are mapped onto the current home.
  if (folders.home.empty() || expanded.empty() || expanded[0] != '/') return {};
  const fs::path home = path_from_text(lexical_path(folders.home));
  const std::vector<std::string> parts = components(lexical_path(expanded));
  // With home /srv/users/me the parents are /home and /srv/users, so /srv/users/old/films can map
  // to /srv/users/me/films.
  std::vector<std::string> homes_parents = {"/home"};
  const std::string parent = path_text(home.parent_path());
  if (parent != "/home" && parent != "/") homes_parents.push_back(parent);
  for (const std::string& homes : homes_parents) {
    const std::vector<std::string> prefix = components(homes);
    // Components of "/home" are "" and "home", matching a path's leading "" and "home"; one more
    // component, the other user's name, is required and is then dropped.
    if (parts.size() < prefix.size() + 1) continue;
    if (!std::equal(prefix.begin(), prefix.end(), parts.begin())) continue;
    const std::string candidate = joined_below(home, parts, prefix.size() + 1);
    if (candidate != lexical_path(expanded) && is_stored_folder(path_from_text(candidate))) return candidate;
  }
  return {};
}

}  // namespace

std::string lexical_path(const std::string& path) {
  if (path.empty()) return path;
  std::string out = path_text(path_from_text(path).lexically_normal());
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

bool same_folder(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  std::error_code ec;
  const bool same = fs::equivalent(path_from_text(a), path_from_text(b), ec);
  // When either path is missing, equivalent reports an error and the comparison falls back to
  // lexical text.
  if (!ec) return same;
  return lexical_path(a) == lexical_path(b);
}

std::string default_save_path() {
  const fs::path downloads = downloads_path();
  std::error_code ec;
  // Links in the existing part of the path are resolved; on error the plain Downloads path is
  // used.
  const fs::path resolved = fs::weakly_canonical(downloads, ec);
  return lexical_path(path_text(ec ? downloads : resolved));
}

std::string remap_portable_path(const std::string& path, bool for_save_path) {
  const std::string text = trim(path);
  if (text.empty()) return {};
  const std::string expanded = expand_user_and_variables(text);
  // Relative paths are never remapped; normalize_save_path handles them separately.
  if (!is_absolute_text(expanded)) return {};
  const std::vector<std::string> parts = components(expanded);
  std::vector<std::string> lowered;
  lowered.reserve(parts.size());
  // The lowered copies are only for finding markers; the result is joined from the original parts,
  // so the tail keeps its letter case.
  for (const std::string& part : parts) lowered.push_back(to_lower_ascii(trim(part)));

  std::string result;
  // Data is tried before downloads, and only the first marker present is used.
  for (const auto& [marker, folder] : {std::pair{"data", data_path()}, std::pair{"downloads", downloads_path()}}) {
    const auto last = std::find(lowered.rbegin(), lowered.rend(), marker);
    if (last == lowered.rend()) continue;
    // Turns the reverse iterator into a forward index of the last match: for "", "old", "data",
    // "x", rend minus last is 3, so at is 2 and the tail starts at "x".
    const std::size_t at = static_cast<std::size_t>(lowered.rend() - last) - 1;
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(folder, ec);
    result = joined_below(ec ? folder : resolved, parts, at + 1);
    break;
  }
  if (result.empty()) return {};
  // With for_save_path an existing file gives its folder; a missing result is kept as a folder
  // path.
  if (for_save_path && is_stored_file(path_from_text(result))) result = path_text(path_from_text(result).parent_path());
  return result;
}

std::string normalize_save_path(const std::string& text, const UserFolders& folders) {
  const std::string trimmed = trim(text);
  if (trimmed.empty()) return default_save_path();
  const std::string expanded = expand_user_and_variables(trimmed);
  // An existing folder is returned expanded but without lexical cleaning.
  if (is_stored_folder(path_from_text(expanded))) return expanded;
  const std::string remapped = remap_portable_path(expanded, true);
  if (!remapped.empty() && is_stored_folder(path_from_text(remapped))) return remapped;
  // A folder on a drive that is unplugged now keeps its path: the torrent
  // waits for the drive instead of downloading again onto this disk.
  if (is_absolute_text(expanded) && folder_on_missing_mount(lexical_path(expanded))) return expanded;
  // A remap whose folder does not exist yet still wins over the later rules.
  if (!remapped.empty()) return remapped;
  if (!is_absolute_text(expanded)) {
    // A relative path is tried below the default folder; when that is no folder, the relative text
    // is returned as written.
    const std::string below = lexical_path(path_text(path_from_text(default_save_path()) / path_from_text(expanded)));
    if (is_stored_folder(path_from_text(below))) return below;
    return expanded;
  }
  // User folders are tried before the other-home rule, and each returns only an existing folder.
  if (std::string moved = under_user_dirs(expanded, folders); !moved.empty()) return moved;
  if (std::string moved = under_current_home(expanded, folders); !moved.empty()) return moved;
  return expanded;
}

std::string normalize_save_path(const std::string& text) {
  // Reading the user's folders costs a file read; most paths exist or remap
  // before that rule is reached.
  const std::string trimmed = trim(text);
  if (trimmed.empty()) return default_save_path();
  const std::string expanded = expand_user_and_variables(trimmed);
  if (is_stored_folder(path_from_text(expanded))) return expanded;
  // The untrimmed text is passed on; the overload trims and expands it again before its own
  // checks.
  return normalize_save_path(text, current_user_folders());
}

std::string sanitize_content_rename(std::string_view name) {
  const std::string text = trim(name);
  std::string out;
  out.reserve(text.size());
  bool blank = false;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool forbidden = std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos;
    // Control bytes, DEL, space and tab are treated as blanks, like the forbidden characters.
    const bool space = byte < 0x20 || byte == 0x7f || c == ' ' || c == '\t';
    if (forbidden || space) {
      blank = true;
      continue;
    }
    // A pending blank is written only before the next kept character, so leading runs vanish and
    // trailing runs are never written; "a<>b" becomes "a b".
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += c;
  }
  // Dots and blanks go from both ends after collapsing, so " .name. " gives "name".
  const auto edge = [](char c) { return c == ' ' || c == '.'; };
  while (!out.empty() && edge(out.back())) out.pop_back();
  std::size_t start = 0;
  while (start < out.size() && edge(out[start])) ++start;
  out.erase(0, start);
  // At most 120 characters, cut between UTF-8 sequences.
  std::size_t chars = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    // UTF-8 continuation bytes are not counted, so the cut falls at the first byte of the 121st
    // character and never splits a sequence.
    if ((static_cast<unsigned char>(out[i]) & 0xC0) == 0x80) continue;
    if (chars == CONTENT_NAME_MAX_CHARS) {
      out.resize(i);
      break;
    }
    ++chars;
  }
  return out;
}

std::string normalize_open_target_path(const std::string& target) {
  std::string text = trim(target);
  // Only a matching pair is removed: "'a b'" loses its quotes, while a text opening with ' and
  // ending with " keeps both.
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front()) {
    text = trim(std::string_view(text).substr(1, text.size() - 2));
  }
  // A magnet link returns after trimming and unquoting only, with no lexical normalising.
  if (text.empty() || starts_with_ci(text, "magnet:")) return text;
  if (starts_with_ci(text, "file://")) {
    // The path component, percent-decoded once; a host part is ignored.
    const QUrl url(qs(text));
    text = u8(url.path(QUrl::FullyDecoded));
    // When the URL's path decodes to nothing, the trimmed original text is returned, quotes
    // included.
    if (text.empty()) return trim(target);
    // "/C:/..." of a link made on a system with drive letters names "C:/...".
    if (text.size() >= 3 && text[0] == '/' && std::isalpha(static_cast<unsigned char>(text[1])) != 0 &&
        text[2] == ':') {
      text.erase(0, 1);
    }
  }
  // Drops the four-character long-path prefix.
  if (text.rfind("\\\\?\\", 0) == 0) text.erase(0, 4);
  return lexical_path(text);
}

bool is_multi_file_torrent_without_parent_folder(const std::vector<TorrentFileEntry>& files) {
  int count = 0;
  for (const TorrentFileEntry& file : files) {
    std::string path = file.path;
    // Both separators count as folder breaks; surrounding slashes are trimmed first, so "/a.txt/"
    // is a top-level file while "d/a.txt" makes the answer false at once.
    std::replace(path.begin(), path.end(), '\\', '/');
    const auto first = path.find_first_not_of('/');
    // Paths made only of slashes, and blank paths, are left out of the count.
    if (first == std::string::npos) continue;
    path = path.substr(first, path.find_last_not_of('/') - first + 1);
    if (trim(path).empty()) continue;
    if (path.find('/') != std::string::npos) return false;
    ++count;
  }
  return count >= 2;
}

FlatSubfolder resolve_flat_subfolder_save_path(const std::string& base, const std::vector<TorrentFileEntry>& files,
                                               const std::string& folder_name, bool enabled) {
  // A blank base gives an empty path with applied false.
  if (trim(base).empty()) return {};
  FlatSubfolder out;
  out.path = normalize_save_path(base);
  if (!enabled || !is_multi_file_torrent_without_parent_folder(files)) return out;
  const std::string name = sanitize_content_rename(folder_name);
  if (name.empty()) return out;
  // The joined path is normalised again; base /dl and name "My Album" give /dl/My Album, returned
  // as written when it does not exist yet.
  out.path = normalize_save_path(path_text(path_from_text(out.path) / path_from_text(name)));
  out.applied = true;
  return out;
}

std::optional<SaveFolderProblem> check_save_folder(const std::string& chosen) {
  const std::string text = trim(chosen);
  if (text.empty()) return SaveFolderProblem{"save_folder_empty", text};
  for (const std::string& part : components(text)) {
    // Checked on the raw text before expansion, at either separator.
    if (trim(part) == "..") return SaveFolderProblem{"save_folder_parent_reference", text};
  }
  const fs::path folder = path_from_text(expand_user_and_variables(text));
  if (!folder.is_absolute()) return SaveFolderProblem{"save_folder_not_absolute", text};
  if (is_stored_file(folder)) return SaveFolderProblem{"save_folder_is_file", text};
  std::error_code ec;
  // The creation error is ignored; the folder test that follows decides.
  fs::create_directories(folder, ec);
  if (!is_stored_folder(folder)) return SaveFolderProblem{"save_folder_not_writable", text};
  // Root may write where the permission bits say no, so the folder is asked
  // by writing: one empty file of this process, removed at once.
  static std::atomic<int> probes{0};
  const fs::path probe =
      folder / (".quillmere-write-check-" + std::to_string(::getpid()) + "-" + std::to_string(++probes));
  {
    // The stream closes at the end of this block, before the probe is removed.
    std::ofstream out(probe, std::ios::binary);
    if (!out) return SaveFolderProblem{"save_folder_not_writable", text};
  }
  // A failed removal is ignored; the folder has already proved writable.
  fs::remove(probe, ec);
  return std::nullopt;
}

}  // namespace qm
