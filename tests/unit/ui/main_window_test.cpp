// The main window under the offscreen platform: the null engine at start,
// the empty guide, hiding to the tray, the orderly shutdown, quitting on
// SIGTERM, and supervision of the real engine process.
#include "ui/main_window.h"

#include "core/core_proxy.h"
#include "core/null_core.h"
#include "support/portable_install.h"
#include "support/temp_root.h"
#include "support/torrent_builder.h"
#include "ui/core_supervisor.h"
#include "ui/shutdown_sequence.h"
#include "utils/portable_paths.h"
#include "utils/session_store.h"
#include "ui/session_persistence.h"

#include <QApplication>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

QApplication& app() {
  static int argc = 1;
  static char name[] = "main_window_test";
  static char* argv[] = {name, nullptr};
  // Never destroyed: tearing a GUI application down during static
  // destruction crashes once Qt's own statics are gone.
  static auto* instance = new QApplication(argc, argv);
  return *instance;
}

// Runs the event loop until `done` or the limit passes.
template <typename Pred>
bool pump_until(Pred done, std::chrono::milliseconds limit = 15s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 50);
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

void pump_for(std::chrono::milliseconds span) {
  pump_until([] { return false; }, span);
}

Json base_config() {
  return Json{{"ui", Json{{"language", "en"}, {"theme", "light"}}}, {"app_version", "1.4.2"}};
}

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { (void)app(); }
  test::TempRoot root;
};

TEST_F(MainWindowTest, no_core_shows_the_core_error_and_restores_no_saved_torrents) {
  SessionStore store;
  store.save(Json{{std::string(40, 'a'), Json{{"name", "saved"}}}});
  MainWindow window(base_config(), false, false, std::nullopt, nullptr);
  int restores = 0;
  window.set_session_hooks({{}, [&] { ++restores; }, {}});
  window.show();
  pump_for(300ms);
  window.refresh();
  EXPECT_EQ(window.core_status_text().toStdString(), "Core error: Torrent core disabled by --no-core");
  EXPECT_NE(dynamic_cast<NullCore*>(&window.engine()), nullptr);
  EXPECT_EQ(restores, 0);
  EXPECT_TRUE(window.status_by_hash().empty());
  EXPECT_TRUE(window.empty_guide_shown());
  EXPECT_EQ(window.windowTitle().toStdString(), "Quillmere v1.4.2 Reroreve");
  // A dead-engine report with the null engine and no handed engine asks nothing.
  int prompts = 0;
  window.set_failure_prompt([&](const std::string&) { ++prompts; });
  window._handle_core_process_dead("");
  EXPECT_EQ(prompts, 0);
  EXPECT_EQ(window.core_status_text().toStdString(), "Core error: Core process is not running.");
}

TEST_F(MainWindowTest, a_start_failure_reason_reads_as_core_error_after_construction) {
  MainWindow window(base_config(), false, false, std::string("Core disabled: engine process not available"), nullptr);
  EXPECT_EQ(window.core_status_text().toStdString(), "Core error: Core disabled: engine process not available");
}

TEST_F(MainWindowTest, left_menu_has_every_entry_and_pages_show_their_empty_state) {
  MainWindow window(base_config(), false, false, std::nullopt, nullptr);
  for (const char* key : {"menu_add", "menu_create", "menu_resume", "menu_pause", "menu_stop", "menu_remove",
                          "tab_search", "tab_news", "tab_notifications", "menu_theme", "menu_settings",
                          "menu_support", "tab_updates", "menu_about"}) {
    ASSERT_NE(window.menu_button(key), nullptr) << key;
  }
  // Without a selection the torrent actions are off.
  EXPECT_FALSE(window.menu_button("menu_pause")->isEnabled());
  EXPECT_FALSE(window.menu_button("menu_resume")->isEnabled());
  window.menu_button("tab_news")->click();
  EXPECT_EQ(window.current_page(), "news");
  window.menu_button("menu_settings")->click();
  EXPECT_EQ(window.current_page(), "settings");
  // The notice banner goes above the page stack when another page is current.
  window._show_settings_saved_banner();
  EXPECT_EQ(window.notice_text().toStdString(), "Settings saved.");
}

TEST_F(MainWindowTest, closing_hides_to_the_tray_and_keeps_the_tick_running) {
  MainWindow window(base_config(), false, false, std::nullopt, nullptr);
  window.show();
  pump_for(100ms);
  EXPECT_FALSE(window.close());
  EXPECT_FALSE(window.isVisible());
  EXPECT_TRUE(window.refresh_timer()->isActive());
  EXPECT_TRUE(window.shutdown_steps().empty());
  ASSERT_NE(window.tray_icon(), nullptr);
  window.show_app();
  EXPECT_TRUE(window.isVisible());
}

