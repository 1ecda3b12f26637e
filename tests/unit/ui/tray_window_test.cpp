// The tray and the window's behaviour under the offscreen platform: where
// the window opens (saved, too small, partly or wholly off every screen),
// hiding to the tray and coming back (maximised or in its normal
// geometry), the tray menu's presets reaching the engine and the
// configuration, pause and resume all, the lock while an import runs, and
// the hard exit's end of the process only after the session was saved.
#include "ui/window/main_window.h"

#include "app/window_composition.h"
#include "core/null_core.h"
#include "session/hard_exit.h"
#include "session/shutdown_sequence.h"
#include "support/forwarding_engine.h"
#include "support/gui_application.h"
#include "support/temp_root.h"
#include "support/wait.h"
#include "ui/window/tray_controller.h"
#include "ui/window/window_geometry.h"
#include "utils/config.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace qm {
namespace {

using namespace std::chrono_literals;
using test::app;

// Only the interface language, the light theme and an app version are set; the parameterised menu
// test passes "ru" here to get the translated menu, and every other test takes the default "en".
Json base_config(const char* language = "en") {
  return Json{{"ui", Json{{"language", language}, {"theme", "light"}}}, {"app_version", "1.4.2"}};
}

// Shows the window and waits until the offscreen platform reports it exposed. The result is
// nodiscard because a test that went on with an unexposed window would be checking the geometry
// and visibility of a window that never appeared.
[[nodiscard]] bool shown(QWidget& window) {
  window.show();
  return QTest::qWaitForWindowExposed(&window);
}

// Each case places one saved rectangle over two side-by-side screens, 1600 x 1000 at the origin
// and 1280 x 1024 from x 1600, with 1200 x 700 as the default size.
TEST(WindowPlacement, the_saved_window_comes_back_on_a_screen_or_the_window_is_centred) {
  const std::vector<QRect> two_screens = {QRect(0, 0, 1600, 1000), QRect(1600, 0, 1280, 1024)};
  struct Case {
    const char* what;
    std::optional<QRect> saved;
    QRect expected;
    bool from_saved;
  };
  // Worked numbers for the second-screen case: 800 x 600 at (2500, 900) would reach x 3300 and y
  // 1500, past that screen's right edge 2880 and bottom 1024, so it moves to 2880 - 800 = 2080 and
  // 1024 - 600 = 424. The centred cases are (1600 - 1200) / 2 = 200 and (1000 - 700) / 2 = 150 on
  // the first screen.
  const std::vector<Case> cases = {
      {"on the primary screen as saved", QRect(100, 80, 1000, 700), QRect(100, 80, 1000, 700), true},
      {"on the second screen as saved", QRect(1700, 100, 900, 600), QRect(1700, 100, 900, 600), true},
      {"a left edge at -197 moves onto the screen", QRect(-197, 40, 1200, 700), QRect(0, 40, 1200, 700), true},
      {"a title bar above the screen comes down", QRect(200, -300, 1000, 700), QRect(200, 0, 1000, 700), true},
      {"mostly on the second screen: brought inside it", QRect(2500, 900, 800, 600),
       QRect(2080, 424, 800, 600), true},
      {"off every screen: centred", QRect(-3000, -2000, 1000, 700), QRect(200, 150, 1200, 700), false},
      {"nothing saved: centred", std::nullopt, QRect(200, 150, 1200, 700), false},
  };
  for (const Case& c : cases) {
    SavedWindow saved;
    saved.rect = c.saved;
    const WindowPlacement placement = place_window(saved, two_screens, QSize(1200, 700));
    EXPECT_EQ(placement.rect, c.expected) << c.what;
    EXPECT_EQ(placement.from_saved, c.from_saved) << c.what;
    // The log is empty when there was nothing to report: either a saved rectangle was used or
    // nothing was saved. A saved rectangle that had to be dropped for centring must leave an
    // entry.
    EXPECT_EQ(placement.log.empty(), c.saved.has_value() == c.from_saved) << c.what;
  }
  // A screen smaller than the window: it starts at the screen's corner, not at a negative x.
  EXPECT_EQ(place_window(SavedWindow{}, {QRect(0, 0, 806, 600)}, QSize(1200, 700)).rect, QRect(0, 0, 1200, 700));
  // 700 x 500 is too small to be read at all.
  const SavedWindow small =
      read_saved_window(Json{{"ui", Json{{"window", Json{{"x", 10}, {"y", 10}, {"width", 700}, {"height", 500}}}}}});
  // read_saved_window drops an undersized rectangle instead of enlarging it, so placement falls
  // back to centring with the default size, the same 200, 150 as an empty save.
  EXPECT_FALSE(small.rect);
  EXPECT_EQ(place_window(small, two_screens, QSize(1200, 700)).rect, QRect(200, 150, 1200, 700));
}

// SetUp calls app() so the shared GUI application exists before any widget in the test body is
// built.
class TrayWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { (void)app(); }
  test::TempRoot root;
};

