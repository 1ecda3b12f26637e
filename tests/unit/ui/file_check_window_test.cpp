// The file check in the window: a download that completes on the real engine
// (loopback swarm) is paused while its file is looked up at a VirusTotal-like
// API on 127.0.0.1, its row says so, and the notification list carries the
// check's notice in place of the completion notice. A clean verdict resumes
// the torrent; a dangerous one keeps it paused and marks it blocked. Neither
// brings a completion notice afterwards.
#include "app/window_composition.h"
#include "core/engine/torrent_core.h"
#include "session/notifications/notification_center.h"
#include "support/gui_application.h"
#include "support/loopback_config.h"
#include "support/loopback_http_server.h"
#include "support/loopback_swarm.h"
#include "support/recording_sound.h"
#include "support/temp_root.h"
#include "support/torrent_builder.h"
#include "support/wait.h"
#include "ui/list/torrent_list_panel.h"
#include "ui/list/torrent_table_model.h"
#include "ui/notifications/media_sound_player.h"
#include "ui/notifications/notifications_feature.h"
#include "ui/scan/scan_feature.h"
#include "ui/window/main_window.h"
#include "utils/portable_paths.h"

#include <QCryptographicHash>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <ostream>

namespace qm {
namespace {

using test::HttpReply;
using test::HttpRequest;
using test::pump_queued;
using test::pump_until;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Holds the API's answers back until opened, so the check's hold can be seen.
class ReplyGate {
 public:
  void open() {
    {
      const std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  void wait(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    opened_.wait_for(lock, bound, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

struct Verdict {
  const char* name;
  int malicious;
  bool blocked;
  const char* notice;  // the check's final notice
  const char* kind;
};

void PrintTo(const Verdict& verdict, std::ostream* out) { *out << verdict.name; }

const Verdict VERDICTS[] = {
    {"clean", 0, false, "Checked: setup.exe. No threats detected, torrent resumed.", "general"},
    {"danger", 9, true, "Threat detected: setup.exe (detections: 9, engines checked: 69). The torrent was paused.",
     "complete"},
};

class FileCheckWindowTest : public ::testing::TestWithParam<Verdict> {};

TEST_P(FileCheckWindowTest, a_completed_download_is_held_for_the_check_and_then_released_or_blocked) {
  const Verdict& verdict = GetParam();
  (void)test::app();
  test::TempRoot root;
  const fs::path save = root.path() / "Downloads";
  fs::create_directories(save);

  const std::string payload = test::pattern_data(1'500'000, 11);
  const std::string sha256 =
      QCryptographicHash::hash(QByteArray::fromStdString(payload), QCryptographicHash::Sha256).toHex().toStdString();
  ReplyGate gate;
  test::LoopbackHttpServer api([&](const HttpRequest& request) {
    gate.wait(60s);
    if (request.method != "GET" || request.path != "/api/v3/files/" + sha256) return HttpReply{404, "{}"};
    return HttpReply{200, QByteArray::fromStdString(R"({"data":{"attributes":{"last_analysis_stats":{"malicious":)" +
                                                    std::to_string(verdict.malicious) + R"(,"undetected":60}}}})")};
  });
  // A failing assertion never leaves the server's thread waiting on the gate.
  struct OpenOnExit {
    ReplyGate& gate;
    ~OpenOnExit() { gate.open(); }
  } open_on_exit{gate};

  test::TorrentBuilder torrent = test::TorrentBuilder::single_file("setup.exe", payload);
  const std::string hash = torrent.build().info_hash;
  // At most 256 KiB/s: the window sees the download unfinished before it completes.
  test::LoopbackSwarm swarm(root.path(), {.upload_kib = 256});
  ASSERT_TRUE(swarm.start(torrent));
  const fs::path file = swarm.torrent_file(torrent);

  Json config = test::loopback_engine_config(save);
  config["ui"]["language"] = "en";
  config["ui"]["show_add_dialog"] = false;
  config["notifications"] = Json{{"sound_enabled", true}, {"sound_file", "/sounds/zvuk1.mp3"}};
  config["telemetry"] = Json{{"enabled", false}};
  config["security"] = Json{{"scan_new_files", true},
                            {"virustotal_api_key", "key-1"},
                            {"virustotal_upload_on_unknown", false},
                            {"virustotal_api_base", api.url("/api/v3")}};
  TorrentCore engine(config, test::loopback_engine_options());
  MainWindow window(compose_window_services(config, false, WindowEngine{true, std::nullopt, &engine}));
  window.set_tray_probe([] { return true; });
  test::RecordingSound sound;
  window.notifications()->set_sound_player(&sound);
  auto* scan = window.findChild<ScanFeature*>();
  ASSERT_NE(scan, nullptr);
  // The held answer counts against the request's time-out: a long one keeps
  // a busy machine from turning the verdict into a time-out.
  scan->checks().set_timings({60000ms, 90000ms, 2000ms});
  ASSERT_TRUE(pump_until([&] { return !window.notification_center().suppressed(); }, 15s));

  ASSERT_TRUE(window.open_torrent_path(path_text(file)));
  const NotificationList& list = window.notification_center().list();
  ASSERT_EQ(list.records().size(), 1U);
  const std::size_t sounds_after_adding = sound.plays.size();
  const auto has_record = [&](const std::string& message) {
    for (const NotificationRecord& record : list.records()) {
      if (record.message == message) return true;
    }
    return false;
  };
  const auto completion_notices = [&] {
    int count = 0;
    for (const NotificationRecord& record : list.records()) count += record.title == "Download Complete" ? 1 : 0;
    return count;
  };
  TorrentTableModel* model = window.list_panel()->model();
  const auto state_shown = [&] {
    return model->index(model->row_of(hash), COL_STATE).data().toString().toStdString();
  };
  const auto engine_paused = [&] {
    for (const TorrentStatus& status : engine.get_status_snapshot()) {
      if (status.info_hash == hash) return status.paused;
    }
    return false;
  };

  const std::string running = "setup.exe: VirusTotal check is running, torrent is temporarily paused.";
  ASSERT_TRUE(pump_until([&] { return has_record(running); }, 90s)) << "the download did not complete or no check started";
  // While the answer is held: the check runs, the torrent is paused and its row says why.
  for (int i = 0; i < 3; ++i) window.refresh();
  ASSERT_TRUE(pump_queued());
  EXPECT_TRUE(scan->checks()._is_virustotal_checking(hash));
  EXPECT_TRUE(engine_paused());
  EXPECT_EQ(state_shown(), "VirusTotal checking");
  ASSERT_EQ(list.records().size(), 2U);
  EXPECT_EQ(list.records()[1].title, "VirusTotal");
  EXPECT_EQ(list.records()[1].kind, "general");
  EXPECT_EQ(completion_notices(), 0);

  gate.open();
  ASSERT_TRUE(pump_until([&] { return has_record(verdict.notice); }, 30s)) << verdict.name;
  for (int i = 0; i < 3; ++i) window.refresh();
  ASSERT_TRUE(pump_queued());
  EXPECT_FALSE(scan->checks()._is_virustotal_checking(hash));
  ASSERT_EQ(list.records().size(), 3U);
  EXPECT_EQ(list.records()[2].kind, verdict.kind);
  EXPECT_EQ(completion_notices(), 0);
  EXPECT_EQ(sound.plays.size(), sounds_after_adding);  // the check's notices are silent
  const std::vector<HttpRequest> asked = api.requests();
  ASSERT_EQ(asked.size(), 1U);
  EXPECT_EQ(asked[0].header("x-apikey"), "key-1");

  EXPECT_EQ(window.runtime()._scan_blocked.count(hash), verdict.blocked ? 1U : 0U);
  if (verdict.blocked) {
    EXPECT_TRUE(engine_paused());
    EXPECT_EQ(state_shown(), "Blocked (VirusTotal)");
  } else {
    EXPECT_TRUE(pump_until([&] { return !engine_paused(); }, 10s));
    EXPECT_EQ(state_shown(), "Seeding");
  }
  engine.shutdown();
  swarm.seeder().shutdown();
}

INSTANTIATE_TEST_SUITE_P(Verdicts, FileCheckWindowTest, ::testing::ValuesIn(VERDICTS),
                         [](const ::testing::TestParamInfo<Verdict>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace qm
