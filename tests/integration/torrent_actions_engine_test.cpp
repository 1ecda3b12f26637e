// The user's actions and the download queue against the program's own
// engine process, with a seeding engine on 127.0.0.1 found through a
// loopback tracker: pause, resume and stop hold and release a download;
// removal with data leaves a user's file in the torrent's folder; a rename
// renames a running torrent's content; per-torrent limits show in the
// engine's counters; the queue lets at most two of five download, follows
// the user's queue and runs its completion; queue places survive a restart;
// a changed file path finds moved data or reports a folder without it, its
// recheck followed to the end by the recheck tracker.
#include "core/core_proxy.h"
#include "core/engine/torrent_core.h"
#include "session/actions/path_change.h"
#include "session/engine_host.h"
#include "session/list/torrent_presentation.h"
#include "session/list_runtime_state.h"
#include "session/missing/missing_marks.h"
#include "session/missing/missing_probe.h"
#include "session/missing/recheck_tracker.h"
#include "session/persistence/session_persistence.h"
#include "session/queue/download_queue.h"
#include "session/queue/queue_completion.h"
#include "session/queue/queue_step.h"
#include "session/torrent_actions.h"
#include "support/file_bytes.h"
#include "support/loopback_config.h"
#include "support/loopback_swarm.h"
#include "support/scoped_env.h"
#include "support/temp_root.h"
#include "support/torrent_builder.h"
#include "support/wait.h"
#include "utils/portable_paths.h"
#include "utils/session_store.h"
#include "utils/session_store_writer.h"

#include <gtest/gtest.h>

#include <fstream>

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TorrentBuilder;

constexpr std::size_t KiB = 1024;
// Shared by every wait that needs data to move between the seeding engine and the program's
// engine; several tests cap the seeder's upload, so one download can take many seconds.
constexpr auto TRANSFER_TIMEOUT = 90s;

// Gives the engine, the session and the expectations one string form of a path, so that saved
// paths can be compared as text.
std::string text(const fs::path& path) { return path_text(path); }

// Builds three files: track1 gets half of `kib` KiB, and track2 and the cover get a quarter each,
// so the torrent totals `kib` KiB. For example, album("Concert", 256, 21) gives 128 + 64 + 64 KiB
// in 16 pieces of 16 KiB. The seeds seed, seed+1 and seed+2 make each file's bytes differ.
TorrentBuilder album(const std::string& name, std::size_t kib, std::uint32_t seed) {
  return TorrentBuilder::multi_file(name, {{{"disc", "track1.flac"}, test::pattern_data(kib * KiB / 2, seed)},
                                           {{"disc", "track2.flac"}, test::pattern_data(kib * KiB / 4, seed + 1)},
                                           {{"cover.jpg"}, test::pattern_data(kib * KiB / 4, seed + 2)}})
      .piece_length(16 * KiB);
}

// What the window keeps for one run: holds, the engine host, the session and the actions.
struct WindowParts {
  // Each part takes references to the parts built before it, so the order matters: the host first,
  // then the session, whose entries are loaded before the actions and the queue are built. The
  // queue's seed-target maps are read from the session only after _load_session_entries has run.
  WindowParts(EngineInterface& engine, const Json& config) : config_(config) {
    host = std::make_unique<EngineHost>(&engine, std::nullopt, true, nullptr, EngineHost::Texts{});
    store = std::make_unique<SessionStore>();
    session = std::make_unique<SessionPersistence>(runtime, *store, std::make_unique<SessionStoreAsyncWriter>(*store),
                                                   *host, config_);
    session->_load_session_entries();
    actions = std::make_unique<TorrentActions>(runtime, *host, session.get());
    queue = std::make_unique<DownloadQueue>(
        runtime, config_, SeedTargetMaps{session->_seed_queue_targets_bytes(), session->_seed_queue_uploaded_start()});
    requests = std::make_unique<EngineQueueRequests>(*host);
  }
  // Closes the session's async writer before any member is destroyed, while the session and the
  // store it writes to still exist.
  ~WindowParts() { session->_close_session_writer(); }

