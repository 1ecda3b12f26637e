/*
 * Empties the user's download and seed queues for an import and can bring them back afterwards.
 * clear can store both queue lists, the queue-held set and each seed's positive byte target with
 * its upload start in saved_. It then wipes the queues, their positions and the members' targets,
 * and resumes torrents held only by the queue. restore consumes saved_ once, deduplicates the
 * lists, reinstates targets for seeds still present and reapplies queue holds; counts reads the
 * live queues.
 */
#include "session/import/import_queues.h"

#include "core/engine_interface.h"
#include "session/engine_host.h"
#include "session/list_runtime_state.h"
#include "session/persistence/session_persistence.h"
#include "utils/app_log.h"

#include <algorithm>

namespace qm {

namespace {

// Keeps the first occurrence of each hash in list order and drops any hash found in taken;
// example: list {a,b,a,c} with taken {c} gives {a,b}. Both lookups are linear, so the cost grows
// with the square of the sizes.
std::vector<std::string> without_repeats(const std::vector<std::string>& list, const std::vector<std::string>& taken = {}) {
  std::vector<std::string> kept;
  for (const std::string& h : list) {
    if (std::find(kept.begin(), kept.end(), h) != kept.end()) continue;
    if (std::find(taken.begin(), taken.end(), h) != taken.end()) continue;
    kept.push_back(h);
  }
  return kept;
}

}  // namespace

ImportQueues::ImportQueues(ListRuntimeState& runtime, EngineHost& engines, SessionPersistence* session)
    : runtime_(runtime), engines_(engines), session_(session) {}

// total counts the union: download {a,b} and seed {b,c} give 2, 2 and 3.
UserQueueCounts ImportQueues::counts() const {
  const std::vector<std::string>& download = runtime_.holds.download_queue();
  const std::vector<std::string>& seed = runtime_.holds.seed_queue();
  HashSet all(download.begin(), download.end());
  all.insert(seed.begin(), seed.end());
  return {download.size(), seed.size(), all.size()};
}

std::size_t ImportQueues::clear(bool restore_after) {
  TorrentHolds& holds = runtime_.holds;
  // A hash in both queues is listed once, under download, so the returned count equals
  // counts().total before the clear.
  std::vector<std::string> members = without_repeats(holds.download_queue());
  const std::vector<std::string> seeds = without_repeats(holds.seed_queue(), members);
  members.insert(members.end(), seeds.begin(), seeds.end());
  if (restore_after) {
    Saved saved;
    // The raw lists are stored with any repeats; restore deduplicates them.
    saved.download = holds.download_queue();
    saved.seed = holds.seed_queue();
    saved.paused_queue = holds.paused_queue();
    if (session_ != nullptr) {
      for (const std::string& h : saved.seed) {
        const auto target = session_->_seed_queue_targets_bytes().find(h);
        // Only seeds with a positive target are noted, so a missing or non-positive target does
        // not come back.
        if (target == session_->_seed_queue_targets_bytes().end() || target->second <= 0) continue;
        saved.target_bytes[h] = target->second;
        const auto start = session_->_seed_queue_uploaded_start().find(h);
        if (start != session_->_seed_queue_uploaded_start().end()) saved.uploaded_start[h] = start->second;
      }
    }
    saved_ = std::move(saved);
  }
  holds.set_queues({}, {});
  runtime_._download_queue_positions.clear();
  runtime_._seed_queue_positions.clear();
  for (const std::string& h : members) {
    if (session_ != nullptr) {
      session_->_seed_queue_targets_bytes().erase(h);
      session_->_seed_queue_uploaded_start().erase(h);
    }
    // Each member also leaves the pause-all queue-restore set.
    runtime_._pause_all_restore_queue_hashes.erase(h);
    // Held back by the queue alone: nothing holds it any longer.
    if (holds.is_paused_queue(h) && !holds.is_paused_user(h) && !holds.is_stopped_user(h)) {
      holds.release_queue_hold(h);
      // A failed resume is only logged; the queue hold is already released either way.
      if (const auto error = engines_.request([&h](EngineInterface& engine) { engine.resume_torrent(h); })) {
        log_line("Engine request failed: " + *error);
      }
    }
    if (session_ != nullptr) session_->_update_session_state(h, false);
  }
  if (session_ != nullptr) session_->_schedule_session_save();
  return members.size();
}

std::optional<std::size_t> ImportQueues::restore() {
  if (!saved_) return std::nullopt;
  // saved_ is emptied before any work, so a second restore returns nullopt.
  Saved saved = std::move(*saved_);
  saved_.reset();
  std::vector<std::string> download = without_repeats(saved.download);
  // A hash also in download is dropped from seeds; example: download {a,b} and seed {b,c} restore
  // as {a,b} and {c}, count 3.
  std::vector<std::string> seed = without_repeats(saved.seed, download);
  const std::size_t count = download.size() + seed.size();
  runtime_._download_queue_positions.clear();
  runtime_._seed_queue_positions.clear();
  if (session_ != nullptr) {
    for (const auto& [h, bytes] : saved.target_bytes) {
      // Targets come back only for hashes still in the deduplicated seed list, and upload starts
      // only where a target came back.
      if (std::find(seed.begin(), seed.end(), h) == seed.end()) continue;
      session_->_seed_queue_targets_bytes()[h] = bytes;
      if (const auto start = saved.uploaded_start.find(h); start != saved.uploaded_start.end()) {
        session_->_seed_queue_uploaded_start()[h] = start->second;
      }
    }
  }
  runtime_.holds.set_queues(download, seed);
  // Queue holds return for every noted hash, even one now in neither list; no engine pause is
  // requested here.
  for (const std::string& h : saved.paused_queue) runtime_.holds.hold_for_queue(h);
  if (session_ != nullptr) {
    for (const std::string& h : download) session_->_update_session_state(h, false);
    for (const std::string& h : seed) session_->_update_session_state(h, false);
    session_->_schedule_session_save();
  }
  return count;
}

}  // namespace qm
