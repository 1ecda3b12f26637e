/*
 * Locates a torrent's data at restore. find first runs the existing-data search in the recorded
 * folder without reading pieces, and only when no file of the torrent is present there does it
 * search a list of candidate folders, where each match must be confirmed by piece hashes.
 * candidates_for builds that list once per recorded folder and caches it. found_at wraps each
 * search and reads a renamed root name from the hints the search fills. The hints, the cache and
 * the relink count live as long as the relinker, so one instance serves a whole restore.
 */
#include "session/existing_data/data_relink.h"
#include "session/persistence/stored_files.h"

#include "session/existing_data/existing_data_search.h"
#include "session/existing_data/piece_check.h"
#include "session/locations/save_paths.h"
#include "utils/app_log.h"
#include "utils/portable_paths.h"

#include <deque>
#include <filesystem>
#include <set>
#include <system_error>

namespace qm {

namespace {

namespace fs = std::filesystem;

// Whether any file of the torrent is at its normal place below `base`.
bool any_file_present(const TorrentInspection& metadata, const std::string& base) {
  // Stops at the first file that exists. An error from exists counts as absent, so an unreadable
  // folder lets the search go on elsewhere.
  for (const TorrentFileEntry& file : metadata.files) {
    std::error_code ec;
    if (fs::exists(path_from_text(base) / path_from_text(file.path), ec)) return true;
  }
  return false;
}

}  // namespace

DataRelinker::DataRelinker(std::string default_save_path, std::string configured_save_path)
    : default_save_path_(std::move(default_save_path)), configured_save_path_(std::move(configured_save_path)) {}

// The cache is keyed by the recorded text exactly as given, so two spellings of one folder are
// each walked once.
const std::vector<std::string>& DataRelinker::candidates_for(const std::string& recorded_save_path) {
  const auto cached = candidates_.find(recorded_save_path);
  if (cached != candidates_.end()) return cached->second;
  std::vector<std::string> out;
  std::set<std::string> seen;
  // The seen set is filled before is_stored_folder runs, so a folder that was rejected is never
  // tested again. Once RELINK_FOLDERS_MAX is reached, nothing more is added.
  const auto add = [&](const fs::path& folder) {
    const std::string text = lexical_path(path_text(folder));
    if (static_cast<int>(out.size()) < RELINK_FOLDERS_MAX && !text.empty() && seen.insert(text).second &&
        is_stored_folder(folder)) {
      out.push_back(text);
    }
  };
  // The nearest existing parent, and the folders below it as deep as the
  // recorded folder was below it (breadth first: closer folders first).
  fs::path parent = path_from_text(lexical_path(recorded_save_path));
  int climbed = 0;
  // The recorded folder may stand again (the restore makes it) without the
  // data: a renamed folder is among its siblings, so the walk starts a level up.
  if (parent.has_parent_path() && parent.parent_path() != parent) {
    parent = parent.parent_path();
    climbed = 1;
  }
  // Climbs until is_stored_folder accepts the folder, at most RELINK_PARENT_LEVELS levels in all,
  // and never past the root. For example, with /a/b/c/d recorded and only /a stored, the walk goes
  // /a/b/c (1), /a/b (2), /a (3) and stops with climbed = 3.
  while (climbed < RELINK_PARENT_LEVELS && !is_stored_folder(parent) && parent.has_parent_path() &&
         parent.parent_path() != parent) {
    parent = parent.parent_path();
    ++climbed;
  }
  // If the walk ended on the root, or on a folder still not accepted, no parent tree is listed,
  // and only the default and configured folders remain.
  if (is_stored_folder(parent) && parent != parent.root_path()) {
    std::deque<std::pair<fs::path, int>> queue = {{parent, 0}};
    while (!queue.empty() && static_cast<int>(out.size()) < RELINK_FOLDERS_MAX) {
      auto [folder, depth] = queue.front();
      queue.pop_front();
      add(folder);
      // Listing goes as deep as the levels climbed, but always at least one level. With climbed =
      // 3 above, /a and its folders down to three levels below it are added.
      if (depth >= std::max(climbed, 1)) continue;
      std::error_code ec;
      // A listing error quietly ends that folder's listing. Symlinked folders are not queued.
      for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (it->is_directory(type_ec) && !type_ec && !it->is_symlink(type_ec)) queue.emplace_back(it->path(), depth + 1);
      }
    }
  }
  // The default and configured folders come last, and only if the limit and the seen set still
  // leave room for them.
  add(path_from_text(default_save_path_));
  add(path_from_text(configured_save_path_));
  // The list is cached even when empty, so that recorded folder is not walked again.
  return candidates_.emplace(recorded_save_path, std::move(out)).first->second;
}

std::optional<DataRelinker::Found> DataRelinker::found_at(const TorrentInspection& metadata, const std::string& base,
                                                          const std::string& torrent_file,
                                                          const ExistingDataOptions& options) {
  const std::optional<ExistingDataMatch> match = find_existing_data(metadata, base, torrent_file, options);
  if (!match) return std::nullopt;
  Found found{match->save_path, {}};
  // A hint that the search left for this torrent file supplies the local root name, whether it
  // came from a similar root or from a root-name mismatch. The search erases the old hint at its
  // start, so any hint here is from this run.
  if (const SeedMatchHint* hint = hints_.find(SeedMatchHints::key_of(torrent_file))) found.root_rename = hint->similar_root;
  return found;
}

std::optional<DataRelinker::Found> DataRelinker::find(const TorrentInspection& metadata,
                                                      const std::string& recorded_save_path,
                                                      const std::string& torrent_file) {
  // A torrent with no files has nothing to look for.
  if (metadata.files.empty()) return std::nullopt;
  try {
    ExistingDataOptions options;
    options.configured_save_path = configured_save_path_;
    options.hints = &hints_;
    options.check_pieces = false;
    if (auto found = found_at(metadata, recorded_save_path, torrent_file, options)) return found;
    // When files are present but did not match, the recorded folder stands, and no other copy is
    // searched for.
    if (any_file_present(metadata, recorded_save_path)) return std::nullopt;
    // Missing where recorded: only a confirmed match elsewhere moves it.
    options.require_piece_confirmation = true;
    options.check_pieces = true;
    // The piece layout is read once and shared through the options by every candidate search.
    const std::optional<PieceLayout> layout = read_piece_layout(torrent_file);
    if (!layout) return std::nullopt;  // nothing could confirm a folder
    options.piece_layout = &*layout;
    for (const std::string& candidate : candidates_for(recorded_save_path)) {
      // The recorded folder was already searched in the first pass.
      if (same_folder(candidate, recorded_save_path)) continue;
      if (auto found = found_at(metadata, candidate, torrent_file, options)) {
        ++relinked_;
        log_line("Relink: " + recorded_save_path + " -> " + found->save_path +
                 (found->root_rename.empty() ? "" : " root=" + found->root_rename));
        return found;
      }
    }
  } catch (const std::exception& e) {
    // Any exception ends the search with the recorded folder kept, so the caller never sees it.
    log_line(std::string("Relink failed: ") + e.what());
  }
  return std::nullopt;
}

}  // namespace qm
