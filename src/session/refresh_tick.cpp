/*
 * Keeps the tick's ordered step list and runs it, timing each step into one of five phase sums.
 * Several steps of one phase add into the same sum. The sums are reset at the start of each run.
 */
#include "session/refresh_tick.h"

#include <algorithm>
#include <chrono>

namespace qm {

void RefreshTick::add_step(Phase phase, TickStep& step) { steps_.push_back({phase, &step}); }

void RefreshTick::insert_step_after(std::string_view after, Phase phase, TickStep& step) {
  // Matches the first step with that name.
  auto it = std::find_if(steps_.begin(), steps_.end(), [after](const Entry& e) { return e.step->name() == after; });
  // When no step has that name, `it` is end() and the step is appended.
  steps_.insert(it == steps_.end() ? it : std::next(it), {phase, &step});
}

void RefreshTick::run(TickState& state) {
  // After a throw, last_phases holds only the steps run so far, including the one that threw.
  phases_ = {};
  for (const Entry& entry : steps_) {
    const auto start = std::chrono::steady_clock::now();
    // The phase is counted even when the step throws.
    struct Timer {
      double& into;
      std::chrono::steady_clock::time_point start;
      // The destructor adds the elapsed time when the scope ends, whether the step returns or
      // throws.
      ~Timer() { into += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(); }
    };
    // Phase::tail keeps this default.
    double* into = &phases_.tail_ms;
    switch (entry.phase) {
      case Phase::snapshot: into = &phases_.snapshot_ms; break;
      case Phase::queue: into = &phases_.queue_ms; break;
      case Phase::table: into = &phases_.table_ms; break;
      case Phase::library: into = &phases_.library_ms; break;
      case Phase::tail: break;
    }
    const Timer timer{*into, start};
    entry.step->run(state);
  }
}

std::vector<std::string> RefreshTick::step_names() const {
  std::vector<std::string> names;
  names.reserve(steps_.size());
  for (const Entry& entry : steps_) names.emplace_back(entry.step->name());
  return names;
}

}  // namespace qm
