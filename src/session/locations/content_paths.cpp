/*
 * Works out where a torrent's data really lies on disk, opens or reveals it through the desktop
 * shell, and builds magnet links. A base folder comes from the engine's save path, then the
 * recorded save path, then the configured one, or from a search for existing data that also
 * records any base it finds. A relative file path is tried whole, without its first segment, and
 * under a similarly named root folder. open_torrent_file and open_torrent_folder turn the result
 * into an OpenOutcome that carries dialog keys when nothing could be opened. Each resolution logs
 * which way found its path.
 */
#include "session/locations/content_paths.h"
#include "session/persistence/stored_files.h"

#include "platform/desktop_shell.h"
#include "session/engine_source.h"
#include "session/existing_data/existing_data_search.h"
#include "session/list_runtime_state.h"
#include "session/locations/save_paths.h"
#include "session/locations/saved_paths.h"
#include "session/persistence/session_entry.h"
#include "utils/app_log.h"
#include "utils/config_readers.h"
#include "utils/portable_paths.h"
#include "utils/text.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

namespace qm {

namespace {

namespace fs = std::filesystem;

// A status whose name equals this placeholder is treated as having no name.
constexpr const char* LOADING_METADATA = "(loading metadata)";

// An empty path never counts as existing, and an error from fs::exists counts as absent.
bool exists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::exists(path_from_text(path), ec);
}

// Both separators split, and empty segments are dropped, so "a//b\\c/" gives {"a","b","c"}.
std::vector<std::string> split(const std::string& relative) {
  std::vector<std::string> parts;
  std::string current;
  for (const char c : relative) {
    if (c == '/' || c == '\\') {
      if (!current.empty()) parts.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) parts.push_back(current);
  return parts;
}

// Parts before `from` are skipped. With base "/d", parts {"x","y"} and from 1, the result is
// "/d/y".
std::string joined(const std::string& base, const std::vector<std::string>& parts, std::size_t from) {
  fs::path out = path_from_text(base);
  for (std::size_t i = from; i < parts.size(); ++i) out /= path_from_text(parts[i]);
  return path_text(out);
}

// The most similar folder of `name` in `base` when it differs in more than letter case.
std::optional<std::string> similar_other(const std::string& base, const std::string& name) {
  // Case is folded through QString::toLower, so a found folder that differs only in letter case
  // gives nothing.
  const std::optional<std::string> similar = find_similar_subdir(base, name);
  if (!similar || u8(qs(*similar).toLower()) == u8(qs(name).toLower())) return std::nullopt;
  return similar;
}

}  // namespace

// Returns false for an empty or absent path. When `select` is set, the shell first tries to show
// the item itself. Otherwise, or if that fails, the path is opened when it is a folder, or else
// its parent folder is opened.
bool reveal_in_file_manager(DesktopShell& shell, const std::string& path, bool select) {
  const std::string target = lexical_path(trim(path));
  if (target.empty() || !exists(target)) return false;
  const std::string folder = is_stored_folder(target) ? target : path_text(path_from_text(target).parent_path());
  if (select && shell.show_item(target)) return true;
  return shell.open_path(folder);
}

// An exception from the engine counts the same as no save path, so the recorded and then the
// configured path are tried.
std::string ContentPaths::fallback_base(const std::string& info_hash) const {
  std::string base;
  try {
    base = engines_.engine().get_torrent_save_path(info_hash).value_or(std::string());
  } catch (const std::exception&) {
    base.clear();
  }
  if (base.empty()) base = paths_.recorded_save_path(info_hash);
  if (base.empty()) base = read_save_path(config_);
  return normalize_save_path(base);
}

// The name inside the stored .torrent file of the session entry wins. Next comes the snapshot name
// unless it is the placeholder, and otherwise the result is empty.
std::string ContentPaths::torrent_name(const std::string& info_hash) const {
  if (const Json* entry = runtime_.session_entry(info_hash)) {
    const std::string path = entry_text(*entry, "path");
    if (entry_text(*entry, "type") == ENTRY_TYPE_TORRENT && is_stored_file(path)) {
      if (auto metadata = engines_.engine().inspect_torrent_file(path); metadata && !trim(metadata->name).empty()) {
        return trim(metadata->name);
      }
    }
  }
  const TorrentStatus* status = runtime_._status_by_hash.find(info_hash);
  if (status != nullptr && status->name != LOADING_METADATA) return trim(status->name);
  return {};
}

// stable_sort keeps the engine's order among files of equal size, so the first listed of the
// largest files is chosen. No files, which means no metadata yet, gives nothing.
std::optional<std::string> ContentPaths::pick_primary_file(const std::string& info_hash) const {
  std::vector<FileRecord> files = engines_.engine().get_files(info_hash);
  if (files.empty()) return std::nullopt;
  std::stable_sort(files.begin(), files.end(), [](const FileRecord& a, const FileRecord& b) { return a.size > b.size; });
  return files.front().path;
}

// Builds an inspection from the engine's file list and searches from the engine or recorded save
// path, the stored .torrent path and the configured save path. A base it finds is recorded as the
// torrent's saved path. Any exception is logged and gives nothing.
std::optional<std::string> ContentPaths::resolve_existing_base_for_hash(const std::string& info_hash) {
  try {
    const std::vector<FileRecord> files = engines_.engine().get_files(info_hash);
    if (files.empty()) return std::nullopt;
    TorrentInspection metadata;
    for (const FileRecord& file : files) metadata.files.push_back({file.index, file.path, file.size});
    metadata.name = torrent_name(info_hash);
    std::string torrent_path;
    if (const Json* entry = runtime_.session_entry(info_hash); entry != nullptr && entry_text(*entry, "type") == ENTRY_TYPE_TORRENT) {
      torrent_path = entry_text(*entry, "path");
    }
    std::string preferred = engines_.engine().get_torrent_save_path(info_hash).value_or(std::string());
    if (preferred.empty()) preferred = paths_.recorded_save_path(info_hash);
    ExistingDataOptions options;
    options.configured_save_path = read_save_path(config_);
    const std::optional<std::string> base = find_existing_data_path(metadata, preferred, torrent_path, options);
    log_line("OpenPath base resolve: hash=" + info_hash + " base=" + base.value_or("-"));
    if (base) paths_.update_saved_torrent_path(info_hash, *base, metadata.name);
    return base;
  } catch (const std::exception& e) {
    log_line("OpenPath base resolve failed: hash=" + info_hash + " error=" + e.what());
    return std::nullopt;
  }
}

std::optional<std::string> ContentPaths::resolve_file_path(const std::string& relative_path,
                                                           const std::string& info_hash, bool log) {
  const auto done = [&](const std::string& mode, const std::string& path) {
    if (log) log_line("OpenPath resolve " + mode + ": " + path);
    return std::optional<std::string>(path);
  };
  if (trim(relative_path).empty()) return std::nullopt;
  // Only a path starting with '/' that exists is taken as it stands.
  if (relative_path.front() == '/' && exists(relative_path)) return done("direct", relative_path);
  const std::vector<std::string> parts = split(relative_path);
  if (parts.empty()) return std::nullopt;
  const std::string save = fallback_base(info_hash);
  const std::string direct = joined(save, parts, 0);
  if (exists(direct)) return done("direct", direct);
  // Without a hash, the existing-data search is skipped and only the save folder is tried.
  if (!info_hash.empty()) {
    if (const std::optional<std::string> base = resolve_existing_base_for_hash(info_hash)) {
      if (const std::string at = joined(*base, parts, 0); exists(at)) return done("via_base", at);
      // A segment is stripped only when more than one exists, so a single-file path is never
      // reduced to nothing.
      if (parts.size() > 1) {
        if (const std::string at = joined(*base, parts, 1); exists(at)) return done("via_base_strip1", at);
        if (const auto similar = similar_other(*base, parts[0])) {
          const std::string at = joined(path_text(path_from_text(*base) / path_from_text(*similar)), parts, 1);
          if (exists(at)) return done("via_base_similar_root", at);
        }
      }
    }
  }
  if (parts.size() > 1) {
    if (const std::string at = joined(save, parts, 1); exists(at)) return done("via_save_strip1", at);
    if (const auto similar = similar_other(save, parts[0])) {
      const std::string at = joined(path_text(path_from_text(save) / path_from_text(*similar)), parts, 1);
      if (exists(at)) return done("via_save_similar_root", at);
    }
  }
  // The fallback is returned even when it does not exist, so callers check it. For "Show/ep1.mkv"
  // with save "/dl", the tries after the base search are /dl/Show/ep1.mkv, /dl/ep1.mkv and
  // /dl/<similar>/ep1.mkv, and the last resort is /dl/Show/ep1.mkv.
  return done("fallback", direct);
}

std::optional<std::string> ContentPaths::torrent_content_root_dir(const std::string& info_hash) {
  const auto done = [&](const std::string& way, const std::string& path) {
    log_line("OpenFolder root " + way + ": " + path);
    return std::optional<std::string>(path);
  };
  std::vector<std::string> candidates;
  // Candidates are the found base, then the fallback base, and each is kept only if it is a
  // folder, without duplicates.
  if (const auto base = resolve_existing_base_for_hash(info_hash); base && is_stored_folder(*base)) candidates.push_back(*base);
  if (const std::string fallback = fallback_base(info_hash);
      is_stored_folder(fallback) && std::find(candidates.begin(), candidates.end(), fallback) == candidates.end()) {
    candidates.push_back(fallback);
  }
  const std::string name = torrent_name(info_hash);
  const std::vector<FileRecord> files = engines_.engine().get_files(info_hash);
  std::string root;
  // A common root needs every file to have at least two segments that all share the first one.
  // {"A/x","A/y"} gives "A", {"A/x","b"} gives "", and no files gives "".
  for (const FileRecord& file : files) {
    const std::vector<std::string> parts = split(file.path);
    if (parts.size() < 2 || (!root.empty() && parts[0] != root)) {
      root.clear();
      break;
    }
    root = parts[0];
  }
  // For each candidate in turn, the checks are: the candidate itself named like the torrent
  // (ignoring case), a folder of that name inside it, the common root inside it, and a similarly
  // named root.
  for (const std::string& candidate : candidates) {
    if (!name.empty()) {
      if (u8(qs(path_text(path_from_text(candidate).filename())).toLower()) == u8(qs(name).toLower())) {
        return done("via_info_name", candidate);
      }
      if (const std::string at = joined(candidate, {name}, 0); is_stored_folder(at)) return done("via_info_name", at);
    }
    if (!root.empty()) {
      if (const std::string at = joined(candidate, {root}, 0); is_stored_folder(at)) return done("via_files_prefix", at);
      if (const auto similar = similar_other(candidate, root)) {
        return done("via_files_prefix_similar", joined(candidate, {*similar}, 0));
      }
    }
  }
  // When no candidate matched, the largest file is resolved. Its folder is walked upward, stopping
  // at the filesystem root, to find a component named like the torrent.
  std::optional<std::string> primary = pick_primary_file(info_hash);
  if (primary) {
    const std::optional<std::string> resolved = resolve_file_path(*primary, info_hash);
    if (resolved && exists(*resolved)) {
      fs::path at = is_stored_folder(*resolved) ? path_from_text(*resolved) : path_from_text(*resolved).parent_path();
      if (!name.empty()) {
        for (fs::path walk = at; !walk.empty() && walk != walk.root_path(); walk = walk.parent_path()) {
          if (u8(qs(path_text(walk.filename())).toLower()) == u8(qs(name).toLower())) {
            return done("via_walk_to_info_name", path_text(walk));
          }
        }
      }
      const std::vector<std::string> parts = split(*primary);
      // Otherwise the file's first segment under the first candidate is used when that is a
      // folder, and failing that the file's own folder.
      if (!candidates.empty() && parts.size() > 1) {
        if (const std::string first = joined(candidates.front(), {parts[0]}, 0); is_stored_folder(first)) {
          return done("via_first_segment", first);
        }
      }
      return done("via_full_parent", path_text(at));
    }
  }
  // Metadata is absent or the file could not be resolved, so the first candidate is all that is
  // left.
  if (!candidates.empty()) return done("via_candidate", candidates.front());
  return std::nullopt;
}

OpenOutcome ContentPaths::open_torrent_file(const std::string& info_hash) {
  const std::optional<std::string> primary = pick_primary_file(info_hash);
  // No file list gives the metadata-missing outcome rather than the open-failed one.
  if (!primary) return {true, false, "dialog_files", "dialog_metadata_missing"};
  const std::optional<std::string> path = resolve_file_path(*primary, info_hash, true);
  const OpenOutcome failed{true, true, "dialog_error", "dialog_open_failed"};
  if (!path || !exists(*path)) return failed;
  // The default application is tried first, and revealing the file selected in the file manager
  // comes second.
  if (shell_.open_path(*path) || reveal_in_file_manager(shell_, *path, true)) return {false, false, {}, {}};
  return failed;
}

OpenOutcome ContentPaths::open_torrent_folder(const std::string& info_hash) {
  std::vector<std::string> folders;
  // Folders are tried in this order: content root, found base, then the recorded or configured
  // save path. The first one the shell reveals wins.
  if (const auto root = torrent_content_root_dir(info_hash); root && is_stored_folder(*root)) folders.push_back(*root);
  if (const auto base = resolve_existing_base_for_hash(info_hash)) folders.push_back(*base);
  std::string fallback = paths_.recorded_save_path(info_hash);
  if (fallback.empty()) fallback = read_save_path(config_);
  folders.push_back(normalize_save_path(fallback));
  for (const std::string& folder : folders) {
    if (reveal_in_file_manager(shell_, folder, false)) return {false, false, {}, {}};
  }
  // When nothing could be revealed, a torrent without files gets the metadata-missing outcome.
  if (!pick_primary_file(info_hash)) return {true, false, "dialog_files", "dialog_metadata_missing"};
  return {true, true, "dialog_error", "dialog_open_failed"};
}

std::string ContentPaths::magnet_url_for_hash(const std::string& info_hash) const {
  try {
    // The engine's link counts only if it starts with "magnet:?" in any case. An exception moves
    // on to the stored link.
    if (const auto magnet = engines_.engine().make_magnet(info_hash); magnet && starts_with_ci(*magnet, "magnet:?")) {
      return *magnet;
    }
  } catch (const std::exception&) {
    // The stored link or the hash below.
  }
  if (const Json* entry = runtime_.session_entry(info_hash); entry != nullptr && entry_text(*entry, "type") == ENTRY_TYPE_MAGNET) {
    const std::string path = entry_text(*entry, "path");
    if (starts_with_ci(path, "magnet:?")) return path;
  }
  const std::string hash = trim(info_hash);
  // A bare link is built only from 40 hex digits, lower-cased, so "ABCD…" becomes
  // "magnet:?xt=urn:btih:abcd…". Anything else gives an empty string.
  if (hash.size() == 40 && std::all_of(hash.begin(), hash.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; })) {
    return "magnet:?xt=urn:btih:" + to_lower_ascii(hash);
  }
  return {};
}

// Keeps first-seen order and skips blank or repeated hashes, hashes that give no link, and links
// already returned for another hash.
std::vector<std::string> ContentPaths::magnet_urls_for_hashes(const std::vector<std::string>& hashes) const {
  std::vector<std::string> out;
  std::set<std::string> seen_hashes;
  std::set<std::string> seen_links;
  for (const std::string& raw : hashes) {
    const std::string hash = trim(raw);
    if (hash.empty() || !seen_hashes.insert(hash).second) continue;
    std::string link = magnet_url_for_hash(hash);
    if (!link.empty() && seen_links.insert(link).second) out.push_back(std::move(link));
  }
  return out;
}

}  // namespace qm
