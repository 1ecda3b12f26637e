// The notification entry point and list: suppression, the completion switch,
// the balloon and the sound, the newest 200 across a restart, stored lists of
// the wrong shape, and how the page reads a record's source and type.
#include "session/notifications/notification_center.h"
#include "session/notifications/sound_presets.h"
#include "support/recording_sound.h"
#include "support/temp_root.h"
#include "support/wait.h"
#include "utils/state_db.h"

#include <gtest/gtest.h>

#include <fstream>

namespace qm {
namespace {

// Pins the time the center stamps on each record, so the stored "time" text can be compared
// exactly, and the date given to old records loaded later comes from this same value.
class FixedClock final : public LocalClock {
 public:
  [[nodiscard]] QDateTime now() const override { return time; }
  QDateTime time{QDate(2026, 1, 12), QTime(9, 30, 5)};
};

class RecordingDisplay final : public NotificationDisplay {
 public:
  [[nodiscard]] bool notifications_page_showing() const override { return page_showing; }
  // With no tray the balloon is refused and nothing is recorded, which lets a test tell a kept
  // record apart from a shown one.
  bool show_balloon(const std::string& title, const std::string& message) override {
    if (!tray) return false;
    balloons.emplace_back(title, message);
    return true;
  }
  bool page_showing = false;
  bool tray = true;
  std::vector<std::pair<std::string, std::string>> balloons;
};

// Members are built in declaration order, so config, store, clock, display and sound all exist
// before center, the last member, is made from them; moving center above any of them would hand
// the center unbuilt objects.
class NotificationsTest : public ::testing::Test {
 protected:
  NotificationsTest() { test::ensure_core_application(); }

  // Every center a test makes reads the same store and config, so a second call acts as a restart
  // over what the first one saved.
  std::unique_ptr<NotificationCenter> make_center() {
    auto made = std::make_unique<NotificationCenter>(config, &store, display, sound, clock);
    made->load();
    // Suppression is cleared so each test starts with notices being recorded; the suppression test
    // turns it back on itself.
    made->set_suppressed(false);
    return made;
  }

