#pragma once
// Quiet hours: times of day with speed limits of their own
// (`scheduler.enabled`, `scheduler.quiet_hours`), and the Scheduler that
// sets them as the engine's global limits while one of them is on and
// gives the engine its default limits back when none is.
//
// The stored list is only read here, never rewritten: a window of the wrong
// shape (not an object, a time that is not "HH:MM") is left out of the
// scheduling and stays stored as the user wrote it.
#include "session/notifications/local_clock.h"
#include "utils/json.h"

#include <optional>
#include <string>
#include <vector>

namespace qm {

class EngineInterface;

// KiB/s; 0 = unlimited.
struct SpeedLimits {
  int dl_kb = 0;
  int ul_kb = 0;
  friend bool operator==(const SpeedLimits&, const SpeedLimits&) = default;
};

struct QuietWindow {
  int start_minute = 0;  // minutes after midnight
  int end_minute = 0;
  SpeedLimits limits;
  // start <= now < end; across midnight when start > end; never when start == end.
  [[nodiscard]] bool covers(int minute_of_day) const;
};

// "07:00" -> 420; a missing time counts as midnight. Nothing for a text that
// is not hours, a colon and minutes (hours 0-23, minutes 0-59).
[[nodiscard]] std::optional<int> parse_time_of_day(const Json* value);

struct QuietHoursList {
  std::vector<QuietWindow> windows;  // the readable ones, in list order
  int unreadable = 0;                // entries left out
};
[[nodiscard]] QuietHoursList read_quiet_hours(const Json& config);
[[nodiscard]] bool read_scheduler_enabled(const Json& config);

class Scheduler final {
 public:
  // Both must outlive the scheduler; the document is read on every call,
  // so a change of the settings counts at the next tick.
  Scheduler(const Json& config, const LocalClock& clock) : config_(config), clock_(clock) {}

  // The first active window's limits, or nothing (also when switched off).
  [[nodiscard]] std::optional<SpeedLimits> get_limits_now() const;
  // Sends the limits only when they change: a window's limits when one
  // begins or its limits differ from the last ones sent, the engine's
  // default limits when the last window ended. An engine error leaves the
  // state as it was, so the next call sends again.
  void apply(EngineInterface& client);
  // Not active, no last limits (the next apply sends what is due).
  void reset();
  [[nodiscard]] bool active() const { return _active; }
  [[nodiscard]] const std::optional<SpeedLimits>& last_limits() const { return last_limits_; }

 private:
  const Json& config_;
  const LocalClock& clock_;
  bool _active = false;
  std::optional<SpeedLimits> last_limits_;
  int logged_unreadable_ = 0;
};

}  // namespace qm
