/*
 * Checks how TorrentDrawingState turns engine statuses and a ListRuntimeState into display rows,
 * completions, traffic totals and forgotten hashes on each draw call. The state carries memory
 * from one draw to the next: rate samples, remembered swarm counts, uploaded counters, which
 * torrents completed, and a masking window that starts at its construction time. Each test builds
 * a fresh state and calls draw with rising now values, so the gaps between those values drive
 * every rate and timeout. The runtime state is passed in and can be changed between draws, as when
 * a hold is added or a mark is removed.
 */
#include "session/list/torrent_drawing_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace qm {
namespace {

// Every record uses this hash, so holds, session entries and runtime sets in the tests are keyed
// by H to affect the drawn row.
const std::string H = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
// Masking lasts about twelve seconds after construction, so a creation time of -1000 leaves a
// first draw at 0 well outside it.
constexpr double LONG_AGO = -1000.0;  // window creation far enough back that nothing is masked

// The baseline is 10 MiB, drawn as "10.0 MB", at half progress, which shows as 50% unless a case
// overrides it.
TorrentStatus record(double progress = 0.5) {
  TorrentStatus status;
  status.info_hash = H;
  status.name = "Disk image";
  status.total_size = 10 * 1024 * 1024;
  status.progress = progress;
  return status;
}

// Only the clock is set, so the filter is default and sources stay null unless a caller fills them
// in.
DrawingInput at(double now) {
  DrawingInput input;
  input.now = now;
  return input;
}

// A default row comes back when nothing was drawn, so the caller's field checks fail instead of
// reading past an empty vector.
DisplayRow draw_one(TorrentDrawingState& state, const TorrentStatus& status, ListRuntimeState& runtime, double now,
                    RowSources* sources = nullptr) {
  DrawingInput input = at(now);
  input.sources = sources;
  DrawResult result = state.draw({status}, runtime, input);
  EXPECT_EQ(result.rows.size(), 1u);
  return result.rows.empty() ? DisplayRow{} : result.rows.front();
}

// setup changes the status and the runtime before a single draw, and the fields after it are the
// exact texts and values that draw must produce.
struct FigureCase {
  const char* what;
  std::function<void(TorrentStatus&, ListRuntimeState&)> setup;
  int percent;
  BarState bar;
  std::string size;
  std::string down;
  std::string up;
  std::string seeds;
  std::string peers;
  std::string eta;
};

// Each case gets its own state and runtime, so the expected figures come from one tick with no
// earlier sample to compute rates or remembered counts from.
TEST(TorrentDrawingStateTest, one_tick_figures_follow_holds_fallbacks_and_bar_states) {
  const std::vector<FigureCase> cases{
      {"percentage progress of 57", [](TorrentStatus& s, ListRuntimeState&) { s.progress = 57; }, 57,
       BarState::downloading, "10.0 MB", "0 KB/s", "0 KB/s", "0(0)", "0(0)", "1m 1s"},
      {"progress of 250 is complete", [](TorrentStatus& s, ListRuntimeState&) { s.progress = 250; }, 100,
       BarState::seeding, "10.0 MB", "0 KB/s", "0 KB/s", "0(0)", "0(0)", "--"},
      {"rates under 2048 B/s read as zero",
       [](TorrentStatus& s, ListRuntimeState&) {
         // 2047 B/s is under the threshold and shows as "0 KB/s", while 2048 B/s shows as
         // 2048/1024 = "2.0 KB/s".
         s.download_rate = 2047;
         s.upload_rate = 2048;
       },
       50, BarState::downloading, "10.0 MB", "0 KB/s", "2.0 KB/s", "0(0)", "0(0)", "1m 1s"},
      {"downloading with swarm and eta",
       [](TorrentStatus& s, ListRuntimeState&) {
         s.download_rate = 4096;
         s.num_seeds = 3;
         s.num_peers = 9;
         s.eta_seconds = 61;
       },
       50, BarState::downloading, "10.0 MB", "4.0 KB/s", "0 KB/s", "3(3)", "9(9)", "1m 1s"},
      {"user-paused after restart shows the saved progress and keeps uploading",
       [](TorrentStatus& s, ListRuntimeState& r) {
         // With engine progress and size at zero, the saved entry supplies them: 1000/4000 gives
         // 25% and 4000/1024 gives "3.9 KB". The user pause zeroes the download rate, while upload
         // stays at 9000/1024 = "8.8 KB/s".
         s.progress = 0;
         s.total_size = 0;
         s.download_rate = 9000;
         s.upload_rate = 9000;
         r.holds.pause(H);
         r._session_entries[H] = {{"total_size", 4000}, {"downloaded_total", 1000}};
       },
       25, BarState::paused, "3.9 KB", "0 KB/s", "8.8 KB/s", "0(0)", "0(0)", "1m 1s"},
      {"queue-held and saved as complete shows 100%",
       [](TorrentStatus& s, ListRuntimeState& r) {
         s.progress = 0;
         s.total_size = 0;
         r.holds.hold_for_queue(H);
         // was_complete forces 100% and "--" for the ETA, even though engine progress is 0.
         r._session_entries[H] = {{"was_complete", true}, {"downloaded_total", 2048}};
       },
       100, BarState::paused, "2.0 KB", "0 KB/s", "0 KB/s", "0(0)", "0(0)", "--"},
      {"size from downloaded bytes over progress",
       [](TorrentStatus& s, ListRuntimeState& r) {
         s.total_size = 0;
         // The non-numeric saved size is ignored, so the size becomes the downloaded bytes divided
         // by progress: 1024 / 0.5 = 2048, shown as "2.0 KB".
         r._session_entries[H] = {{"downloaded_total", 1024}, {"total_size", "junk"}};
       },
       50, BarState::downloading, "2.0 KB", "0 KB/s", "0 KB/s", "0(0)", "0(0)", "1m 1s"},
      {"stopped shows no rates",
       [](TorrentStatus& s, ListRuntimeState& r) {
         s.download_rate = 50000;
         s.upload_rate = 50000;
         // A user stop zeroes both rates, however high the engine reports them.
         r.holds.stop(H);
       },
       50, BarState::stopped, "10.0 MB", "0 KB/s", "0 KB/s", "0(0)", "0(0)", "1m 1s"},
      {"missing files zero everything",
       [](TorrentStatus& s, ListRuntimeState& r) {
         s.download_rate = 50000;
         s.num_seeds = 4;
         s.num_peers = 4;
         // A missing-files mark zeroes rates and swarm counts and draws the missing bar.
         r._missing_files.insert(H);
       },
       50, BarState::missing, "10.0 MB", "0 KB/s", "0 KB/s", "0(0)", "0(0)", "1m 1s"},
      {"checking uses the known checking progress",
       [](TorrentStatus& s, ListRuntimeState&) {
         // While checking, the rates and swarm counts are zeroed and the ETA shows "--", whatever
         // the engine reports.
         s.checking = true;
         s.checking_progress = 0.3;
         s.upload_rate = 50000;
         s.num_peers = 5;
       },
       30, BarState::checking, "10.0 MB", "0 KB/s", "0 KB/s", "0(0)", "0(0)", "--"},
      {"checking progress in millionths",
       [](TorrentStatus& s, ListRuntimeState&) {
         s.checking = true;
         // A value above 1 is read as millionths: 450000 / 1000000 = 0.45, which gives 45%.
         s.checking_progress = 450000;
       },
       45, BarState::checking, "10.0 MB", "0 KB/s", "0 KB/s", "0(0)", "0(0)", "--"},
      {"unknown checking progress falls back to progress",
       [](TorrentStatus& s, ListRuntimeState&) {
         s.checking = true;
         // 5e7 is outside both the fraction range and the millionths range, so the row falls back
         // to plain progress, 50%.
         s.checking_progress = 5e7;
       },
       50, BarState::checking, "10.0 MB", "0 KB/s", "0 KB/s", "0(0)", "0(0)", "--"},
      {"paused but checking in the recheck tracker draws a check",
       [](TorrentStatus& s, ListRuntimeState& r) {
         s.checking = true;
         r.holds.pause(H);
         // The recheck tracker lets an engine check win over a user pause. Without it, the next
         // case draws paused.
         r._recheck_tracked.insert(H);
       },
       50, BarState::checking, "10.0 MB", "0 KB/s", "0 KB/s", "0(0)", "0(0)", "--"},
      {"paused and checking without the tracker draws paused",
       [](TorrentStatus& s, ListRuntimeState& r) {
         s.checking = true;
         r.holds.pause(H);
       },
       50, BarState::paused, "10.0 MB", "0 KB/s", "0 KB/s", "0(0)", "0(0)", "--"},
      {"being scanned draws a check",
       [](TorrentStatus& s, ListRuntimeState& r) {
         s.progress = 1.0;
         // A running scan draws the checking bar even at full progress. A scan block in the next
         // case draws stopped.
         r._scan_running.insert(H);
       },
       100, BarState::checking, "10.0 MB", "0 KB/s", "0 KB/s", "0(0)", "0(0)", "--"},
      {"blocked by the scan draws stopped",
       [](TorrentStatus& s, ListRuntimeState& r) {
         s.progress = 1.0;
         r._scan_blocked.insert(H);
       },
       100, BarState::stopped, "10.0 MB", "0 KB/s", "0 KB/s", "0(0)", "0(0)", "--"},
  };
  // The SCOPED_TRACE names the failing case, because every case shares the same assertions.
  for (const FigureCase& c : cases) {
    SCOPED_TRACE(c.what);
    TorrentStatus status = record();
    status.eta_seconds = 61;
    ListRuntimeState runtime;
    c.setup(status, runtime);
    TorrentDrawingState state(LONG_AGO);
    const DisplayRow row = draw_one(state, status, runtime, 0.0);
    EXPECT_EQ(row.percent, c.percent);
    EXPECT_EQ(row.bar_state, c.bar);
    EXPECT_EQ(row.size_text, c.size);
    EXPECT_EQ(row.down_text, c.down);
    EXPECT_EQ(row.up_text, c.up);
    EXPECT_EQ(row.seeds_text, c.seeds);
    EXPECT_EQ(row.peers_text, c.peers);
    EXPECT_EQ(row.eta_text, c.eta);
  }
}

// The counts come in as connected seeds, total seeds, connected peers and total peers. Seeds show
// as "3(17)". The peer total of 2 is below the 5 connected, so it is raised to 5.
TEST(TorrentDrawingStateTest, visible_rows_take_swarm_counts_and_totals_never_go_below_connected) {
  ListRuntimeState runtime;
  TorrentStatus status = record();
  status.num_seeds = 3;
  status.num_peers = 5;
  struct Swarm final : RowSources {
    bool has_swarm_counts() const override { return true; }
    std::optional<SwarmCounts> swarm_counts(const TorrentStatus&, int, int) override { return SwarmCounts{3, 17, 5, 2}; }
  } sources;
  TorrentDrawingState state(LONG_AGO);
  DisplayRow row = draw_one(state, status, runtime, 0.0, &sources);
  EXPECT_EQ(row.seeds_text, "3(17)");
  EXPECT_EQ(row.peers_text, "5(5)");

  // A row hidden by the filter keeps the engine's figures.
  DrawingInput input = at(1.0);
  input.sources = &sources;
  // A downloading row does not match the seeding filter. It is drawn hidden with the engine's own
  // counts and adds to neither the visible nor the in-scope count.
  input.filter.category = StatusCategory::seeding;
  const DrawResult hidden = state.draw({status}, runtime, input);
  EXPECT_FALSE(hidden.rows[0].visible);
  EXPECT_EQ(hidden.rows[0].seeds_text, "3(3)");
  EXPECT_EQ(hidden.visible_count, 0);
  EXPECT_EQ(hidden.in_scope_count, 0);
}

// The engine reports no download rate, so the rate comes from progress growth: 0.1 to 0.2 of 10
// MiB is 1 MiB over 2 s, or "512.0 KB/s".
TEST(TorrentDrawingStateTest, rate_comes_from_counter_growth_when_the_engine_reports_none) {
  ListRuntimeState runtime;
  TorrentDrawingState state(LONG_AGO);
  TorrentStatus status = record(0.1);
  status.total_uploaded = 0;
  (void)draw_one(state, status, runtime, 10.0);
  status.progress = 0.2;                  // 1 MiB more done
  status.total_uploaded = 2 * 1024 * 1024;  // 2 MiB more sent
  // Even with 4096 B/s reported, the row shows the counter growth of 2 MiB over 2 s, "1.0 MB/s".
  status.upload_rate = 4096;
  const DisplayRow row = draw_one(state, status, runtime, 12.0);
  EXPECT_EQ(row.down_text, "512.0 KB/s");
  EXPECT_EQ(row.up_text, "1.0 MB/s");

  // While checking there is no fallback and the sample stays where it was.
  status.checking = true;
  status.progress = 0.9;
  // A checking row draws no fallback rate, although progress jumped by 0.7 since the last sample.
  EXPECT_EQ(draw_one(state, status, runtime, 13.0).down_text, "0 KB/s");
}

TEST(TorrentDrawingStateTest, remembered_seeds_and_peers_stand_in_for_zeros_for_a_while) {
  ListRuntimeState runtime;
  TorrentDrawingState state(LONG_AGO);
  TorrentStatus status = record();
  status.num_seeds = 5;
  status.num_peers = 7;
  (void)draw_one(state, status, runtime, 0.0);
  status.num_seeds = 0;
  status.num_peers = 0;
  // Counts last seen 5 s ago stand in for the zeros.
  EXPECT_EQ(draw_one(state, status, runtime, 5.0).seeds_text, "5(5)");
  EXPECT_EQ(draw_one(state, status, runtime, 12.5).seeds_text, "0(0)");  // older than 12 s: forgotten
  status.num_seeds = 5;
  status.num_peers = 7;
  (void)draw_one(state, status, runtime, 20.0);
  status.num_seeds = 0;
  status.num_peers = 0;
  status.upload_rate = 10000;
  // With upload traffic the memory lasts 120 s, so counts seen at 20 still show at 100.
  EXPECT_EQ(draw_one(state, status, runtime, 100.0).peers_text, "7(7)");  // active: 120 s
  status.upload_rate = 0;
  runtime.holds.pause(H);
  // A held torrent keeps the counts for a day. 50000 - 20 = 49980 s is under 86400 s.
  EXPECT_EQ(draw_one(state, status, runtime, 50000.0).peers_text, "7(7)");  // held: a day
}

TEST(TorrentDrawingStateTest, figures_that_do_not_move_are_masked_for_twelve_seconds_after_start) {
  ListRuntimeState runtime;
  // The window starts at 100. Draws at 101 and 102 fall inside the twelve seconds and show zeroed
  // figures while nothing changes.
  TorrentDrawingState state(100.0);
  TorrentStatus status = record();
  status.upload_rate = 50000;
  status.num_seeds = 2;
  status.num_peers = 4;
  DisplayRow row = draw_one(state, status, runtime, 101.0);
  EXPECT_TRUE(row.masked);
  EXPECT_EQ(row.up_text, "0 KB/s");
  EXPECT_EQ(row.seeds_text, "0(0)");
  EXPECT_TRUE(draw_one(state, status, runtime, 102.0).masked);
  status.num_peers = 5;  // something moved: shown from now on
  // Once a figure changes, masking ends for this state, even at 104, still inside the window.
  row = draw_one(state, status, runtime, 103.0);
  EXPECT_FALSE(row.masked);
  EXPECT_EQ(row.peers_text, "5(5)");
  EXPECT_FALSE(draw_one(state, status, runtime, 104.0).masked);

  TorrentDrawingState later(100.0);
  // The first draw comes 12.5 s after creation, which is past the window, so nothing is masked.
  EXPECT_FALSE(draw_one(later, status, runtime, 112.5).masked);
}

// is_seed follows progress, so each tick gives a complete or an incomplete record, checking or
// not.
std::vector<TorrentCompletion> tick(TorrentDrawingState& state, ListRuntimeState& runtime, double progress,
                                    bool checking, double now) {
  TorrentStatus status = record(progress);
  status.checking = checking;
  status.is_seed = progress >= 1.0;
  return state.draw({status}, runtime, at(now)).completions;
}

TEST(TorrentDrawingStateTest, completion_fires_once_and_never_for_torrents_complete_at_start) {
  {
    SCOPED_TRACE("downloaded in this run");
    ListRuntimeState runtime;
    TorrentDrawingState state(LONG_AGO);
    EXPECT_TRUE(tick(state, runtime, 0.5, false, 1).empty());
    const auto done = tick(state, runtime, 1.0, false, 2);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].info_hash, H);
    EXPECT_EQ(done[0].display_name, "Disk image");
    EXPECT_FALSE(done[0].after_recheck);
    // A completion fires only on the draw where the torrent first turns complete. Staying at 1.0
    // fires nothing more.
    EXPECT_TRUE(tick(state, runtime, 1.0, false, 3).empty());
    EXPECT_EQ(state.session_completed_hashes().count(H), 1u);
    // A later recheck of the finished torrent completes nothing again.
    EXPECT_TRUE(tick(state, runtime, 0.4, true, 4).empty());
    EXPECT_TRUE(tick(state, runtime, 1.0, false, 5).empty());
  }
  {
    SCOPED_TRACE("complete when first drawn, then rechecked");
    ListRuntimeState runtime;
    TorrentDrawingState state(LONG_AGO);
    // Complete on its first draw, so the later drop and return during a check are not a
    // completion.
    EXPECT_TRUE(tick(state, runtime, 1.0, false, 1).empty());
    EXPECT_TRUE(tick(state, runtime, 0.3, true, 2).empty());
    EXPECT_TRUE(tick(state, runtime, 1.0, false, 3).empty());
    EXPECT_TRUE(state.session_completed_hashes().empty());
  }
  {
    SCOPED_TRACE("saved as complete but the engine starts at 0 while checking");
    ListRuntimeState runtime;
    runtime._session_entries[H] = {{"was_complete", true}};
    TorrentDrawingState state(LONG_AGO);
    // The saved was_complete flag means the climb from 0 under a check back to 1.0 does not count.
    EXPECT_TRUE(tick(state, runtime, 0.0, true, 1).empty());
    EXPECT_TRUE(tick(state, runtime, 1.0, false, 2).empty());
  }
  {
    SCOPED_TRACE("first seen while checking, never incomplete outside the check");
    ListRuntimeState runtime;
    TorrentDrawingState state(LONG_AGO);
    // The torrent was incomplete only while checking, so reaching 1.0 afterwards is not a
    // completion.
    EXPECT_TRUE(tick(state, runtime, 0.2, true, 1).empty());
    EXPECT_TRUE(tick(state, runtime, 1.0, false, 2).empty());
  }
}

