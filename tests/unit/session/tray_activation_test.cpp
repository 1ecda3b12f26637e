// Clicks on the tray icon: the guard after a right click, the first 12 s
// that only show, the delayed single click and the double click.
#include "session/schedule/tray_activation.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

using Action = TrayActivation::Action;

TEST(TrayActivation, clicks_show_toggle_or_count_for_nothing) {
  TrayActivation tray(100.0);
  // The first 12 s only show.
  EXPECT_EQ(tray.click(105.0, false, false, false), Action::show);
  EXPECT_EQ(tray.click(111.9, true, false, false), Action::show);
  // A left click 0.5 s after a right click does nothing; 0.8 s after, it counts.
  tray.context_request(200.0);
  EXPECT_EQ(tray.click(200.5, false, false, false), Action::none);
  EXPECT_EQ(tray.click(200.8, false, false, false), Action::toggle_later);
  // The single click's toggle stands when nothing came in between.
  EXPECT_TRUE(tray.take_pending(tray.pending_token(), false, false));
  EXPECT_FALSE(tray.take_pending(tray.pending_token(), false, false));  // once only
  // A double click cancels the pending single click and toggles once, at once.
  EXPECT_EQ(tray.click(300.0, false, false, false), Action::toggle_later);
  const int first = tray.pending_token();
  EXPECT_EQ(tray.click(300.1, true, false, false), Action::toggle_now);
  EXPECT_FALSE(tray.take_pending(first, false, false));
  // A right click, an open menu or a held right button drop it too.
  EXPECT_EQ(tray.click(400.0, false, false, false), Action::toggle_later);
  const int second = tray.pending_token();
  tray.context_request(400.05);
  EXPECT_FALSE(tray.take_pending(second, false, false));
  EXPECT_EQ(tray.click(500.0, false, false, false), Action::toggle_later);
  EXPECT_FALSE(tray.take_pending(tray.pending_token(), true, false));
  EXPECT_EQ(tray.click(600.0, false, true, false), Action::none);
  EXPECT_EQ(tray.click(600.0, false, false, true), Action::none);
}

}  // namespace
}  // namespace qm