// Records how the hard exit would end the process.
class RecordingEnd final : public ProcessEnd {
 public:
  // Holds a reference to a pointer rather than the window, because the window is built after the
  // recorder. The test fills that pointer once the window exists, and end_after reads it only when
  // it is called.
  explicit RecordingEnd(const MainWindow*& window) : window_(window) {}
  // Records the call instead of ending anything. It copies the window's shutdown steps at that
  // moment, so the test can show that saving and engine shutdown happened before the end was asked
  // for.
  void end_after(std::chrono::milliseconds delay, std::optional<std::int64_t> engine_pid) override {
    ++calls;
    last_delay = delay;
    pid = engine_pid;
    steps_before = window_->shutdown_steps();
  }
  int calls = 0;
  std::chrono::milliseconds last_delay{0};
  std::optional<std::int64_t> pid;
  std::vector<std::string> steps_before;

 private:
  // Dereferenced in end_after, so the pointer it refers to must be set before any hard exit runs.
  const MainWindow*& window_;
};

TEST_F(TrayWindowTest, hidden_to_the_tray_and_shown_again_maximised_or_in_the_normal_geometry) {
  {
    // No engine is given. The tray probe set below reports a tray, which is what turns close()
    // into a hide instead of a quit.
    MainWindow window(compose_window_services(base_config(), false, WindowEngine{false, std::nullopt, nullptr}));
    window.set_tray_probe([] { return true; });
    ASSERT_TRUE(shown(window));
    window.showMaximized();
    ASSERT_TRUE(test::pump_until([&] { return window.isMaximized(); }, 5s));
    // close() returns false because the close became a hide. The maximised state is already stored
    // by then, as load_config reads it back on the next lines.
    EXPECT_FALSE(window.close());
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(window.was_maximized_before_hide());
    EXPECT_EQ(load_config()["ui"]["window"].value("maximized", false), true);
    // The tray's Show brings it back maximised (the first 12 s it only ever shows).
    window.tray()->_refresh_tray_menu();
    // The menu is refreshed by hand before each text check, because the toggle's text follows the
    // window's visibility only after a refresh.
    EXPECT_EQ(window.tray()->action("tray_toggle")->text().toStdString(), "Show");
    window._toggle_from_tray();
    EXPECT_TRUE(window.isVisible());
    ASSERT_TRUE(test::pump_until([&] { return window.isMaximized(); }, 5s));
    window.tray()->_refresh_tray_menu();
    EXPECT_EQ(window.tray()->action("tray_toggle")->text().toStdString(), "Hide");

    // Back to normal: the normal geometry is what is stored, not maximised.
    window.showNormal();
    // The offscreen platform applies showNormal and setGeometry asynchronously, hence the waits.
    // The failure message includes the minimum size, since a minimum above 900 x 640 would stop
    // the window from taking that geometry.
    ASSERT_TRUE(test::pump_until([&] { return !window.isMaximized(); }, 5s));
    window.setGeometry(60, 50, 900, 640);
    ASSERT_TRUE(test::pump_until([&] { return window.geometry() == QRect(60, 50, 900, 640); }, 5s))
        << window.geometry().x() << "," << window.geometry().y() << " " << window.width() << "x" << window.height()
        << " min " << window.minimumWidth() << "x" << window.minimumHeight();
    EXPECT_FALSE(window.close());
    ASSERT_FALSE(window.isVisible());
    // The window was normal when hidden, so show_app must restore the 900 x 640 geometry and must
    // not maximise it again.
    window.show_app();
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMaximized());
    EXPECT_EQ(window.size(), QSize(900, 640));
    EXPECT_FALSE(window.close());
  }
  // Read after the block so the first window has been destroyed. The stored entry holds the normal
  // geometry together with maximized false.
  const Json saved = load_config()["ui"]["window"];
  EXPECT_EQ(saved, (Json{{"x", 60}, {"y", 50}, {"width", 900}, {"height", 640}, {"maximized", false}}));
  // The next start opens where the window was, as far as the screen allows
  // (the offscreen screen is smaller than the window).
  MainWindow again(compose_window_services(load_config(), false, WindowEngine{false, std::nullopt, nullptr}));
  // The expected position is the saved rectangle moved inside the first offscreen screen, while
  // the size stays exactly as saved.
  EXPECT_EQ(again.geometry(), brought_inside(QRect(60, 50, 900, 640), screen_areas().front()));
  EXPECT_EQ(again.size(), QSize(900, 640));
}

