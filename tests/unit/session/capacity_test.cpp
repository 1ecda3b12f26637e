// Sizing to the machine: the capacity -> preset -> cap table (a machine
// whose memory cannot be read included), the cap on the direct add paths
// and its enforcement after an add, the adaptive periods across each
// threshold both ways, and the periodic maintenance's skip and force rules.
#include "core/null_core.h"
#include "platform/free_memory.h"
#include "session/capacity/cache_maintenance.h"
#include "session/capacity/load_profile.h"
#include "session/capacity/performance_presets.h"
#include "session/capacity/torrent_cap.h"
#include "session/engine_host.h"
#include "session/list_runtime_state.h"
#include "session/locations/save_locations.h"
#include "session/persistence/session_persistence.h"
#include "session/targets/torrent_opener.h"
#include "session/window_settings.h"
#include "support/forwarding_engine.h"
#include "support/scoped_env.h"
#include "support/temp_root.h"
#include "support/torrent_builder.h"
#include "support/wait.h"
#include "utils/portable_paths.h"
#include "utils/session_store.h"
#include "support/recording_open_host.h"

#include <gtest/gtest.h>

#include <fstream>

namespace qm {
namespace {

namespace fs = std::filesystem;

// Bytes in a binary gigabyte (2^30). The memory column uses it, so 25,340,000,000 bytes /
// 1,073,741,824 ≈ 23.6, which the table expects as 24.
constexpr std::uint64_t GB = 1073741824ULL;

// ---------------------------------------------------------------------------
// Capacity -> preset -> cap
// ---------------------------------------------------------------------------

struct CapRow {
  // Thread count handed to capacity_from; the table expects 0 to come out as 1.
  unsigned threads;
  // Installed memory in bytes; nullopt stands for memory that could not be read.
  std::optional<std::uint64_t> memory;
  // Compared after trimming and ignoring case: "  Strong " selects the strong preset.
  const char* setting;  // ui.performance_profile
  // Zero leaves the cap to the effective preset; any other value is clamped into 150..1500.
  std::int64_t manual;  // max_total_torrents
  // Expected capacity as {threads, whole gigabytes}, after the defaults and rounding are applied.
  SystemCapacity capacity;
  const char* recommended;
  // Empty when the setting names no preset.
  const char* effective;
  // Expected result of _max_torrents_limit for this manual value and effective key.
  int cap;
};

// Each row is traced through the whole chain: raw readings, then capacity, then the recommended
// and effective keys, then the cap. A failure in one stage therefore shows up in every later
// column.
TEST(CapacityTable, capacity_gives_the_preset_and_the_preset_the_cap) {
  // For example, {16, 16 GB} recommends balanced and not strong, so memory can hold back a machine
  // with many threads. With memory unreadable, {16, 8} recommends weak, yet an explicit "Strong"
  // setting still takes effect.
  const CapRow rows[] = {
      {4, 32 * GB, "auto", 0, {4, 32}, "weak", "weak", 300},
      {8, 16 * GB, "auto", 0, {8, 16}, "balanced", "balanced", 700},
      {12, 24 * GB, "auto", 0, {12, 24}, "strong", "strong", 1200},
      {16, 16 * GB, "auto", 0, {16, 16}, "balanced", "balanced", 700},
      {12, 8 * GB, "auto", 0, {12, 8}, "weak", "weak", 300},
      // Memory is rounded to whole gigabytes: 23.6 GB counts as 24.
      {12, 25'340'000'000ULL, "auto", 0, {12, 24}, "strong", "strong", 1200},
      // Memory that cannot be read counts as 8 GB, no thread count as 1: weak.
      {0, std::nullopt, "auto", 0, {1, 8}, "weak", "weak", 300},
      {16, std::nullopt, "  Strong ", 0, {16, 8}, "weak", "strong", 1200},
      // Under 2 GB still counts as 2.
      {2, GB / 4, "auto", 0, {2, 2}, "weak", "weak", 300},
      // Manual caps are clamped to 150..1500 whatever the preset.
      {12, 24 * GB, "auto", 100, {12, 24}, "strong", "strong", 150},
      {12, 24 * GB, "auto", 5000, {12, 24}, "strong", "strong", 1500},
      {4, 8 * GB, "weak", 900, {4, 8}, "weak", "weak", 900},
      // Custom and unknown settings give no preset; the cap is the balanced one.
      {12, 24 * GB, "custom", 0, {12, 24}, "strong", "", 700},
      {12, 24 * GB, "turbo", 0, {12, 24}, "strong", "", 700},
      // The large-library preset: 10,000 where the machine carries it, else strong.
      {8, 16 * GB, "large", 0, {8, 16}, "balanced", "large", 10000},
      {16, 64 * GB, "large", 0, {16, 64}, "strong", "large", 10000},
      {8, 15 * GB, "large", 0, {8, 15}, "balanced", "strong", 1200},
      {4, 64 * GB, "large", 0, {4, 64}, "weak", "strong", 1200},
      // A manual cap still stops at 1500 under it.
      {16, 64 * GB, "large", 5000, {16, 64}, "strong", "large", 1500},
  };
  for (const CapRow& row : rows) {
    // The trace names the row, so a failing expectation can be matched to its line in the table.
    SCOPED_TRACE(std::to_string(row.threads) + " threads, setting " + row.setting + ", manual " +
                 std::to_string(row.manual));
    const SystemCapacity capacity = capacity_from(row.threads, row.memory);
    EXPECT_EQ(capacity, row.capacity);
    EXPECT_EQ(_recommended_performance_profile(capacity), row.recommended);
    // The effective key, not the recommended one, decides the cap, which is why "custom" gives 700
    // even on a strong machine.
    const std::string effective = _effective_performance_profile_key(row.setting, capacity);
    EXPECT_EQ(effective, row.effective);
    EXPECT_EQ(_max_torrents_limit(row.manual, effective), row.cap);
  }
}

TEST(CapacityTable, presets_carry_their_engine_values_and_titles) {
  const PerformancePreset* weak = find_performance_preset("weak");
  const PerformancePreset* balanced = find_performance_preset("balanced");
  const PerformancePreset* strong = find_performance_preset("strong");
  // Asserting first stops the test before any null preset is dereferenced below.
  ASSERT_TRUE(weak && balanced && strong);
  // Fields compared in order: connections limit, max downloads, active seeds and cache size in MB.
  EXPECT_EQ((std::array{weak->connections_limit, weak->max_downloads, weak->active_seeds, weak->cache_size_mb}),
            (std::array{300, 3, 20, 384}));
  EXPECT_EQ((std::array{balanced->connections_limit, balanced->max_downloads, balanced->active_seeds,
                        balanced->cache_size_mb}),
            (std::array{500, 6, 40, 512}));
  EXPECT_EQ((std::array{strong->connections_limit, strong->max_downloads, strong->active_seeds, strong->cache_size_mb}),
            (std::array{900, 10, 80, 768}));
  // "custom" has no preset entry, which matches the empty effective key in the table.
  EXPECT_EQ(find_performance_preset("custom"), nullptr);
  EXPECT_EQ(_performance_profile_title("strong", "en"), "Strong PC");
  // An unknown key falls back to the balanced title instead of an empty string.
  EXPECT_EQ(_performance_profile_title("nonsense", "en"), "Balanced PC");
  EXPECT_EQ(_performance_profile_title("large", "ru"), "Очень большая библиотека (10 000 торрентов)");
}

TEST(CapacityTable, installed_memory_is_read_from_meminfo_and_a_bad_text_is_not_guessed) {
  // The MemTotal line is found even when other lines come first, and a kB value is multiplied by
  // 1024.
  EXPECT_EQ(meminfo_total_bytes("MemFree:  10 kB\nMemTotal:       16318028 kB\n"), 16318028ULL * 1024);
  // With no unit, the number is taken as bytes unchanged.
  EXPECT_EQ(meminfo_total_bytes("MemTotal: 2048\n"), 2048u);
  EXPECT_EQ(meminfo_total_bytes(""), std::nullopt);
  EXPECT_EQ(meminfo_total_bytes("MemTotal: lots kB\n"), std::nullopt);
  // A zero total is rejected, not reported as 0 bytes.
  EXPECT_EQ(meminfo_total_bytes("MemTotal: 0 kB\n"), std::nullopt);
  // Only kB or no unit is accepted; an MB suffix makes the text unreadable.
  EXPECT_EQ(meminfo_total_bytes("MemTotal: 12 MB\n"), std::nullopt);
  // A value too large for 64 bits gives nullopt instead of wrapping.
  EXPECT_EQ(meminfo_total_bytes("MemTotal: 99999999999999999999 kB\n"), std::nullopt);
  // An unreadable file: the kernel's page count answers instead.
  const auto fallback = total_physical_memory("/nonexistent/meminfo");
  ASSERT_TRUE(fallback.has_value());
  EXPECT_GT(*fallback, 0u);
  // Real detection on the test machine never reports fewer than one thread.
  EXPECT_GE(MachineCapacity{}._detect_system_capacity().cpu_threads, 1);
}

// ---------------------------------------------------------------------------
// The cap on the direct add paths
// ---------------------------------------------------------------------------

class FixedCapacity final : public CapacityProbe {
 public:
  // Injects a fixed capacity, so the cap and its hint do not depend on the machine running the
  // test.
  explicit FixedCapacity(SystemCapacity capacity) : capacity_(capacity) {}
  SystemCapacity _detect_system_capacity() const override { return capacity_; }

 private:
  SystemCapacity capacity_;
};

class RecordingNotice final : public TorrentLimitNotice {
 public:
  // Each refusal appends its text and hint at the same index, so texts[i] pairs with hints[i].
  void torrent_limit_reached(const std::string& text, const std::string& raise_hint) override {
    texts.push_back(text);
    hints.push_back(raise_hint);
  }
  std::vector<std::string> texts, hints;
};

// Adds what it is given (any magnet by its hint) and records removals.
class AddingEngine final : public test::ForwardingEngine {
 public:
  // Wraps a NullCore and overrides only the add, inspect, remove and handle calls the cap and
  // opener use.
  AddingEngine() : ForwardingEngine(std::make_unique<NullCore>()) {}
  // Filled by torrent_file(), so inspect and add can answer for files the test wrote.
  std::map<std::string, std::string> files;  // path -> hash
  std::set<std::string> added;
  std::vector<std::pair<std::string, bool>> removed;

  // An unknown path gives nullopt; a known one gives a single-file, 10-byte torrent under the
  // registered hash.
  std::optional<TorrentInspection> inspect_torrent_file(const std::string& path) override {
    const auto it = files.find(path);
    if (it == files.end()) return std::nullopt;
    TorrentInspection metadata;
    metadata.info_hash = it->second;
    metadata.name = "payload";
    metadata.files.push_back({0, "payload", 10});
    metadata.total_size = 10;
    metadata.num_files = 1;
    return metadata;
  }
  // files.at throws for a path that was never registered, so every add must go through
  // torrent_file().
  std::string add_torrent_file(const std::string& path, const AddTorrentFileOptions&) override {
    added.insert(files.at(path));
    return files.at(path);
  }
  // A magnet is recorded under its hint; with no hint it is recorded under the empty string.
  std::string add_magnet(const std::string&, const AddMagnetOptions& options) override {
    added.insert(options.info_hash_hint.value_or(""));
    return options.info_hash_hint.value_or("");
  }
  // Erasing from `added` means handles() stops reporting a removed torrent.
  void remove_torrent(const std::string& h, bool delete_files) override {
    removed.emplace_back(h, delete_files);
    added.erase(h);
  }
  std::set<std::string> handles() const override { return added; }
};

// Left-pads the decimal number with zeros to 40 characters; for example, 7 becomes 39 zeros
// followed by "7". This holds only while n has at most 40 digits.
std::string hash_of(int n) {
  std::string h = std::to_string(n);
  return std::string(40 - h.size(), '0') + h;
}

class TorrentCapTest : public ::testing::Test {
 protected:
  // The core application must exist before the opener is used. Linking the cap to the opener is
  // what makes direct adds check the limit.
  void SetUp() override {
    test::ensure_core_application();
    opener.set_torrent_cap(&cap);
  }
  // `count` torrents already in the library.
  void fill(int count) {
    // Keys are hash_of(0..count-1), so a later call with a larger count overwrites the same
    // entries: fill(298) then fill(299) gives 299 entries, not 597.
    for (int i = 0; i < count; ++i) runtime._session_entries[hash_of(i)] = Json{{"name", "t"}};
  }
  std::string torrent_file(const std::string& name) {
    // Builds and writes a real .torrent, then registers its info hash with the engine under the
    // file's path text.
    const test::TorrentBuilder builder = test::TorrentBuilder::single_file(name, test::pattern_data(10, 1));
    const fs::path file = root.path() / (name + ".torrent");
    builder.write_torrent(file);
    engine.files[path_text(file)] = builder.build().info_hash;
    return path_text(file);
  }

  test::TempRoot root;
  // Declared after root, so it is initialised from root's path; the fixture's members depend on
  // this declaration order.
  fs::path save = root.path() / "Downloads";
  // The "weak" profile gives a cap of 300 on any machine, and the add dialog is switched off so
  // adds run without prompting.
  Json config{{"ui", Json{{"language", "en"}, {"show_add_dialog", false}, {"performance_profile", "weak"}}},
              {"save_path", path_text(save)}};
  ListRuntimeState runtime;
  WindowSettings settings{config};
  SaveLocations locations{config, settings};
  AddingEngine engine;
  EngineHost engines{&engine, std::nullopt, true, nullptr, EngineHost::Texts{}};
  SessionStore store;
  SessionPersistence session{runtime, store, nullptr, engines, config};
  test::RecordingOpenHost host;
  // 4 threads and 8 GB: too small for the large preset, so the raise hint must not offer 10000.
  FixedCapacity capacity{{4, 8}};
  RecordingNotice notice;
  TorrentCap cap{config, runtime, engines, &session, capacity, notice};
  TorrentOpener opener{config, runtime, engines, &session, locations, host};
};

TEST_F(TorrentCapTest, the_last_place_is_taken_and_past_it_every_direct_add_is_refused_with_the_way_up) {
  fill(298);
  // The weak preset with no manual value gives 300.
  EXPECT_EQ(cap._max_torrents_limit(), 300);
  // 298 + 2 reaches exactly 300 and is allowed; 298 + 3 would be 301 and is refused. Neither call
  // adds a notice.
  EXPECT_TRUE(cap._can_add_torrents(2, true));
  EXPECT_FALSE(cap._can_add_torrents(3, false));
  EXPECT_TRUE(notice.texts.empty());  // not asked to warn

  // 299 of 300: one more may come, as a file.
  fill(299);
  const std::string first = torrent_file("first");
  EXPECT_EQ(opener._auto_add_torrent(first).status, AutoAddStatus::added);
  EXPECT_EQ(engine.added.size(), 1u);
  // 299 library entries plus the one just added.
  ASSERT_EQ(cap._current_torrent_count(), 300u);

  // At the cap: a file, a magnet and a file asked for silence add nothing.
  const std::string second = torrent_file("second");
  EXPECT_EQ(opener._auto_add_torrent(second).status, AutoAddStatus::limit);
  // The magnet carries no hint, and is refused before the engine would record it.
  opener._auto_add_magnet("magnet:?xt=urn:btih:" + std::string(40, 'e'));
  AutoAddOptions quiet;
  quiet.show_limit_warning = false;
  // Refused with the same status, but without a notice.
  EXPECT_EQ(opener._auto_add_torrent(second, quiet).status, AutoAddStatus::limit);
  EXPECT_EQ(engine.added.size(), 1u);
  EXPECT_TRUE(engine.removed.empty());  // refused before the engine saw anything
  EXPECT_EQ(runtime._session_entries.size(), 300u);
  EXPECT_EQ(host.added.size(), 1u);
  // Two notices, for the second file and for the magnet; the quiet refusal added none.
  ASSERT_EQ(notice.texts.size(), 2u);
  EXPECT_EQ(notice.texts[0], "Maximum number of torrents reached (300). Remove old torrents before adding new ones.");
  // Below 1500, the hint points to the manual cap's ceiling.
  EXPECT_NE(notice.hints[0].find("up to 1500"), std::string::npos) << notice.hints[0];
  // This machine cannot carry the large preset: it is not offered.
  EXPECT_EQ(notice.hints[0].find("10000"), std::string::npos) << notice.hints[0];
  // The limit is reported only through the notice, never as a host warning or critical dialog.
  EXPECT_TRUE(host.warnings.empty());
  EXPECT_TRUE(host.criticals.empty());
}

TEST_F(TorrentCapTest, a_torrent_the_engine_added_past_the_cap_is_removed_again_keeping_its_files) {
  // Full at 300 before the late torrent arrives, so it is entry 301.
  fill(300);
  const std::string late = std::string(40, 'f');
  engine.added.insert(late);
  // The late hash is also placed in the pending set, the pause holds and the session, to check
  // that removal clears each of them.
  runtime._pending_add_info_hashes.insert(late);
  runtime.holds.pause(late);
  session._remember_torrent(late, "", "magnet:?xt=urn:btih:" + late, path_text(save));
  ASSERT_EQ(runtime._session_entries.size(), 301u);
  // False means the torrent was taken back out.
  EXPECT_FALSE(cap._enforce_torrent_limit_for_added(late, true));
  // Removed with delete_files false, so any downloaded data stays on disk.
  EXPECT_EQ(engine.removed, (std::vector<std::pair<std::string, bool>>{{late, false}}));
  EXPECT_FALSE(runtime._session_entries.contains(late));
  EXPECT_FALSE(runtime._pending_add_info_hashes.contains(late));
  EXPECT_FALSE(runtime.holds.is_paused_user(late));
  EXPECT_EQ(notice.texts.size(), 1u);
  // Within the cap it stays; an empty hash never does.
  runtime._session_entries.erase(hash_of(0));
  runtime._session_entries.erase(hash_of(1));
  EXPECT_TRUE(cap._enforce_torrent_limit_for_added(hash_of(1), true));
  EXPECT_FALSE(cap._enforce_torrent_limit_for_added("", false));
}

TEST(TorrentCapHint, the_way_up_names_what_this_machine_allows) {
  // Only `big` has the threads and memory for the large preset, as the table's {16, 64} versus {4,
  // 64} rows show.
  const SystemCapacity small{4, 8};
  const SystemCapacity big{16, 32};
  // Below 1500: the manual cap, and the large preset where it fits.
  EXPECT_NE(torrent_limit_raise_hint(700, 0, small, "en").find("Max torrents in library"), std::string::npos);
  const std::string both = torrent_limit_raise_hint(700, 0, big, "en");
  EXPECT_NE(both.find("Very large library (10,000 torrents)"), std::string::npos) << both;
  // At 1500 by hand: back to the automatic cap with the large preset.
  EXPECT_NE(torrent_limit_raise_hint(1500, 1500, big, "en").find("\"Auto\""), std::string::npos);
  // At 1500 or 10,000 where nothing is left: remove torrents.
  EXPECT_NE(torrent_limit_raise_hint(1500, 1500, small, "en").find("largest limit"), std::string::npos);
  EXPECT_NE(torrent_limit_raise_hint(10000, 0, big, "en").find("largest limit"), std::string::npos);
  EXPECT_NE(torrent_limit_raise_hint(10000, 0, big, "ru").find("наибольший"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Adaptive periods
// ---------------------------------------------------------------------------

class RecordingTimers final : public LoadTimers {
 public:
  // Counts every set call, so the test can tell an unchanged period from one written again with
  // the same value.
  int refresh_interval_ms() const override { return refresh; }
  void set_refresh_interval_ms(int ms) override {
    refresh = ms;
    ++refresh_sets;
  }
  int session_interval_ms() const override { return session; }
  void set_session_interval_ms(int ms) override {
    session = ms;
    ++session_sets;
  }
  // Starts at the normal profile's values, so the first forced evaluation has nothing to change.
  int refresh = 1200, session = 10000, refresh_sets = 0, session_sets = 0;
};

TEST(AdaptiveLoadTest, periods_follow_the_count_across_each_threshold_in_both_directions) {
  RecordingTimers timers;
  AdaptiveLoad load(timers);
  // The third argument forces an evaluation. At 0 torrents it succeeds without touching either
  // timer.
  EXPECT_TRUE(load._apply_adaptive_load_profile(0, 0.0, true));
  EXPECT_EQ(timers.refresh_sets, 0);  // already 1200 / 10000: nothing is set again
  struct Step {
    std::size_t count;
    const char* name;
    int refresh, session;
    double scan;
  };
  // Steps cross 200 and 400 upward, then downward, then jump. The boundaries are 199/200 and
  // 399/400, and a count of 10000 stays high.
  const Step steps[] = {{199, "normal", 1200, 10000, 60}, {200, "medium", 1500, 15000, 90},
                        {399, "medium", 1500, 15000, 90}, {400, "high", 1800, 20000, 120},
                        {10000, "high", 1800, 20000, 120}, {399, "medium", 1500, 15000, 90},
                        {200, "medium", 1500, 15000, 90}, {199, "normal", 1200, 10000, 60},
                        {400, "high", 1800, 20000, 120}, {0, "normal", 1200, 10000, 60}};
  double now = 0.0;
  for (const Step& step : steps) {
    SCOPED_TRACE(std::to_string(step.count) + " torrents");
    // Each step waits a full evaluation period, so every count is actually looked at.
    now += ADAPTIVE_EVALUATION_SEC;
    (void)load._apply_adaptive_load_profile(step.count, now);
    EXPECT_EQ(load.name(), step.name);
    EXPECT_EQ(timers.refresh, step.refresh);
    EXPECT_EQ(timers.session, step.session);
    EXPECT_EQ(load.missing_scan_sec(), step.scan);
  }
  // Within 8 s of the last look the count is not looked at; at 8 s it is.
  EXPECT_FALSE(load._apply_adaptive_load_profile(200, now + 1.0));
  EXPECT_EQ(timers.refresh, 1200);
  EXPECT_TRUE(load._apply_adaptive_load_profile(200, now + ADAPTIVE_EVALUATION_SEC));
  EXPECT_EQ(timers.refresh, 1500);
  EXPECT_EQ(load.row_sync_sec(), 0.35);
  const int sets = timers.refresh_sets;
  // Forced at 250: still medium, so the periods match and none are rewritten.
  EXPECT_TRUE(load._apply_adaptive_load_profile(250, now + 100.0, true));  // forced: same values, none set
  EXPECT_EQ(timers.refresh_sets, sets);
}

// ---------------------------------------------------------------------------
// Periodic maintenance
// ---------------------------------------------------------------------------

class MaintainedEngine final : public test::ForwardingEngine {
 public:
  MaintainedEngine() : ForwardingEngine(std::make_unique<NullCore>()) {}
  // reset_ok lets a test make the engine report a reset that had no effect.
  bool reset_disk_cache() override {
    ++resets;
    return reset_ok;
  }
  bool trim_memory() override {
    ++trims;
    return true;
  }
  int resets = 0, trims = 0;
  bool reset_ok = true;
};

class CountingTrim final : public WorkingSetTrim {
 public:
  // The counter rises before any throw, so a failing trim is still counted as tried.
  bool _trim_process_working_set() override {
    ++trims;
    if (fail) throw std::runtime_error("no trim");
    return true;
  }
  int trims = 0;
  bool fail = false;
};

// Builds a half-done torrent under a fixed 40-character hash. The paused flag lets one helper make
// both a blocking and a non-blocking download.
TorrentStatus downloading(bool paused) {
  TorrentStatus s;
  s.info_hash = std::string(40, 'd');
  s.state = "downloading";
  s.progress = 0.5;
  s.paused = paused;
  return s;
}

TEST(CacheMaintenanceTest, timed_ticks_wait_for_downloads_a_forced_one_does_not_and_zero_switches_it_off) {
  // Unsetting the variable makes a running download hold back timed resets.
  test::ScopedEnv allow("QUILLMERE_CACHE_RESET_ALLOW_ACTIVE", std::nullopt);
  MaintainedEngine engine;
  EngineHost engines{&engine, std::nullopt, true, nullptr, EngineHost::Texts{}};
  CountingTrim trim;
  DiskCacheMaintenance maintenance(engines, trim);
  // configure returns the period in milliseconds (60 s → 60000) and schedules the first run one
  // period after the given time.
  EXPECT_EQ(maintenance.configure(60, 0.0), 60000);
  EXPECT_EQ(maintenance.next_due(), 60.0);

  // Not due yet: nothing. Due with a running download: skipped, due again later.
  maintenance.observe({downloading(false)});
  maintenance._maybe_tick_disk_cache_reset(30.0);
  // At 61 the reset is due, but the running download skips it; the next due time becomes 61 + 60 =
  // 121.
  maintenance._maybe_tick_disk_cache_reset(61.0);
  EXPECT_EQ(engine.resets, 0);
  EXPECT_EQ(maintenance.next_due(), 121.0);
  EXPECT_EQ(maintenance.last_result(), DiskCacheMaintenance::Result::unknown);
  // The manual reset runs anyway, and trims both processes.
  EXPECT_TRUE(maintenance._on_disk_cache_reset_timer(70.0, true));
  EXPECT_EQ(engine.resets, 1);
  EXPECT_EQ(engine.trims, 1);
  EXPECT_EQ(trim.trims, 1);
  EXPECT_EQ(maintenance.last_reset(), 70.0);
  EXPECT_EQ(maintenance.next_due(), 121.0);  // a forced tick leaves the schedule

  // Paused and seeding torrents do not hold it back.
  TorrentStatus seeding = downloading(false);
  seeding.state = "seeding";
  maintenance.observe({downloading(true), seeding});
  // Due at 121 with nothing blocking: the reset runs, and next due becomes 121 + 60 = 181.
  maintenance._maybe_tick_disk_cache_reset(121.0);
  EXPECT_EQ(engine.resets, 2);
  EXPECT_EQ(maintenance.next_due(), 181.0);

  // The engine reports no effect and the trim fails: a failure, the due time still moves.
  engine.reset_ok = false;
  trim.fail = true;
  // Not forced, so the schedule moves to 200 + 60 = 260. Both the engine reset and the working-set
  // trim fail here.
  EXPECT_FALSE(maintenance._on_disk_cache_reset_timer(200.0));
  EXPECT_EQ(maintenance.last_result(), DiskCacheMaintenance::Result::failed);
  EXPECT_EQ(maintenance.next_due(), 260.0);

  // While an import runs: nothing.
  maintenance.set_import_running(true);
  // A forced run is still refused during an import; resets stays at 3, from the runs at 70, 121
  // and 200.
  EXPECT_FALSE(maintenance._on_disk_cache_reset_timer(300.0, true));
  EXPECT_EQ(engine.resets, 3);
  maintenance.set_import_running(false);

  // 0 stops both the timer and the refresh-driven ticks.
  EXPECT_EQ(maintenance.configure(0, 300.0), 0);
  EXPECT_FALSE(maintenance.next_due().has_value());
  maintenance._maybe_tick_disk_cache_reset(10000.0);
  EXPECT_EQ(engine.resets, 3);
  // 99999 s is clamped to one hour, returned as 3,600,000 ms.
  EXPECT_EQ(maintenance.configure(99999, 300.0), 3600 * 1000);
}

TEST(CacheMaintenanceTest, the_environment_may_allow_timed_ticks_beside_downloads) {
  // Set to "1", the variable lets timed resets run beside active downloads.
  test::ScopedEnv allow("QUILLMERE_CACHE_RESET_ALLOW_ACTIVE", std::string("1"));
  MaintainedEngine engine;
  EngineHost engines{&engine, std::nullopt, true, nullptr, EngineHost::Texts{}};
  CountingTrim trim;
  DiskCacheMaintenance maintenance(engines, trim);
  (void)maintenance.configure(60, 0.0);
  maintenance.observe({downloading(false)});
  // An unforced run at the due time goes ahead even though a download is running.
  EXPECT_TRUE(maintenance._on_disk_cache_reset_timer(60.0));
  EXPECT_EQ(engine.resets, 1);
}

}  // namespace
}  // namespace qm
