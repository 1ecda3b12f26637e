// The parts of start-up that need the GUI application: the unhandled-failure
// hook, the visibility guard and the icon search.
#include <gtest/gtest.h>

#include <QImage>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/failure_hook.h"
#include "app/handoff_client.h"
#include "app/icon_search.h"
#include "app/initial_show.h"
#include "app/instance_server.h"
#include "support/temp_root.h"
#include "support/wait.h"
#include "ui/window/main_window.h"

#include "app/window_composition.h"
#include "session/locations/save_paths.h"
#include "utils/app_log.h"
#include "utils/config.h"
#include "utils/config_readers.h"
#include "utils/portable_paths.h"

namespace qm {
namespace {

// Creates the application object once for the whole test binary and never deletes it; argc and
// argv are static because Qt keeps references to them for the application's lifetime.
QuillmereApplication& application() {
  static int argc = 1;
  static char name[] = "window_startup_test";
  static char* argv[] = {name, nullptr};
  static auto* app = new QuillmereApplication(argc, argv);
  return *app;
}

using test::pump_until;

// Reads the whole file as bytes; a file that cannot be opened gives an empty string, so a find on
// it returns npos.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class WindowStartupTest : public ::testing::Test {
 protected:
  // Each test sets QUILLMERE_LOG before anything logs, and gathers crash boxes into crashes_ as
  // "title|text" instead of showing them.
  void SetUp() override {
    application();
    ::setenv("QUILLMERE_LOG", "1", 1);
    set_crash_presenter_for_tests([this](const std::string& title, const std::string& text) {
      crashes_.push_back(title + "|" + text);
    });
  }
  // Clears the presenter and the hook's window so that a window destroyed at the end of one test
  // is never handed the next test's failures.
  void TearDown() override {
    set_crash_presenter_for_tests({});
    set_failure_hook_window(nullptr);
  }

  std::unique_ptr<MainWindow> make_window() {
    // Builds a window from an empty configuration with the same engine arguments for every test.
    return std::make_unique<MainWindow>(compose_window_services(Json::object(), false, WindowEngine{false, std::nullopt, nullptr}));
  }

  // Throws `failure` from inside an event handler and lets the event loop
  // deliver it.
  template <typename Failure>
  void throw_from_event_handler(Failure failure) {
    // ran lets the pump see that the handler started; failure is copied into the lambda so the
    // thrown object keeps its exact type.
    bool ran = false;
    QTimer::singleShot(0, &application(), [&ran, failure] {
      ran = true;
      throw failure;
    });
    ASSERT_TRUE(pump_until([&] { return ran; }));
    // What the failure handler queued (the report, the window's share) has run.
    ASSERT_TRUE(test::pump_queued());
  }