TEST(TorrentDrawingStateTest, completion_out_of_a_recheck_is_marked_so_no_notice_follows) {
  ListRuntimeState runtime;
  TorrentDrawingState state(LONG_AGO);
  EXPECT_TRUE(tick(state, runtime, 0.5, false, 1).empty());
  EXPECT_TRUE(tick(state, runtime, 0.6, true, 2).empty());
  // The torrent was incomplete at 0.5 outside a check, then checked and came out complete, so the
  // event fires with after_recheck set.
  const auto done = tick(state, runtime, 1.0, false, 3);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_TRUE(done[0].after_recheck);

  // A recheck that ends short of complete clears the mark: finishing by
  // downloading afterwards is a real completion.
  ListRuntimeState runtime2;
  TorrentDrawingState state2(LONG_AGO);
  (void)tick(state2, runtime2, 0.5, false, 1);
  (void)tick(state2, runtime2, 0.2, true, 2);
  (void)tick(state2, runtime2, 0.7, false, 3);
  // The check ended at 0.2, so the mark was cleared. The draws at 0.7 and 1.0 count as an ordinary
  // download completion.
  const auto later = tick(state2, runtime2, 1.0, false, 4);
  ASSERT_EQ(later.size(), 1u);
  EXPECT_FALSE(later[0].after_recheck);
}

