/*
 * Turns the stored scheduler section into minute-of-day windows. On each apply, the current local
 * minute is compared with them: the first window that covers it sets the engine's limits, and the
 * engine's defaults come back when none does. Scheduler keeps only whether a window is active and
 * the last limits sent, so repeated ticks send nothing new.
 */
#include "session/schedule/quiet_hours.h"

#include "core/engine_interface.h"
#include "utils/app_log.h"
#include "utils/config_reading.h"

#include <QTime>

#include <algorithm>
#include <cctype>

namespace qm {

bool QuietWindow::covers(int minute_of_day) const {
  if (start_minute == end_minute) return false;
  // A same-day window, e.g. 09:00–17:00, is 540–1020, which covers minutes 540 to 1019.
  if (start_minute < end_minute) return start_minute <= minute_of_day && minute_of_day < end_minute;
  // Across midnight, 22:00–06:00 is 1320–360, so 1380 and 300 are covered and 720 is not.
  return minute_of_day >= start_minute || minute_of_day < end_minute;
}

std::optional<int> parse_time_of_day(const Json* value) {
  if (value == nullptr || value->is_null()) return 0;
  if (!value->is_string()) return std::nullopt;
  const std::string text = value->get<std::string>();
  const auto colon = text.find(':');
  if (colon == std::string::npos) return std::nullopt;
  const auto number = [](const std::string& part) -> std::optional<int> {
    std::string digits;
    for (char c : part) {
      // Spaces inside a part are skipped and one or two digits are required, so " 7 : 5" gives 425
      // and "123:00" gives nothing.
      if (std::isspace(static_cast<unsigned char>(c)) != 0) continue;
      if (std::isdigit(static_cast<unsigned char>(c)) == 0) return std::nullopt;
      digits.push_back(c);
    }
    if (digits.empty() || digits.size() > 2) return std::nullopt;
    return std::stoi(digits);
  };
  const auto hours = number(text.substr(0, colon));
  const auto minutes = number(text.substr(colon + 1));
  if (!hours || !minutes || *hours > 23 || *minutes > 59) return std::nullopt;
  return *hours * 60 + *minutes;
}

namespace {

// A limit of a window: a whole number, missing = 0; negatives count as 0.
std::optional<int> read_limit(const Json& window, const char* key) {
  const auto it = window.find(key);
  if (it == window.end()) return 0;
  const auto value = read_whole_number(*it);
  if (!value) return std::nullopt;
  return static_cast<int>(std::clamp<std::int64_t>(*value, 0, 0x7FFFFFFF / 1024));
}

}  // namespace

QuietHoursList read_quiet_hours(const Json& config) {
  QuietHoursList list;
  const Json* stored = find_dotted(config, "scheduler.quiet_hours");
  if (stored == nullptr) return list;
  if (!stored->is_array()) {
    // A section that is not a list counts as one unreadable entry.
    list.unreadable = 1;
    return list;
  }
  for (const Json& entry : *stored) {
    if (!entry.is_object()) {
      ++list.unreadable;
      continue;
    }
    const auto field = [&entry](const char* key) -> const Json* {
      const auto it = entry.find(key);
      return it == entry.end() ? nullptr : &*it;
    };
    const auto start = parse_time_of_day(field("from"));
    const auto end = parse_time_of_day(field("to"));
    // A missing limit means unlimited, but a present limit that is not a whole number makes the
    // whole entry unreadable.
    const auto dl = read_limit(entry, "dl_kb");
    const auto ul = read_limit(entry, "ul_kb");
    if (!start || !end || !dl || !ul) {
      ++list.unreadable;
      continue;
    }
    list.windows.push_back({*start, *end, {*dl, *ul}});
  }
  return list;
}

bool read_scheduler_enabled(const Json& config) {
  const Json* value = find_dotted(config, "scheduler.enabled");
  return value != nullptr && strict_bool_or(*value, false);
}

std::optional<SpeedLimits> Scheduler::get_limits_now() const {
  if (!read_scheduler_enabled(config_)) return std::nullopt;
  const QTime time = clock_.now().time();
  // Seconds are dropped; windows match on whole minutes.
  const int now = time.hour() * 60 + time.minute();
  for (const QuietWindow& window : read_quiet_hours(config_).windows) {
    if (window.covers(now)) return window.limits;
  }
  return std::nullopt;
}

void Scheduler::apply(EngineInterface& client) {
  if (read_scheduler_enabled(config_)) {
    // Said once per change, so a wrong entry does not fill the log.
    const int unreadable = read_quiet_hours(config_).unreadable;
    // logged_unreadable_ starts at 0, so a list that was always readable is never logged, and a
    // return to 0 is noted without a log line.
    if (unreadable != logged_unreadable_) {
      logged_unreadable_ = unreadable;
      if (unreadable > 0) {
        log_line("Quiet hours: " + std::to_string(unreadable) +
                 " stored window(s) not readable (times as HH:MM); left out of the schedule");
      }
    }
  }
  const std::optional<SpeedLimits> limits = get_limits_now();
  if (limits) {
    // Nothing is sent while the same window limits are already in force.
    if (_active && last_limits_ == limits) return;
    // The state changes only after the engine call returns, so a throw leaves it as it was and the
    // next apply sends again.
    client.set_global_limits(limits->dl_kb, limits->ul_kb);
    _active = true;
    last_limits_ = limits;
    return;
  }
  // Defaults are restored only once, when the last window ends.
  if (!_active) return;
  client.restore_global_limits();
  _active = false;
  last_limits_.reset();
}

void Scheduler::reset() {
  _active = false;
  last_limits_.reset();
}

}  // namespace qm