  // One tick's queue step over the sorted snapshot; returns the snapshot.
  std::vector<TorrentStatus> tick(QueueCompletion* completion = nullptr) {
    // TickState is built fresh each call, so no queue-step state carries over from one tick to the
    // next.
    TickState state;
    runtime._status_by_hash.clear();
    // Sorting uses the runtime state, so the queue sees torrents in list order rather than in the
    // engine's report order.
    state.snapshot = sort_statuses(host->engine().get_status_snapshot(), runtime, {});
    // QueueStep looks statuses up by hash through this index. It is cleared both before and after
    // the step, so the step sees only this tick's statuses and none linger outside a tick.
    runtime._status_by_hash.index(state.snapshot);
    QueueStep step(*queue, *requests, runtime, session.get(), completion);
    step.run(state);
    runtime._status_by_hash.clear();
    return state.snapshot;
  }

  // A reference, not a copy: the fixture passes its own config_, so edits made after start(), such
  // as the "queue" settings, are seen here. The Json must outlive these parts.
  const Json& config_;
  // Declared before the owning pointers, so it is destroyed after every part that holds a
  // reference to it.
  ListRuntimeState runtime;
  std::unique_ptr<EngineHost> host;
  std::unique_ptr<SessionStore> store;
  std::unique_ptr<SessionPersistence> session;
  std::unique_ptr<TorrentActions> actions;
  std::unique_ptr<DownloadQueue> queue;
  std::unique_ptr<EngineQueueRequests> requests;
};

// Each test builds its torrents, seeds them from a loopback swarm under a temporary root, and
// drives the program's engine process through CoreProxy and a WindowParts bound to it.
class ActionsEngineTest : public ::testing::Test {
 protected:
  // Seeds every torrent from a second engine (its upload per torrent held to
  // `seeder_upload_kb`, 0 = free) and starts the program's engine process.
  void start(std::vector<TorrentBuilder> builders, int seeder_upload_kb) {
    test::ensure_core_application();
    builders_ = std::move(builders);
    // upload_kib 0 leaves the seeder unlimited. A cap slows each download enough that a test can
    // act on it mid-transfer.
    swarm_.emplace(root_.path(), test::SwarmOptions{.upload_kib = seeder_upload_kb});
    ASSERT_TRUE(swarm_->start(builders_));

    // The download folder must exist before the engine config is built from it.
    save_ = root_.path() / "Downloads";
    fs::create_directories(save_);
    config_ = test::loopback_engine_config(save_);
    start_engine();
  }

  void start_engine() {
    const fs::path program = root_.path() / "app" / "quillmere";
    // The executable is copied once per test root, so a restart through start_engine() reuses the
    // same copy.
    if (!fs::exists(program)) {
      fs::create_directories(program.parent_path());
      fs::copy_file(QUILLMERE_EXE, program);
    }
    CoreProxyOptions options;
    options.executable = program;
    options.working_directory = program.parent_path();
    // Replaces any earlier proxy; window_ is rebuilt on the next line so that it binds to this
    // proxy rather than to the old one.
    proxy_ = std::make_unique<CoreProxy>(config_, false, options);
    window_ = std::make_unique<WindowParts>(*proxy_, config_);
  }

  void stop_engine() {
    // The window goes first because its host refers to the proxy as its engine.
    window_.reset();
    // Returns early when no engine was started, for example when TearDown runs after start()
    // failed, or when stop_engine() has already run.
    if (!proxy_) return;
    // The process id is read before shutdown, because the proxy is reset before the test could ask
    // again.
    const auto pid = static_cast<pid_t>(proxy_->process_id());
    proxy_->shutdown();
    // Waits up to 15 s for the engine process to exit, so that a restart or the next test does not
    // meet a lingering process.
    EXPECT_TRUE(test::wait_until_ended(pid, 15s));
    proxy_.reset();
  }

  // Runs even when a test fails, so no engine process outlives its test.
  void TearDown() override { stop_engine(); }

  // Rebuilds the torrent to read its info hash. add() checks that the engine reports the same
  // hash.
  std::string hash(std::size_t i) const { return builders_.at(i).build().info_hash; }

  // Adds a torrent as the add flow does: into the engine and the session.
  void add(std::size_t i) {
    // This mirrors the add flow: the engine receives the torrent file first, and the session
    // records it only once the returned hash matches.
    AddTorrentFileOptions add;
    add.save_path = text(save_);
    const std::string file = text(swarm_->torrent_file(builders_.at(i)));
    ASSERT_EQ(proxy_->add_torrent_file(file, add), hash(i));
    window_->session->_remember_torrent(hash(i), file, "", text(save_));
  }