// A saved window lying wholly off-screen is not used, so the window is centred with the default
// 1200 x 700 rather than the saved 1000 x 700.
TEST_F(TrayWindowTest, a_saved_window_off_every_screen_opens_on_the_screen) {
  Json config = base_config();
  config["ui"]["window"] = Json{{"x", -5000}, {"y", -4000}, {"width", 1000}, {"height", 700}, {"maximized", false}};
  save_config(config);
  MainWindow window(compose_window_services(load_config(), false, WindowEngine{false, std::nullopt, nullptr}));
  const QRect area = screen_areas().front();
  EXPECT_TRUE(area.contains(window.geometry().topLeft())) << window.x() << "," << window.y();
  EXPECT_EQ(window.size(), QSize(1200, 700));
  // -197 as once seen: the window's left edge comes back onto the screen, its size kept.
  config["ui"]["window"] = Json{{"x", -197}, {"y", 20}, {"width", 1000}, {"height", 640}, {"maximized", false}};
  // Only the x edge is checked: the rectangle is moved, but the saved 1000 x 640 size is kept
  // because the rectangle was still usable.
  save_config(config);
  MainWindow second(compose_window_services(load_config(), false, WindowEngine{false, std::nullopt, nullptr}));
  EXPECT_GE(second.x(), area.x());
  EXPECT_EQ(second.size(), QSize(1000, 640));
}

// Counts the global limits and pauses the engine is sent.
class TrayEngine final : public test::ForwardingEngine {
 public:
  // Built on a NullCore through ForwardingEngine. Only the five overridden calls are recorded or
  // answered; everything else goes through to the core.
  TrayEngine() : ForwardingEngine(std::make_unique<NullCore>()) {}
  void set_global_limits(int dl_kb, int ul_kb) override { limits.emplace_back(dl_kb, ul_kb); }
  void update_config(const Json& config) override { configs.push_back(config); }
  void pause_torrent(const std::string& h) override { paused.push_back(h); }
  void resume_torrent(const std::string& h) override { resumed.push_back(h); }
  // A single handle of 40 'a' characters, so pause all and resume all each have exactly one
  // torrent to act on.
  [[nodiscard]] std::set<std::string> handles() const override { return {std::string(40, 'a')}; }
  std::vector<std::pair<int, int>> limits;
  std::vector<Json> configs;
  std::vector<std::string> paused;
  std::vector<std::string> resumed;
};