TEST(TorrentDrawingStateTest, uploaded_counter_never_goes_down_across_ticks_and_engine_restarts) {
  ListRuntimeState runtime;
  runtime._session_entries[H] = {{"uploaded_total", 1000}, {"downloaded_total", 500}};
  TorrentDrawingState state(LONG_AGO);
  TorrentStatus status = record();
  status.total_uploaded = 5000;
  // The engine's 5000 is above the saved 1000, so the counter starts at 5000.
  EXPECT_EQ(draw_one(state, status, runtime, 0.0).uploaded_total, 5000);

  // The engine process restarts and counts from a small value again.
  status.total_uploaded = 100;
  status.upload_rate = 4096;
  std::int64_t last = 5000;
  for (int i = 1; i <= 4; ++i) {
    // After the engine restart the counter ignores the smaller 100 and advances by rate times
    // elapsed time: 4096 × 2 s = 8192 per draw.
    const DisplayRow row = draw_one(state, status, runtime, 2.0 * i);
    EXPECT_GE(row.uploaded_total, last);
    last = row.uploaded_total;
  }
  // Four steps of 8192 on top of 5000 gives 37768.
  EXPECT_EQ(last, 5000 + 4 * 2 * 4096);
  EXPECT_EQ(state.uploaded_counter(H), last);
  // At 8.0 no time has passed since the last draw, so the counter stays at 37768: 37768/1024 ≈
  // "36.9 KB".
  EXPECT_EQ(draw_one(state, status, runtime, 8.0).uploaded_text, "36.9 KB");

  // A new run starts from the saved counter, not from the engine's smaller one.
  runtime._session_entries[H]["uploaded_total"] = last;
  TorrentDrawingState next_run(LONG_AGO);
  status.upload_rate = 0;
  // A fresh state seeds its counter from the saved total, 37768, which is above the engine's 100.
  EXPECT_EQ(draw_one(next_run, status, runtime, 100.0).uploaded_total, last);
}

