/*
 * Moves torrents to a folder the user chose, then judges on later ticks whether their data was
 * found there. For each distinct hash, change asks the engine for the new save path and updates
 * the saved entry. It clears marks, probe cache and holds through release, forces a recheck handed
 * to the recheck tracker, and leaves a pending record in the runtime state. judge, run each tick
 * by PathChangeStep, settles a record once the tracker no longer follows the torrent and the
 * engine is not checking it. The two text helpers turn an outcome into the notice and the warning.
 */
#include "session/actions/path_change.h"

#include "core/engine_interface.h"
#include "session/engine_host.h"
#include "session/list_runtime_state.h"
#include "session/locations/saved_paths.h"
#include "session/missing/missing_marks.h"
#include "session/missing/missing_probe.h"
#include "session/missing/recheck_tracker.h"
#include "session/persistence/session_persistence.h"
#include "utils/app_log.h"
#include "utils/i18n.h"

#include <set>
#include <utility>

namespace qm {

std::string path_change_notice(const PathChangeOutcome& outcome, const std::string& language) {
  if (outcome.changed <= 0) return {};
  if (outcome.changed == 1) return t_in(language, "path_change_done_one");
  return t_in(language, "path_change_done_many", {{"changed", std::to_string(outcome.changed)}});
}

std::string path_change_warning(const PathChangeOutcome& outcome, const std::string& language) {
  if (outcome.failed <= 0) return {};
  // Failures beside successes report both counts, for example 3 changed and 1 failed; failures
  // alone get the plain failure text.
  if (outcome.changed > 0) {
    return t_in(language, "path_change_partly_failed",
                {{"changed", std::to_string(outcome.changed)}, {"failed", std::to_string(outcome.failed)}});
  }
  return t_in(language, "path_change_failed");
}

PathChange::PathChange(ListRuntimeState& runtime, EngineHost& engines, SavedPaths* saved_paths,
                       SessionPersistence* session, RecheckTracker& tracker, MissingFileProbe& probe,
                       MissingMarks& marks)
    : runtime_(runtime),
      engines_(engines),
      saved_paths_(saved_paths),
      session_(session),
      tracker_(tracker),
      probe_(probe),
      marks_(marks) {}

// Out of both marks, the probe's cache and every hold and queue.
void PathChange::release(const std::string& info_hash) {
  (void)marks_._clear_missing_deleted(info_hash);
  (void)marks_._clear_import_missing_deleted(info_hash);
  runtime_._missing_files.erase(info_hash);
  probe_.forget(info_hash);
  runtime_._startup_recheck_hold.erase(info_hash);
  runtime_.holds.release(info_hash);
}

PathChangeOutcome PathChange::change(const std::vector<std::string>& hashes, const std::string& folder, double now) {
  PathChangeOutcome outcome;
  std::set<std::string> seen;
  for (const std::string& h : hashes) {
    // A hash listed twice is handled once: the set admits its first occurrence and skips the rest.
    if (!seen.insert(h).second) continue;
    bool accepted = false;
    // A request error leaves accepted false, so it is counted below exactly like a refusal by the
    // engine.
    if (const auto error = engines_.request(
            [&](EngineInterface& engine) { accepted = engine.set_torrent_save_path(h, folder); })) {
      log_line("Path change failed: " + *error);
    }
    if (!accepted) {
      // The torrent keeps its old path and marks.
      ++outcome.failed;
      continue;
    }
    const TorrentStatus* status = runtime_._status_by_hash.find(h);
    // The entry follows the folder even without the store: the missing-file
    // probe looks where the entry says.
    SavedPaths entry_only(runtime_, session_, nullptr);
    (saved_paths_ != nullptr ? *saved_paths_ : entry_only)
        .update_saved_torrent_path(h, folder, status != nullptr ? status->name : "");
    // Marks, probe cache and holds are cleared before the recheck; judge sets them again if the
    // data is not found.
    release(h);
    bool recheck_accepted = false;
    if (const auto error = engines_.request([&](EngineInterface& engine) {
          recheck_accepted = engine.force_recheck_torrent(h);
          // Resume is sent in the same request whether or not the recheck was accepted.
          engine.resume_torrent(h);
        })) {
      log_line("Path change recheck failed: " + *error);
    }
    // The tracker asks again for a recheck the engine did not take.
    tracker_.track(h, now, recheck_accepted);
    // The record keeps the chosen folder and the time; judge finds it by hash and reports the
    // folder in its verdict.
    runtime_._path_change_recheck_pending[h] = PathChangeRecheck{folder, now, std::nullopt, std::nullopt};
    if (session_ != nullptr) session_->_update_session_state(h, false);
    ++outcome.changed;
  }
  // One save is scheduled for the whole batch, and only when at least one torrent changed.
  if (outcome.changed > 0 && session_ != nullptr) session_->_schedule_session_save();
  return outcome;
}

std::vector<PathChangeVerdict> PathChange::judge(const std::vector<TorrentStatus>& snapshot, double now) {
  std::vector<PathChangeVerdict> verdicts;
  // No pending records means no work, so the snapshot is not scanned.
  if (runtime_._path_change_recheck_pending.empty()) return verdicts;
  for (const TorrentStatus& status : snapshot) {
    const auto record = runtime_._path_change_recheck_pending.find(status.info_hash);
    if (record == runtime_._path_change_recheck_pending.end()) continue;
    const std::string& h = status.info_hash;
    // Records wait while the tracker still follows the torrent or the engine is checking it; they
    // are judged on a later tick.
    if (tracker_.tracked(h) || status.checking) continue;
    // Progress above 1 is clamped; the torrent counts as complete at 1.0 or when it is a seed.
    const double progress = status.progress > 1.0 ? 1.0 : status.progress;
    bool found = progress >= 1.0 || status.is_seed;
    if (found) {
      // The recheck says complete; the files themselves must be there too.
      probe_.expire(h);
      found = !probe_._check_files_missing(status, now);
    }
    PathChangeVerdict verdict{h, record->second.path, found};
    // Erasing the record before acting gives each record exactly one verdict.
    runtime_._path_change_recheck_pending.erase(record);
    if (found) {
      release(h);
      if (const auto error = engines_.request([&h](EngineInterface& engine) { engine.resume_torrent(h); })) {
        log_line("Engine request failed: " + *error);
      }
    } else {
      (void)marks_._mark_missing_deleted(h);
      runtime_.holds.hold_missing(h);
      runtime_.holds.leave_queues(h);
      if (const auto error = engines_.request([&h](EngineInterface& engine) { engine.pause_torrent(h); })) {
        log_line("Engine request failed: " + *error);
      }
    }
    // A failed request is repaired by the next tick's holds.
    log_line("Path change judged: hash=" + h + " found=" + (found ? "1" : "0"));
    if (session_ != nullptr) {
      session_->_update_session_state(h, false);
      session_->_schedule_session_save();
    }
    verdicts.push_back(std::move(verdict));
  }
  return verdicts;
}

void PathChangeStep::run(TickState& state) {
  std::vector<PathChangeVerdict> fresh = change_.judge(state.snapshot, state.now);
  // Verdicts pile up across ticks until take_verdicts empties them.
  for (PathChangeVerdict& verdict : fresh) verdicts_.push_back(std::move(verdict));
}

}  // namespace qm