TEST_F(TrayWindowTest, tray_presets_reach_the_engine_and_are_remembered_and_checked) {
  TrayEngine engine;
  // The first field is true here, unlike the other tests, and the recording engine is passed in,
  // so tray actions reach it.
  MainWindow window(compose_window_services(base_config(), false, WindowEngine{true, std::nullopt, &engine}));
  TrayController& tray = *window.tray();
  tray._refresh_tray_menu();
  // base_config sets no download limit, and the 0 preset is the one shown checked.
  EXPECT_TRUE(tray.preset_action(LimitKind::download, 0)->isChecked());
  EXPECT_EQ(tray.preset_action(LimitKind::upload, 5120)->text().toStdString(), "5120 KB/s");
  // Triggering the 512 download preset sends (512, 0): the upload limit is left at its configured
  // 0.
  tray.preset_action(LimitKind::download, 512)->trigger();
  ASSERT_FALSE(engine.limits.empty());
  EXPECT_EQ(engine.limits.back(), std::make_pair(512, 0));
  // The engine took the configuration first, so its defaults are the new limits.
  ASSERT_FALSE(engine.configs.empty());
  // The limit is stored in the configuration sent to the engine and in the saved configuration,
  // and the check marks move from 0 to 512.
  EXPECT_EQ(engine.configs.back().value("global_download_limit_kb", -1), 512);
  EXPECT_EQ(load_config().value("global_download_limit_kb", -1), 512);
  EXPECT_TRUE(tray.preset_action(LimitKind::download, 512)->isChecked());
  EXPECT_FALSE(tray.preset_action(LimitKind::download, 0)->isChecked());
  // A configured value that is no preset checks nothing.
  Json& config = const_cast<Json&>(window.config());
  config["global_upload_limit_kb"] = 300;
  tray._refresh_tray_menu();
  for (int value : LIMIT_PRESETS_KB) EXPECT_FALSE(tray.preset_action(LimitKind::upload, value)->isChecked()) << value;

  // Pause all and resume all go through the torrent actions.
  tray.action("tray_pause_all")->trigger();
  // Pause all sends the one handle to pause_torrent and sets the runtime's pause-all mode; resume
  // all clears that mode again.
  EXPECT_EQ(engine.paused, std::vector<std::string>{std::string(40, 'a')});
  EXPECT_TRUE(window.runtime()._pause_all_mode);
  tray.action("tray_resume_all")->trigger();
  EXPECT_FALSE(window.runtime()._pause_all_mode);

  // While an import runs only Show/Hide and Quit work.
  tray.set_import_running(true);
  // Every action here, including settings, about and forum, is disabled while an import runs.
  for (const char* key : {"tray_pause_all", "tray_resume_all", "tray_limit_download", "tray_limit_upload",
                          "action_settings", "menu_about", "tray_forum"}) {
    EXPECT_FALSE(tray.action(key)->isEnabled()) << key;
  }
  EXPECT_TRUE(tray.action("tray_toggle")->isEnabled());
  EXPECT_TRUE(tray.action("tray_quit")->isEnabled());
  tray.set_import_running(false);
  // Clearing the import flag enables the actions again.
  EXPECT_TRUE(tray.action("tray_pause_all")->isEnabled());
  window._hard_exit_application();
}

TEST_F(TrayWindowTest, quitting_from_the_tray_while_hidden_saves_first_and_then_ends_the_process) {
  // Starts null and is pointed at the window once it is built, which the recorder needs before any
  // quit is triggered.
  const MainWindow* seen = nullptr;
  auto end = std::make_unique<RecordingEnd>(seen);
  // The unique_ptr is moved into the window below, so this reference is kept to read the record
  // afterwards.
  RecordingEnd& recorded = *end;
  MainWindow window(compose_window_services(base_config(), false, WindowEngine{false, std::nullopt, nullptr}));
  seen = &window;
  window.set_process_end(std::move(end));
  window.set_tray_probe([] { return true; });
  ASSERT_TRUE(shown(window));
  EXPECT_FALSE(window.close());
  ASSERT_FALSE(window.isVisible());
  // Quit is triggered while the window is hidden. It must end the process exactly once, with a 120
  // ms delay.
  window.tray()->action("tray_quit")->trigger();
  EXPECT_EQ(recorded.calls, 1);
  EXPECT_EQ(recorded.last_delay, 120ms);
  // The null engine has no process of its own to end.
  EXPECT_FALSE(recorded.pid);
  // PERSIST and ENGINE must both appear among the steps already run when the end was requested, so
  // the session was saved before the process is ended.
  const auto& steps = recorded.steps_before;
  EXPECT_NE(std::find(steps.begin(), steps.end(), ShutdownSequence::PERSIST), steps.end());
  EXPECT_NE(std::find(steps.begin(), steps.end(), ShutdownSequence::ENGINE), steps.end());
  EXPECT_FALSE(window.tray_icon()->isVisible());
  // A second quit ends nothing twice.
  window._hard_exit_application();
  // A second hard exit must not request another end: the call count stays at 1.
  EXPECT_EQ(recorded.calls, 1);
}