TEST(TorrentDrawingStateTest, traffic_integrates_displayed_rates_between_draws) {
  ListRuntimeState runtime;
  TorrentDrawingState state(LONG_AGO);
  // An empty draw gives no rows and zero counts, but it sets the time that the next draw measures
  // from.
  const DrawResult empty = state.draw({}, runtime, at(0.0));
  EXPECT_TRUE(empty.rows.empty());
  EXPECT_EQ(empty.counts, CategoryCounts{});
  EXPECT_EQ(empty.traffic.down_bytes, 0.0);

  TorrentStatus status = record();
  status.download_rate = 10240;
  status.upload_rate = 2048;
  const DrawResult first = state.draw({status}, runtime, at(1.0));
  // The gap from the empty draw at 0.0 to 1.0 is 1 s: 10240 B/s × 1 s.
  EXPECT_DOUBLE_EQ(first.traffic.down_bytes, 10240.0);  // one second since the empty draw
  const DrawResult second = state.draw({status}, runtime, at(2.5));
  EXPECT_DOUBLE_EQ(second.traffic.interval_sec, 1.5);
  // 10240 × 1.5 s = 15360, and the session total is 10240 + 15360 = 25600.
  EXPECT_DOUBLE_EQ(second.traffic.down_bytes, 15360.0);
  EXPECT_DOUBLE_EQ(second.traffic.up_rate, 2048.0);
  EXPECT_DOUBLE_EQ(state.session_down_bytes(), 25600.0);
  EXPECT_EQ(second.counts[static_cast<std::size_t>(StatusCategory::downloading)], 1);

  // A held torrent adds nothing downloaded.
  runtime.holds.pause(H);
  const DrawResult held = state.draw({status}, runtime, at(3.5));
  EXPECT_DOUBLE_EQ(held.traffic.down_bytes, 0.0);
  // A paused torrent adds no download bytes, but its upload still counts for the 1 s gap: 2048 ×
  // 1.
  EXPECT_DOUBLE_EQ(held.traffic.up_bytes, 2048.0);
}

