// The tick runs its steps in the order they were added, times them by
// phase, and a failing step ends that tick without keeping the next one from
// running in full.
#include "session/refresh_tick.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace qm {
namespace {

class RecordingStep final : public TickStep {
 public:
  RecordingStep(std::string name, std::vector<std::string>& ran, bool fail_on_run = false)
      : fail(fail_on_run), name_(std::move(name)), ran_(ran) {}
  [[nodiscard]] std::string_view name() const override { return name_; }
  void run(TickState& state) override {
    ran_.push_back(name_);
    state.names[name_] = name_;
    if (fail) throw std::runtime_error("step failed");
  }
  bool fail = false;

 private:
  std::string name_;
  std::vector<std::string>& ran_;
};

TEST(RefreshTickTest, steps_run_in_their_order_and_a_failure_ends_only_that_tick) {
  std::vector<std::string> ran;
  RecordingStep snapshot("snapshot", ran);
  RecordingStep queue("queue", ran, true);
  RecordingStep draw("draw", ran);
  RefreshTick tick;
  tick.add_step(RefreshTick::Phase::snapshot, snapshot);
  tick.add_step(RefreshTick::Phase::queue, queue);
  tick.add_step(RefreshTick::Phase::table, draw);
  EXPECT_EQ(tick.step_names(), (std::vector<std::string>{"snapshot", "queue", "draw"}));

  TickState state;
  EXPECT_THROW(tick.run(state), std::runtime_error);
  EXPECT_EQ(ran, (std::vector<std::string>{"snapshot", "queue"}));

  ran.clear();
  queue.fail = false;
  tick.run(state);
  EXPECT_EQ(ran, (std::vector<std::string>{"snapshot", "queue", "draw"}));
  const TickPhases& phases = tick.last_phases();
  EXPECT_GE(phases.total_ms(), 0.0);
  EXPECT_EQ(phases.library_ms, 0.0);  // no step of that phase
}

}  // namespace
}  // namespace qm