TEST_F(MainWindowTest, quit_runs_the_orderly_shutdown_in_its_order) {
  MainWindow window(base_config(), false, false, std::nullopt, nullptr);
  std::vector<std::string> persisted_at;
  window.set_session_hooks({{}, {}, [&] { persisted_at.push_back(window.refresh_timer()->isActive() ? "live" : "stopped"); }});
  window.show();
  window._hard_exit_application();
  const std::vector<std::string> expected = {
      ShutdownSequence::RELEASE_SLEEP, ShutdownSequence::TELEMETRY,    ShutdownSequence::PERSIST,
      ShutdownSequence::FLUSH,         ShutdownSequence::EXIT_BACKUP,  ShutdownSequence::STOP_WORKERS,
      ShutdownSequence::ENGINE,        ShutdownSequence::STOP_REFRESH, ShutdownSequence::CLOSE_WRITER};
  EXPECT_EQ(window.shutdown_steps(), expected);
  EXPECT_TRUE(window.allow_close());
  EXPECT_FALSE(window.refresh_timer()->isActive());
  EXPECT_FALSE(window.isVisible());
  // The close path and the shutdown both saved the session while the tick still ran.
  EXPECT_EQ(persisted_at, (std::vector<std::string>{"live", "live"}));
  // A second quit does not run it again.
  window._hard_exit_application();
  EXPECT_EQ(window.shutdown_steps().size(), expected.size());
}

TEST_F(MainWindowTest, sigterm_quits_through_the_orderly_shutdown) {
  MainWindow window(base_config(), false, false, std::nullopt, nullptr);
  window.show();
  ASSERT_EQ(::raise(SIGTERM), 0);
  EXPECT_TRUE(pump_until([&] { return !window.shutdown_steps().empty(); }, 5s));
  EXPECT_EQ(window.shutdown_steps().back(), ShutdownSequence::CLOSE_WRITER);
}

