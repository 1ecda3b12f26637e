// The missing-data rules against a scripted engine: the recheck tracker's
// slots, retries, time-outs and clean-up; the probe's candidates, cache and
// failures; the detection's spread over the scan interval and its response
// to the engine's missing-file error. The real engine's part is in
// tests/integration/missing_data_test.cpp.
#include "core/engine_messages.h"
#include "core/null_core.h"
#include "session/list_runtime_state.h"
#include "session/missing/missing_data_steps.h"
#include "support/forwarding_engine.h"
#include "support/temp_root.h"
#include "utils/portable_paths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <stdexcept>

namespace qm {
namespace {

namespace fs = std::filesystem;

// Built over a NullCore; each override answers from the public fields below, which tests edit
// between ticks.
class ScriptedEngine final : public test::ForwardingEngine {
 public:
  ScriptedEngine() : ForwardingEngine(std::make_unique<NullCore>()) {}

  std::vector<TorrentStatus> get_status_snapshot() override { return statuses; }
  // A hash can be known to the engine through extra_handles without having a status, as the
  // tracker test's no_status case needs.
  std::set<std::string> handles() const override {
    std::set<std::string> out(extra_handles.begin(), extra_handles.end());
    for (const TorrentStatus& s : statuses) out.insert(s.info_hash);
    return out;
  }
  bool force_recheck_torrent(const std::string& h) override {
    // The request is counted before the throw or the refusal, so recheck_requests counts every
    // attempt, failed ones included.
    ++recheck_requests[h];
    if (recheck_throws) throw std::runtime_error("engine gone");
    if (refused.count(h) != 0) return false;
    // Accepted rechecks run until the test ends them.
    for (TorrentStatus& s : statuses) {
      // An accepted recheck leaves the status checking until the harness's end_check clears it.
      if (s.info_hash == h) s.checking = true;
    }
    return true;
  }
  void pause_torrent(const std::string& h) override {
    // pauses counts every pause request, which is how a test sees a held torrent paused again on
    // each tick.
    ++pauses[h];
    for (TorrentStatus& s : statuses) {
      if (s.info_hash == h) s.paused = true;
    }
  }
  std::vector<FileRecord> get_files(const std::string& h) override {
    ++file_lists;
    if (files_throw) throw std::runtime_error("no answer");
    const auto it = files.find(h);
    // An unscripted hash gets one 10-byte file, data.bin, whose last field is 1; the probe test
    // marks its skipped file with 0.
    return it != files.end() ? it->second : std::vector<FileRecord>{{0, "data.bin", 10, 1}};
  }
  // Every hash gets the same save path.
  std::optional<std::string> get_torrent_save_path(const std::string&) override { return save_path; }

  std::vector<TorrentStatus> statuses;
  std::set<std::string> extra_handles;
  std::set<std::string> refused;
  bool recheck_throws = false;
  std::map<std::string, int> recheck_requests;
  std::map<std::string, int> pauses;
  std::map<std::string, std::vector<FileRecord>> files;
  bool files_throw = false;
  int file_lists = 0;
  std::string save_path;
};

std::string hash_of(int i) {
  // Leading zeros pad the number to 40 characters, e.g. 7 gives 39 zeros then "7", so each index
  // maps to its own hash.
  std::string h = std::to_string(i);
  return std::string(40 - h.size(), '0') + h;
}

TorrentStatus seeding(const std::string& h) {
  TorrentStatus s;
  s.info_hash = h;
  // The name takes the last four characters, "t0007" for hash 7.
  s.name = "t" + h.substr(36);
  s.progress = 1.0;
  s.is_seed = true;
  // A finished seed: progress 1.0 and 100 wanted bytes done, the scale end_check writes back.
  s.total_wanted_done = 100;
  return s;
}

// The window's order for one tick at `now`: index, recheck pass, detection, holds.
struct Harness {
  Harness() {
    // engines is built over the unused NullCore and pointed at the scripted engine before any step
    // runs.
    engines.set(engine);
  }
  void tick(double at) {
    now = at;
    std::vector<TorrentStatus> fresh = engine.get_status_snapshot();
    // The index is cleared and rebuilt from this tick's snapshot, so no status from an earlier
    // tick survives.
    runtime._status_by_hash.clear();
    state.snapshot = std::move(fresh);
    state.now = at;
    runtime._status_by_hash.index(state.snapshot);
    pass.run(state);
    detection.run(state);
    EngineHoldRequests requests(engine);
    enforce_holds(state.snapshot, runtime, requests, &holds);
    // Settled results are taken after the holds are enforced, and results keeps only the latest
    // result per hash.
    for (auto& settled : tracker.take_settled()) results[settled.info_hash] = settled.result;
  }
  void end_check(const std::string& h, double progress) {
    for (TorrentStatus& s : engine.statuses) {
      if (s.info_hash == h) {
        s.checking = false;
        s.progress = progress;
        // A progress of 0.25 gives 25 of 100; is_seed turns true only at full progress.
        s.total_wanted_done = static_cast<std::int64_t>(progress * 100);
        s.is_seed = progress >= 1.0;
      }
    }
  }

