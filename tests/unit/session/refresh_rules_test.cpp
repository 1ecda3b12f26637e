/*
 * Tests the rules run on each list refresh. enforce_holds re-sends pause or stop requests when a
 * torrent's hold in ListRuntimeState does not match the state the engine reports.
 * ZeroActivityWatch counts idle ticks to decide when to re-announce every torrent and when to log
 * diagnostics. slow_tick_line formats a timing line for a slow tick. Sent records each request and
 * can be made to throw, and Exceptions can skip a torrent or take it for a path-change judgement,
 * so each test reads back only the calls enforce_holds chose to make.
 */
#include "session/refresh_rules.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace qm {
namespace {

// Name equals hash so log entries and actions stay readable. Rates and peers default to zero,
// which is the idle shape ZeroActivityWatch counts.
TorrentStatus status(const std::string& h, bool paused, std::int64_t down = 0, std::int64_t up = 0, int peers = 0) {
  TorrentStatus s;
  s.info_hash = h;
  s.name = h;
  s.paused = paused;
  s.download_rate = down;
  s.upload_rate = up;
  s.num_peers = peers;
  return s;
}

// The request is logged before the throw, so a failing call still shows in the log. That is how
// the fallback case sees both "stop a" and "pause a".
struct Sent final : HoldRequests {
  void pause(const std::string& h) override {
    log.push_back("pause " + h);
    if (pause_fails) throw std::runtime_error("busy");
  }
  void stop(const std::string& h) override {
    log.push_back("stop " + h);
    if (stop_fails) throw std::runtime_error("Core process is not running.");
  }
  std::vector<std::string> log;
  bool stop_fails = false;
  bool pause_fails = false;
};

// The recheck tracker keeps `waiting` waiting; the path-change judgement takes every torrent it is asked about.
struct Exceptions final : HoldExceptions {
  bool recheck_waiting(const std::string& h) const override { return h == waiting; }
  bool judge_path_change(const TorrentStatus&) override { return takes_path_change; }
  std::string waiting;
  bool takes_path_change = false;
};

// The hold a case puts on torrent "a" before enforce_holds runs. missing and startup_recheck add
// their own marks on top of a stop hold.
enum class Hold { none, paused, stopped, missing, startup_recheck };

struct HoldCase {
  const char* name;
  Hold hold;
  bool reported_paused;
  std::int64_t down;
  std::int64_t up;
  bool stop_fails;
  std::vector<std::string> expected;
};

TEST(RefreshRulesTest, holds_are_reapplied_to_what_the_engine_reports) {
  // A stopped hold counts as met only when the torrent is reported paused and both rates are zero.
  // A paused hold is met by the paused flag alone, even with 900 of upload.
  const std::vector<HoldCase> cases = {
      {"stopped but reported running gets another stop", Hold::stopped, false, 0, 0, false, {"stop a"}},
      {"stopped, reported paused but uploading gets another stop", Hold::stopped, true, 0, 5000, false, {"stop a"}},
      {"stopped, reported paused but downloading gets another stop", Hold::stopped, true, 10, 0, false, {"stop a"}},
      {"stopped, paused and still is left alone", Hold::stopped, true, 0, 0, false, {}},
      {"a failing stop falls back to a pause", Hold::stopped, false, 0, 0, true, {"stop a", "pause a"}},
      {"paused by the user and reported running is paused", Hold::paused, false, 0, 0, false, {"pause a"}},
      {"paused by the user and reported paused is left alone", Hold::paused, true, 0, 900, false, {}},
      {"a missing mark pauses a running torrent", Hold::missing, false, 0, 0, false, {"pause a"}},
      {"start-up recheck hold pauses a running torrent", Hold::startup_recheck, false, 0, 0, false, {"pause a"}},
      {"no hold sends nothing", Hold::none, false, 100, 100, false, {}},
  };
  for (const HoldCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh runtime per case keeps holds from leaking from one case into the next.
    ListRuntimeState runtime;
    switch (c.hold) {
      case Hold::paused: runtime.holds.pause("a"); break;
      case Hold::stopped: runtime.holds.stop("a"); break;
      // The torrent also gets a queue hold here. After the pass it must end as a user pause with
      // the stop and queue holds cleared, as checked below.
      case Hold::missing:
        runtime._missing_deleted_hashes.insert("a");
        runtime.holds.stop("a");
        runtime.holds.hold_for_queue("a");
        break;
      // A start-up recheck mark on top of a stop hold still yields only a pause request, not a
      // stop.
      case Hold::startup_recheck:
        runtime._startup_recheck_hold.insert("a");
        runtime.holds.stop("a");
        break;
      case Hold::none: break;
    }
    Sent sent;
    sent.stop_fails = c.stop_fails;
    enforce_holds({status("a", c.reported_paused, c.down, c.up)}, runtime, sent);
    EXPECT_EQ(sent.log, c.expected);
    if (c.hold == Hold::missing) {
      EXPECT_TRUE(runtime.holds.is_paused_user("a"));
      EXPECT_FALSE(runtime.holds.is_stopped_user("a"));
      EXPECT_FALSE(runtime.holds.is_paused_queue("a"));
    }
  }
}

TEST(RefreshRulesTest, recheck_waiting_torrents_are_skipped_and_failures_do_not_stop_the_pass) {
  ListRuntimeState runtime;
  for (const char* h : {"a", "b", "c"}) runtime.holds.pause(h);
  Sent sent;
  sent.pause_fails = true;
  Exceptions exceptions;
  exceptions.waiting = "b";
  // All three have unmet pause holds and every pause throws. b is skipped as waiting on recheck,
  // and the throw on a does not keep c from being tried. Two actions come back, for a and c.
  const auto actions =
      enforce_holds({status("a", false), status("b", false), status("c", false)}, runtime, sent, &exceptions);
  EXPECT_EQ(sent.log, (std::vector<std::string>{"pause a", "pause c"}));
  EXPECT_EQ(actions.size(), 2u);
}

TEST(RefreshRulesTest, a_path_change_judgement_takes_the_torrent) {
  ListRuntimeState runtime;
  runtime.holds.pause("a");
  // With a pending path-change recheck and a judgement that takes it, the torrent gets no pause
  // even though its pause hold is unmet.
  runtime._path_change_recheck_pending["a"] = PathChangeRecheck{"/data", 1.0, std::nullopt, std::nullopt};
  Sent sent;
  Exceptions exceptions;
  exceptions.takes_path_change = true;
  enforce_holds({status("a", false)}, runtime, sent, &exceptions);
  EXPECT_TRUE(sent.log.empty());
}

TEST(RefreshRulesTest, fifth_idle_tick_reannounces_then_at_most_every_thirty_seconds) {
  ZeroActivityWatch watch;
  const std::vector<TorrentStatus> idle = {status("a", false), status("b", true)};
  std::vector<double> announced_at;
  // One tick every 1.2 s for 60 s.
  for (int i = 0; i < 50; ++i) {
    // The paused torrent b counts as idle too, since only rates and peers are zero in both
    // statuses.
    const double now = 1000.0 + 1.2 * i;
    if (watch.observe(idle, now, false).announce_all) announced_at.push_back(now);
  }
  ASSERT_GE(announced_at.size(), 2u);
  // Ticks are 1.2 s apart, so the fifth tick (i = 4) falls at 1004.8. The next announce can come
  // no earlier than 1034.8, and the run ends at 1058.8, so at most one more fits.
  EXPECT_DOUBLE_EQ(announced_at[0], 1000.0 + 1.2 * 4);  // the fifth tick
  for (std::size_t i = 1; i < announced_at.size(); ++i) EXPECT_GE(announced_at[i] - announced_at[i - 1], 30.0);
  EXPECT_LE(announced_at.size(), 2u);
}

TEST(RefreshRulesTest, activity_resets_the_idle_count_and_an_empty_list_is_not_idle) {
  ZeroActivityWatch watch;
  for (int i = 0; i < 4; ++i) (void)watch.observe({status("a", false)}, i, false);
  EXPECT_EQ(watch.idle_ticks(), 4);
  (void)watch.observe({status("a", false, 0, 0, 3)}, 5, false);
  EXPECT_EQ(watch.idle_ticks(), 0);
  // Ticks with an empty list neither raise the count nor announce.
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(watch.observe({}, 10 + i, false).announce_all);
  EXPECT_EQ(watch.idle_ticks(), 0);
}

TEST(RefreshRulesTest, diagnostics_only_in_debug_mode_and_at_most_every_ten_seconds) {
  ZeroActivityWatch quiet;
  ZeroActivityWatch debug;
  int diag = 0;
  for (int i = 0; i < 20; ++i) {
    EXPECT_FALSE(quiet.observe({status("a", false)}, i, false).log_diagnostics);
    // Ticks come once a second from 0 s. Diagnostics need debug mode and the fifth idle tick, then
    // wait at least 10 s, so the next after 14 s would be 24 s, outside the 20 ticks.
    if (debug.observe({status("a", false)}, i, true).log_diagnostics) ++diag;
  }
  EXPECT_EQ(diag, 2);  // at 4 s and at 14 s
}

TEST(RefreshRulesTest, slow_tick_line_names_every_phase_in_whole_milliseconds) {
  TickPhases fast;
  fast.snapshot_ms = 699.4;
  EXPECT_FALSE(slow_tick_line(fast, 3));
  // The phases sum to 761.6, shown rounded as 762 ms, and each phase rounds on its own (100.6 to
  // 101, 0.4 to 0). A total of 699.4 gets no line at all.
  TickPhases slow{500.4, 100.6, 150.2, 0.4, 10.0};
  EXPECT_EQ(slow_tick_line(slow, 2000).value_or(""),
            "Slow UI refresh: 762 ms; torrents=2000; phases snapshot=500ms queue=101ms table=150ms library=0ms tail=10ms");
}

}  // namespace
}  // namespace qm