// The real engine process started from a throw-away installation.
class MainWindowEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)app();
    ASSERT_TRUE(install.ready());
    set_portable_root_override(install.root());
    fs::create_directories(install.root() / "Data");
  }
  void TearDown() override { set_portable_root_override({}); }

  Json engine_config() const {
    Json config = base_config();
    for (const char* key : {"dht", "pex", "lsd", "upnp", "natpmp"}) config[key] = false;
    config["listen_interfaces"] = "127.0.0.1:" + std::to_string(test::free_loopback_port());
    config["save_path"] = path_text(save);
    return config;
  }

  std::unique_ptr<EngineInterface> start_bridge() const {
    CoreProxyOptions options;
    options.executable = install.executable();
    options.working_directory = install.root();
    return std::make_unique<CoreProxy>(engine_config(), false, options);
  }

  // A small seeding torrent: the data is already in the save folder.
  fs::path make_torrent(const std::string& name) {
    const test::TorrentBuilder builder = test::TorrentBuilder::single_file(name, test::pattern_data(50'000, 7));
    builder.write_payload(save);
    const fs::path file = install.root() / (name + ".torrent");
    builder.write_torrent(file);
    hashes.push_back(builder.build().info_hash);
    return file;
  }

  // The restore of the session: every saved torrent is added again.
  SessionHooks restoring_hooks(MainWindow& window) {
    SessionHooks hooks;
    hooks.restore = [this, &window] {
      ++restores;
      for (const fs::path& file : saved) {
        AddTorrentFileOptions options;
        options.save_path = path_text(save);
        (void)window.engine().add_torrent_file(path_text(file), options);
      }
    };
    return hooks;
  }

  test::PortableInstall install;
  fs::path save = install.root() / "Downloads";
  std::vector<fs::path> saved;
  std::vector<std::string> hashes;
  int restores = 0;
};

TEST_F(MainWindowEngineTest, killed_engine_is_restarted_once_and_the_session_restored) {
  std::unique_ptr<EngineInterface> handed = start_bridge();
  auto* first = dynamic_cast<CoreProxy*>(handed.get());
  MainWindow window(engine_config(), true, false, std::nullopt, handed.get());
  window.set_engine_starter([this] { return start_bridge(); });
  saved = {make_torrent("one.bin"), make_torrent("two.bin")};
  window.set_session_hooks(restoring_hooks(window));
  window.refresh_timer()->stop();  // the test drives the ticks
  ASSERT_TRUE(pump_until([&] { return restores == 1; }));
  window.refresh();
  EXPECT_EQ(window.status_by_hash().size(), 2u);
  EXPECT_FALSE(window.empty_guide_shown());
  EXPECT_FALSE(window.core_status_shown());

  // Hiding to the tray leaves the engine and its torrents running.
  window.show();
  window.close();
  EXPECT_TRUE(first->process_alive());
  EXPECT_EQ(window.engine().get_status_snapshot().size(), 2u);

  ASSERT_EQ(::kill(static_cast<pid_t>(first->process_id()), SIGKILL), 0);
  ASSERT_TRUE(pump_until([&] { return !first->process_alive(); }, 10s));
  // The pause meets the dead process and restarts the engine in place.
  window.pause_torrents({hashes[0]});
  ASSERT_TRUE(pump_until([&] { return restores == 2; }));
  EXPECT_EQ(window.supervisor().restart_attempts(), 1);
  EXPECT_NE(&window.engine(), handed.get());
  EXPECT_FALSE(window.core_status_shown());
  window.refresh();
  EXPECT_EQ(window.engine().handles(), (std::set<std::string>{hashes[0], hashes[1]}));
  window._hard_exit_application();
}

TEST_F(MainWindowEngineTest, an_opened_torrent_is_remembered_and_added_again_after_a_restart) {
  std::unique_ptr<EngineInterface> handed = start_bridge();
  auto* first = dynamic_cast<CoreProxy*>(handed.get());
  MainWindow window(engine_config(), true, false, std::nullopt, handed.get());
  window.set_engine_starter([this] { return start_bridge(); });
  window.refresh_timer()->stop();
  pump_for(200ms);
  save = downloads_path();
  const fs::path file = make_torrent("opened.bin");
  window.open_torrent_path(path_text(file));
  ASSERT_TRUE(window.runtime().session_entry(hashes[0]) != nullptr);
  ASSERT_EQ(::kill(static_cast<pid_t>(first->process_id()), SIGKILL), 0);
  ASSERT_TRUE(pump_until([&] { return !first->process_alive(); }, 10s));
  window.pause_torrents({hashes[0]});
  ASSERT_TRUE(pump_until([&] { return window.engine().handles().count(hashes[0]) != 0 || (window.refresh(), false); }));
  EXPECT_EQ(window.supervisor().restart_attempts(), 1);
  // The pause was recorded in the entry and is applied to the new engine.
  ASSERT_TRUE(pump_until([&] {
    window.refresh();
    const auto it = window.status_by_hash().find(hashes[0]);
    return it != window.status_by_hash().end() && it->second.paused;
  }));
  window._hard_exit_application();
}

TEST_F(MainWindowEngineTest, engine_death_is_noticed_without_any_request) {
  std::unique_ptr<EngineInterface> handed = start_bridge();
  auto* first = dynamic_cast<CoreProxy*>(handed.get());
  MainWindow window(engine_config(), true, false, std::nullopt, handed.get());
  window.set_engine_starter([this] { return start_bridge(); });
  saved = {make_torrent("alone.bin")};
  window.set_session_hooks(restoring_hooks(window));
  ASSERT_TRUE(pump_until([&] { return restores == 1; }));
  ASSERT_EQ(::kill(static_cast<pid_t>(first->process_id()), SIGKILL), 0);
  // Only the refresh timer runs: the next tick notices the exit.
  ASSERT_TRUE(pump_until([&] { return restores == 2; }, 20s));
  EXPECT_EQ(window.supervisor().restart_attempts(), 1);
  EXPECT_FALSE(window.core_status_shown());
  window._hard_exit_application();
}

TEST_F(MainWindowEngineTest, a_restart_that_cannot_start_keeps_the_null_engine_and_prompts_once) {
  std::unique_ptr<EngineInterface> handed = start_bridge();
  auto* first = dynamic_cast<CoreProxy*>(handed.get());
  MainWindow window(engine_config(), true, false, std::nullopt, handed.get());
  int starts = 0;
  window.set_engine_starter([&]() -> std::unique_ptr<EngineInterface> {
    ++starts;
    // A second failure report while the restart runs is ignored.
    window._handle_core_process_dead("Core process is not running.");
    CoreProxyOptions options;
    options.executable = install.root() / "missing-executable";
    options.ready_timeout = 3s;
    return std::make_unique<CoreProxy>(engine_config(), false, options);
  });
  std::vector<std::string> prompts;
  window.set_failure_prompt([&](const std::string& message) { prompts.push_back(message); });
  window.refresh_timer()->stop();
  ASSERT_EQ(::kill(static_cast<pid_t>(first->process_id()), SIGKILL), 0);
  ASSERT_TRUE(pump_until([&] { return !first->process_alive(); }, 10s));
  window.pause_torrents({std::string(40, 'c')});
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(prompts.size(), 1u);
  EXPECT_NE(dynamic_cast<NullCore*>(&window.engine()), nullptr);
  EXPECT_EQ(window.core_status_text().toStdString(), "Core error: Core process is not running.");
  EXPECT_FALSE(window.supervisor().restart_in_progress());
  // The window keeps working on the null engine.
  window.refresh();
  window.pause_torrents({std::string(40, 'c')});
  EXPECT_EQ(starts, 1);
  EXPECT_TRUE(window.empty_guide_shown());
}

}  // namespace
}  // namespace qm