  // Takes a fresh engine snapshot on each call and scans it linearly. It returns nullopt once the
  // engine no longer lists the torrent.
  std::optional<TorrentStatus> status(const std::string& h) const {
    for (const TorrentStatus& s : proxy_->get_status_snapshot()) {
      if (s.info_hash == h) return s;
    }
    return std::nullopt;
  }
  bool is_seed(const std::string& h) const {
    const auto s = status(h);
    // A torrent that is still checking does not count as a seed, so a recheck in progress is never
    // mistaken for a finished download.
    return s && s->is_seed && !s->checking;
  }

  test::TempRoot root_;
  std::vector<TorrentBuilder> builders_;
  std::optional<test::LoopbackSwarm> swarm_;
  fs::path save_;
  Json config_;
  std::unique_ptr<CoreProxy> proxy_;
  std::unique_ptr<WindowParts> window_;
};

TEST_F(ActionsEngineTest, pause_resume_and_stop_hold_and_release_a_download_and_a_vanished_torrent_is_left_alone) {
  std::vector<TorrentBuilder> one;
  one.push_back(album("Concert", 1024, 11));
  // A 1024 KiB torrent at 128 KiB/s takes about 8 s, which leaves time to pause it part-way.
  start(std::move(one), 128);
  add(0);
  const std::string h = hash(0);
  ASSERT_TRUE(test::wait_until([&] { const auto s = status(h); return s && s->total_wanted_done > 0; }, TRANSFER_TIMEOUT));

  TorrentActions& actions = *window_->actions;
  // Pause both sets the user-pause hold and persists "paused" in the torrent's session entry.
  actions.pause({h});
  EXPECT_TRUE(window_->runtime.holds.is_paused_user(h));
  EXPECT_EQ(window_->runtime._session_entries.at(h)["paused"], true);
  // "Paused" counts only once the engine also reports no peers. The progress read next is the
  // level the download is held at.
  ASSERT_TRUE(test::wait_until([&] { const auto s = status(h); return s && s->paused && s->num_peers == 0; }, 20s))
      << status(h)->paused << " peers " << status(h)->num_peers << " " << status(h)->state;
  const std::int64_t held_at = status(h)->total_wanted_done;

  const ActionOutcome resumed = actions.resume({h});
  EXPECT_FALSE(outcome_error_text(resumed, "en"));
  EXPECT_FALSE(window_->runtime.holds.is_held(h));
  // Any gain over held_at shows that the engine is downloading again after resume.
  ASSERT_TRUE(test::wait_until([&] { return status(h)->total_wanted_done > held_at; }, TRANSFER_TIMEOUT))
      << "the download moves again";

  // Stop is a hold distinct from pause, with its own "stopped" flag in the session entry. Resume
  // releases it too.
  actions.stop({h});
  EXPECT_TRUE(window_->runtime.holds.is_stopped_user(h));
  EXPECT_EQ(window_->runtime._session_entries.at(h)["stopped"], true);
  ASSERT_TRUE(test::wait_until([&] { const auto s = status(h); return s && s->paused && s->num_peers == 0; }, 20s))
      << status(h)->paused << " peers " << status(h)->num_peers << " " << status(h)->state;

  actions.resume({h});
  ASSERT_TRUE(test::wait_until([&] { return is_seed(h); }, TRANSFER_TIMEOUT)) << "released, it completes";

  // The torrent leaves the engine behind the window's back.
  proxy_->remove_torrent(h, false);
  ASSERT_TRUE(test::wait_until([&] { return !status(h).has_value(); }, 10s));
  // The session forgets the torrent as well, so the document captured next serves as the baseline
  // that the actions must leave untouched.
  window_->session->_remove_session(h);
  const Json entries_before = window_->session->session_document();
  const ActionOutcome limits = actions.set_limits({h}, 100, 100, config_);
  const ActionOutcome renamed = actions.rename(h, "Other");
  // Both actions are expected to name the hash as gone, change nothing and report the count of
  // missing torrents in their text.
  for (const ActionOutcome* outcome : {&limits, &renamed}) {
    EXPECT_EQ(outcome->gone, std::vector<std::string>{h});
    EXPECT_FALSE(outcome->changed);
    EXPECT_EQ(outcome_error_text(*outcome, "en"), "Torrents no longer in the list: 1. They were left unchanged.");
  }
  EXPECT_EQ(window_->session->session_document(), entries_before);
  EXPECT_TRUE(fs::exists(save_ / "Concert" / "cover.jpg")) << "nothing happened to its data";
}

