/*
 * Tests SessionStoreAsyncWriter, which takes session maps through enqueue and saves them to a
 * SessionStore away from the caller. Most tests replace the real save with RecordingSaver's
 * function, so they can hold a write open, fail one, and read back the profile key and map of each
 * write. The rest save into the real app.db. While a write runs, later enqueues replace one
 * another, and flush waits for pending work with an optional time-out. close lets a running write
 * finish and refuses anything enqueued after it. The last test forks a child that writes until
 * killed and checks that the database still holds one whole document.
 */
#include "utils/session_store_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/recording_session_writes.h"
#include "support/temp_root.h"
#include "support/wait.h"
#include "utils/json.h"
#include "utils/session_store.h"
#include "utils/state_db.h"

namespace qm {
namespace {

// Builds a map with the given number of entries, each carrying the version, so two maps of the
// same size differ only in their versions.
Json session_map(int version, int entries) {
  Json map = Json::object();
  for (int i = 0; i < entries; ++i) {
    char hash[41];
    // "%040x" zero-pads i to 40 hex digits, so 1 becomes thirty-nine zeros followed by "1". The
    // 41-byte buffer fits those digits plus the terminator.
    std::snprintf(hash, sizeof hash, "%040x", i);
    map[hash] =
        Json{{"name", "Торрент " + std::to_string(i)}, {"version", version}, {"save_path", "/data/x"}};
  }
  return map;
}

class SessionStoreWriterTest : public ::testing::Test {
 protected:
  test::TempRoot root;
  // Members are built in declaration order, so root exists before store and the store's files land
  // inside the temporary root.
  SessionStore store;
  test::RecordingSaver saver;
};

TEST_F(SessionStoreWriterTest, enqueues_during_a_running_write_collapse_into_the_newest_map) {
  SessionStoreAsyncWriter writer(store, saver.function());
  saver.hold();
  // The first map's write is held open. The four enqueues made meanwhile collapse, so exactly two
  // writes happen and the second carries version 5 under the "default" key.
  ASSERT_TRUE(writer.enqueue(session_map(1, 2)));
  ASSERT_TRUE(saver.wait_for_writes(1));
  for (int version = 2; version <= 5; ++version) ASSERT_TRUE(writer.enqueue(session_map(version, 2)));
  saver.release();
  ASSERT_TRUE(writer.flush());

  const auto writes = saver.writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes.back().second, session_map(5, 2));
  EXPECT_EQ(writes.back().first, "default");
}

TEST_F(SessionStoreWriterTest, flush_reports_a_write_that_outlasts_the_time_out) {
  SessionStoreAsyncWriter writer(store, saver.function());
  // With nothing queued, flush returns true at once. While the held write runs, flush with a short
  // time-out returns false, and it returns true again after the release.
  EXPECT_TRUE(writer.flush(0.05));
  saver.hold();
  writer.enqueue(session_map(1, 1));
  ASSERT_TRUE(saver.wait_for_writes(1));
  EXPECT_FALSE(writer.flush(0.05));
  saver.release();
  EXPECT_TRUE(writer.flush());
}

TEST_F(SessionStoreWriterTest, failed_write_is_swallowed_and_the_next_map_is_written) {
  SessionStoreAsyncWriter writer(store, saver.function());
  // The failed write raises nothing in the caller. The next map is still written, under the
  // normalised key "work_files", and the saver records both attempts.
  saver.fail_next();
  writer.enqueue(session_map(1, 1));
  ASSERT_TRUE(writer.flush());
  writer.enqueue(session_map(2, 1), std::string("Work Files"));
  ASSERT_TRUE(writer.flush());
  const auto writes = saver.writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[1].first, "work_files");
}

TEST_F(SessionStoreWriterTest, closed_writer_refuses_maps_and_writes_nothing_more) {
  SessionStoreAsyncWriter writer(store, saver.function());
  writer.enqueue(session_map(1, 1));
  // close lets the write already enqueued finish, so one write is recorded. After that, enqueue
  // returns false, flush returns true, and nothing more is written.
  writer.close();
  EXPECT_EQ(saver.writes().size(), 1u);
  EXPECT_FALSE(writer.enqueue(session_map(2, 1)));
  EXPECT_TRUE(writer.flush(0.1));
  EXPECT_EQ(saver.writes().size(), 1u);
}

