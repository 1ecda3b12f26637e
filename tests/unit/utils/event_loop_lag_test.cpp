// The lag probe reports the time the event loop was held by one piece of
// work: at least as long as the work itself, and once for that hold.
#include "utils/event_loop_lag.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "support/wait.h"

namespace qm {
namespace {

TEST(EventLoopLagProbe, ReportsAHoldAtLeastAsLongAsTheWorkThatHeldTheLoop) {
  test::ensure_core_application();
  EventLoopLagProbe probe(40);
  std::vector<qint64> holds;
  QObject::connect(&probe, &EventLoopLagProbe::held, [&holds](qint64 ms) { holds.push_back(ms); });
  test::pump_for(std::chrono::milliseconds(50));
  holds.clear();  // whatever the start-up of the test itself cost

  bool worked = false;
  QTimer::singleShot(0, [&worked] {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    worked = true;
  });
  ASSERT_TRUE(test::pump_until([&] { return worked && !holds.empty(); }));
  EXPECT_GE(*std::max_element(holds.begin(), holds.end()), 240);
  EXPECT_GE(probe.longest_ms(), 240);
}

}  // namespace
}  // namespace qm
