#include "session/persistence/session_saver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "session/list_runtime_state.h"
#include "session/persistence/session_entries.h"
#include "support/temp_root.h"
#include "utils/session_store.h"

namespace qm {
namespace {

// A writer whose writes can be held while the window goes on saving.
class HeldWrites {
 public:
  SessionStoreAsyncWriter::SaveFunction function() {
    return [this](const Json& entries, const std::string&) {
      std::unique_lock lock(mutex_);
      written_.push_back(entries);
      changed_.notify_all();
      changed_.wait_for(lock, std::chrono::seconds(10), [&] { return !hold_; });
    };
  }
  void hold() {
    std::lock_guard lock(mutex_);
    hold_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      hold_ = false;
    }
    changed_.notify_all();
  }
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return written_.size() >= count; });
  }
  std::vector<Json> written() {
    std::lock_guard lock(mutex_);
    return written_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool hold_ = false;
  std::vector<Json> written_;
};

TEST(SessionSaverTest, frozen_copies_live_only_while_the_writer_holds_them) {
  test::TempRoot root;
  SessionStore store;
  ListRuntimeState runtime;
  SessionEntries entries(runtime);
  for (int i = 0; i < 3; ++i) entries.store("hash" + std::to_string(i), Json{{"uploaded_total", i}});
  HeldWrites writes;
  SessionSaver saver(entries, store, std::make_unique<SessionStoreAsyncWriter>(store, writes.function()));

  writes.hold();
  saver.schedule();
  ASSERT_TRUE(writes.wait_for(1));
  // While the first write runs, a change goes into a pending save.
  (*entries.find("hash1"))["uploaded_total"] = 100;
  saver.schedule();
  EXPECT_EQ(saver.frozen_copies_held(), 3u);

  writes.release();
  ASSERT_TRUE(saver.flush());
  // Written: nothing keeps a second copy of the session.
  EXPECT_EQ(saver.frozen_copies_held(), 0u);
  const std::vector<Json> written = writes.written();
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written.back(), entries.document());
  EXPECT_EQ(written.back()["hash1"]["uploaded_total"], 100);

  // A save after the copies went freezes every entry again, with its current value.
  (*entries.find("hash2"))["uploaded_total"] = 200;
  saver.schedule();
  ASSERT_TRUE(saver.flush());
  EXPECT_EQ(writes.written().back(), entries.document());
  EXPECT_EQ(saver.frozen_copies_held(), 0u);
}

}  // namespace
}  // namespace qm