TEST_F(ActionsEngineTest, remove_with_data_leaves_a_users_file_in_the_torrents_folder) {
  // Points XDG_DATA_HOME under the test root, so the trash lands at desktop/Trash/files, the
  // freedesktop trash layout, and not in the user's real trash.
  test::ScopedEnv trash("XDG_DATA_HOME", text(root_.path() / "desktop"));
  std::vector<TorrentBuilder> one;
  one.push_back(album("Concert", 256, 21));
  start(std::move(one), 0);
  add(0);
  const std::string h = hash(0);
  ASSERT_TRUE(test::wait_until([&] { return is_seed(h); }, TRANSFER_TIMEOUT));
  // One user file sits inside the torrent's folder and one beside it. Removal must spare both.
  std::ofstream(save_ / "Concert" / "my notes.txt") << "not the torrent's";
  std::ofstream(save_ / "elsewhere.txt") << "not the torrent's either";

  // The expectations below show the removed row recorded with a value above the 1000.0 passed
  // here.
  const ActionOutcome outcome = window_->actions->remove_with_files({h}, 1000.0);
  EXPECT_FALSE(outcome_error_text(outcome, "en")) << *outcome_error_text(outcome, "en");
  ASSERT_TRUE(test::wait_until([&] { return !status(h).has_value(); }, 10s));
  // The torrent's own subfolder, once emptied of its files, is expected to be removed.
  EXPECT_FALSE(fs::exists(save_ / "Concert" / "disc")) << "its own folder, emptied, goes";
  EXPECT_FALSE(fs::exists(save_ / "Concert" / "cover.jpg"));
  EXPECT_TRUE(fs::exists(save_ / "Concert" / "my notes.txt")) << "the user's file stays, with its folder";
  EXPECT_TRUE(fs::exists(save_ / "elsewhere.txt"));
  EXPECT_TRUE(fs::exists(root_.path() / "desktop" / "Trash" / "files" / "track1.flac")) << "in the trash";
  EXPECT_EQ(window_->runtime._session_entries.count(h), 0U);
  EXPECT_GT(window_->runtime._removed_rows.at(h), 1000.0);
}

TEST_F(ActionsEngineTest, rename_renames_a_running_torrents_content_and_refuses_a_path) {
  std::vector<TorrentBuilder> one;
  one.push_back(album("Concert", 1024, 31));
  start(std::move(one), 128);
  add(0);
  const std::string h = hash(0);
  // Waits for a download that has started but not finished, so the rename applies to running
  // content.
  ASSERT_TRUE(test::wait_until([&] { const auto s = status(h); return s && s->total_wanted_done > 0 && !s->is_seed; },
                               TRANSFER_TIMEOUT));
  TorrentActions& actions = *window_->actions;

  // A name containing a path separator is refused as a whole, and no custom_name is stored.
  const ActionOutcome refused = actions.rename(h, "../Elsewhere/x");
  EXPECT_EQ(refused.refused_key, "rename_invalid_separator");
  EXPECT_FALSE(window_->runtime._session_entries.at(h).contains("custom_name"));

  // The stored name is expected with its surrounding spaces trimmed.
  const ActionOutcome renamed = actions.rename(h, "  Live at the Hall  ");
  EXPECT_FALSE(outcome_error_text(renamed, "en"));
  EXPECT_EQ(window_->runtime._session_entries.at(h)["custom_name"], "Live at the Hall");
  EXPECT_EQ(window_->session->_resolve_display_name("Concert", h), "Live at the Hall");
  ASSERT_TRUE(test::wait_until([&] { return is_seed(h); }, TRANSFER_TIMEOUT));
  // rfind(prefix, 0) == 0 is a starts-with test: every file the engine lists must now lie under
  // the new folder name.
  for (const FileRecord& file : proxy_->get_files(h)) EXPECT_EQ(file.path.rfind("Live at the Hall/", 0), 0U) << file.path;
  EXPECT_TRUE(fs::exists(save_ / "Live at the Hall" / "disc" / "track1.flac"));
  EXPECT_FALSE(fs::exists(save_ / "Concert" / "disc" / "track1.flac"));

  // An empty name brings the torrent's own name back into the list.
  actions.rename(h, "");
  EXPECT_FALSE(window_->runtime._session_entries.at(h).contains("custom_name"));
}

