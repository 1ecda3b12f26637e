/*
 * Runs the queue as one step of each tick and keeps the session entries in step with it. It copies
 * both queue memberships, applies the download queue to the tick's snapshot through the pause and
 * resume requests, and compares the memberships afterwards. When either changed, it refreshes the
 * saved entry of every torrent that was in a queue before. Completion actions run last: the
 * download queue's first, then the seed queue's.
 */
#include "session/queue/queue_step.h"

#include "core/engine_interface.h"
#include "session/engine_host.h"
#include "session/list_runtime_state.h"
#include "session/persistence/session_persistence.h"
#include "session/queue/queue_completion.h"

#include <set>

namespace qm {

// The host's current engine is looked up on every call, not kept.
void EngineQueueRequests::pause(const std::string& info_hash) { engines_.engine().pause_torrent(info_hash); }

void EngineQueueRequests::resume(const std::string& info_hash) { engines_.engine().resume_torrent(info_hash); }

void QueueStep::run(TickState& state) {
  const std::vector<std::string> download_before = runtime_.holds.download_queue();
  const std::vector<std::string> seed_before = runtime_.holds.seed_queue();
  last_ = queue_._apply_download_queue(state.snapshot, requests_);
  // Vectors are compared in order, so a mere reordering counts as a change too.
  if (session_ != nullptr &&
      (download_before != runtime_.holds.download_queue() || seed_before != runtime_.holds.seed_queue())) {
    // Members that left, and the places of those that stayed.
    std::set<std::string> touched(download_before.begin(), download_before.end());
    touched.insert(seed_before.begin(), seed_before.end());
    const SessionQueueSnapshot places = session_->_build_session_queue_snapshot();
    bool changed = false;
    // The call comes before `|| changed` so every touched torrent is updated; in the other order,
    // updates would stop after the first change.
    for (const std::string& h : touched) changed = session_->_update_session_state(h, false, &places) || changed;
    if (changed) session_->_schedule_session_save();
  }
  if (completion_ == nullptr) return;
  if (last_.download_completed) completion_->_run_queue_completion_action(QUEUE_DOWNLOAD);
  if (last_.seed_completed) completion_->_run_queue_completion_action(QUEUE_SEED);
}

}  // namespace qm
