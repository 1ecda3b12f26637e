#pragma once
// The refresh tick as an ordered list of steps. Each feature adds its step
// where it belongs (the queue, the scheduler, the recheck pass, the
// missing-data banner and the notifications come as steps of their own);
// the tick runs them in order and times them by phase for the slow-tick line.
#include "core/records.h"
#include "session/refresh_rules.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qm {

// What one tick works on.
struct TickState {
  std::vector<TorrentStatus> snapshot;
  // Display names of this tick's torrents, shared by the sort and the drawing.
  std::unordered_map<std::string, std::string> names;
  double now = 0.0;  // seconds of wall-clock time
};

class TickStep {
 public:
  virtual ~TickStep() = default;
  [[nodiscard]] virtual std::string_view name() const = 0;
  virtual void run(TickState& state) = 0;
};

class RefreshTick final {
 public:
  // The phases of the slow-tick line.
  enum class Phase { snapshot, queue, table, library, tail };

  // Steps run in the order they are added; the tick does not own them.
  void add_step(Phase phase, TickStep& step);
  // Puts a feature's step right after the step named `after` (at the end
  // when there is none), so a part built later still runs in its place.
  void insert_step_after(std::string_view after, Phase phase, TickStep& step);
  // Runs every step in order. A step that throws ends the tick: the caller
  // logs it, and the next tick starts afresh.
  void run(TickState& state);
  // Milliseconds per phase of the last run.
  [[nodiscard]] const TickPhases& last_phases() const { return phases_; }
  [[nodiscard]] std::vector<std::string> step_names() const;

 private:
  struct Entry {
    Phase phase;
    TickStep* step;
  };
  std::vector<Entry> steps_;
  TickPhases phases_;
};

}  // namespace qm
