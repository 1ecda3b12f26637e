/*
 * Tests the start-up lock that lets only one holder in at a time, with a temporary root so that
 * startup.lock appears in that root's data folder. The tests cover a zero-wait acquire, a wait
 * that ends once a readiness check returns true, and the longer timeout chosen when the restart
 * marker is in the environment.
 */
#include "app/startup_lock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/temp_root.h"

namespace qm {
namespace {

TEST(StartupLockTest, lock_lives_in_data_and_admits_one_holder) {
  test::TempRoot root;
  StartupLock first = _acquire_startup_lock(std::chrono::milliseconds(0));
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(std::filesystem::exists(root.data() / "startup.lock"));
  EXPECT_EQ(_acquire_startup_lock(std::chrono::milliseconds(0)), nullptr);
  first->release();
  EXPECT_NE(_acquire_startup_lock(std::chrono::milliseconds(0)), nullptr);
}

TEST(StartupLockTest, waiting_for_a_taken_lock_ends_once_its_holder_is_ready_for_a_hand_off) {
  test::TempRoot root;
  StartupLock holder = _acquire_startup_lock(std::chrono::milliseconds(0));
  ASSERT_NE(holder, nullptr);
  int asked = 0;
  const auto holder_listening = [&asked] { return ++asked == 2; };
  // The readiness check is polled during the wait; on its second call it returns true and the
  // acquire gives up with nullptr well before the hour runs out.
  EXPECT_EQ(_acquire_startup_lock(std::chrono::hours(1), holder_listening), nullptr);
  EXPECT_EQ(asked, 2);
  holder->release();
  EXPECT_NE(_acquire_startup_lock(std::chrono::hours(1), [] { return true; }), nullptr);
}

TEST(StartupLockTest, a_restarted_copy_waits_longer_and_the_marker_goes_no_further) {
  ::unsetenv(RESTART_ENV_VARIABLE);
  EXPECT_EQ(take_startup_lock_timeout(), STARTUP_LOCK_TIMEOUT);
  ::setenv(RESTART_ENV_VARIABLE, "1234", 1);
  EXPECT_EQ(take_startup_lock_timeout(), RESTART_LOCK_TIMEOUT);
  // Reading the timeout also removes the marker, so a later read in this process gets the normal
  // timeout.
  EXPECT_EQ(std::getenv(RESTART_ENV_VARIABLE), nullptr);
}

}  // namespace
}  // namespace qm
