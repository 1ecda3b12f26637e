#include "session/persistence/session_saver.h"

#include <gtest/gtest.h>

#include "session/list_runtime_state.h"
#include "session/persistence/session_entries.h"
#include "support/recording_session_writes.h"
#include "support/temp_root.h"
#include "utils/session_store.h"

namespace qm {
namespace {

TEST(SessionSaverTest, frozen_copies_live_only_while_the_writer_holds_them) {
  test::TempRoot root;
  SessionStore store;
  ListRuntimeState runtime;
  SessionEntries entries(runtime);
  for (int i = 0; i < 3; ++i) entries.store("hash" + std::to_string(i), Json{{"uploaded_total", i}});
  test::RecordingSaver writes;
  SessionSaver saver(entries, store, std::make_unique<SessionStoreAsyncWriter>(store, writes.function()));

  writes.hold();
  saver.schedule();
  ASSERT_TRUE(writes.wait_for_writes(1));
  // While the first write runs, a change goes into a pending save.
  (*entries.find("hash1"))["uploaded_total"] = 100;
  saver.schedule();
  EXPECT_EQ(saver.frozen_copies_held(), 3u);

  writes.release();
  ASSERT_TRUE(saver.flush());
  // Written: nothing keeps a second copy of the session.
  EXPECT_EQ(saver.frozen_copies_held(), 0u);
  const auto written = writes.writes();
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written.back().second, entries.document());
  EXPECT_EQ(written.back().second["hash1"]["uploaded_total"], 100);

  // A save after the copies went freezes every entry again, with its current value.
  (*entries.find("hash2"))["uploaded_total"] = 200;
  saver.schedule();
  ASSERT_TRUE(saver.flush());
  EXPECT_EQ(writes.writes().back().second, entries.document());
  EXPECT_EQ(saver.frozen_copies_held(), 0u);
}

}  // namespace
}  // namespace qm
