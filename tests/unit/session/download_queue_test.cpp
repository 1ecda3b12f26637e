// The queue step over snapshots: the automatic limit, the user's queues and
// their places, seed targets, pause-all mode and when a queue counts as
// finished; and the completion actions with their repeated notification.
#include "session/list_runtime_state.h"
#include "session/queue/download_queue.h"
#include "session/queue/queue_completion.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QTimer>

namespace qm {
namespace {

using namespace std::chrono_literals;

// Forty repeated characters, the length of a hex SHA-1 hash, so the first letter names the torrent
// in logs.
std::string hash_of(char c) { return std::string(40, c); }

// Applies each request to the snapshot, as an engine would by the next tick.
struct SnapshotEngine final : QueueRequests {
  // The snapshot handed to the queue step; requests edit it in place so the next tick sees their
  // effect.
  std::vector<TorrentStatus> statuses;
  // Each request as its verb and the first letter of the hash.
  std::vector<std::string> log;
  // Linear search by hash; returns nullptr for a torrent no longer in the snapshot, so a request
  // for it is only logged.
  TorrentStatus* find(const std::string& h) {
    for (TorrentStatus& s : statuses) {
      if (s.info_hash == h) return &s;
    }
    return nullptr;
  }
  void pause(const std::string& h) override {
    log.push_back("pause " + h.substr(0, 1));
    if (TorrentStatus* s = find(h)) s->paused = true;
  }
  void resume(const std::string& h) override {
    log.push_back("resume " + h.substr(0, 1));
    if (TorrentStatus* s = find(h)) s->paused = false;
  }
  // Adds a running torrent whose seed flag follows its progress, so 1.0 means a seed.
  void add(char c, double progress) {
    TorrentStatus s;
    s.info_hash = hash_of(c);
    s.name = std::string(1, c);
    s.progress = progress;
    s.is_seed = progress >= 1.0;
    statuses.push_back(s);
  }
  // The torrents that run, as letters in snapshot order.
  std::string running() const {
    std::string out;
    for (const TorrentStatus& s : statuses) {
      if (!s.paused) out += s.name;
    }
    return out;
  }
};

class DownloadQueueTest : public ::testing::Test {
 protected:
  // queue_ keeps the members declared before it; config_ is filled only in SetUp and edited
  // between ticks, so the queue reads its settings on each step.
  DownloadQueueTest() : queue_(runtime_, config_, {targets_, starts_}) {}
  void SetUp() override {
    // Two active downloads, a notification when the user's download queue ends, pause all when the
    // seed queue ends.
    config_ = Json{{"queue", {{"max_active", 2}, {"on_download_queue_finished", "notify"},
                              {"on_seed_queue_finished", "pause_all"}}}};
    // Five running downloads, each 20% done.
    for (char c : std::string("ABCDE")) engine_.add(c, 0.2);
  }
  // One queue step over the current snapshot; its pause and resume requests land in engine_.
  QueueStepResult tick() { return queue_._apply_download_queue(engine_.statuses, engine_); }