TEST_F(SessionStoreWriterTest, burst_then_flush_leaves_exactly_the_newest_document_in_app_db) {
  SessionStoreAsyncWriter writer(store);
  Json last;
  // Two hundred quick enqueues of 50-entry maps. Only the last map may remain after the flush.
  for (int version = 1; version <= 200; ++version) {
    last = session_map(version, 50);
    ASSERT_TRUE(writer.enqueue(last));
  }
  ASSERT_TRUE(writer.flush());
  EXPECT_EQ(dump_compact(read_state_value("session")), dump_compact(last));
  EXPECT_EQ(dump_compact(store.load()), dump_compact(last));
}

TEST_F(SessionStoreWriterTest, active_profile_at_enqueue_time_chooses_the_key) {
  SessionStoreAsyncWriter writer(store);
  // The profile is taken when the map is enqueued, so switching back to default before the flush
  // does not change the key, and "session" is never written.
  store.set_active_profile("Work");
  writer.enqueue(Json{{"a", 1}});
  store.set_active_profile("default");
  ASSERT_TRUE(writer.flush());
  EXPECT_EQ(read_state_value("session_work"), (Json{{"a", 1}}));
  EXPECT_TRUE(read_state_value("session").is_null());
}

TEST_F(SessionStoreWriterTest, frozen_entries_are_written_in_their_order_each_hash_once) {
  SessionStoreAsyncWriter writer(store, saver.function());
  auto frozen = [](const std::string& hash, Json entry) {
    return std::make_shared<const FrozenSessionEntry>(FrozenSessionEntry{hash, std::move(entry)});
  };
  // The nullptr is skipped and the second "b" is dropped, so "b" keeps its first value and
  // position. The value 2.0 is written as a floating-point number.
  const FrozenSessionEntries entries{frozen("b", Json{{"v", 1}}), nullptr, frozen("a", Json{{"v", 2.0}}),
                                     frozen("b", Json{{"v", 3}})};
  ASSERT_TRUE(writer.enqueue(entries, std::string("Work")));
  ASSERT_TRUE(writer.flush());
  const auto writes = saver.writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].first, "work");
  EXPECT_EQ(dump_compact(writes[0].second), R"({"b":{"v":1},"a":{"v":2.0}})");
  writer.close();
  EXPECT_FALSE(writer.enqueue(entries));
}

// A process that dies in the middle of writing leaves a whole document: the
// previous one or the new one, never a mixture or a damaged file.
TEST_F(SessionStoreWriterTest, writer_killed_mid_write_leaves_a_whole_previous_document) {
  constexpr int kEntries = 2000;
  // The child writes 2000-entry maps in a loop, with ever higher versions, while the parent
  // watches the stored version.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SessionStoreAsyncWriter writer(store);
    for (int version = 1; version < 100000; ++version) {
      writer.enqueue(session_map(version, kEntries));
      writer.flush(30.0);
    }
    _exit(0);
  }
  // Let several documents land, then kill the writer while it is busy.
  int version = 0;
  (void)test::wait_until(
      [&] {
        const Json stored = read_state_value("session", Json::object());
        // Every entry of a map carries the same version, so reading the first one is enough.
        if (!stored.empty()) version = stored.begin()->value("version", 0);
        return version >= 3;
      },
      std::chrono::seconds(10), std::chrono::milliseconds(25));
  // SIGKILL gives the writer no chance to clean up, so what is on disk is whatever the last
  // committed write left.
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_GE(version, 3);

  // The database passes its integrity check, and the row is a full 2000-entry map equal to
  // session_map(kept) exactly. So no entries from two versions are mixed, and the version never
  // falls behind what was last seen.
  EXPECT_TRUE(integrity_check().ok);
  const Json stored = read_state_value("session", Json());
  ASSERT_TRUE(stored.is_object());
  ASSERT_EQ(stored.size(), static_cast<std::size_t>(kEntries));
  const int kept = stored.begin()->value("version", 0);
  EXPECT_GE(kept, version);
  EXPECT_EQ(dump_compact(stored), dump_compact(session_map(kept, kEntries)));
}

}  // namespace
}  // namespace qm
