// The cap in the real window: a target handed to a full library (as a
// second launch hands it over) shows the warning box with the cap and the
// way to raise it, in both languages, and adds nothing; the window's timers
// start at the normal load profile and the maintenance runs in the tick.
#include "app/window_composition.h"
#include "session/persistence/session_persistence.h"
#include "support/gui_application.h"
#include "support/temp_root.h"
#include "support/wait.h"
#include "ui/capacity/capacity_feature.h"
#include "ui/window/main_window.h"

#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace qm {
namespace {

using namespace std::chrono_literals;

Json capped_config(const std::string& language) {
  return Json{{"ui", Json{{"language", language}, {"theme", "light"}, {"show_add_dialog", false}}},
              {"max_total_torrents", 150},
              {"app_version", "1.4.2"}};
}

class CapacityWindowTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override { (void)test::app(); }
  test::TempRoot root;
};

TEST_P(CapacityWindowTest, a_target_handed_to_a_full_library_is_refused_with_the_way_up) {
  const std::string language = GetParam();
  MainWindow window(compose_window_services(capped_config(language), false, WindowEngine{false, std::nullopt, nullptr}));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ASSERT_TRUE(test::pump_queued());
  ASSERT_NE(window.capacity(), nullptr);

  // The timers start at the normal profile; the maintenance and the profile are tick steps.
  EXPECT_EQ(window.refresh_timer()->interval(), 1200);
  EXPECT_EQ(window.session_timer()->interval(), 10000);
  const std::vector<std::string> steps = window.tick().step_names();
  const auto at = [&](const char* name) { return std::find(steps.begin(), steps.end(), name) - steps.begin(); };
  EXPECT_LT(at("sort"), at("cache_maintenance"));
  EXPECT_LT(at("cache_maintenance"), at("load_profile"));
  EXPECT_LT(at("load_profile"), static_cast<std::ptrdiff_t>(steps.size()));

  // The library is full: 150 remembered torrents (the cap set by hand).
  for (int i = 0; i < 150; ++i) {
    const std::string n = std::to_string(i);
    window.runtime()._session_entries[std::string(40 - n.size(), '0') + n] = Json{{"name", "t"}};
  }
  ASSERT_TRUE(window.open_torrent_path("magnet:?xt=urn:btih:" + std::string(40, 'c') + "&dn=one+more"));
  QMessageBox* box = nullptr;
  ASSERT_TRUE(test::pump_until([&] {
    box = window.findChild<QMessageBox*>("torrent_limit_box");
    return box != nullptr && box->isVisible();
  }, 5s));
  EXPECT_EQ(window.capacity()->limit_notices(), 1);
  EXPECT_EQ(window.runtime()._session_entries.size(), 150u);
  const std::string text = box->text().toStdString();
  const std::string hint = box->informativeText().toStdString();
  if (language == "en") {
    EXPECT_EQ(text, "Maximum number of torrents reached (150). Remove old torrents before adding new ones.");
    EXPECT_NE(hint.find("Max torrents in library"), std::string::npos) << hint;
    EXPECT_NE(hint.find("Nothing was added."), std::string::npos) << hint;
  } else {
    EXPECT_EQ(text, "Достигнут максимальный лимит торрентов (150). Удалите часть торрентов перед добавлением новых.");
    EXPECT_NE(hint.find("Ничего не добавлено."), std::string::npos) << hint;
  }

  // Pictures for a look by eye: only when QUILLMERE_SHOT_DIR names a folder.
  if (const char* folder = std::getenv("QUILLMERE_SHOT_DIR"); folder != nullptr && *folder != '\0') {
    std::filesystem::create_directories(folder);
    test::pump_for(300ms);
    box->grab().save(QString::fromStdString(std::string(folder) + "/cap_notice_box_" + language + ".png"));
    // The box over the window, where the window shows it.
    QPixmap shot = window.grab();
    QPainter painter(&shot);
    const QPixmap drawn = box->grab();
    painter.drawPixmap((shot.width() - drawn.width()) / 2, (shot.height() - drawn.height()) / 2, drawn);
    painter.end();
    shot.save(QString::fromStdString(std::string(folder) + "/cap_notice_window_" + language + ".png"));
  }
  box->close();
}

INSTANTIATE_TEST_SUITE_P(Languages, CapacityWindowTest, ::testing::Values("en", "ru"));

}  // namespace
}  // namespace qm