  // Members are built in declaration order, so runtime and engines exist before the probe, marks,
  // tracker and steps that are handed them; reordering would pass objects not yet built.
  ScriptedEngine engine;
  NullCore unused;
  FixedEngineSource engines{unused};
  ListRuntimeState runtime;
  TickState state;
  MissingFileProbe probe{runtime, engines};
  MissingMarks marks{runtime, nullptr};
  RecheckTracker tracker{runtime, engines};
  RecheckHolds holds{tracker, runtime};
  RecheckPassStep pass{tracker};
  MissingDetectionStep detection{runtime, engines, probe, marks, tracker, nullptr};
  std::map<std::string, RecheckResult> results;
  double now = 0.0;
};

TEST(RecheckTrackerTest, five_at_once_take_three_slots_and_the_two_left_waiting_past_their_deadline_are_held_paused) {
  Harness h;
  for (int i = 1; i <= 5; ++i) h.engine.statuses.push_back(seeding(hash_of(i)));
  // The callers' own requests failed: the tracker asks again, three at a time.
  double t = 1000.0;
  for (int i = 1; i <= 5; ++i) h.tracker.track(hash_of(i), t, false);
  for (int i = 1; i <= 5; ++i) h.engine.refused.insert(hash_of(i));
  h.tick(t += 1.2);
  EXPECT_TRUE(h.engine.recheck_requests.empty()) << "each counts as in flight for 8 s after its request";
  h.engine.refused.clear();
  // 1010.2 is past the 8 s in flight, so the tracker asks again, but for only three of the five.
  h.tick(t += 9.0);
  EXPECT_EQ(h.engine.recheck_requests.size(), 3U);
  // Thirty ticks of 5 s bring no new request, since the accepted three never leave checking.
  for (int tick = 0; tick < 30; ++tick) h.tick(t += 5.0);
  EXPECT_EQ(h.engine.recheck_requests.size(), 3U) << "the three checking hold every slot";
  EXPECT_EQ(h.tracker.in_flight(), 3);
  EXPECT_TRUE(h.runtime._startup_recheck_hold.empty());

  // t jumps to just past the deadline, counted from the 1000 s at which all five were tracked.
  h.tick(t = 1000.0 + RecheckTracker::DEADLINE_SEC + 1.0);
  std::vector<std::string> held;
  for (int i = 1; i <= 5; ++i) {
    const std::string x = hash_of(i);
    if (h.runtime._startup_recheck_hold.count(x) != 0) held.push_back(x);
  }
  ASSERT_EQ(held.size(), 2U);
  for (const std::string& x : held) {
    EXPECT_EQ(h.results[x], RecheckResult::timed_out);
    EXPECT_TRUE(h.runtime.holds.is_paused_user(x));
    EXPECT_TRUE(h.runtime.holds.is_paused_queue(x)) << "the queue keeps it waiting";
    EXPECT_EQ(h.engine.recheck_requests.count(x), 0U);
  }
  // Kept paused on every tick while held, whatever starts it elsewhere.
  for (TorrentStatus& s : h.engine.statuses) s.paused = false;
  const int pauses_before = h.engine.pauses[held.front()];
  h.tick(t += 1.2);
  EXPECT_GT(h.engine.pauses[held.front()], pauses_before);

  // The three that ran end, each with what its check found.
  std::vector<std::string> ran;
  for (int i = 1; i <= 5; ++i) {
    if (h.runtime._startup_recheck_hold.count(hash_of(i)) == 0) ran.push_back(hash_of(i));
  }
  ASSERT_EQ(ran.size(), 3U);
  // Progress 1.0, 0.25 and 0.0 settle as complete, partial and missing.
  h.end_check(ran[0], 1.0);
  h.end_check(ran[1], 0.25);
  h.end_check(ran[2], 0.0);
  h.tick(t += 1.2);
  EXPECT_EQ(h.results[ran[0]], RecheckResult::complete);
  EXPECT_EQ(h.results[ran[1]], RecheckResult::partial);
  EXPECT_EQ(h.results[ran[2]], RecheckResult::missing);
  EXPECT_EQ(h.tracker.tracked_count(), 0U);
  EXPECT_TRUE(h.runtime._recheck_tracked.empty());
}

TEST(RecheckTrackerTest, refused_requests_are_asked_again_every_five_seconds_and_given_up_after_three) {
  // A throw counts as a refusal toward the three attempts.
  for (const bool throws : {false, true}) {
    Harness h;
    const std::string x = hash_of(7);
    h.engine.statuses.push_back(seeding(x));
    h.engine.refused.insert(x);
    h.engine.recheck_throws = throws;
    h.tracker.track(x, 100.0, false);
    // 108.5 is past the 8 s in flight after 100, so the first request goes out.
    h.tick(108.5);
    EXPECT_EQ(h.engine.recheck_requests[x], 1);
    h.tick(110.0);
    EXPECT_EQ(h.engine.recheck_requests[x], 1) << "not before 5 s";
    h.tick(113.5);
    // 113.5 is 5 s after 108.5.
    EXPECT_EQ(h.engine.recheck_requests[x], 2);
    EXPECT_TRUE(h.tracker.tracked(x));
    h.tick(118.5);
    // The third refusal gives up at once, with no hold.
    EXPECT_EQ(h.engine.recheck_requests[x], 3);
    EXPECT_FALSE(h.tracker.tracked(x));
    EXPECT_EQ(h.results[x], RecheckResult::gave_up);
    EXPECT_TRUE(h.runtime._startup_recheck_hold.empty());
    h.tick(130.0);
    EXPECT_EQ(h.engine.recheck_requests[x], 3) << "given up means no more requests";
  }
}

TEST(RecheckTrackerTest, tracked_torrents_that_are_gone_removed_or_taken_over_by_the_user_leave_the_tracker) {
  Harness h;
  const std::string gone = hash_of(1);
  const std::string removed = hash_of(2);
  const std::string started = hash_of(3);
  const std::string no_status = hash_of(4);
  // Only removed and started have statuses, beside an untracked hash 9; gone has neither a status
  // nor a handle.
  h.engine.statuses = {seeding(removed), seeding(started), seeding(hash_of(9))};
  h.engine.extra_handles.insert(no_status);
  for (const std::string& x : {gone, removed, started, no_status}) h.tracker.track(x, 10.0, true);
  h.runtime._startup_recheck_hold.insert(gone);
  h.runtime._removed_rows[removed] = 20.0;
  h.runtime._recheck_tracked.erase(started);  // the user's start action
  h.tick(11.0);
  EXPECT_FALSE(h.tracker.tracked(gone));
  // Leaving the tracker also drops gone's startup hold.
  EXPECT_EQ(h.runtime._startup_recheck_hold.count(gone), 0U);
  EXPECT_FALSE(h.tracker.tracked(removed));
  EXPECT_FALSE(h.tracker.tracked(started));
  EXPECT_TRUE(h.tracker.tracked(no_status)) << "known to the engine: waits for its status until the deadline";
  h.tick(10.0 + RecheckTracker::DEADLINE_SEC + 1.0);
  EXPECT_FALSE(h.tracker.tracked(no_status));
  EXPECT_EQ(h.results[no_status], RecheckResult::gone);
}

TEST(MissingProbeTest, candidates_cover_the_save_folder_a_dropped_first_folder_and_a_similar_one) {
  struct Case {
    std::string relative;
    std::string similar;
    std::vector<std::string> expected;
  };
  // From save folder /d the candidates are the path as given, then the path without its first
  // folder, then a similar folder in its place. Backslashes act as separators, and leading slashes
  // are dropped. A similar name equal to the first folder but for case, as "SHOW", adds nothing. A
  // drive path stands alone. A path with no folder gets only /d joined, similar name or not.
  const std::vector<Case> cases = {
      {"Show/s1/e1.mkv", "", {"/d/Show/s1/e1.mkv", "/d/s1/e1.mkv"}},
      {"Show\\e1.mkv", "Show (2019)", {"/d/Show/e1.mkv", "/d/e1.mkv", "/d/Show (2019)/e1.mkv"}},
      {"Show/e1.mkv", "SHOW", {"/d/Show/e1.mkv", "/d/e1.mkv"}},
      {"/lead/file.bin", "x", {"/d/lead/file.bin", "/d/file.bin", "/d/x/file.bin"}},
      {"C:\\abs\\file.bin", "x", {"C:\\abs\\file.bin"}},
      {"//single.bin", "", {"/d/single.bin"}},
      {"single.bin", "Other", {"/d/single.bin"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(missing_probe_candidates("/d", c.relative, c.similar), c.expected) << c.relative;
  }
}

TEST(MissingProbeTest, a_verdict_lasts_the_scan_interval_and_failures_or_partial_torrents_are_never_missing) {
  test::TempRoot root;
  Harness h;
  const fs::path folder = root.path() / "save";
  fs::create_directories(folder / "Show (2019)");
  // The wanted file exists only inside "Show (2019)", not at save/Show/e1.mkv.
  std::ofstream(folder / "Show (2019)" / "e1.mkv") << "x";
  h.engine.save_path = path_text(folder);
  const std::string x = hash_of(1);
  // The skipped entry ends in 0, so its absence never counts.
  h.engine.files[x] = {{0, "Show/e1.mkv", 1, 1}, {1, "Show/skipped.mkv", 1, 0}};
  // 1.0 is below the minimum, so the interval is raised to MISSING_SCAN_MIN_SEC.
  h.probe.set_scan_interval(1.0);
  EXPECT_EQ(h.probe.scan_interval(), MISSING_SCAN_MIN_SEC);

  TorrentStatus status = seeding(x);
  EXPECT_FALSE(h.probe._check_files_missing(status, 100.0)) << "found in the similar folder; the skipped file is not wanted";
  fs::remove_all(folder / "Show (2019)");
  // looks() counts looks at the disk; an unchanged count shows the cached verdict was used.
  const std::size_t looks = h.probe.looks();
  EXPECT_FALSE(h.probe._check_files_missing(status, 105.0)) << "the verdict is still fresh";
  EXPECT_EQ(h.probe.looks(), looks);
  // By 111 the verdict has expired and the folder is gone, so the torrent is marked missing.
  EXPECT_TRUE(h.probe._check_files_missing(status, 111.0));
  EXPECT_EQ(h.runtime._missing_files.count(x), 1U);
  EXPECT_EQ(h.engine.file_lists, 1) << "the file list is asked once";

  status.progress = 0.5;
  // A torrent not finished is never missing, and its earlier mark is removed.
  EXPECT_FALSE(h.probe._check_files_missing(status, 200.0));
  EXPECT_EQ(h.runtime._missing_files.count(x), 0U);

  const std::string y = hash_of(2);
  h.engine.files_throw = true;
  EXPECT_FALSE(h.probe._check_files_missing(seeding(y), 300.0)) << "an engine failure is not a missing file";
  h.engine.files_throw = false;
  // Hash 3's only file is skipped.
  h.engine.files[hash_of(3)] = {{0, "a.bin", 1, 0}};
  EXPECT_FALSE(h.probe._check_files_missing(seeding(hash_of(3)), 300.0)) << "nothing wanted";
}

TEST(MissingDetectionTest, probes_spread_over_the_scan_interval_and_an_engine_missing_file_error_is_probed_at_once) {
  test::TempRoot root;
  Harness h;
  const fs::path folder = root.path() / "save";
  fs::create_directories(folder);
  std::ofstream(folder / "data.bin") << "x";
  h.engine.save_path = path_text(folder);
  // Every torrent shares the default data.bin, which exists, so none should be found missing.
  constexpr int COUNT = 2000;
  for (int i = 0; i < COUNT; ++i) h.engine.statuses.push_back(seeding(hash_of(i)));
  h.engine.statuses[5].progress = 0.3;  // never probed
  const std::string x = hash_of(1);
  // statuses[1] holds hash 1, which gets its own file x.bin.
  h.engine.files[x] = {{0, "x.bin", 1, 1}};
  std::ofstream(folder / "x.bin") << "x";

  // One scan interval of ticks 1.2 s apart (the adaptive interval at 2,000 is 120 s).
  std::map<int, int> lists_per_tick;
  double t = 1000.0;
  int max_probes = 0;
  // 100 ticks of 1.2 s cover exactly one 120 s interval, so 2,000 torrents need at most 2000 / 100
  // = 20 probes a tick.
  for (int tick = 0; tick < 100; ++tick) {
    const int lists_before = h.engine.file_lists;
    h.tick(t += 1.2);
    max_probes = std::max(max_probes, h.detection.last_probes());
    EXPECT_LE(h.engine.file_lists - lists_before, MISSING_FILE_LISTS_PER_TICK);
  }
  EXPECT_EQ(h.probe.scan_interval(), 120.0);
  EXPECT_LE(max_probes, 20) << "2,000 torrents over 120 s at 1.2 s: 20 a tick";
  // The partial torrent never enters the probe cache.
  EXPECT_EQ(h.probe.cache().count(hash_of(5)), 0U);
  EXPECT_TRUE(h.runtime._missing_deleted_hashes.empty());

  // The engine reports a file of a torrent probed moments ago as missing: probed on this tick.
  ASSERT_EQ(h.probe.cache().count(x), 1U);
  fs::remove(folder / "x.bin");
  // The error alone triggers a probe on this tick, and that probe finds x.bin gone.
  h.engine.statuses[1].error = std::string(ENGINE_STORAGE_FILE_MISSING) + " (data.bin)";
  h.tick(t += 1.2);
  EXPECT_EQ(h.runtime._missing_deleted_hashes.count(x), 1U);
  EXPECT_TRUE(h.runtime.holds.is_paused_user(x));
  EXPECT_GE(h.engine.pauses[x], 1) << "held in the same tick";

  EXPECT_EQ(h.runtime._missing_deleted_hashes.size(), 1U) << "the others' data is there";

  // The data back: its next probe, in turn, clears the mark, lets it run and rechecks it.
  std::ofstream(folder / "x.bin") << "x";
  h.engine.statuses[1].error.clear();
  // 121 s is past the interval, so x's verdict has expired; the loop then ticks until its turn in
  // the spread comes.
  h.tick(t += 121.0);
  for (int tick = 0; tick < 400 && h.runtime._missing_deleted_hashes.count(x) != 0; ++tick) h.tick(t += 1.2);
  EXPECT_EQ(h.runtime._missing_deleted_hashes.count(x), 0U);
  EXPECT_FALSE(h.runtime.holds.is_held(x));
  EXPECT_TRUE(h.tracker.tracked(x));
  // Exactly one recheck request follows the data's return.
  EXPECT_EQ(h.engine.recheck_requests[x], 1);
}

}  // namespace
}  // namespace qm
