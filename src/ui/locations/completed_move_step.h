#pragma once
// Moving finished downloads into the folder for completed downloads: each
// torrent the list saw complete is handed to the mover at once, and every
// tick settles the moves the engine has made (recorded there) or refused
// (told to the user; the torrent stays where it was).
#include "session/list/torrent_drawing_state.h"
#include "session/refresh_tick.h"

#include <string_view>

namespace qm {

class CompletedMover;
class UserNotices;

class CompletedMoveStep final : public TickStep {
 public:
  // Both must outlive the step.
  CompletedMoveStep(CompletedMover& mover, UserNotices& notices) : mover_(mover), notices_(notices) {}

  [[nodiscard]] std::string_view name() const override { return "completed_moves"; }
  void torrent_completed(const TorrentCompletion& completion);
  void run(TickState& state) override;

 private:
  CompletedMover& mover_;
  UserNotices& notices_;
};

}  // namespace qm
