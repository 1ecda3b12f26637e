/*
 * `torrent_completed` passes each completion's hash and name to the mover and discards the mover's
 * answer. `run` does nothing while no move is pending, and otherwise turns each failed settled
 * move into a notice.
 */
#include "ui/locations/completed_move_step.h"

#include "session/locations/completed_mover.h"
#include "session/user_notices.h"

namespace qm {

void CompletedMoveStep::torrent_completed(const TorrentCompletion& completion) {
  (void)mover_.move_completed_torrent_if_needed(completion.info_hash, completion.display_name);
}

void CompletedMoveStep::run(TickState& state) {
  if (mover_.pending() == 0) return;
  for (const CompletedMove& move : mover_.settle(state.snapshot)) {
    if (move.result == CompletedMove::Result::failed) notices_.show_notice(move.message);
  }
}

}  // namespace qm