TEST(TorrentDrawingStateTest, gone_torrents_are_forgotten_unless_a_removal_mark_keeps_them) {
  ListRuntimeState runtime;
  TorrentDrawingState state(LONG_AGO);
  TorrentStatus a = record();
  TorrentStatus b = record();
  b.info_hash = "cccccccccccccccccccccccccccccccccccccccc";
  // This mark names a torrent that is still listed, so the draw removes the mark.
  runtime._removed_rows[a.info_hash] = 1.0;  // a removal mark on a torrent still listed is dropped
  (void)state.draw({a, b}, runtime, at(0.0));
  EXPECT_EQ(runtime._removed_rows.count(a.info_hash), 0u);

  runtime._removed_rows[a.info_hash] = 4.0;
  runtime.holds.set_queues({a.info_hash, b.info_hash}, {});
  runtime.holds.hold_for_queue(a.info_hash);
  runtime.holds.hold_for_queue(b.info_hash);
  runtime._missing_files.insert(b.info_hash);
  // The list is empty. b has no removal mark, so it is forgotten with its queue entry, its queue
  // hold, its missing mark and its counter. a's mark runs to 4.0, which is after 1.0, so a is
  // kept.
  DrawResult result = state.draw({}, runtime, at(1.0));
  EXPECT_EQ(result.forgotten, std::vector<std::string>{b.info_hash});
  EXPECT_EQ(runtime.holds.download_queue(), std::vector<std::string>{a.info_hash});
  EXPECT_FALSE(runtime.holds.is_paused_queue(b.info_hash));
  EXPECT_EQ(runtime._missing_files.count(b.info_hash), 0u);
  EXPECT_FALSE(state.uploaded_counter(b.info_hash).has_value());
  EXPECT_TRUE(state.uploaded_counter(a.info_hash).has_value());

  // At 5.0 a's mark has passed, so a is forgotten too and leaves the mark map and the queue.
  result = state.draw({}, runtime, at(5.0));  // the mark has run out
  EXPECT_EQ(result.forgotten, std::vector<std::string>{a.info_hash});
  EXPECT_TRUE(runtime._removed_rows.empty());
  EXPECT_TRUE(runtime.holds.download_queue().empty());
}