TEST_F(ActionsEngineTest, per_torrent_limits_show_in_the_engines_counters) {
  std::vector<TorrentBuilder> one;
  one.push_back(album("Slow", 1024, 41));
  // The seeder sends at most 256 KiB/s: a free loopback seeder can hand over
  // the whole megabyte between the add and the pause below.
  start(std::move(one), 256);
  TorrentActions& actions = *window_->actions;
  const std::string h = hash(0);

  // Held until its limit is in place, as the add flow applies a stored limit.
  add(0);
  // Pausing straight after the add keeps the download from running unlimited before the limit is
  // set.
  actions.pause({h});
  (void)proxy_->get_status_snapshot();  // the window acts on torrents its list has shown
  // Refused as a whole: out of range, or while a global limit is set.
  EXPECT_EQ(actions.set_limits({h}, -1, 0, config_).refused_key, "limits_out_of_range");
  EXPECT_EQ(actions.set_limits({h}, LIMIT_MAX_KB + 1, 0, config_).refused_key, "limits_out_of_range");
  Json limited = config_;
  // With a global download limit of 500, the per-torrent limit is refused as a conflict that
  // reports the 500, and nothing is stored.
  limited["global_download_limit_kb"] = 500;
  const ActionOutcome conflict = actions.set_limits({h}, 16, 0, limited);
  ASSERT_TRUE(conflict.limits_conflict);
  EXPECT_EQ(conflict.limits_conflict->dl_kb, 500);
  EXPECT_FALSE(window_->runtime._session_entries.at(h).contains("limits"));

  const ActionOutcome applied = actions.set_limits({h}, 16, 0, config_);
  EXPECT_TRUE(applied.changed);
  // A 0 in the stored limits means that direction is unlimited.
  EXPECT_EQ(window_->runtime._session_entries.at(h)["limits"], (Json{{"dl", 16}, {"ul", 0}}));
  actions.resume({h});
  // The engine's payload rate stays near 16 KiB/s while the first 160 KiB come in.
  std::int64_t fastest = 0;
  ASSERT_TRUE(test::wait_until(
      [&] {
        const auto s = status(h);
        if (!s) return false;
        fastest = std::max(fastest, s->payload_download_rate);
        // At 16 KiB/s, 160 KiB takes about 10 s, which gives dozens of samples.
        return s->total_wanted_done >= static_cast<std::int64_t>(160 * KiB);
      },
      TRANSFER_TIMEOUT, 250ms));
  // Twice the limit is allowed, to absorb bursts in the engine's rate reading.
  EXPECT_LE(fastest, static_cast<std::int64_t>(32 * KiB)) << "a 16 KiB/s limit";
  // With 1024 KiB at 16 KiB/s, the torrent cannot have finished yet.
  EXPECT_FALSE(is_seed(h));

  // Limits of 0 and 0 clear the stored "limits" entry instead of storing zeros.
  actions.set_limits({h}, 0, 0, config_);
  EXPECT_FALSE(window_->runtime._session_entries.at(h).contains("limits"));
  ASSERT_TRUE(test::wait_until([&] { return is_seed(h); }, TRANSFER_TIMEOUT)) << "unlimited again";
}

// Completion actions recorded instead of run.
struct RecordingTarget final : CompletionTarget {
  // Completion actions are stored in the order they are called, so a test can check which ones ran
  // and how many times.
  std::vector<std::string> done;
  void pause_all() override { done.push_back("pause_all"); }
  void exit_application() override { done.push_back("exit"); }
  void power_off() override { done.push_back("power_off"); }
  void notify(const std::string&, const std::string&) override { done.push_back("notify"); }
};