  Json config_;
  ListRuntimeState runtime_;
  std::unordered_map<std::string, std::int64_t> targets_;
  std::unordered_map<std::string, std::int64_t> starts_;
  DownloadQueue queue_;
  SnapshotEngine engine_;
};

TEST_F(DownloadQueueTest, runs_the_first_downloads_up_to_the_limit_and_lets_the_next_in_when_one_completes) {
  tick();
  // Snapshot order decides who runs: A and B fill the limit of 2, and C, D, E are paused and held
  // by the queue.
  EXPECT_EQ(engine_.running(), "AB");
  EXPECT_TRUE(runtime_.holds.is_paused_queue(hash_of('C')));
  tick();
  EXPECT_EQ(engine_.running(), "AB") << "a second tick changes nothing";
  // B becomes a seed, which no longer counts against the download limit.
  engine_.find(hash_of('B'))->progress = 1.0;
  engine_.find(hash_of('B'))->is_seed = true;
  tick();
  EXPECT_EQ(engine_.running(), "ABC") << "B seeds (seeds have their own limit) and C takes its slot";
  EXPECT_FALSE(runtime_.holds.is_paused_queue(hash_of('C')));
  // The user's holds are left to the user.
  runtime_.holds.pause(hash_of('A'));
  engine_.find(hash_of('A'))->paused = true;
  tick();
  EXPECT_EQ(engine_.running(), "BCD");
  // With the limit lowered to 1, D is paused again while C keeps running and B seeds.
  config_["queue"]["max_active"] = 1;
  tick();
  EXPECT_EQ(engine_.running(), "BC");
  // A value that cannot be read as a number counts as 3, so D and E join C.
  config_["queue"]["max_active"] = "many";  // unreadable: 3
  tick();
  EXPECT_EQ(engine_.running(), "BCDE");
}

TEST_F(DownloadQueueTest, a_user_download_queue_runs_its_head_alone_and_shows_places) {
  tick();
  // The two zeros are seed targets, which a download queue does not use; the result says whether
  // the torrent was added and which notice to show.
  const auto added = queue_._queue_add_user_request(hash_of('E'), QUEUE_DOWNLOAD, 0, 0, engine_);
  EXPECT_TRUE(added.added);
  EXPECT_EQ(added.notice_key, "queue_added_download");
  queue_._queue_add_user_request(hash_of('D'), QUEUE_DOWNLOAD, 0, 0, engine_);
  queue_._queue_add_user_request(hash_of('C'), QUEUE_DOWNLOAD, 0, 0, engine_);
  tick();
  // The queue head E runs alone, and A and B are paused even though the limit is 2.
  EXPECT_EQ(engine_.running(), "E") << "only the head runs, whatever the limit";
  // Places count from 1 after the head, and the head itself has no place.
  EXPECT_EQ(runtime_._download_queue_positions.at(hash_of('D')), 1);
  EXPECT_EQ(runtime_._download_queue_positions.at(hash_of('C')), 2);
  EXPECT_EQ(runtime_._download_queue_positions.count(hash_of('E')), 0U);
  // Moving D to the end.
  queue_._queue_add_user_request(hash_of('D'), QUEUE_DOWNLOAD, 0, 0, engine_);
  EXPECT_EQ(runtime_.holds.download_queue(), (std::vector<std::string>{hash_of('E'), hash_of('C'), hash_of('D')}));
  // Removing members (not finishing them) runs no completion.
  for (char c : std::string("ECD")) queue_._queue_remove_user_request(hash_of(c), QUEUE_DOWNLOAD);
  const QueueStepResult after = tick();
  EXPECT_FALSE(after.download_completed);
  EXPECT_EQ(engine_.running(), "AB") << "back to the automatic limit";
}

TEST_F(DownloadQueueTest, the_download_queue_finishes_when_its_last_member_completes) {
  tick();
  queue_._queue_add_user_request(hash_of('D'), QUEUE_DOWNLOAD, 0, 0, engine_);
  queue_._queue_add_user_request(hash_of('E'), QUEUE_DOWNLOAD, 0, 0, engine_);
  EXPECT_FALSE(tick().download_completed);
  // Only progress is set, and D still counts as complete, leaving E as the new head.
  engine_.find(hash_of('D'))->progress = 1.0;
  EXPECT_FALSE(tick().download_completed) << "E is still in the queue";
  EXPECT_EQ(engine_.running(), "DE") << "D seeds; E is the new head";
  engine_.find(hash_of('E'))->progress = 1.0;
  // The last member completes, and the step reports the finished queue.
  EXPECT_TRUE(tick().download_completed);
  // Later ticks do not report the same finished queue again.
  EXPECT_FALSE(tick().download_completed) << "reported once";
}

TEST_F(DownloadQueueTest, refuses_a_queue_without_a_completion_action_and_drops_members_that_change) {
  // An 'unset' action refuses the add before anything is paused or queued.
  config_["queue"]["on_download_queue_finished"] = "unset";
  const auto refused = queue_._queue_add_user_request(hash_of('A'), QUEUE_DOWNLOAD, 0, 0, engine_);
  EXPECT_FALSE(refused.added);
  EXPECT_EQ(refused.notice_key, "queue_add_needs_action_download");
  EXPECT_TRUE(runtime_.holds.download_queue().empty());
  EXPECT_TRUE(engine_.log.empty()) << "nothing was paused";

  // With an action set, all three join the queue.
  config_["queue"]["on_download_queue_finished"] = "exit";
  for (char c : std::string("ABC")) queue_._queue_add_user_request(hash_of(c), QUEUE_DOWNLOAD, 0, 0, engine_);
  // A member under recheck and a member whose row was removed are dropped on the next tick,
  // leaving only A.
  engine_.find(hash_of('B'))->checking = true;  // a recheck
  runtime_._removed_rows[hash_of('C')] = 1.0;
  tick();
  EXPECT_EQ(runtime_.holds.download_queue(), std::vector<std::string>{hash_of('A')});
  // A leaves the snapshot, so it is dropped as well, and a queue emptied this way does not count
  // as finished.
  engine_.statuses.erase(engine_.statuses.begin());  // A vanished from the engine
  EXPECT_FALSE(tick().download_completed) << "a vanished member does not complete the queue";
  EXPECT_TRUE(runtime_.holds.download_queue().empty());
}

TEST_F(DownloadQueueTest, a_seed_head_gives_way_once_it_sent_its_target) {
  engine_.statuses.clear();
  engine_.add('S', 1.0);
  engine_.add('T', 1.0);
  // S has already sent 5000 bytes before it joins the queue.
  engine_.find(hash_of('S'))->total_uploaded = 5'000;
  // Target 1000 counted from a start of 5000, so S must reach 6000 in total.
  queue_._queue_add_user_request(hash_of('S'), QUEUE_SEED, 1'000, 5'000, engine_);
  queue_._queue_add_user_request(hash_of('T'), QUEUE_SEED, 0, 0, engine_);
  tick();
  EXPECT_EQ(engine_.running(), "S");
  engine_.find(hash_of('S'))->total_uploaded = 5'900;
  EXPECT_FALSE(tick().seed_completed);
  // 5900 - 5000 = 900 of the 1000 bytes, so S stays the head.
  EXPECT_EQ(engine_.running(), "S") << "900 of 1000 bytes sent";
  engine_.find(hash_of('S'))->total_uploaded = 6'000;
  tick();
  // At 6000 the target is met: T takes over, S is held by the queue and its target entry is
  // removed.
  EXPECT_EQ(engine_.running(), "T");
  EXPECT_TRUE(runtime_.holds.is_paused_queue(hash_of('S')));
  EXPECT_EQ(targets_.count(hash_of('S')), 0U);
}

TEST_F(DownloadQueueTest, never_resumes_a_torrent_whose_data_is_missing) {
  // Restored paused because its drive is not mounted: resuming it would
  // download it again elsewhere.
  for (TorrentStatus& s : engine_.statuses) s.paused = true;
  // A has missing files and B is marked as having deleted data; both must stay paused.
  runtime_._missing_files.insert(hash_of('A'));
  runtime_._missing_deleted_hashes.insert(hash_of('B'));
  config_["queue"]["on_download_queue_finished"] = "notify";
  queue_._queue_add_user_request(hash_of('B'), QUEUE_DOWNLOAD, 0, 0, engine_);
  tick();
  // Only C and D are resumed to fill the limit of 2; A and B stay paused and E waits.
  EXPECT_EQ(engine_.running(), "CD");
  // Adding B did not keep it: a missing member is dropped from the user's queue.
  EXPECT_TRUE(runtime_.holds.download_queue().empty()) << "a missing member leaves the user's queue";
}

TEST_F(DownloadQueueTest, pause_all_mode_holds_every_torrent_but_the_stopped) {
  runtime_._pause_all_mode = true;
  // C was stopped by the user, and a stop is kept as a stop.
  runtime_.holds.stop(hash_of('C'));
  engine_.find(hash_of('C'))->paused = true;
  tick();
  // Nothing runs, and every other torrent becomes a user pause rather than a queue hold.
  EXPECT_EQ(engine_.running(), "");
  EXPECT_TRUE(runtime_.holds.is_paused_user(hash_of('A')));
  EXPECT_TRUE(runtime_.holds.is_stopped_user(hash_of('C')));
  EXPECT_TRUE(runtime_.holds.paused_queue().empty());
}

// Records what the completion actions did.
struct RecordingTarget final : CompletionTarget {
  std::vector<std::string> done;
  void pause_all() override { done.push_back("pause_all"); }
  void exit_application() override { done.push_back("exit"); }
  void power_off() override { done.push_back("power_off"); }
  // A notification is recorded as 'title | text'.
  void notify(const std::string& title, const std::string& text) override { done.push_back(title + " | " + text); }
};

TEST(QueueCompletionTest, runs_each_action_and_repeats_the_notification_until_stopped) {
  // The actions and notifications run through the Qt event loop, so a core application must exist.
  test::ensure_core_application();
  struct Case {
    std::string action;
    std::vector<std::string> done;
  };
  // 'unset', 'default' and an unknown name do nothing, and 'shutdown' maps to power_off.
  const Case cases[] = {{"unset", {}}, {"default", {}}, {"bogus", {}},
                        {"pause_all", {"pause_all"}}, {"exit", {"exit"}}, {"shutdown", {"power_off"}}};
  for (const Case& c : cases) {
    const Json config{{"queue", {{"on_download_queue_finished", c.action}}}};
    RecordingTarget target;
    QueueCompletion completion(config, target);
    completion._run_queue_completion_action(QUEUE_DOWNLOAD);
    // The action is queued rather than run inside the call, so pending events are pumped before
    // checking.
    ASSERT_TRUE(test::pump_queued());
    EXPECT_EQ(target.done, c.done) << c.action;
  }

  // A zero delay setting gives a one-second repeat period, and 'pause_all' is the behaviour
  // recorded after a notification.
  const Json config{{"queue", {{"on_seed_queue_finished", "notify"}, {"completion_notify_delay_sec", 0},
                               {"completion_notify_behavior", "pause_all"}}},
                    {"ui", {{"language", "en"}}}};
  RecordingTarget target;
  QueueCompletion completion(config, target);
  completion._run_queue_completion_action(QUEUE_SEED);
  // Nothing is recorded at once; the banner already announces the repeats.
  EXPECT_TRUE(target.done.empty()) << "the first notification comes one period later";
  EXPECT_EQ(completion.banner_text("en"),
            "Queue completed. Repeat notifications: seed queue: 1 sec. Click 'Stop notifications'.");
  // Waits for two rounds; the first records the notification and then the pause_all behaviour.
  ASSERT_TRUE(test::pump_until([&] { return target.done.size() >= 4; }, 10s));
  EXPECT_EQ(target.done[0], "Quillmere: seed queue completed | Action for seed queue was executed.");
  EXPECT_EQ(target.done[1], "pause_all");
  // Stopping ends the repeats for the queue and clears the banner.
  completion._stop_queue_completion_notifications();
  EXPECT_FALSE(completion.notifying(QUEUE_SEED));
  EXPECT_EQ(completion.banner_text("en"), "");
}

TEST(QueueCompletionTest, formats_notification_periods) {
  // Whole minutes show no seconds part, and 90 seconds shows both units, in the chosen language.
  EXPECT_EQ(notify_period_text(45, "en"), "45 sec");
  EXPECT_EQ(notify_period_text(120, "en"), "2 min");
  EXPECT_EQ(notify_period_text(90, "en"), "1 min 30 sec");
  EXPECT_EQ(notify_period_text(90, "ru"), "1 мин 30 сек");
}

TEST(QueueCompletionTest, the_action_banner_names_the_actions_that_act_when_a_queue_ends) {
  struct Case {
    const char* what;
    Json config;
    std::string language;
    std::string text;
  };
  // Builds a config with the on/off switch and the download and seed actions.
  const auto config = [](Json enabled, const char* download, const char* seed) {
    return Json{{"notifications", {{"queue_action_notifications_enabled", std::move(enabled)}}},
                {"queue", {{"on_download_queue_finished", download}, {"on_seed_queue_finished", seed}}}};
  };
  // 'pause_all' and 'default' are never named, an unknown action counts as unset, a truthy word
  // such as 'yes' switches the banner on, and the download queue is listed before the seed queue.
  const Case cases[] = {
      {"both listed, download first", config(true, "shutdown", "notify"), "en",
       "Queue completion actions enabled — download queue: Shut down PC; seed queue: Send notification."},
      {"in Russian", config(true, "exit", "unset"), "ru",
       "Включены действия по завершении очереди — очередь загрузки: Выйти из приложения."},
      {"pause all and default are not named", config(true, "pause_all", "default"), "en", ""},
      {"an unknown action counts as unset", config(true, "reboot", "exit"), "en",
       "Queue completion actions enabled — seed queue: Exit app."},
      {"switched off", config(false, "shutdown", "exit"), "en", ""},
      {"switched on by a word", config("yes", "notify", "unset"), "en",
       "Queue completion actions enabled — download queue: Send notification."},
      {"no setting at all", Json::object(), "en", ""},
  };
  // The case name is streamed into the failure message to identify the failing case.
  for (const Case& c : cases) EXPECT_EQ(queue_action_banner_text(c.config, c.language), c.text) << c.what;
}

}  // namespace
}  // namespace qm