// Runs the menu test once per language given in INSTANTIATE_TEST_SUITE_P.
class TrayMenuTexts : public TrayWindowTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(TrayMenuTexts, the_menu_reads_in_the_interface_language_in_its_order) {
  const std::string language = GetParam();
  Json config = base_config(language.c_str());
  // A 1024 download limit is configured so the second half can check that its preset is shown
  // checked.
  config["global_download_limit_kb"] = 1024;
  MainWindow window(compose_window_services(config, false, WindowEngine{false, std::nullopt, nullptr}));
  window.set_tray_probe([] { return true; });
  ASSERT_TRUE(shown(window));
  QMenu* menu = window.tray()->menu();
  window.tray()->_refresh_tray_menu();
  std::vector<std::string> texts;
  // Separators are recorded as "-", so the comparison checks both the texts and where the
  // separators fall.
  for (QAction* action : menu->actions()) texts.push_back(action->isSeparator() ? "-" : action->text().toStdString());
  const std::vector<std::string> expected =
      language == "en"
          ? std::vector<std::string>{"Download: 0.0 KB/s    Upload: 0.0 KB/s", "-", "Hide", "Pause all torrents",
                                     "Resume all torrents", "-", "Download limit", "Upload limit", "-", "Settings",
                                     "About", "Forum", "-", "Quit"}
          : std::vector<std::string>{"Загрузка: 0.0 КБ/с    Отдача: 0.0 КБ/с", "-", "Скрыть",
                                     "Приостановить все торренты", "Возобновить все торренты", "-",
                                     "Ограничение загрузки", "Ограничение отдачи", "-", "Настройки", "О программе",
                                     "Форум", "-", "Выход"};
  EXPECT_EQ(texts, expected);
  EXPECT_TRUE(window.tray()->preset_action(LimitKind::download, 1024)->isChecked());
  EXPECT_EQ(window.tray()->preset_action(LimitKind::download, 1024)->text().toStdString(),
            language == "en" ? "1024 KB/s" : "1024 КБ/с");

  // Pictures for a look by eye: only when QUILLMERE_SHOT_DIR names a folder.
  if (const char* folder = std::getenv("QUILLMERE_SHOT_DIR"); folder != nullptr && *folder != '\0') {
    std::filesystem::create_directories(folder);
    menu->popup(QPoint(40, 40));
    test::pump_for(300ms);
    QMenu* limits = window.tray()->action("tray_limit_download")->menu();
    // The limit submenu is opened to the right of the main menu, level with the download-limit
    // item's row.
    limits->popup(QPoint(40 + menu->width(), 40 + menu->actionGeometry(window.tray()->action("tray_limit_download")).y()));
    test::pump_for(300ms);
    const QPixmap main_menu = menu->grab();
    const QPixmap sub_menu = limits->grab();
    const int sub_y = menu->actionGeometry(window.tray()->action("tray_limit_download")).y();
    // Canvas size: both menus side by side plus 10 px on each side. Example: a 200 x 300 main menu
    // and a 180 x 250 submenu at y 120 give 400 wide and max(300, 370) + 20 = 390 high.
    QPixmap shot(main_menu.width() + sub_menu.width() + 20,
                 std::max(main_menu.height(), sub_y + sub_menu.height()) + 20);
    shot.fill(QColor(0x4A, 0x55, 0x68));
    QPainter painter(&shot);
    painter.drawPixmap(10, 10, main_menu);
    painter.drawPixmap(10 + main_menu.width(), 10 + sub_y, sub_menu);
    painter.end();
    // One file per language, so both runs can write to the same folder.
    shot.save(QString::fromStdString(std::string(folder) + "/tray_menu_" + language + ".png"));
    limits->hide();
    menu->hide();
  }
  // The menus are hidden again before the window goes through its hard exit.
  window._hard_exit_application();
}

INSTANTIATE_TEST_SUITE_P(Languages, TrayMenuTexts, ::testing::Values("en", "ru"));

}  // namespace
}  // namespace qm