TEST_F(ActionsEngineTest, the_queue_lets_two_of_five_download_follows_the_users_queue_and_runs_its_completion) {
  std::vector<TorrentBuilder> five;
  // Five torrents of 256 KiB each, with seeds 50, 53, 56, 59 and 62, so no two share file
  // contents.
  for (int i = 0; i < 5; ++i) five.push_back(album("Queue " + std::to_string(i + 1), 256, 50 + 3 * i));
  // At 48 KiB/s, each 256 KiB torrent needs about 5.3 s, so the queue's limit shows across many
  // ticks.
  start(std::move(five), 48);
  // Set after start(); WindowParts sees it through its reference, and the QueueCompletion below is
  // built from it.
  config_["queue"] = Json{{"max_active", 2}, {"on_download_queue_finished", "exit"}};
  RecordingTarget target;
  QueueCompletion completion(config_, target);
  for (std::size_t i = 0; i < 5; ++i) add(i);

  // The torrents start as they are added; the queue takes hold within a few ticks.
  const auto downloading = [&](const std::vector<TorrentStatus>& snapshot) {
    std::vector<std::string> out;
    for (const TorrentStatus& s : snapshot) {
      if (!s.paused && !_is_status_complete(s)) out.push_back(s.info_hash);
    }
    return out;
  };
  // All five start as they are added. The queue's first ticks must bring the count down to two.
  ASSERT_TRUE(test::pump_until([&] { return downloading(window_->tick(&completion)).size() == 2; }, 20s));

  // From now on every tick's engine report has at most two downloads moving.
  std::size_t most = 0;
  int ticks = 0;
  // Each pass ticks the queue, records the highest number of downloads seen, and pumps the event
  // loop for 200 ms before checking `done`.
  const auto run_until = [&](const std::function<bool(const std::vector<TorrentStatus>&)>& done) {
    return test::pump_until(
        [&] {
          const std::vector<TorrentStatus> snapshot = window_->tick(&completion);
          ++ticks;
          most = std::max(most, downloading(snapshot).size());
          test::pump_for(200ms);
          return done(snapshot);
        },
        TRANSFER_TIMEOUT);
  };
  // Read straight from the engine, not from a tick, and expected in that order: the first two
  // queued are the first two names.
  const std::vector<std::string> first_two = downloading(proxy_->get_status_snapshot());
  EXPECT_EQ(first_two, (std::vector<std::string>{hash(0), hash(1)})) << "the first two by name";
  // A completed one lets the next start.
  ASSERT_TRUE(run_until([&](const std::vector<TorrentStatus>& s) {
    const auto now = downloading(s);
    return std::find(now.begin(), now.end(), hash(2)) != now.end();
  }));
  EXPECT_TRUE(is_seed(hash(0)) || is_seed(hash(1)));

  // The user's queue: only its head downloads, whatever the limit.
  const QueueAddResult queued =
      window_->queue->_queue_add_user_request(hash(4), QUEUE_DOWNLOAD, 0, 0, *window_->requests);
  ASSERT_TRUE(queued.added);
  ASSERT_TRUE(run_until([&](const std::vector<TorrentStatus>& s) {
    return downloading(s) == std::vector<std::string>{hash(4)};
  }));
  // The completion action must not run while the user's queue still has an unfinished member.
  EXPECT_TRUE(target.done.empty());
  // Its last member completes: the completion action runs once, on the next event-loop turn.
  ASSERT_TRUE(run_until([&](const std::vector<TorrentStatus>&) { return is_seed(hash(4)); }));
  // The action runs on a later event-loop turn, so ticks are pumped until it is recorded.
  ASSERT_TRUE(test::pump_until([&] { window_->tick(&completion); return !target.done.empty(); }, 10s));
  EXPECT_EQ(target.done, std::vector<std::string>{"exit"});

  // Back to the automatic limit; everything completes.
  ASSERT_TRUE(run_until([&](const std::vector<TorrentStatus>&) {
    for (std::size_t i = 0; i < 5; ++i) {
      if (!is_seed(hash(i))) return false;
    }
    return true;
  }));
  // The cap of two holds over every tick, including the ticks while the user's queue was active.
  EXPECT_LE(most, 2U) << "over " << ticks << " ticks";
  EXPECT_EQ(target.done, std::vector<std::string>{"exit"}) << "once";
}

