// The menu's enablement over a selection, and the message an action's
// engine failures become.
#include "session/torrent_actions.h"

#include "session/list_runtime_state.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

const std::string A(40, 'a');
const std::string B(40, 'b');

TEST(ActionAvailabilityTest, follows_the_selection_and_removals_in_progress) {
  ListRuntimeState runtime;
  runtime._removed_rows[B] = 10.0;
  struct Case {
    std::vector<std::string> selected;
    bool resume, remove, pause, stop;
  };
  const Case cases[] = {
      {{}, false, false, false, false},
      {{A}, true, true, true, true},
      {{B}, true, true, false, false},
      {{A, B}, true, true, false, false},
  };
  for (const Case& c : cases) {
    const ActionAvailability got = action_availability(c.selected, runtime);
    EXPECT_EQ(got.resume, c.resume) << c.selected.size();
    EXPECT_EQ(got.remove, c.remove) << c.selected.size();
    EXPECT_EQ(got.pause, c.pause) << c.selected.size();
    EXPECT_EQ(got.stop, c.stop) << c.selected.size();
  }
}

TEST(OutcomeErrorTextTest, names_the_first_failure_and_counts_several) {
  ActionOutcome outcome;
  EXPECT_FALSE(outcome_error_text(outcome, "en"));
  outcome.errors = {"Core process is not running."};
  const std::optional<std::string> one = outcome_error_text(outcome, "en");
  ASSERT_TRUE(one);
  EXPECT_FALSE(one->empty());
  EXPECT_EQ(one->find("\n("), std::string::npos);
  outcome.errors.push_back("disk full");
  outcome.errors.push_back("disk full");
  const std::optional<std::string> three = outcome_error_text(outcome, "en");
  ASSERT_TRUE(three);
  EXPECT_EQ(*three, *one + "\n(3)");
  // A failure without a message still says something.
  outcome.errors = {""};
  EXPECT_EQ(outcome_error_text(outcome, "en"), "Error");
  EXPECT_EQ(outcome_error_text(outcome, "ru"), "Ошибка");
}

}  // namespace
}  // namespace qm
