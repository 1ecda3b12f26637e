// The menu's enablement over a selection, and the message an action's
// engine failures become.
#include "session/torrent_actions.h"

#include "core/null_core.h"
#include "session/engine_host.h"
#include "session/list_runtime_state.h"
#include "support/forwarding_engine.h"
#include "support/wait.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

// Hashes of 40 repeated characters.
const std::string A(40, 'a');
const std::string B(40, 'b');

TEST(ActionAvailabilityTest, follows_the_selection_and_removals_in_progress) {
  ListRuntimeState runtime;
  // B counts as a row being removed.
  runtime._removed_rows[B] = 10.0;
  struct Case {
    std::vector<std::string> selected;
    bool resume, remove, pause, stop;
  };
  // An empty selection enables nothing. Resume and remove follow any selection, but pause and stop
  // turn off as soon as a selected row is being removed.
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
  // No errors gives no text. One error gives a message without a count, and three errors, even
  // duplicates, append "\n(3)" to that same message. An empty message falls back to the language's
  // word for error.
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

// Knows four torrents and records pauses and resumes.
struct CountingEngine final : test::ForwardingEngine {
  // Runs over NullCore; handles() reports only the known set.
  CountingEngine() : ForwardingEngine(std::make_unique<NullCore>()) {}
  std::set<std::string> handles() const override { return known; }
  void pause_torrent(const std::string& h) override { paused.insert(h); }
  void resume_torrent(const std::string& h) override {
    resumed.insert(h);
    paused.erase(h);
  }
  std::set<std::string> known;
  std::set<std::string> paused;
  std::set<std::string> resumed;
};

class PauseAllTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ensure_core_application();
    engine_.known = {A, B, C, D};
    host_ = std::make_unique<EngineHost>(&engine_, std::nullopt, true, nullptr, EngineHost::Texts{});
    actions_ = std::make_unique<TorrentActions>(runtime_, *host_, nullptr);
  }
  const std::string C = std::string(40, 'c');
  const std::string D = std::string(40, 'd');
  CountingEngine engine_;
  ListRuntimeState runtime_;
  std::unique_ptr<EngineHost> host_;
  std::unique_ptr<TorrentActions> actions_;
};

TEST_F(PauseAllTest, resume_all_brings_back_what_ran_and_sends_the_waiting_back_to_the_queue) {
  // A runs, B waits for the queue, C is stopped, D runs.
  runtime_.holds.hold_for_queue(B);
  runtime_.holds.stop(C);
  // pause_all pauses all four in the engine, stopped C included. A and B become user pauses, the
  // queue holds are cleared, and C keeps its stop.
  actions_->pause_all();
  EXPECT_TRUE(runtime_._pause_all_mode);
  EXPECT_EQ(engine_.paused, (std::set<std::string>{A, B, C, D}));
  EXPECT_TRUE(runtime_.holds.is_paused_user(A) && runtime_.holds.is_paused_user(B));
  EXPECT_TRUE(runtime_.holds.is_stopped_user(C)) << "a stopped torrent stays stopped";
  EXPECT_TRUE(runtime_.holds.paused_queue().empty());
  // The user pauses D by hand meanwhile: that is the user's word, resume-all keeps it.
  actions_->pause({D});

  // The return value counts resumed torrents. Only A qualifies: D was paused by hand after
  // pause_all, B goes back to a queue hold, and C stays stopped.
  EXPECT_EQ(actions_->resume_all(), 1);
  EXPECT_FALSE(runtime_._pause_all_mode);
  EXPECT_EQ(engine_.resumed, std::set<std::string>{A});
  EXPECT_TRUE(runtime_.holds.is_paused_user(D));
  EXPECT_TRUE(runtime_.holds.is_paused_queue(B)) << "back to waiting; the queue decides";
  EXPECT_FALSE(runtime_.holds.is_paused_user(B));
  EXPECT_TRUE(runtime_.holds.is_stopped_user(C));
}

// Without pause-all mode, only the user-paused A is resumed and released. B waits for the queue, C
// is stopped, and D is under a scan.
TEST_F(PauseAllTest, resume_all_without_pause_all_starts_what_is_neither_stopped_nor_waiting_nor_scanned) {
  runtime_.holds.pause(A);
  runtime_.holds.hold_for_queue(B);
  runtime_.holds.stop(C);
  runtime_._scan_running.insert(D);
  EXPECT_EQ(actions_->resume_all(), 1);
  EXPECT_EQ(engine_.resumed, std::set<std::string>{A});
  EXPECT_FALSE(runtime_.holds.is_held(A));
}

TEST_F(PauseAllTest, pins_are_normalised) {
  // Pin hashes are trimmed and lowercased, so the padded uppercase hash pins A. set_pinned returns
  // whether any pin changed.
  EXPECT_TRUE(actions_->set_pinned({"  " + std::string(40, 'A') + " "}, true));
  EXPECT_TRUE(runtime_.holds.is_pinned(A));
  EXPECT_FALSE(actions_->set_pinned({A}, true)) << "no change";
  EXPECT_TRUE(actions_->set_pinned({A}, false));
}

}  // namespace
}  // namespace qm
