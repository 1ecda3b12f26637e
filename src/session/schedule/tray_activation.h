#pragma once
// How clicks on the tray icon turn into showing and hiding the window. A
// right click opens the menu and for 0.75 s makes left clicks count for
// nothing (desktops send both for one press); during the first 12 s after
// the window was created a click only ever shows the window; after that a
// single click toggles 140 ms later unless something else came in between,
// and a double click toggles at once. Times are seconds on a steady clock.
namespace qm {

class TrayActivation final {
 public:
  enum class Action { none, show, toggle_now, toggle_later };

  explicit TrayActivation(double created_at) : created_at_(created_at) {}

  // A right click: cancels a pending single-click toggle.
  void context_request(double now);
  // A left click or double click. For toggle_later, pending_token() names
  // the toggle that take_pending() may confirm 140 ms later.
  Action click(double now, bool double_click, bool menu_open, bool right_button_held);
  [[nodiscard]] int pending_token() const { return token_; }
  // Whether the single-click toggle `token` still stands (nothing came in
  // between, the menu is closed, the right button is up).
  bool take_pending(int token, bool menu_open, bool right_button_held);

  static constexpr double CONTEXT_GUARD_SEC = 0.75;
  static constexpr double STARTUP_SHOW_ONLY_SEC = 12.0;
  static constexpr int SINGLE_CLICK_DELAY_MS = 140;

 private:
  double created_at_;
  double last_context_ = -1e18;
  int token_ = 0;
  bool pending_ = false;
};

}  // namespace qm
