/*
 * Runs the banner shown for torrents whose data went missing. count builds the banner's list from
 * the two missing-mark sets and keeps it in counted_, and start_all, remove_all and find_data act
 * on that list, so count must run first. Each action clears the torrent's marks, probe, detection
 * and verify state, and the session persistence, when present, hears of the change. Engine errors
 * are gathered in the outcome instead of being thrown.
 */
#include "session/missing/missing_banner_rules.h"

#include "session/existing_data/data_relink.h"
#include "session/list_runtime_state.h"
#include "session/locations/save_paths.h"
#include "session/missing/missing_data_steps.h"
#include "session/persistence/session_entry.h"
#include "session/persistence/session_persistence.h"
#include "utils/app_log.h"

#include <algorithm>
#include <set>

namespace qm {

MissingDataBanner::MissingDataBanner(ListRuntimeState& runtime, const EngineSource& engines, MissingFileProbe& probe,
                                     MissingMarks& marks, RecheckTracker& tracker, MissingDetectionStep& detection,
                                     SessionPersistence* session, RelinkFolders folders)
    : runtime_(runtime),
      engines_(engines),
      probe_(probe),
      marks_(marks),
      tracker_(tracker),
      detection_(detection),
      session_(session),
      folders_(std::move(folders)) {}

const std::vector<std::string>& MissingDataBanner::count(const std::vector<TorrentStatus>& snapshot) {
  // The list is rebuilt on each call, so an earlier banner's hashes never remain.
  counted_.clear();
  if (runtime_._missing_deleted_hashes.empty() && runtime_._import_missing_deleted_hashes.empty()) return counted_;
  std::set<std::string> marked(runtime_._missing_deleted_hashes.begin(), runtime_._missing_deleted_hashes.end());
  marked.insert(runtime_._import_missing_deleted_hashes.begin(), runtime_._import_missing_deleted_hashes.end());
  // Engine handles are fetched at most once per call, and only for a hash missing from both the
  // status map and the snapshot; a throwing engine counts as having none.
  std::optional<std::set<std::string>> handles;
  const auto known = [&](const std::string& h) {
    if (runtime_._status_by_hash.contains(h)) return true;
    if (std::any_of(snapshot.begin(), snapshot.end(), [&](const TorrentStatus& s) { return s.info_hash == h; })) {
      return true;
    }
    if (!handles) {
      try {
        handles = engines_.engine().handles();
      } catch (const std::exception&) {
        handles = std::set<std::string>{};
      }
    }
    return handles->count(h) != 0;
  };
  HashSet imports;
  // The std::set gives a sorted, duplicate-free order for hashes marked in both sets.
  for (const std::string& h : marked) {
    if (!known(h)) continue;
    counted_.push_back(h);
    if (runtime_._import_missing_deleted_hashes.count(h) != 0) imports.insert(h);
  }
  // Import marks are cut down to hashes still known, while _missing_deleted_hashes keeps unknown
  // ones.
  runtime_._import_missing_deleted_hashes = std::move(imports);
  return counted_;
}

void MissingDataBanner::start_one(const std::string& h, double now, BannerOutcome& outcome) {
  // A recheck is asked only when a missing mark or missing files were recorded.
  const bool was_missing = runtime_._missing_deleted_hashes.count(h) != 0 || runtime_._missing_files.count(h) != 0;
  release_and_run(h, was_missing, now, outcome);
}

void MissingDataBanner::release_and_run(const std::string& h, bool recheck, double now, BannerOutcome& outcome) {
  // State is cleared before the engine call, so the torrent is released even when resuming throws.
  tracker_._clear_startup_verify_state(h, true);
  marks_._clear_missing_deleted(h, false);
  marks_._clear_import_missing_deleted(h, false);
  probe_.forget(h);
  detection_.forget(h);
  runtime_.holds.release(h);
  bool accepted = false;
  try {
    EngineInterface& engine = engines_.engine();
    engine.resume_torrent(h);
    if (recheck) accepted = engine.force_recheck_torrent(h);
  } catch (const std::exception& e) {
    outcome.errors.emplace_back(e.what());
    log_line(std::string("Start of a missing torrent failed: ") + h + " " + e.what());
  }
  // Tracked even when the recheck was refused or threw, with accepted false.
  if (recheck) tracker_.track(h, now, accepted);
  if (session_ != nullptr) session_->_update_session_state(h, false);
}

BannerOutcome MissingDataBanner::start_all(double now) {
  BannerOutcome outcome;
  for (const std::string& h : counted_) start_one(h, now, outcome);
  if (session_ != nullptr) session_->_schedule_session_save();
  // The list is emptied after the action, so a second call does nothing until count runs again.
  counted_.clear();
  return outcome;
}

BannerOutcome MissingDataBanner::remove_all(double now) {
  BannerOutcome outcome;
  for (const std::string& h : counted_) {
    bool removed = false;
    // Two tries per hash; only the second failure is reported, and a torrent never removed keeps
    // its marks and session.
    for (int attempt = 0; attempt < 2 && !removed; ++attempt) {
      try {
        engines_.engine().remove_torrent(h, false);
        removed = true;
      } catch (const std::exception& e) {
        if (attempt == 1) {
          outcome.errors.emplace_back(e.what());
          log_line(std::string("Remove of a missing torrent failed: ") + h + " " + e.what());
        }
      }
    }
    if (!removed) continue;
    outcome.pins_changed = runtime_.holds.forget(h, true) || outcome.pins_changed;
    // The removed row stays hidden until four seconds past now.
    runtime_._removed_rows[h] = now + 4.0;
    tracker_._clear_startup_verify_state(h, true);
    marks_._clear_import_missing_deleted(h, false);
    marks_._clear_missing_deleted(h, false);
    probe_.forget(h);
    detection_.forget(h);
    if (session_ != nullptr) session_->_remove_session(h);
  }
  counted_.clear();
  return outcome;
}

BannerOutcome MissingDataBanner::find_data(double now) {
  BannerOutcome outcome;
  DataRelinker relinker(folders_.default_save_path, folders_.configured_save_path);
  // Unlike the other two actions, find_data leaves counted_ in place.
  const std::vector<std::string> hashes = counted_;
  for (const std::string& h : hashes) {
    const Json* entry = runtime_.session_entry(h);
    const std::string torrent_file = entry != nullptr ? entry_text(*entry, "path") : std::string();
    std::string recorded = entry != nullptr ? entry_text(*entry, "save_path") : std::string();
    try {
      EngineInterface& engine = engines_.engine();
      // The engine's save path fills in when the entry records none.
      if (recorded.empty()) recorded = engine.get_torrent_save_path(h).value_or(std::string());
      const std::optional<TorrentInspection> metadata =
          torrent_file.empty() ? std::nullopt : engine.inspect_torrent_file(torrent_file);
      // Without a torrent file, readable metadata or a recorded folder nothing is searched, and
      // the hash counts as not found.
      const auto found = metadata && !recorded.empty() ? relinker.find(*metadata, recorded, torrent_file) : std::nullopt;
      if (!found) {
        ++outcome.not_found;
        continue;
      }
      // The engine and the session entry move only when the found folder differs; same_folder
      // compares file identity where both exist.
      if (!same_folder(found->save_path, recorded)) {
        if (!engine.set_torrent_save_path(h, found->save_path)) {
          outcome.errors.emplace_back("set_torrent_save_path");
          ++outcome.not_found;
          continue;
        }
        if (auto it = runtime_._session_entries.find(h); it != runtime_._session_entries.end() && it->second.is_object()) {
          entry_set(it->second, "save_path", found->save_path);
        }
      }
      // The result of the root rename is ignored.
      if (!found->root_rename.empty()) (void)engine.rename_torrent_content(h, found->root_rename);
      log_line("Missing data found: " + h + " in " + found->save_path +
               (found->root_rename.empty() ? "" : " root=" + found->root_rename));
      ++outcome.found;
    } catch (const std::exception& e) {
      outcome.errors.emplace_back(e.what());
      ++outcome.not_found;
      continue;
    }
    // Found data runs only after the engine checked it piece by piece.
    release_and_run(h, true, now, outcome);
  }
  // One session save covers every save_path written to the entries above.
  if (session_ != nullptr) session_->_schedule_session_save();
  return outcome;
}

}  // namespace qm