TEST(TorrentDrawingStateTest, path_change_recheck_shows_a_paced_estimate) {
  ListRuntimeState runtime;
  TorrentStatus status = record();
  // 16 × 80 MiB is 16 s at 80 MiB per second, which matches the expected_sec stored on the pending
  // entry.
  status.total_size = 16LL * 80 * 1024 * 1024;  // 16 s at the assumed pace
  runtime._path_change_recheck_pending[H] = PathChangeRecheck{"D:/data", 100.0, std::nullopt, std::nullopt};
  TorrentDrawingState state(LONG_AGO);
  // The pending path-change recheck was started at 100, so this draw is 8 s into the 16 s estimate
  // and draws a checking bar.
  DisplayRow row = draw_one(state, status, runtime, 108.0);
  EXPECT_EQ(row.bar_state, BarState::checking);
  EXPECT_EQ(row.percent, 48);
  EXPECT_EQ(row.status.text, "Checking");
  EXPECT_EQ(runtime._path_change_recheck_pending[H].expected_sec, 16.0);
  row = draw_one(state, status, runtime, 108.0);
  // A repeat draw at the same time still advances the percent.
  EXPECT_EQ(row.percent, 50);  // never stands still
  status.checking = true;
  EXPECT_EQ(draw_one(state, status, runtime, 108.0).percent, 54);
  // Far past the estimate the percent stops at 95, short of complete.
  EXPECT_EQ(draw_one(state, status, runtime, 1000.0).percent, 95);
}

TEST(TorrentDrawingStateTest, name_cell_marks_pinned_torrents_and_uses_the_display_name) {
  ListRuntimeState runtime;
  runtime.holds.set_pinned(H, true);
  struct Named final : RowSources {
    std::string display_name(const TorrentStatus&) const override { return "Мой фильм"; }
  } sources;
  TorrentDrawingState state(LONG_AGO);
  const DisplayRow row = draw_one(state, record(), runtime, 0.0, &sources);
  // A pinned torrent gets the marker prefix before the name from sources, and the folded name is
  // that name in lower case without the prefix.
  EXPECT_EQ(row.name_text, "   ● Мой фильм");
  EXPECT_EQ(row.folded_name, "мой фильм");
}

}  // namespace
}  // namespace qm
