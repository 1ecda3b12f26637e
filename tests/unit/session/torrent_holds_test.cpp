// The holds keep their own rules: a torrent is never held both paused and
// stopped by the user, a stop or a start takes it out of the queue, and a
// removal takes everything, the pin only when asked.
#include "session/torrent_holds.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(TorrentHoldsTest, each_change_keeps_the_sets_consistent) {
  TorrentHolds holds;
  holds.set_queues({"a", "b"}, {"c"});
  holds.hold_for_queue("a");
  holds.pause("a");
  EXPECT_TRUE(holds.is_paused_user("a"));
  EXPECT_TRUE(holds.is_paused_queue("a"));  // the queue keeps its say over a pause

  holds.stop("a");
  EXPECT_TRUE(holds.is_stopped_user("a"));
  EXPECT_FALSE(holds.is_paused_user("a"));
  EXPECT_FALSE(holds.is_paused_queue("a"));
  EXPECT_EQ(holds.download_queue(), (std::vector<std::string>{"b"}));

  holds.pause("a");
  EXPECT_FALSE(holds.is_stopped_user("a"));

  holds.hold_for_queue("c");
  holds.stop("c");
  holds.hold_missing("c");
  EXPECT_TRUE(holds.is_paused_user("c"));
  EXPECT_FALSE(holds.is_stopped_user("c"));
  EXPECT_FALSE(holds.is_paused_queue("c"));

  holds.release("a");
  EXPECT_FALSE(holds.is_held("a"));
}

TEST(TorrentHoldsTest, forgetting_takes_every_hold_and_the_pin_only_when_asked) {
  TorrentHolds holds;
  holds.set_queues({"a"}, {"a"});
  holds.hold_for_queue("a");
  holds.pause("a");
  EXPECT_TRUE(holds.set_pinned("a", true));
  EXPECT_FALSE(holds.set_pinned("a", true));
  EXPECT_FALSE(holds.forget("a", false));
  EXPECT_FALSE(holds.is_held("a"));
  EXPECT_TRUE(holds.download_queue().empty());
  EXPECT_TRUE(holds.seed_queue().empty());
  EXPECT_TRUE(holds.is_pinned("a"));
  EXPECT_TRUE(holds.forget("a", true));
  EXPECT_FALSE(holds.is_pinned("a"));
}

}  // namespace
}  // namespace qm