TEST_F(ActionsEngineTest, user_queue_places_survive_a_restart) {
  std::vector<TorrentBuilder> three;
  // Three torrents of 512 KiB at 16 KiB/s need about 32 s each, so none can finish during this
  // test.
  for (int i = 0; i < 3; ++i) three.push_back(album("Place " + std::to_string(i + 1), 512, 70 + 3 * i));
  start(std::move(three), 16);
  // max_active 3 would let all three run; only the user's queue holds two of them back.
  config_["queue"] = Json{{"max_active", 3}, {"on_download_queue_finished", "notify"}};
  for (std::size_t i = 0; i < 3; ++i) add(i);
  // The order is 2, 0, 1. Each request is written to the torrent's session state so that it can be
  // persisted.
  for (std::size_t i : {2U, 0U, 1U}) {
    ASSERT_TRUE(window_->queue->_queue_add_user_request(hash(i), QUEUE_DOWNLOAD, 0, 0, *window_->requests).added);
    window_->session->_update_session_state(hash(i));
  }
  window_->tick();
  // Positions follow the request order: hash(0), the second requested, is at 1.
  EXPECT_EQ(window_->runtime._download_queue_positions.at(hash(0)), 1);
  window_->session->_persist_current_session();
  // The save is flushed synchronously and must succeed before the engine stops, or the restart
  // would read nothing.
  ASSERT_TRUE(window_->session->_flush_session_save());
  stop_engine();

  // The engine and window start anew, and the queue order must come back from the session alone.
  start_engine();
  window_->session->_restore_session();
  EXPECT_EQ(window_->runtime.holds.download_queue(), (std::vector<std::string>{hash(2), hash(0), hash(1)}));
  // Waits until all three are back and exactly one moves, and that one is hash(2), the queue's
  // head.
  ASSERT_TRUE(test::pump_until(
      [&] {
        const std::vector<TorrentStatus> snapshot = window_->tick();
        int moving = 0;
        for (const TorrentStatus& s : snapshot) moving += !s.paused ? 1 : 0;
        return snapshot.size() == 3 && moving == 1 && status(hash(2)) && !status(hash(2))->paused;
      },
      30s));
  EXPECT_EQ(window_->runtime._download_queue_positions.at(hash(0)), 1);
  EXPECT_EQ(window_->runtime._download_queue_positions.at(hash(1)), 2);
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

TEST_F(ActionsEngineTest, a_changed_file_path_finds_moved_data_or_sends_the_torrent_back_to_removed) {
  std::vector<TorrentBuilder> three;
  three.push_back(album("Found", 256, 41));
  three.push_back(album("Moved", 256, 42));
  // Seeds 41, 42 and 43 give the three torrents different contents.
  three.push_back(album("Lost", 256, 43));
  start(std::move(three), 0);
  for (std::size_t i = 0; i < 3; ++i) add(i);
  const std::string found = hash(0);
  const std::string moved = hash(1);
  const std::string lost = hash(2);
  ASSERT_TRUE(test::wait_until([&] { return is_seed(found) && is_seed(moved) && is_seed(lost); }, TRANSFER_TIMEOUT));

  // The user moved one torrent's data to another disk and deleted another's;
  // the third still sits where it was. All three read "Removed".
  const fs::path other = root_.path() / "Other disk";
  fs::create_directories(other);
  // Found is moved to the other disk, Moved stays in Downloads, and Lost is deleted.
  fs::rename(save_ / "Found", other / "Found");
  fs::remove_all(save_ / "Lost");
  ListRuntimeState& runtime = window_->runtime;
  for (const std::string& h : {found, moved, lost}) {
    window_->actions->pause({h});
    // Pausing the torrents and marking them deleted reproduces the "Removed" state the window
    // would show.
    runtime._missing_deleted_hashes.insert(h);
  }

  RecheckTracker tracker(runtime, *window_->host);
  MissingFileProbe probe(runtime, *window_->host);
  MissingMarks marks(runtime, window_->session.get());
  // Every part shares the one runtime and host, so a mark or a recheck made through one part is
  // visible to the others.
  PathChange change(runtime, *window_->host, nullptr, window_->session.get(), tracker, probe, marks);
  // The actions get the tracker so that the recheck a resume forces is followed as well, as
  // checked after resume below.
  window_->actions->set_recheck_tracker(&tracker);
  const auto now = [] { return wall_clock_sec(); };
  std::vector<PathChangeVerdict> verdicts;
  std::vector<RecheckTracker::Settled> settled;
  // One tick of what the window runs for this: the snapshot, the tracker's passes and the judge.
  const auto tick = [&] {
    const std::vector<TorrentStatus> snapshot = proxy_->get_status_snapshot();
    const double at = now();
    runtime._status_by_hash.clear();
    runtime._status_by_hash.index(snapshot);
    tracker.first_pass(snapshot, at);
    for (const TorrentStatus& s : snapshot) (void)tracker.second_pass(s, at);
    for (PathChangeVerdict& v : change.judge(snapshot, at)) verdicts.push_back(std::move(v));
    for (RecheckTracker::Settled& done : tracker.take_settled()) settled.push_back(done);
    runtime._status_by_hash.clear();
  };

  // found is listed twice but is expected to be counted once, so 2 torrents change.
  const PathChangeOutcome outcome = change.change({found, moved, found}, text(other), now());
  EXPECT_EQ(outcome.changed, 2) << "each torrent once";
  EXPECT_EQ(outcome.failed, 0);
  EXPECT_EQ(path_change_notice(outcome, "en"), "Path updated for 2 torrents. Integrity check started.");
  EXPECT_TRUE(tracker.tracked(found));
  EXPECT_TRUE(tracker.tracked(moved));
  // The missing mark is cleared as soon as the path changes, before the recheck confirms anything.
  EXPECT_FALSE(runtime.is_missing(found));
  EXPECT_EQ(runtime._session_entries.at(found)["save_path"], text(other));
  // The pending set empties once every path-change recheck has been judged.
  ASSERT_TRUE(test::wait_until(
      [&] {
        tick();
        return runtime._path_change_recheck_pending.empty();
      },
      60s));
  ASSERT_EQ(verdicts.size(), 2U);
  for (const PathChangeVerdict& v : verdicts) EXPECT_TRUE(v.found) << v.info_hash;
  for (const std::string& h : {found, moved}) {
    EXPECT_FALSE(runtime.is_missing(h));
    EXPECT_FALSE(runtime.holds.is_held(h));
    EXPECT_EQ(tracker.completed().at(h), RecheckResult::complete) << "the tracker followed the recheck to its end";
  }
  // Moved's data was still in Downloads, and it is expected under the new path after the change.
  EXPECT_TRUE(fs::exists(other / "Moved" / "disc" / "track1.flac")) << "the engine moved the data that was still there";
  ASSERT_TRUE(test::wait_until([&] { return is_seed(found) && is_seed(moved) && !status(found)->paused; }, 20s));

  // A folder without the data: after the recheck the torrent is removed again, paused.
  verdicts.clear();
  // The folder is never created. The change still counts as made, and only the recheck verdict
  // shows that the data is not there.
  const fs::path empty = root_.path() / "Empty";
  EXPECT_EQ(change.change({lost}, text(empty), now()).changed, 1);
  ASSERT_TRUE(test::wait_until(
      [&] {
        tick();
        return runtime._path_change_recheck_pending.empty();
      },
      60s));
  ASSERT_EQ(verdicts.size(), 1U);
  EXPECT_FALSE(verdicts.front().found);
  EXPECT_EQ(verdicts.front().path, text(empty));
  // A verdict without the data restores the missing mark, the user-pause hold and the persisted
  // missing_deleted flag.
  EXPECT_TRUE(runtime.is_missing(lost));
  EXPECT_TRUE(runtime.holds.is_paused_user(lost));
  EXPECT_EQ(runtime._session_entries.at(lost)["missing_deleted"], true);
  EXPECT_EQ(tracker.completed().at(lost), RecheckResult::missing);
  ASSERT_TRUE(test::wait_until([&] { return status(lost)->paused; }, 20s));

  // The data comes back and the user starts it: Start forces a recheck,
  // and the tracker follows that one too.
  builders_.at(2).write_payload(empty);
  (void)window_->actions->resume({lost}, now());
  EXPECT_TRUE(tracker.tracked(lost));
  // Waits for the tracker to drop the torrent, which happens only once its recheck has settled.
  ASSERT_TRUE(test::wait_until(
      [&] {
        tick();
        return !tracker.tracked(lost);
      },
      60s));
  EXPECT_EQ(tracker.completed().at(lost), RecheckResult::complete);
  ASSERT_TRUE(test::wait_until([&] { return is_seed(lost); }, 20s));
}

}  // namespace
}  // namespace qm
