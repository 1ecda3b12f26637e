// The quiet-hours scheduler with an injected clock: which window is on at
// which time of day (overlaps, across midnight, malformed entries), and
// what it sends to the engine as the day goes on.
#include "session/schedule/quiet_hours.h"

#include "core/null_core.h"
#include "support/forwarding_engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm {
namespace {

class FixedClock final : public LocalClock {
 public:
  [[nodiscard]] QDateTime now() const override { return at; }
  // Every time falls on the same day, so only the hour and minute change between steps.
  void set(int hour, int minute) { at = QDateTime(QDate(2026, 3, 14), QTime(hour, minute)); }
  QDateTime at = QDateTime(QDate(2026, 3, 14), QTime(12, 0));
};

// Records what the scheduler sends.
class LimitsEngine final : public test::ForwardingEngine {
 public:
  LimitsEngine() : ForwardingEngine(std::make_unique<NullCore>()) {}
  // Throws when fail is set, so a test can see a refused request; otherwise records "dl/ul".
  void set_global_limits(int dl_kb, int ul_kb) override {
    if (fail) throw std::runtime_error("engine busy");
    sent.push_back(std::to_string(dl_kb) + "/" + std::to_string(ul_kb));
  }
  // Restoring is recorded as the word "default".
  void restore_global_limits() override { sent.emplace_back("default"); }
  std::vector<std::string> sent;
  bool fail = false;
};

Json window(const char* from, const char* to, int dl, int ul) {
  return Json{{"from", from}, {"to", to}, {"dl_kb", dl}, {"ul_kb", ul}};
}

// enabled is any Json, so a case can pass a word instead of a boolean.
Json config_with(Json quiet_hours, Json enabled = true) {
  return Json{{"scheduler", Json{{"enabled", std::move(enabled)}, {"quiet_hours", std::move(quiet_hours)}}}};
}

struct Case {
  const char* what;
  Json config;
  int hour;
  int minute;
  std::optional<SpeedLimits> expected;
};

TEST(QuietHours, the_first_window_that_covers_the_time_gives_the_limits) {
  // From is later than to, so the window runs across midnight.
  const Json night = Json::array({window("23:00", "06:00", 100, 30)});
  const Json overlapping = Json::array({window("08:00", "12:00", 200, 20), window("10:00", "14:00", 50, 5)});
  // A bare string, an hour of 25, a time without minutes, letters and a numeric from are each
  // unusable; only the last entry is a real window.
  const Json malformed = Json::array({"23:00-06:00", window("25:00", "06:00", 1, 1), window("7", "9:00", 2, 2),
                                      window("aa:bb", "09:00", 3, 3), Json{{"from", 5}, {"to", "06:00"}},
                                      window("08:00", "09:00", 400, 40)});
  // Start is inside and end outside, so 23:00 and 05:59 are on and 06:00 is off; in the
  // missing-times case the absent from reads as 00:00, so that window is on at midnight, and the
  // absent ul_kb gives 0.
  const std::vector<Case> cases = {
      {"across midnight, late evening", config_with(night), 23, 30, SpeedLimits{100, 30}},
      {"across midnight, just before the end", config_with(night), 5, 59, SpeedLimits{100, 30}},
      {"across midnight, the end is outside", config_with(night), 6, 0, std::nullopt},
      {"across midnight, midday", config_with(night), 12, 0, std::nullopt},
      {"across midnight, the start is inside", config_with(night), 23, 0, SpeedLimits{100, 30}},
      {"switched off", config_with(night, false), 23, 30, std::nullopt},
      {"switched on by a word", config_with(night, "yes"), 23, 30, SpeedLimits{100, 30}},
      {"overlap: the earlier in the list wins", config_with(overlapping), 11, 0, SpeedLimits{200, 20}},
      {"overlap: the later one alone", config_with(overlapping), 13, 0, SpeedLimits{50, 5}},
      {"start equal to end is never on", config_with(Json::array({window("09:00", "09:00", 1, 1)})), 9, 0,
       std::nullopt},
      {"missing times count as midnight, missing limits as unlimited",
       config_with(Json::array({Json{{"to", "07:00"}, {"dl_kb", 70}}})), 0, 0, SpeedLimits{70, 0}},
      {"malformed entries are left out, a good one still counts", config_with(malformed), 8, 30,
       SpeedLimits{400, 40}},
      {"malformed entries are never on", config_with(malformed), 23, 30, std::nullopt},
      {"a list of the wrong shape schedules nothing", config_with(Json{{"from", "00:00"}}), 3, 0, std::nullopt},
      {"the stored default when nothing is there", Json::object(), 3, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    FixedClock clock;
    clock.set(c.hour, c.minute);
    // A fresh clock and scheduler per case; get_limits_now needs no engine.
    const Scheduler scheduler(c.config, clock);
    EXPECT_EQ(scheduler.get_limits_now(), c.expected) << c.what;
  }
}

TEST(QuietHours, sends_only_changes_and_gives_the_defaults_back_when_a_window_ends) {
  Json config = config_with(Json::array({window("23:00", "06:00", 100, 30), window("05:00", "07:00", 10, 1)}));
  FixedClock clock;
  LimitsEngine engine;
  // The scheduler keeps reading this config object: the edit further down counts at the next
  // apply.
  Scheduler scheduler(config, clock);
  struct Step {
    int hour;
    int minute;
    std::vector<std::string> sent;  // all that was sent so far
  };
  const std::vector<Step> day = {
      {22, 59, {}},
      {23, 0, {"100/30"}},
      {23, 30, {"100/30"}},                        // nothing new while nothing changes
      {5, 30, {"100/30"}},                         // still the first window, though the second covers it too
      {6, 0, {"100/30", "10/1"}},                  // the second window's own limits
      {7, 0, {"100/30", "10/1", "default"}},       // none on: the engine's defaults again
      {12, 0, {"100/30", "10/1", "default"}},
  };
  // Each step moves the clock and runs one apply; the list holds everything sent so far, so an
  // unchanged list means apply sent nothing.
  for (const Step& step : day) {
    clock.set(step.hour, step.minute);
    scheduler.apply(engine);
    EXPECT_EQ(engine.sent, step.sent) << step.hour << ":" << step.minute;
  }
  // After the defaults were restored no window is active.
  EXPECT_FALSE(scheduler.active());

  // A failed request is sent again at the next tick.
  clock.set(23, 10);
  engine.fail = true;
  // The engine's exception passes out of apply and active stays false, so the next apply still
  // sees a change to send.
  EXPECT_THROW(scheduler.apply(engine), std::runtime_error);
  EXPECT_FALSE(scheduler.active());
  engine.fail = false;
  scheduler.apply(engine);
  // The same limits go out again once the engine accepts them.
  EXPECT_EQ(engine.sent.back(), "100/30");

  // Editing the stored list counts at the next tick; an unreadable list
  // ends the window and is kept as it was written.
  config["scheduler"]["quiet_hours"] = "00:00-07:00";
  // A string in place of the list matches no window, so the defaults are sent.
  scheduler.apply(engine);
  EXPECT_EQ(engine.sent.back(), "default");
  // The unreadable value is not rewritten in the config.
  EXPECT_EQ(config["scheduler"]["quiet_hours"], "00:00-07:00");
}

TEST(QuietHours, times_of_day_are_hours_and_minutes) {
  const Json text = "07:05";
  // 7 hours and 5 minutes: 7 × 60 + 5 = 425 minutes.
  EXPECT_EQ(parse_time_of_day(&text), 425);
  const Json spaced = " 7 : 5 ";
  // Spaces around the whole text and around the colon are ignored.
  EXPECT_EQ(parse_time_of_day(&spaced), 425);
  // A missing value reads as 0, midnight, which is why a window without from starts at 00:00.
  EXPECT_EQ(parse_time_of_day(nullptr), 0);
  // Hour 24, minute 60, no colon, an empty part, a sign, letters and a three-digit hour are all
  // rejected.
  for (const char* bad : {"24:00", "12:60", "1200", ":30", "12:", "-1:00", "12:3x", "123:00"}) {
    const Json value = bad;
    EXPECT_FALSE(parse_time_of_day(&value)) << bad;
  }
  const Json number = 7;
  // A Json number is rejected too; only text is read.
  EXPECT_FALSE(parse_time_of_day(&number));
}

}  // namespace
}  // namespace qm
