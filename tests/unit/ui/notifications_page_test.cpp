// Notifications in the window: a download that completes on the real engine
// (loopback swarm) gives one record, one balloon and one sound request; the
// Notifications page shows the records newest first with the unread ones
// bold, filters them, marks them read when opened and clears them; the menu
// badge counts the unread ones.
#include "app/window_composition.h"
#include "core/engine/torrent_core.h"
#include "session/notifications/notification_center.h"
#include "session/telemetry/telemetry_service.h"
#include "support/gui_application.h"
#include "support/loopback_config.h"
#include "support/loopback_http_server.h"
#include "support/loopback_swarm.h"
#include "support/recording_sound.h"
#include "support/temp_root.h"
#include "support/torrent_builder.h"
#include "support/wait.h"
#include "ui/notifications/media_sound_player.h"
#include "ui/notifications/notifications_feature.h"
#include "ui/window/main_window.h"
#include "utils/config.h"
#include "utils/i18n.h"
#include "utils/portable_paths.h"
#include "utils/state_db.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace qm {
namespace {

using test::app;
using test::pump_queued;
using test::pump_until;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

QLabel* badge_of(MainWindow& window) {
  QToolButton* entry = window.menu_button("tab_notifications");
  return entry != nullptr ? entry->findChild<QLabel*>(QStringLiteral("menuBadge")) : nullptr;
}

// Drives a real engine against a rate-limited loopback swarm. Opening the torrent raises an
// "added" record first. Completion must then add exactly one "complete" record, one balloon and
// one sound play, and leave both records in the state store.
TEST(NotificationsWindowTest, a_completed_download_gives_one_record_one_balloon_and_one_sound) {
  (void)app();
  test::TempRoot root;
  // The telemetry endpoint points at this local server, which answers 200 with an empty JSON
  // object, so any report the window sends stays on the machine.
  test::LoopbackHttpServer telemetry;
  telemetry.set_default_reply(test::HttpReply{200, "{}"});
  const fs::path save = root.path() / "Downloads";
  fs::create_directories(save);

  // 1,500,000 bytes of patterned data at 256 KiB/s (262,144 bytes/s) take about 5.7 seconds, which
  // leaves several ticks that see the download unfinished.
  test::TorrentBuilder torrent = test::TorrentBuilder::single_file("song.flac", test::pattern_data(1'500'000, 5));
  // At most 256 KiB/s: the download is drawn unfinished before it completes.
  test::LoopbackSwarm swarm(root.path(), {.upload_kib = 256});
  ASSERT_TRUE(swarm.start(torrent));
  const fs::path file = swarm.torrent_file(torrent);

  Json config = test::loopback_engine_config(save);
  config["ui"]["language"] = "en";
  config["ui"]["show_add_dialog"] = false;
  // Sound is switched on with a file path, but the player is replaced below by RecordingSound,
  // which only records each play request.
  config["notifications"] = Json{{"sound_enabled", true}, {"sound_file", "/sounds/zvuk1.mp3"}};
  config["telemetry"] = Json{{"endpoint", telemetry.url("/telemetry.php")}};
  TorrentCore engine(config, test::loopback_engine_options());
  MainWindow window(compose_window_services(config, false, WindowEngine{true, std::nullopt, &engine}));
  // The tray probe always reports a tray, so the window has somewhere to show balloons under the
  // offscreen platform.
  window.set_tray_probe([] { return true; });
  test::RecordingSound sound;
  window.notifications()->set_sound_player(&sound);
  // Waits up to 15 s until the center stops suppressing, so the add and completion notifications
  // raised below are not subject to suppression.
  ASSERT_TRUE(pump_until([&] { return !window.notification_center().suppressed(); }, 15s));

  ASSERT_TRUE(window.open_torrent_path(path_text(file)));
  const NotificationList& list = window.notification_center().list();
  ASSERT_EQ(list.records().size(), 1U);
  EXPECT_EQ(list.records()[0].kind, "added");
  EXPECT_EQ(list.records()[0].message, "Added to downloads: song.flac");
  // Baselines are taken after the "added" record, so the later comparisons measure only what the
  // completion adds.
  const int balloons_before = window.notifications()->balloons_shown();
  const std::size_t sounds_before = sound.plays.size();

  // True once any record has kind "complete"; pump_until polls it for up to 90 s.
  const auto completes = [&] {
    for (const NotificationRecord& record : list.records()) {
      if (record.kind == "complete") return true;
    }
    return false;
  };
  ASSERT_TRUE(pump_until(completes, 90s)) << "the download did not complete";
  // Later ticks raise nothing more.
  for (int i = 0; i < 3; ++i) window.refresh();
  // Flushes queued events, so anything those extra refreshes posted lands before the counts are
  // checked.
  ASSERT_TRUE(pump_queued());

  ASSERT_EQ(list.records().size(), 2U);
  EXPECT_EQ(list.records()[1].title, "Download Complete");
  EXPECT_EQ(list.records()[1].message, "song.flac");
  EXPECT_EQ(window.notifications()->balloons_shown(), balloons_before + 1);
  EXPECT_EQ(sound.plays.size(), sounds_before + 1);
  // The state store holds the same two records as the list in memory.
  EXPECT_EQ(read_state_value(STATE_KEY_NOTIFICATIONS).size(), 2U);
  // The completion counts in the local statistics.
  EXPECT_EQ(window.config()["user_stats"]["completed_total"], 1);
  // The engine and the seeder are shut down explicitly before their destructors run at the end of
  // the scope.
  engine.shutdown();
  swarm.seeder().shutdown();
}

// Parameterised by interface language. The constructor seeds the state store before each test
// builds its window, so every window starts with four stored records, two of them unread.
class NotificationsPageTest : public ::testing::TestWithParam<std::string> {
 protected:
  NotificationsPageTest() {
    (void)app();
    // Stored from an earlier run: read records and two unread ones.
    write_state_value(STATE_KEY_NOTIFICATIONS,
                      Json::array({
                          Json{{"time", "11.01.2026 20:14:02"}, {"title", "Torrent added"},
                               {"message", "Added to downloads: debian-12.iso"}, {"read", true}, {"kind", "added"}},
                          Json{{"time", "11.01.2026 21:40:37"}, {"title", "Download Complete"},
                               {"message", "debian-12.iso"}, {"read", true}, {"kind", "complete"}},
                          Json{{"time", "12.01.2026 08:02:11"}, {"title", "Quillmere News"},
                               {"message", "Quillmere 2.4 is out: faster start-up"}, {"read", false},
                               {"kind", "news"}},
                          Json{{"time", "12.01.2026 09:30:05"}, {"title", "VirusTotal"},
                               {"message", "ubuntu.iso: no threats found."}, {"read", false}, {"kind", "general"}},
                      }));
  }

