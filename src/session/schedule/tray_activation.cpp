/*
 * Turns tray clicks into actions: callers pass steady-clock seconds and get back an Action. A
 * token counter voids any delayed toggle whenever another click or a right click comes in.
 */
#include "session/schedule/tray_activation.h"

namespace qm {

void TrayActivation::context_request(double now) {
  last_context_ = now;
  // Bumping the token makes a later take_pending with the old token return false.
  ++token_;
  pending_ = false;
}

TrayActivation::Action TrayActivation::click(double now, bool double_click, bool menu_open, bool right_button_held) {
  if (now - last_context_ < CONTEXT_GUARD_SEC || menu_open || right_button_held) return Action::none;
  // Another activation replaces a pending single-click toggle.
  ++token_;
  pending_ = false;
  if (now - created_at_ < STARTUP_SHOW_ONLY_SEC) return Action::show;
  if (double_click) return Action::toggle_now;
  pending_ = true;
  return Action::toggle_later;
}

bool TrayActivation::take_pending(int token, bool menu_open, bool right_button_held) {
  if (!pending_ || token != token_ || menu_open || right_button_held) return false;
  pending_ = false;
  return true;
}

}  // namespace qm