  test::TempRoot root_;
  std::vector<std::string> crashes_;
};

// A save folder under a path that no longer exists is replaced by the default one when the
// services are composed, and the missing path is not created.
TEST_F(WindowStartupTest, a_configured_save_folder_that_is_gone_falls_back_to_the_default_one_at_start) {
  const std::filesystem::path gone = root_.path() / "unplugged" / "Films";
  Json config = Json::object();
  config["save_path"] = path_text(gone);
  const auto services = compose_window_services(config, false, WindowEngine{false, std::nullopt, nullptr});
  // services->config already holds the repaired value, before anything is read back from disk.
  EXPECT_EQ(read_save_path(services->config), default_save_path());
  EXPECT_TRUE(std::filesystem::is_directory(path_from_text(default_save_path())));
  EXPECT_FALSE(std::filesystem::exists(gone));
  // The repair is stored, so the next start reads the folder that exists.
  EXPECT_EQ(read_save_path(load_config()), default_save_path());
}

TEST_F(WindowStartupTest, failure_escaping_an_event_handler_is_logged_and_shown_and_the_program_goes_on) {
  // The expected text is the exception's type name, a colon and its what() text, both in the crash
  // box and in app.log.
  throw_from_event_handler(std::logic_error("queue index out of range"));
  ASSERT_EQ(crashes_.size(), 1u);
  EXPECT_EQ(crashes_[0], "Crash|std::logic_error: queue index out of range");
  EXPECT_NE(read_file(root_.data() / "app.log")
                .find("Unhandled exception: std::logic_error: queue index out of range"),
            std::string::npos);

  // The event loop still delivers events afterwards.
  bool later = false;
  QTimer::singleShot(0, &application(), [&later] { later = true; });
  EXPECT_TRUE(pump_until([&] { return later; }));
}

// With a window registered, a lost-core failure goes to the window without a crash box or an
// unhandled-exception log line; the message here has text in front of the lost-core sentence.
TEST_F(WindowStartupTest, lost_engine_process_goes_to_the_window_without_a_crash_box) {
  auto window = make_window();
  set_failure_hook_window(window.get());
  throw_from_event_handler(std::runtime_error("Request failed: Core process is not running."));
  EXPECT_TRUE(crashes_.empty());
  EXPECT_EQ(read_file(root_.data() / "app.log").find("Unhandled exception"), std::string::npos);
}

// Without a registered window the same text is shown like any other failure, with its type name in
// front.
TEST_F(WindowStartupTest, lost_engine_process_without_a_window_is_an_ordinary_failure) {
  throw_from_event_handler(std::runtime_error("Core process is not running."));
  ASSERT_EQ(crashes_.size(), 1u);
  EXPECT_EQ(crashes_[0], "Crash|std::runtime_error: Core process is not running.");
}

// On its first call the guard finds the never-shown window hidden, logs that state and shows it;
// on the second call the window is visible, so nothing is logged for that reason.
TEST_F(WindowStartupTest, visibility_guard_restores_a_hidden_window_and_leaves_a_visible_one_alone) {
  auto window = make_window();
  _force_initial_visibility(*window, "t+380ms");
  EXPECT_TRUE(window->isVisible());
  const std::string log = read_file(root_.data() / "app.log");
  EXPECT_NE(log.find("Startup visibility guard: reason=t+380ms visible=0 minimized=0"), std::string::npos)
      << log;
  EXPECT_NE(log.find("Startup visibility guard result: reason=t+380ms visible=1"), std::string::npos) << log;

  _force_initial_visibility(*window, "t+900ms");
  EXPECT_EQ(read_file(root_.data() / "app.log").find("reason=t+900ms"), std::string::npos);
}

// Targets are opened only after the show call has finished, in the order given, and "Window shown"
// comes last; the protect deadline lies at least eleven seconds after the call began.
TEST_F(WindowStartupTest, initial_show_shows_the_window_protects_it_and_opens_targets_in_order) {
  auto window = make_window();
  const auto before = MainWindow::Clock::now();
  _show_initial_window(*window, false, {"b.torrent", "magnet:?xt=1"});
  EXPECT_TRUE(window->isVisible());
  EXPECT_GE(window->startup_show_protect_until(), before + std::chrono::seconds(11));
  const std::string log = read_file(root_.data() / "app.log");
  const auto shown = log.find("Initial window show call finished: shown=1 visible=1 minimized=0");
  const auto b = log.find("open_torrent_path: b.torrent");
  const auto magnet = log.find("open_torrent_path: magnet:?xt=1");
  const auto done = log.find("Window shown");
  ASSERT_NE(shown, std::string::npos) << log;
  ASSERT_NE(done, std::string::npos) << log;
  EXPECT_LT(shown, b);
  EXPECT_LT(b, magnet);
  EXPECT_LT(magnet, done);
}

// The user name is made unique to this process id before the window and its server are created.
TEST_F(WindowStartupTest, the_hand_off_server_turns_targets_away_once_the_windows_shutdown_has_begun) {
  ::unsetenv("USERNAME");
  ::setenv("USER", ("window_startup_test_" + std::to_string(QCoreApplication::applicationPid())).c_str(), 1);
  auto window = make_window();
  _install_instance_server(*window);
  // The sender blocks; it runs on its own thread while this one serves.
  const auto hand_off = [] {
    std::future<HandoffOutcome> sent =
        std::async(std::launch::async, [] { return _send_to_existing_instance({}, 2, 150); });
    // The predicate polls the future without blocking, so events keep being processed while the
    // sender waits; ten seconds bounds the wait.
    pump_until([&] { return sent.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
               std::chrono::seconds(10));
    return sent.get();
  };
  EXPECT_EQ(hand_off(), HandoffOutcome::accepted);
  // Once the window has begun its hard exit, the same empty hand-off is declined and logged with a
  // path count of zero.
  window->_hard_exit_application();
  EXPECT_EQ(hand_off(), HandoffOutcome::declined);
  EXPECT_NE(read_file(root_.data() / "app.log").find("Instance handoff refused while shutting down: paths=0"),
            std::string::npos);
}

// With no images the icon is null, and an ICO alone is enough for a non-null icon. Once PNGs
// exist, the icon is expected to offer 16, 48 and 32 pixel sizes across both folders.
TEST_F(WindowStartupTest, icon_collects_every_size_of_the_first_stem_and_falls_back_to_ico) {
  const auto first = root_.path() / "first";
  const auto second = root_.path() / "second";
  std::filesystem::create_directories(first);
  std::filesystem::create_directories(second);
  // A failed ASSERT_TRUE inside this void lambda returns only from the lambda, not from the test.
  const auto write_png = [](const std::filesystem::path& file, int size) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    ASSERT_TRUE(image.save(QString::fromStdString(file.string()), "PNG"));
  };
  EXPECT_TRUE(find_app_icon({first, second}).isNull());

  QImage ico(16, 16, QImage::Format_ARGB32);
  ico.fill(Qt::red);
  ASSERT_TRUE(ico.save(QString::fromStdString((second / "icon.ico").string()), "ICO"));
  EXPECT_FALSE(find_app_icon({first, second}).isNull());

  write_png(first / "quillmere_16.png", 16);
  write_png(second / "quillmere_48.png", 48);
  write_png(second / "icon_32.png", 32);
  const QIcon icon = find_app_icon({first, second});
  ASSERT_FALSE(icon.isNull());
  const QList<QSize> sizes = icon.availableSizes();
  EXPECT_TRUE(sizes.contains(QSize(16, 16)));
  EXPECT_TRUE(sizes.contains(QSize(48, 48)));
  EXPECT_TRUE(sizes.contains(QSize(32, 32)));
}

// Each folder must be named assets, and no two entries may compare equal; std::filesystem::path
// compares them as written, not as resolved.
TEST_F(WindowStartupTest, asset_folders_come_without_duplicates) {
  const std::vector<std::filesystem::path> folders = icon_asset_folders();
  ASSERT_FALSE(folders.empty());
  for (std::size_t i = 0; i < folders.size(); ++i) {
    EXPECT_EQ(folders[i].filename(), "assets");
    for (std::size_t j = i + 1; j < folders.size(); ++j) EXPECT_NE(folders[i], folders[j]);
  }
}

}  // namespace
}  // namespace qm
