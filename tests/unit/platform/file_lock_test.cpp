/*
 * Tests ExclusiveFileLock::try_acquire, which returns a non-null lock when it gets the file,
 * polling at the given interval until the wait runs out, and null otherwise. The fork tests use a
 * pipe so the parent acts only after the child reports that it holds the lock. They show the lock
 * ends with its holding process, whether that process exits or is killed.
 */
#include "platform/file_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

#include "support/temp_root.h"

namespace qm {
namespace {

using std::chrono::milliseconds;

TEST(FileLockTest, a_held_lock_excludes_a_second_holder_until_released) {
  test::TempRoot root;
  const auto file = root.path() / "startup.lock";
  auto first = ExclusiveFileLock::try_acquire(file, milliseconds(0));
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->held());

  // A second acquire in the same process fails after 300 ms of polling every 50 ms while the first
  // lock is held.
  EXPECT_EQ(ExclusiveFileLock::try_acquire(file, milliseconds(300), milliseconds(50)), nullptr);

  first->release();
  EXPECT_FALSE(first->held());
  auto second = ExclusiveFileLock::try_acquire(file, milliseconds(0));
  EXPECT_NE(second, nullptr);
}

TEST(FileLockTest, waiting_holder_gets_the_lock_once_it_is_released_before_the_deadline) {
  test::TempRoot root;
  const auto file = root.path() / "startup.lock";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto lock = ExclusiveFileLock::try_acquire(file, milliseconds(0));
    const char byte = lock ? '1' : '0';
    (void)::write(ready[1], &byte, 1);
    ::usleep(400 * 1000);
    ::_exit(0);  // the lock goes with the process
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, '1');
  // The child holds the lock for about 400 ms, well inside the 10 s wait, so polling every 20 ms
  // gets it after the child exits.
  auto lock = ExclusiveFileLock::try_acquire(file, milliseconds(10000), milliseconds(20));
  EXPECT_NE(lock, nullptr);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST(FileLockTest, lock_of_a_killed_process_is_free_again) {
  test::TempRoot root;
  const auto file = root.path() / "startup.lock";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto lock = ExclusiveFileLock::try_acquire(file, milliseconds(0));
    const char byte = lock ? '1' : '0';
    (void)::write(ready[1], &byte, 1);
    ::sleep(30);
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, '1');
  // While the child sleeps holding the lock, an immediate attempt in the parent fails.
  EXPECT_EQ(ExclusiveFileLock::try_acquire(file, milliseconds(0)), nullptr);

  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // After SIGKILL and waitpid, the lock is free again without any release call.
  EXPECT_NE(ExclusiveFileLock::try_acquire(file, milliseconds(0)), nullptr);
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST(FileLockTest, a_file_that_cannot_be_opened_gives_no_lock) {
  test::TempRoot root;
  // The parent folder does not exist, so the lock file cannot be opened and no lock is returned.
  EXPECT_EQ(ExclusiveFileLock::try_acquire(root.path() / "missing" / "startup.lock", milliseconds(0)),
            nullptr);
}

}  // namespace
}  // namespace qm