  test::TempRoot root;
  StateStore store;
  // The sound file and the volume of 40 are what the first test expects to reach the player; tests
  // change this object after the center exists and expect the change to count at the next notice.
  Json config{{"ui", Json{{"language", "en"}}},
              {"notifications", Json{{"sound_enabled", true}, {"sound_file", "/sounds/zvuk1.mp3"},
                                     {"sound_volume_percent", 40}}}};
  FixedClock clock;
  RecordingDisplay display;
  test::RecordingSound sound;
  std::unique_ptr<NotificationCenter> center = make_center();
};

TEST_F(NotificationsTest, a_notice_is_recorded_saved_shown_and_sounded) {
  // The third field is std::nullopt here and false in the next call, and only this call plays a
  // sound: nullopt follows the configured switch, false silences that one notice.
  center->notify({"Download Complete", "ubuntu.iso", std::nullopt, true, "complete"});
  center->notify({"VirusTotal", "checking", false, true, "general"});

  // Each notice is saved at once, oldest first, with read false while the page is closed.
  const Json stored = store.load_notifications();
  ASSERT_EQ(stored.size(), 2U);
  EXPECT_EQ(stored[0], (Json{{"time", "12.01.2026 09:30:05"}, {"title", "Download Complete"},
                             {"message", "ubuntu.iso"}, {"read", false}, {"kind", "complete"}}));
  EXPECT_EQ(display.balloons.size(), 2U);
  // Only the notice that did not turn the sound off plays it, at the configured volume.
  ASSERT_EQ(sound.plays.size(), 1U);
  EXPECT_EQ(sound.plays[0], (std::pair<std::string, int>{"/sounds/zvuk1.mp3", 40}));
  EXPECT_EQ(center->list().unread_count(), 2);

  // On the open page a record arrives read; opening the page marks the rest.
  display.page_showing = true;
  // page_showing is consulted when the notice arrives, so it is stored read with no further call.
  center->notify({"Torrent added", "x", std::nullopt, true, "added"});
  EXPECT_TRUE(center->list().records().back().read);
  center->mark_all_read();
  EXPECT_EQ(center->list().unread_count(), 0);
  // Index 0 is the first notice, so mark_all_read changed the saved list as well as the one in
  // memory.
  EXPECT_EQ(store.load_notifications()[0]["read"], true);
}

TEST_F(NotificationsTest, suppression_the_completion_switch_and_a_missing_tray) {
  // Suppression drops a general notice entirely, while the added-torrent notice below still gets
  // through.
  center->set_suppressed(true);
  center->notify({"Early", "dropped", std::nullopt, true, "general"});
  center->notify_added_torrent("ubuntu.iso");  // never suppressed
  ASSERT_EQ(center->list().records().size(), 1U);
  EXPECT_EQ(center->list().records()[0].title, "Torrent added");
  // The message is a fixed prefix followed by the name passed in.
  EXPECT_EQ(center->list().records()[0].message, "Added to downloads: ubuntu.iso");
  EXPECT_EQ(center->list().records()[0].kind, "added");

  // Completion notices (a download, a threat) are off: no record, no balloon, no sound.
  config["notifications"]["download_complete_enabled"] = false;
  // Earlier balloons and plays are cleared so the next checks see only what the completion notice
  // caused.
  display.balloons.clear();
  sound.plays.clear();
  center->notify({"Download Complete", "a", std::nullopt, false, "complete"});
  EXPECT_EQ(center->list().records().size(), 1U);
  EXPECT_TRUE(display.balloons.empty());
  EXPECT_TRUE(sound.plays.empty());

  // Without a tray the record is still kept; the sound switch off plays nothing.
  display.tray = false;
  config["notifications"]["sound_enabled"] = false;
  // show_balloon returns false with the tray gone, yet the record count still rises from 1 to 2.
  center->notify({"News", "b", std::nullopt, false, "news"});
  EXPECT_EQ(center->list().records().size(), 2U);
  EXPECT_TRUE(display.balloons.empty());
  EXPECT_TRUE(sound.plays.empty());

  // Volume 0 still plays (silently); an unreadable volume plays at 100.
  config["notifications"]["sound_enabled"] = true;
  // A volume of 0 reaches the player as 0 rather than being treated as unset.
  config["notifications"]["sound_volume_percent"] = 0;
  center->play_completion_sound();
  // A volume that is not a number falls back to 100, as the second play shows.
  config["notifications"]["sound_volume_percent"] = "loud";
  center->play_completion_sound();
  ASSERT_EQ(sound.plays.size(), 2U);
  EXPECT_EQ(sound.plays[0].second, 0);
  EXPECT_EQ(sound.plays[1].second, 100);
}

TEST_F(NotificationsTest, the_newest_200_are_kept_across_a_restart) {
  // 201 notices against a cap of 200: the first, t1, is pushed out, leaving t2 as the oldest.
  for (int i = 1; i <= 201; ++i) center->notify({"t" + std::to_string(i), "m", false, true, "general"});
  ASSERT_EQ(center->list().records().size(), NotificationList::MAX_NOTIFICATIONS);
  EXPECT_EQ(center->list().records().front().title, "t2");

  // The fresh center sees the same 200 in the same order, so the cap also applied to the saved
  // list.
  auto again = make_center();
  ASSERT_EQ(again->list().records().size(), 200U);
  EXPECT_EQ(again->list().records().front().title, "t2");
  EXPECT_EQ(again->list().records().back().title, "t201");
  again->clear();
  // clear leaves an empty array in the store, not a missing entry.
  EXPECT_EQ(store.load_notifications(), Json::array());
}

TEST_F(NotificationsTest, stored_lists_of_the_wrong_shape_load_as_empty_and_lose_nothing_else) {
  // The news cache is saved first so the end of the test can show that rewriting notifications
  // left it alone.
  store.save_news_cache(Json{{"items", Json::array({1, 2})}});
  // An object, a string, a number and null each load as an empty list; one notice afterwards
  // leaves exactly one saved entry, so the bad value is replaced rather than extended.
  for (const Json& stored : {Json{{"time", "x"}}, Json("text"), Json(7), Json()}) {
    store.save_notifications(stored);
    auto loaded = make_center();
    EXPECT_TRUE(loaded->list().records().empty()) << stored.dump();
    loaded->notify({"after", "m", false, true, "general"});
    EXPECT_EQ(store.load_notifications().size(), 1U);
  }
  EXPECT_EQ(store.load_news_cache(), (Json{{"items", Json::array({1, 2})}}));

  // Entries that are not objects are skipped; old times get today's date;
  // `read` defaults to true and `kind` to "general".
  store.save_notifications(Json::array({Json("junk"), Json{{"time", "08:15:00"}, {"title", "old"}},
                                        Json{{"time", "01.01.2026 10:00:00"}, {"read", false}, {"kind", "news"}}}));
  // The string entry is skipped; a time with no date gets the clock's date in front; missing title
  // and message become empty strings.
  auto loaded = make_center();
  ASSERT_EQ(loaded->list().records().size(), 2U);
  EXPECT_EQ(loaded->list().records()[0],
            (NotificationRecord{"12.01.2026 08:15:00", "old", "", true, "general"}));
  EXPECT_EQ(loaded->list().records()[1],
            (NotificationRecord{"01.01.2026 10:00:00", "", "", false, "news"}));
}

// Source and type depend on both title and kind: the scan service's title gives the scan type even
// with kind "general", kind "vt" alone gives the same, and an unlisted kind such as "queue" falls
// back to "general".
TEST(NotificationReading, source_type_search_and_badge) {
  struct Case {
    NotificationRecord record;
    std::string source;
    std::string type;
  };
  const std::vector<Case> cases = {
      {{"t", "VirusTotal", "ubuntu.iso: clean", true, "general"}, "virustotal", "virus_scan"},
      {{"t", "Danger", "x", true, "vt"}, "virustotal", "virus_scan"},
      {{"t", "Quillmere News", "New build out", true, "news"}, "quillmere", "news"},
      {{"t", "Quillmere Update", "New version", true, "update"}, "quillmere", "update"},
      {{"t", "Download Complete", "a.iso", true, "complete"}, "system", "complete"},
      {{"t", "Torrent added", "a.iso", true, "added"}, "system", "added"},
      {{"t", "\xD0\x9D\xD0\xBE\xD0\xB2\xD0\xBE\xD1\x81\xD1\x82\xD0\xB8", "x", true, "general"}, "system", "news"},
      {{"t", "Queue", "done", true, "queue"}, "system", "general"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(notification_source(c.record), c.source) << c.record.title;
    EXPECT_EQ(notification_type(c.record), c.type) << c.record.title;
  }
  // Matching ignores case, so Ubuntu.ISO is found by ubuntu.iso; it also searches the time text,
  // and an empty query matches any record.
  const NotificationRecord record{"12.01.2026 09:30:05", "Download Complete", "Ubuntu.ISO", true, "complete"};
  EXPECT_TRUE(notification_matches(record, "ubuntu.iso"));
  EXPECT_TRUE(notification_matches(record, "12.01"));
  EXPECT_TRUE(notification_matches(record, ""));
  EXPECT_FALSE(notification_matches(record, "debian"));

  // The badge is empty at zero, the plain number up to 99, and "99+" from 100 on.
  EXPECT_EQ(unread_badge_text(0), "");
  EXPECT_EQ(unread_badge_text(7), "7");
  EXPECT_EQ(unread_badge_text(99), "99");
  EXPECT_EQ(unread_badge_text(100), "99+");
}

// Folders are searched in the order given and the downloads folder after them, and a sounds
// subfolder of a listed folder counts too; the first file found for a number wins, so sound 1
// comes from the first folder's sounds subfolder and sound 3 from the first folder rather than
// downloads.
TEST(SoundPresets, each_preset_takes_the_first_folder_that_holds_it) {
  test::TempRoot root;
  namespace fs = std::filesystem;
  const fs::path first = root.path() / "assets";
  const fs::path second = root.path() / "more";
  const fs::path downloads = root.path() / "home" / "Downloads";
  for (const fs::path& file : {first / "sounds" / "zvuk1.mp3", first / "zvuk3.mp3", second / "zvuk1.mp3",
                               second / "zvuk2.mp3", downloads / "zvuk7.mp3", downloads / "zvuk3.mp3"}) {
    fs::create_directories(file.parent_path());
    // One byte is written so each preset file exists.
    std::ofstream(file) << "x";
  }
  const auto canonical = [](const fs::path& p) { return fs::weakly_canonical(p).string(); };
  // The first folder is listed twice yet no preset appears twice; presets come out in number order
  // with weakly canonical paths and the English label.
  EXPECT_EQ(_notification_sound_presets({first, second, first}, downloads, "en"),
            (std::vector<SoundPreset>{{"Notification sound 1", canonical(first / "sounds" / "zvuk1.mp3")},
                                      {"Notification sound 2", canonical(second / "zvuk2.mp3")},
                                      {"Notification sound 3", canonical(first / "zvuk3.mp3")},
                                      {"Notification sound 7", canonical(downloads / "zvuk7.mp3")}}));
  // A folder that does not exist and an empty downloads path give no presets at all.
  EXPECT_TRUE(_notification_sound_presets({root.path() / "none"}, {}, "en").empty());
}

}  // namespace
}  // namespace qm
