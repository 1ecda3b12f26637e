/*
 * Carries out the user's torrent commands against the engine and keeps the window's runtime state
 * and the saved session in step. Each command walks its hashes, calls the engine through
 * engines_.request, which yields an error text on failure, and updates runtime_.holds, the recheck
 * records and, when present, session_. Commands that can fail per torrent fill an ActionOutcome,
 * which outcome_error_text turns into one message. pause_all fills the two restore sets in
 * runtime_, and resume_all consumes them. engine_hashes is the one query for the torrents the
 * engine holds; nullopt means it could not answer.
 */
#include "session/torrent_actions.h"

#include "core/engine_interface.h"
#include "platform/mount_state.h"
#include "session/engine_error_text.h"
#include "session/engine_host.h"
#include "session/list_runtime_state.h"
#include "session/missing/recheck_tracker.h"
#include "session/persistence/session_entry.h"
#include "session/persistence/session_persistence.h"
#include "utils/app_log.h"
#include "utils/i18n.h"
#include "utils/text.h"

#include <algorithm>
#include <chrono>
#include <set>

namespace qm {

namespace {

bool holds(const HashSet& set, const std::string& h) { return set.count(h) != 0; }

}  // namespace

TorrentActions::TorrentActions(ListRuntimeState& runtime, EngineHost& engines, SessionPersistence* session)
    : runtime_(runtime), engines_(engines), session_(session) {}

std::optional<std::vector<std::string>> TorrentActions::engine_hashes() {
  std::set<std::string> known;
  if (const auto error = engines_.request([&known](EngineInterface& engine) { known = engine.handles(); })) {
    log_line("Engine request failed: " + *error);
    return std::nullopt;
  }
  // The std::set leaves the hashes sorted and without duplicates.
  return std::vector<std::string>(known.begin(), known.end());
}

std::vector<std::string> TorrentActions::all_known_hashes() {
  std::set<std::string> known;
  // Joins the list's statuses, the saved session entries and the engine's handles, so a command
  // reaches a torrent known to only one of them; if the engine query fails, its part is just left
  // out.
  for (const auto& [hash, status] : runtime_._status_by_hash) known.insert(std::string(hash));
  for (const auto& [hash, entry] : runtime_._session_entries) known.insert(hash);
  if (const auto engine = engine_hashes()) known.insert(engine->begin(), engine->end());
  return {known.begin(), known.end()};
}

void TorrentActions::pause(const std::vector<std::string>& hashes) {
  for (const std::string& h : hashes) {
    // A pending startup recheck is dropped so it cannot outlast the user's pause.
    clear_recheck(h);
    runtime_.holds.pause(h);
    runtime_.holds.leave_queues(h);
    // Paused by hand during pause-all: resume-all leaves it paused.
    runtime_._pause_all_restore_hashes.erase(h);
    runtime_._pause_all_restore_queue_hashes.erase(h);
    // A failed pause is repaired by the next tick's holds.
    if (const auto error = engines_.request([&h](EngineInterface& engine) { engine.pause_torrent(h); })) {
      log_line("Engine request failed: " + *error);
    }
    if (session_ != nullptr) session_->_update_session_state(h);
  }
}

void TorrentActions::clear_recheck(const std::string& h) {
  if (tracker_ != nullptr) tracker_->_clear_startup_verify_state(h, true);
  runtime_._startup_recheck_hold.erase(h);
  runtime_._recheck_tracked.erase(h);
}

double wall_clock_sec() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

ActionOutcome TorrentActions::resume(const std::vector<std::string>& hashes, double now) {
  ActionOutcome outcome;
  // Any resume ends pause-all mode, so the next pause_all starts new restore sets instead of
  // extending the old ones.
  runtime_._pause_all_mode = false;
  for (const std::string& h : hashes) {
    // A torrent under a file check stays held until the verdict.
    if (holds(runtime_._scan_running, h)) {
      outcome.scanning.push_back(h);
      continue;
    }
    // A torrent whose folder is on a drive that is not mounted would be
    // downloaded again onto the system disk: it stays held.
    const Json* entry = runtime_.session_entry(h);
    const std::string save_path = entry != nullptr ? entry_text(*entry, "save_path") : std::string();
    if (!save_path.empty() && folder_on_missing_mount(save_path)) {
      // The outcome lists the missing folder, not the hash.
      outcome.unmounted.push_back(save_path);
      continue;
    }
    clear_recheck(h);
    // Read before the missing records below are erased.
    const bool was_missing = runtime_.is_missing(h);
    runtime_._missing_deleted_hashes.erase(h);
    runtime_._import_missing_deleted_hashes.erase(h);
    runtime_._missing_files.erase(h);
    bool recheck_accepted = false;
    if (const auto error = engines_.request([&h, was_missing, &recheck_accepted](EngineInterface& engine) {
          engine.resume_torrent(h);
          // Only data that was missing is rechecked; the return value says whether the engine took
          // the recheck.
          if (was_missing) recheck_accepted = engine.force_recheck_torrent(h);
        })) {
      log_line("Engine request failed: " + *error);
    }
    // The recheck of data that was missing is followed to its end (and
    // asked again when the engine did not take it).
    if (was_missing && tracker_ != nullptr) tracker_->track(h, now, recheck_accepted);
    runtime_.holds.release(h);
    // Resuming is how the user releases a torrent the check blocked or warned of.
    runtime_._scan_blocked.erase(h);
    runtime_._scan_warned.erase(h);
    if (session_ != nullptr) session_->_update_session_state(h, false);
    outcome.changed = true;
  }
  if (!outcome.scanning.empty()) {
    // With one hash asked for, the notice is "refused"; resuming three with one under a check
    // gives "vt_resume_skipped_some".
    outcome.scanning_notice_key = hashes.size() == 1 ? "vt_resume_refused_single" : "vt_resume_skipped_some";
  }
  // The save is scheduled even when every torrent was skipped.
  if (session_ != nullptr) session_->_schedule_session_save();
  return outcome;
}

void TorrentActions::stop(const std::vector<std::string>& hashes) {
  // The hashes are handled from last to first.
  for (auto it = hashes.rbegin(); it != hashes.rend(); ++it) {
    const std::string& h = *it;
    clear_recheck(h);
    runtime_.holds.stop(h);
    if (const auto error = engines_.request([&h](EngineInterface& engine) {
          try {
            engine.stop_torrent(h);
          } catch (const std::exception&) {
            // Any exception from stop falls back to a pause inside the same request.
            engine.pause_torrent(h);
          }
        })) {
      log_line("Engine request failed: " + *error);
    }
    if (session_ != nullptr) session_->_update_session_state(h);
  }
}

ActionOutcome TorrentActions::remove(const std::vector<std::string>& hashes, double now) {
  ActionOutcome outcome;
  for (auto it = hashes.rbegin(); it != hashes.rend(); ++it) {
    const std::string& h = *it;
    if (const auto error = engines_.request([&h](EngineInterface& engine) { engine.remove_torrent(h, false); })) {
      // The torrent stays; after an engine restart its entry brings it back.
      log_line("Remove failed: " + *error);
      outcome.errors.push_back(*error);
      continue;
    }
    // forget is written first so the || never skips it; pins_changed becomes true if any torrent's
    // forget reports a change.
    outcome.pins_changed = runtime_.holds.forget(h, true) || outcome.pins_changed;
    // The row is marked removed until now + 4.0, so 100.0 gives 104.0; action_availability and
    // resume_all check this map.
    runtime_._removed_rows[h] = now + 4.0;
    clear_recheck(h);
    runtime_._path_change_recheck_pending.erase(h);
    if (session_ != nullptr) session_->_remove_session(h);
    outcome.changed = true;
  }
  return outcome;
}

ActionOutcome TorrentActions::remove_with_files(const std::vector<std::string>& hashes, double now,
                                                DataDisposal disposal) {
  ActionOutcome outcome;
  // One engine query serves the whole batch; if it fails, the membership check below is skipped
  // and each torrent is tried.
  const std::optional<std::vector<std::string>> held = engine_hashes();
  for (auto it = hashes.rbegin(); it != hashes.rend(); ++it) {
    const std::string& h = *it;
    // A torrent the engine no longer holds but that has a session entry still goes on to the file
    // lookup.
    if (held && std::find(held->begin(), held->end(), h) == held->end()) {
      // The engine let the torrent go meanwhile: without its file list
      // nothing can be known to be its own, so nothing is deleted.
      if (runtime_.session_entry(h) == nullptr) {
        outcome.gone.push_back(h);
        continue;
      }
    }
    std::vector<FileRecord> files;
    std::optional<std::string> save_path;
    if (const auto error = engines_.request([&](EngineInterface& engine) {
          files = engine.get_files(h);
          save_path = engine.get_torrent_save_path(h);
        })) {
      log_line("Remove failed: " + *error);
      outcome.errors.push_back(*error);
      continue;
    }
    // An empty or blank save path from the engine is replaced by the session entry's save_path
    // when there is one.
    if (!save_path || trim(*save_path).empty()) {
      const Json* entry = runtime_.session_entry(h);
      if (entry != nullptr) save_path = entry_text(*entry, "save_path");
    }
    // Removal goes through remove so the same records are cleared, and files are deleted only
    // after the engine let the torrent go.
    const ActionOutcome removed = remove({h}, now);
    if (!removed.errors.empty()) {
      outcome.errors.insert(outcome.errors.end(), removed.errors.begin(), removed.errors.end());
      continue;
    }
    outcome.pins_changed = outcome.pins_changed || removed.pins_changed;
    outcome.changed = true;
    std::vector<std::string> paths;
    paths.reserve(files.size());
    for (const FileRecord& file : files) paths.push_back(file.path);
    // An unknown save path is passed as an empty string.
    const DataRemoval data = delete_torrent_data(save_path.value_or(""), paths, disposal);
    log_line("Remove with data: hash=" + h + " files=" + std::to_string(data.files_removed) +
             " folders=" + std::to_string(data.folders_removed) + " kept=" + std::to_string(data.failures.size()));
    outcome.data_failures.insert(outcome.data_failures.end(), data.failures.begin(), data.failures.end());
  }
  return outcome;
}

void TorrentActions::pause_all() {
  const bool was_on = runtime_._pause_all_mode;
  runtime_._pause_all_mode = true;
  // If pause-all is already on, the earlier restore sets are kept and extended, so a second
  // pause-all keeps the torrents the first one paused.
  HashSet restore = was_on ? runtime_._pause_all_restore_hashes : HashSet{};
  HashSet restore_queue = was_on ? runtime_._pause_all_restore_queue_hashes : HashSet{};
  for (const std::string& h : all_known_hashes()) {
    const bool user_paused = runtime_.holds.is_paused_user(h);
    const bool user_stopped = runtime_.holds.is_stopped_user(h);
    const bool waiting = runtime_.holds.is_paused_queue(h);
    // A queue-waiting torrent goes to restore_queue, one with no user hold goes to restore, and a
    // user-paused or user-stopped torrent goes to neither, so resume-all leaves it held.
    if (waiting) {
      restore_queue.insert(h);
    } else if (!user_paused && !user_stopped) {
      restore.insert(h);
    }
    clear_recheck(h);
    if (const auto error = engines_.request([&h](EngineInterface& engine) { engine.pause_torrent(h); })) {
      log_line("Engine request failed: " + *error);
    }
    // A user-stopped torrent keeps its stop hold instead of gaining a pause.
    if (!user_stopped) runtime_.holds.pause(h);
    // Its queue hold is released here; restore_queue records that it had one.
    runtime_.holds.release_queue_hold(h);
  }
  runtime_._pause_all_restore_hashes = std::move(restore);
  runtime_._pause_all_restore_queue_hashes = std::move(restore_queue);
}

int TorrentActions::resume_all() {
  runtime_._pause_all_mode = false;
  const HashSet restore = std::move(runtime_._pause_all_restore_hashes);
  const HashSet restore_queue = std::move(runtime_._pause_all_restore_queue_hashes);
  // The moved-from sets are valid but unspecified, so clear() makes them empty.
  runtime_._pause_all_restore_hashes.clear();
  runtime_._pause_all_restore_queue_hashes.clear();
  std::vector<std::string> selected;
  for (const std::string& h : all_known_hashes()) {
    // Torrents removed, under a file check or blocked by one are never resumed.
    if (runtime_._removed_rows.count(h) != 0 || holds(runtime_._scan_running, h) || holds(runtime_._scan_blocked, h)) {
      continue;
    }
    clear_recheck(h);
    // With a restore set, only its members are chosen. Without one, as in resume-all with no
    // pause-all before it, every torrent that is neither user-stopped nor waiting in a queue is
    // chosen.
    const bool wanted = !restore.empty() ? holds(restore, h)
                                         : !runtime_.holds.is_stopped_user(h) && !runtime_.holds.is_paused_queue(h);
    if (wanted) selected.push_back(h);
  }
  if (!selected.empty()) log_line("ResumeAll restore: count=" + std::to_string(selected.size()));
  HashSet resumed;
  for (const std::string& h : selected) {
    if (const auto error = engines_.request([&h](EngineInterface& engine) { engine.resume_torrent(h); })) {
      log_line("Engine request failed: " + *error);
    }
    // The user holds are cleared even when the engine request failed.
    runtime_.holds.clear_user_holds(h);
    runtime_.holds.release_queue_hold(h);
    resumed.insert(h);
  }
  // Queue members go back to waiting unless resumed above, removed or user-stopped.
  for (const std::string& h : restore_queue) {
    if (runtime_._removed_rows.count(h) != 0 || holds(resumed, h) || runtime_.holds.is_stopped_user(h)) continue;
    runtime_.holds.clear_user_holds(h);
    runtime_.holds.hold_for_queue(h);
  }
  // The count includes the torrents whose engine request failed.
  return static_cast<int>(selected.size());
}

bool TorrentActions::set_pinned(const std::vector<std::string>& hashes, bool pinned) {
  bool changed = false;
  for (const std::string& h : hashes) {
    // " ABC " becomes "abc"; blank hashes are skipped, and the result is true if any pin changed.
    const std::string normalised = to_lower_ascii(trim(h));
    if (!normalised.empty()) changed = runtime_.holds.set_pinned(normalised, pinned) || changed;
  }
  return changed;
}

ActionOutcome TorrentActions::rename(const std::string& info_hash, const std::string& text) {
  ActionOutcome outcome;
  // An invalid name is refused before any engine query.
  const NameCheck check = check_torrent_name(text);
  if (check.result == NameCheck::Result::invalid) {
    outcome.refused_key = check.error_key;
    return outcome;
  }
  const std::optional<std::vector<std::string>> held = engine_hashes();
  // A failed engine query counts as the torrent not being in the engine.
  const bool in_engine = held && std::find(held->begin(), held->end(), info_hash) != held->end();
  Json* entry = nullptr;
  if (auto it = runtime_._session_entries.find(info_hash); it != runtime_._session_entries.end() && it->second.is_object()) {
    entry = &it->second;
  }
  // The torrent is gone only when neither the engine nor the session knows it.
  if (!in_engine && entry == nullptr) {
    outcome.gone.push_back(info_hash);
    return outcome;
  }
  // Only a set name renames the content, and only in the engine; a cleared name just drops
  // custom_name.
  if (check.result == NameCheck::Result::set && in_engine) {
    bool renamed = false;
    if (const auto error = engines_.request(
            [&](EngineInterface& engine) { renamed = engine.rename_torrent_content(info_hash, check.name); })) {
      // An engine error returns before the entry or the name cache changes.
      outcome.errors.push_back(*error);
      return outcome;
    }
    // A torrent without metadata keeps its files as they are; the list shows the new name all the same.
    if (!renamed) log_line("Rename of content not applied: hash=" + info_hash);
  }
  if (entry != nullptr) {
    if (check.result == NameCheck::Result::clear) {
      entry->erase("custom_name");
    } else {
      (*entry)["custom_name"] = check.name;
    }
  }
  if (session_ != nullptr) {
    // The cached name is dropped so it is resolved again, or replaced at once by a set name.
    session_->_name_cache().erase(info_hash);
    if (check.result == NameCheck::Result::set) session_->_name_cache()[info_hash] = check.name;
    session_->_schedule_session_save();
  }
  outcome.changed = true;
  return outcome;
}

ActionOutcome TorrentActions::set_limits(const std::vector<std::string>& hashes, long long dl_kb, long long ul_kb,
                                         const Json& config) {
  ActionOutcome outcome;
  // A refusal comes before any engine call.
  if (const auto key = limits_error_key(dl_kb, ul_kb)) {
    outcome.refused_key = *key;
    return outcome;
  }
  // Clearing limits is always allowed; setting them only without global limits.
  if (dl_kb > 0 || ul_kb > 0) {
    if (const auto conflict = global_limits_conflict(config)) {
      outcome.limits_conflict = conflict;
      return outcome;
    }
  }
  const std::optional<std::vector<std::string>> held = engine_hashes();
  for (const std::string& h : hashes) {
    if (held && std::find(held->begin(), held->end(), h) == held->end()) {
      outcome.gone.push_back(h);
      continue;
    }
    if (const auto error = engines_.request([&](EngineInterface& engine) {
          engine.set_torrent_limits(h, static_cast<int>(dl_kb), static_cast<int>(ul_kb));
        })) {
      outcome.errors.push_back(*error);
      continue;
    }
    // Limits are stored only when one is positive: dl 100 with ul 0 stores {"dl":100,"ul":0}, and
    // both zero erases the key.
    if (auto it = runtime_._session_entries.find(h);
        it != runtime_._session_entries.end() && it->second.is_object()) {
      if (dl_kb > 0 || ul_kb > 0) {
        it->second["limits"] = Json{{"dl", dl_kb}, {"ul", ul_kb}};
      } else {
        it->second.erase("limits");
      }
    }
    outcome.changed = true;
  }
  // The save is scheduled only when at least one torrent was changed.
  if (outcome.changed && session_ != nullptr) session_->_schedule_session_save();
  return outcome;
}

ActionAvailability action_availability(const std::vector<std::string>& selected, const ListRuntimeState& runtime) {
  ActionAvailability available;
  // An empty selection returns the default-constructed availability.
  if (selected.empty()) return available;
  bool any_removed = false;
  // Any removed row in the selection turns off pause and stop, while resume and remove stay on.
  for (const std::string& hash : selected) any_removed = any_removed || runtime._removed_rows.count(hash) != 0;
  available.resume = true;
  available.remove = true;
  available.pause = !any_removed;
  available.stop = !any_removed;
  return available;
}

std::optional<std::string> outcome_error_text(const ActionOutcome& outcome, const std::string& language) {
  if (!outcome.errors.empty()) {
    // Only the first error is worded; with more, the count follows, so three errors end in
    // "\n(3)".
    const std::string first = engine_error_text(outcome.errors.front(), language);
    std::string text = first.empty() ? t_in(language, "dialog_error") : first;
    if (outcome.errors.size() > 1) text += "\n(" + std::to_string(outcome.errors.size()) + ")";
    return text;
  }
  // Errors come first, then the refusal, the gone torrents and the data failures; only the first
  // kind present is reported.
  if (!outcome.refused_key.empty()) return t_in(language, outcome.refused_key);
  if (!outcome.gone.empty()) return t_in(language, "action_torrent_gone", {{"count", std::to_string(outcome.gone.size())}});
  if (!outcome.data_failures.empty()) {
    std::string list;
    // At most five paths are listed and a last "…" line marks more; with 7 failures, five are
    // shown and the count says 7.
    const std::size_t shown = std::min<std::size_t>(outcome.data_failures.size(), 5);
    for (std::size_t i = 0; i < shown; ++i) list += "\n" + outcome.data_failures[i];
    if (outcome.data_failures.size() > shown) list += "\n…";
    return t_in(language, "remove_data_failed", {{"count", std::to_string(outcome.data_failures.size())}}) + list;
  }
  return std::nullopt;
}

}  // namespace qm
