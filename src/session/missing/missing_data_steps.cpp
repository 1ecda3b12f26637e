/*
 * Runs the tick's missing-data work. RecheckPassStep prunes the recheck tracker and then runs its
 * first pass over the snapshot, and RecheckHolds answers the hold enforcement from the tracker's
 * second pass. MissingDetectionStep marks complete torrents whose wanted files are gone and
 * releases them when the data returns. It first probes each complete, untracked torrent whose
 * engine error starts with the storage-missing prefix, once per error. It then walks the snapshot
 * from a cursor kept between ticks, probing torrents whose verdict has aged, within a per-tick
 * quota.
 */
#include "session/missing/missing_data_steps.h"

#include "core/engine_messages.h"
#include "session/persistence/session_persistence.h"
#include "utils/app_log.h"

#include <algorithm>
#include <cmath>

namespace qm {

namespace {

// Tick length assumed on the first tick, or when the clock did not move forward.
constexpr double DEFAULT_TICK_SEC = 1.2;

// rfind from position 0 is a prefix test: only an error text that begins with
// ENGINE_STORAGE_FILE_MISSING counts.
bool reports_missing_file(const TorrentStatus& status) {
  return !status.error.empty() && status.error.rfind(ENGINE_STORAGE_FILE_MISSING, 0) == 0;
}

}  // namespace

void RecheckPassStep::run(TickState& state) {
  // Tracker state of torrents that are gone is dropped before the first pass runs over the same
  // snapshot.
  tracker_._cleanup_startup_verify_state(state.snapshot, state.now);
  tracker_.first_pass(state.snapshot, state.now);
}

bool RecheckHolds::recheck_waiting(const std::string& info_hash) const {
  // An untracked torrent never waits. A tracked one that is missing from the status index counts
  // as waiting; otherwise the tracker's second pass decides at the snapshot's time.
  if (!tracker_.tracked(info_hash)) return false;
  const TorrentStatus* status = runtime_._status_by_hash.find(info_hash);
  if (status == nullptr) return true;
  return tracker_.second_pass(*status, tracker_.snapshot_at());
}

void MissingDetectionStep::data_back(const std::string& info_hash, double now) {
  // Both marks are cleared without an immediate save (persist false); the session state update
  // below records the change.
  const bool changed_a = marks_._clear_missing_deleted(info_hash, false);
  const bool changed_b = marks_._clear_import_missing_deleted(info_hash, false);
  // Only a torrent that this step paused by marking it is resumed and rechecked; one that was
  // already held keeps its hold.
  if (!held_by_mark_.erase(info_hash)) {
    // Paused by the user as well, or since a restart: it stays paused until started.
    if ((changed_a || changed_b) && session_ != nullptr) session_->_update_session_state(info_hash);
    return;
  }
  // User holds are cleared first, so the hold enforcement does not pause the torrent again after
  // the resume.
  runtime_.holds.clear_user_holds(info_hash);
  bool accepted = false;
  try {
    EngineInterface& engine = engines_.engine();
    engine.resume_torrent(info_hash);
    accepted = engine.force_recheck_torrent(info_hash);
  } catch (const std::exception& e) {
    log_line(std::string("Recheck after data came back failed: ") + info_hash + " " + e.what());
  }
  // The recheck is tracked even when the engine refused it or threw; `accepted` records which case
  // happened.
  tracker_.track(info_hash, now, accepted);
  log_line("Missing data is back, rechecking: " + info_hash);
  if (session_ != nullptr) session_->_update_session_state(info_hash);
}

void MissingDetectionStep::probe(const TorrentStatus& status, double now) {
  const std::string& h = status.info_hash;
  const bool missing = probe_._check_files_missing(status, now);
  if (missing) {
    // An already-marked torrent is left alone, so the mark, the log line and the session update
    // happen once.
    if (runtime_.has_missing_mark(h)) return;
    const bool held_before = runtime_.holds.is_held(h);
    marks_._mark_missing_deleted(h);
    // held_by_mark_ gets the hash only when nothing held the torrent before, so data_back never
    // undoes a pause that was already there.
    if (!held_before) held_by_mark_.insert(h);
    log_line("Data of a torrent is missing, held: " + h);
    if (session_ != nullptr) session_->_update_session_state(h);
    return;
  }
  // The progress test keeps an incomplete torrent's mark, which the probe's false answer would
  // otherwise clear.
  if (status.progress >= 1.0 && runtime_.has_missing_mark(h)) data_back(h, now);
}

void MissingDetectionStep::run(TickState& state) {
  last_probes_ = 0;
  const std::vector<TorrentStatus>& snapshot = state.snapshot;
  // The real gap between ticks, clamped to 0.5–5 s: a 7 s gap counts as 5 s, and a clock that ran
  // backwards gives 1.2 s.
  const double period = last_now_ > 0.0 && state.now > last_now_ ? std::clamp(state.now - last_now_, 0.5, 5.0)
                                                                  : DEFAULT_TICK_SEC;
  last_now_ = state.now;
  if (snapshot.empty()) return;
  // The scan interval is recomputed on every tick from the list size and the configured interval.
  probe_.set_scan_interval(missing_scan_interval(file_check_sec_, adaptive_missing_scan_sec(snapshot.size())));

  // The engine's word first: a torrent reported with a missing file is probed now.
  std::size_t complete = 0;
  for (const TorrentStatus& status : snapshot) {
    if (status.progress >= 1.0) ++complete;
    if (status.error.empty()) {
      // A cleared error forgets the torrent, so a later missing-file error is probed again. The
      // emptiness check only saves a lookup.
      if (!alerted_.empty()) alerted_.erase(status.info_hash);
      continue;
    }
    if (status.progress < 1.0 || !reports_missing_file(status) || tracker_.tracked(status.info_hash)) continue;
    // insert().second is true only on the first tick of an error. expire forces that probe to look
    // at the disk.
    if (alerted_.insert(status.info_hash).second) {
      probe_.expire(status.info_hash);
      probe(status, state.now);
      ++last_probes_;
    }
  }

  // Then the next torrents in turn whose verdict has aged.
  const double per_tick = std::ceil(static_cast<double>(complete) * period / probe_.scan_interval());
  const int quota = std::clamp(static_cast<int>(per_tick), 1, MISSING_PROBES_PER_TICK_MAX);
  int probes = 0;
  int lists = 0;
  const std::size_t n = snapshot.size();
  // The list may have shrunk since the last tick.
  if (cursor_ >= n) cursor_ = 0;
  std::size_t looked = 0;
  for (; looked < n && probes < quota; ++looked) {
    const TorrentStatus& status = snapshot[(cursor_ + looked) % n];
    const std::string& h = status.info_hash;
    // An incomplete torrent is never probed. Its place among the missing
    // files, if any, comes from the restore (a save folder on a drive that is
    // not mounted) and stays until the user starts it with the drive back.
    if (status.progress < 1.0) continue;
    if (status.checking || tracker_.tracked(h) || runtime_._path_change_recheck_pending.count(h) != 0) continue;
    if (!probe_.due(h, state.now)) continue;
    const auto cached = probe_.cache().find(h);
    if (cached == probe_.cache().end() || cached->second.files.empty()) {
      // A torrent with no cached file list costs an engine call. Breaking here, rather than
      // skipping, leaves the cursor on it, so it comes first on the next tick.
      if (lists >= MISSING_FILE_LISTS_PER_TICK) break;
      ++lists;
    }
    probe(status, state.now);
    ++probes;
  }
  // The cursor also moves past skipped torrents, so every torrent in the list is visited in turn.
  cursor_ = (cursor_ + looked) % n;
  last_probes_ += probes;
}

}  // namespace qm