  // Members are built before the constructor body runs, so this root already exists when the
  // records are written.
  test::TempRoot root;
};

TEST_P(NotificationsPageTest, the_page_filters_marks_read_and_clears) {
  Json config{{"ui", Json{{"language", GetParam()}, {"theme", "light"}}}, {"app_version", "1.4.2"}};
  // No engine is attached, so the only records are the seeded ones and those the test raises.
  MainWindow window(compose_window_services(config, false, WindowEngine{false, std::nullopt, nullptr}));
  window.resize(1280, 760);
  window.show();
  ASSERT_TRUE(pump_until([&] { return !window.notification_center().suppressed(); }, 15s));
  NotificationsFeature& page = *window.notifications();

  QLabel* badge = badge_of(window);
  ASSERT_NE(badge, nullptr);
  EXPECT_TRUE(badge->isVisibleTo(badge->parentWidget()));
  // Two of the four seeded records are unread, so the badge reads "2".
  EXPECT_EQ(badge->text(), "2");

  // Newest first; the unread ones bold; title and message set off by two spaces.
  QAbstractItemModel* model = page.table()->model();
  // Row 0 is the last record stored and row 3 the first, because the list shows the newest record
  // first.
  ASSERT_EQ(model->rowCount(), 4);
  EXPECT_EQ(model->index(0, 1).data().toString(), "  VirusTotal");
  EXPECT_EQ(model->index(0, 2).data(Qt::ToolTipRole).toString(), "ubuntu.iso: no threats found.");
  // Qt::UserRole + 1 reads true for row 0, which was stored unread, and false for row 3, which was
  // stored read.
  EXPECT_TRUE(model->index(0, 0).data(Qt::UserRole + 1).toBool());
  EXPECT_FALSE(model->index(3, 0).data(Qt::UserRole + 1).toBool());

  // QUILLMERE_SHOTS_DIR: where pictures of the menu with its badge and of the page go.
  const char* shots = std::getenv("QUILLMERE_SHOTS_DIR");
  const auto picture = [&](const std::string& name) {
    if (shots != nullptr) window.grab().save(QString::fromStdString(std::string(shots) + "/" + name + ".png"));
  };
  ASSERT_TRUE(pump_queued());
  picture("badge_" + GetParam());
  // Opening the page marks every record read. After it, the unread count is 0, the badge is hidden
  // and the fourth stored record has read set to true.
  window.show_page("notifications");
  ASSERT_TRUE(pump_queued());
  picture("notifications_" + GetParam());
  EXPECT_EQ(window.notification_center().list().unread_count(), 0);
  EXPECT_FALSE(badge->isVisibleTo(badge->parentWidget()));
  EXPECT_EQ(read_state_value(STATE_KEY_NOTIFICATIONS)[3]["read"], true);

  // A record raised while the page is on screen arrives read.
  window.notification_center().notify({"Torrent added", "x.iso", false, true, "added"});
  EXPECT_EQ(window.notification_center().list().unread_count(), 0);
  EXPECT_EQ(model->rowCount(), 5);

  // The source filter, then a search that matches nothing.
  auto* notifications = window.findChild<QWidget*>(QStringLiteral("notificationsPage"));
  ASSERT_NE(notifications, nullptr);
  // The first combo box on the page is used as the source filter. Index 1 keeps only the one
  // seeded record from that source, leaving one row.
  auto* source = notifications->findChildren<QComboBox*>().at(0);
  source->setCurrentIndex(1);  // VirusTotal
  EXPECT_EQ(model->rowCount(), 1);
  auto* search = window.findChild<QLineEdit*>(QStringLiteral("notificationsSearch"));
  ASSERT_NE(search, nullptr);
  // The search applies on top of the source filter. Because no row matches, the empty label shows
  // the no-match text rather than the empty-list text.
  search->setText(QStringLiteral("nothing like this"));
  EXPECT_EQ(model->rowCount(), 0);
  EXPECT_TRUE(page.empty_label()->isVisible());
  EXPECT_EQ(page.empty_label()->text().toStdString(), t_in(GetParam(), "notifications_no_match"));

  // Clearing switches the empty label to the empty-list text and leaves an empty array in the
  // store.
  window.notification_center().clear();
  EXPECT_EQ(page.empty_label()->text().toStdString(), t_in(GetParam(), "notifications_empty"));
  EXPECT_EQ(read_state_value(STATE_KEY_NOTIFICATIONS), Json::array());
}

INSTANTIATE_TEST_SUITE_P(Languages, NotificationsPageTest, ::testing::Values("en", "ru"));

// Both a missing path and an empty path make play return false, and started() stays at 0.
TEST(MediaSoundPlayerTest, a_file_that_does_not_exist_is_silent) {
  (void)app();
  MediaSoundPlayer player;
  EXPECT_FALSE(player.play("/nowhere/zvuk9.mp3", 80));
  EXPECT_FALSE(player.play("", 80));
  EXPECT_EQ(player.started(), 0);
}

}  // namespace
}  // namespace qm
