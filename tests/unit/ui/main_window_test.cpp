// The main window under the offscreen platform: the null engine at start,
// the empty guide, hiding to the tray, the orderly shutdown, quitting on
// SIGTERM, and supervision of the real engine process.
#include "ui/window/main_window.h"

#include "app/window_composition.h"

#include "core/core_proxy.h"
#include "core/null_core.h"
#include "support/gui_application.h"
#include "support/loopback_config.h"
#include "support/portable_install.h"
#include "support/temp_root.h"
#include "support/torrent_builder.h"
#include "support/wait.h"
#include "session/engine_host.h"
#include "session/notifications/notification_center.h"
#include "session/shutdown_sequence.h"
#include "ui/add/add_torrent_dialog.h"
#include "ui/targets/magnet_prompt.h"
#include "utils/portable_paths.h"
#include "utils/session_store.h"
#include "session/persistence/session_persistence.h"
#include "session/persistence/session_entry.h"
#include "ui/list/active_table_view.h"
#include "ui/list/status_filter_bar.h"
#include "ui/list/torrent_filter_proxy.h"
#include "ui/list/torrent_list_panel.h"
#include "ui/list/torrent_table_model.h"
#include "utils/config.h"
#include "utils/sqlite_db.h"
#include "utils/state_backup.h"
#include "utils/state_db.h"

#include <QApplication>
#include <QClipboard>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <fstream>
#include <chrono>
#include <thread>

namespace qm {
namespace {

using test::app;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::pump_queued;
using test::pump_for;
using test::pump_until;

// A start, restart or restore of the real engine process takes a while on
// a loaded machine.
constexpr auto ENGINE_WAIT = 15s;

// Shows the window and waits until the platform has put it on screen.
[[nodiscard]] bool shown(QWidget& window) {
  window.show();
  return QTest::qWaitForWindowExposed(&window);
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
  MainWindow window(compose_window_services(base_config(), false, WindowEngine{false, std::nullopt, nullptr}));
  ASSERT_TRUE(shown(window));
  // Whatever the construction queued (a restore among it) has run.
  ASSERT_TRUE(pump_queued());
  window.refresh();
  EXPECT_EQ(window.core_status_text().toStdString(), "Core error: Torrent core disabled by --no-core");
  EXPECT_NE(dynamic_cast<NullCore*>(&window.engine()), nullptr);
  ASSERT_NE(window.session_persistence(), nullptr);
  EXPECT_EQ(window.session_persistence()->last_restore().loaded, 0);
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
  MainWindow window(compose_window_services(base_config(), false, WindowEngine{false, std::string("Core disabled: engine process not available"), nullptr}));
  EXPECT_EQ(window.core_status_text().toStdString(), "Core error: Core disabled: engine process not available");
}

TEST_F(MainWindowTest, a_saved_list_that_cannot_be_read_is_told_at_start_with_the_way_back) {
  SessionStore().save(Json{{std::string(40, 'a'), Json{{"name", "saved"}}}});
  {
    SqliteConnection connection(data_path({"app.db"}), SqliteOpenOptions{});
    connection.exec("UPDATE app_state SET value = '[1]' WHERE key = 'session'");
  }
  MainWindow window(compose_window_services(base_config(), false, WindowEngine{false, std::nullopt, nullptr}));
  const std::string notice = window.notice_text().toStdString();
  EXPECT_NE(notice.find("could not be read"), std::string::npos) << notice;
  EXPECT_NE(notice.find(path_text(data_path({BACKUP_FOLDER_NAME}))), std::string::npos) << notice;
}

TEST_F(MainWindowTest, left_menu_has_every_entry_and_pages_show_their_empty_state) {
  MainWindow window(compose_window_services(base_config(), false, WindowEngine{false, std::nullopt, nullptr}));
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
  MainWindow window(compose_window_services(base_config(), false, WindowEngine{false, std::nullopt, nullptr}));
  window.set_tray_probe([] { return true; });
  ASSERT_TRUE(shown(window));
  EXPECT_FALSE(window.close());
  EXPECT_FALSE(window.isVisible());
  EXPECT_TRUE(window.refresh_timer()->isActive());
  EXPECT_TRUE(window.shutdown_steps().empty());
  ASSERT_NE(window.tray_icon(), nullptr);
  window.show_app();
  EXPECT_TRUE(window.isVisible());
}

TEST_F(MainWindowTest, without_a_tray_closing_quits_in_order_and_the_icon_comes_with_a_tray) {
  bool tray = false;
  MainWindow window(compose_window_services(base_config(), false, WindowEngine{false, std::nullopt, nullptr}));
  window.set_tray_probe([&] { return tray; });
  ASSERT_NE(window.tray_icon(), nullptr);
  EXPECT_FALSE(window.tray_icon()->isVisible());
  // A tray that appears later gets the icon on the next tick.
  tray = true;
  window.refresh();
  EXPECT_TRUE(window.tray_icon()->isVisible());
  // Once it is gone again, closing would leave no way back: it quits.
  tray = false;
  ASSERT_TRUE(shown(window));
  EXPECT_TRUE(window.close());
  EXPECT_TRUE(window.allow_close());
  ASSERT_FALSE(window.shutdown_steps().empty());
  EXPECT_EQ(window.shutdown_steps().back(), ShutdownSequence::CLOSE_WRITER);
  EXPECT_FALSE(window.tray_icon()->isVisible());
}

TEST_F(MainWindowTest, stored_window_size_profile_pins_and_use_flag_are_read_at_start_and_written_in_their_form) {
  const std::string pinned(40, 'b');
  SessionStore().save(Json{{std::string(40, 'a'), Json{{"type", "magnet"}, {"path", "magnet:?xt=urn:btih:" + std::string(40, 'a')}}}},
                      false, "p2");
  Json config = base_config();
  // The forms earlier builds wrote.
  config["ui"]["window"] = Json{{"x", 40}, {"y", 30}, {"w", 1000}, {"h", 720}, {"maximized", false}};
  config["profiles"] = Json{{"active", "p2"}};
  config["ui"]["pinned_torrents"] = Json::array({"  " + std::string(40, 'B') + " ", pinned});
  save_config(config);
  {
    MainWindow window(compose_window_services(load_config(), false, WindowEngine{false, std::nullopt, nullptr}));
    EXPECT_EQ(window.width(), 1000);
    EXPECT_EQ(window.height(), 720);
    EXPECT_EQ(window.runtime().holds.pinned(), (HashSet{pinned}));
    ASSERT_NE(window.session_persistence(), nullptr);
    EXPECT_EQ(window.session_persistence()->entry_order(), (std::vector<std::string>{std::string(40, 'a')}));
    // Derived once from the known torrents, then kept.
    EXPECT_TRUE(window.has_used_torrents());
    window.set_tray_probe([] { return true; });
    ASSERT_TRUE(shown(window));
    window.close();
  }
  const Json stored = load_config();
  const Json& window_state = stored["ui"]["window"];
  EXPECT_EQ(window_state.value("width", 0), 1000);
  EXPECT_EQ(window_state.value("height", 0), 720);
  EXPECT_FALSE(window_state.contains("w"));
  EXPECT_FALSE(window_state.contains("h"));
  EXPECT_EQ(stored["ui"]["portable_profiles"].value("active", ""), "p2");
  EXPECT_FALSE(stored.contains("profiles"));
  EXPECT_EQ(stored["ui"]["pinned_torrents"], Json::array({pinned}));
  EXPECT_EQ(stored["ui"]["has_used_torrents"], true);
}

TEST_F(MainWindowTest, table_layout_is_saved_and_survives_a_theme_change_and_a_restart) {
  {
    MainWindow window(compose_window_services(load_config(), false, WindowEngine{false, std::nullopt, nullptr}));
    ASSERT_TRUE(shown(window));
    ActiveTableView* table = window.list_panel()->table();
    table->setColumnWidth(COL_SIZE, 211);
    ASSERT_TRUE(pump_until([&] { return read_table_layout(load_config()).widths.count(COL_SIZE) != 0; }));
    window.menu_button("menu_theme")->click();
    EXPECT_EQ(table->columnWidth(COL_SIZE), 211);
    // A change still waiting for its delay is kept by the close.
    table->setColumnWidth(COL_DOWN, 177);
    window.set_tray_probe([] { return true; });
    window.close();
  }
  const TableLayout stored = read_table_layout(load_config());
  EXPECT_EQ(stored.widths.at(COL_SIZE), 211);
  EXPECT_EQ(stored.widths.at(COL_DOWN), 177);
  MainWindow again(compose_window_services(load_config(), false, WindowEngine{false, std::nullopt, nullptr}));
  EXPECT_EQ(again.list_panel()->table()->columnWidth(COL_SIZE), 211);
  EXPECT_EQ(again.list_panel()->table()->columnWidth(COL_DOWN), 177);
}

TEST_F(MainWindowTest, quit_runs_the_orderly_shutdown_in_its_order) {
  MainWindow window(compose_window_services(base_config(), false, WindowEngine{false, std::nullopt, nullptr}));
  ASSERT_NE(window.session_persistence(), nullptr);
  EXPECT_FALSE(window.session_persistence()->last_resume_save());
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
  // The session was saved (before the tick stopped, by the order above).
  EXPECT_TRUE(window.session_persistence()->last_resume_save());
  // A second quit does not run it again.
  window._hard_exit_application();
  EXPECT_EQ(window.shutdown_steps().size(), expected.size());
}

TEST_F(MainWindowTest, sigterm_quits_through_the_orderly_shutdown) {
  MainWindow window(compose_window_services(base_config(), false, WindowEngine{false, std::nullopt, nullptr}));
  window.show();
  ASSERT_EQ(::raise(SIGTERM), 0);
  EXPECT_TRUE(pump_until([&] { return !window.shutdown_steps().empty(); }));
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
    config.update(test::loopback_config());
    config["save_path"] = path_text(save);
    // These tests add directly; the add dialog has tests of its own.
    config["ui"]["show_add_dialog"] = false;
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

  // Runs the event loop until the window has restored the session of the
  // engine it holds `times` times (the first is asked for on the turn after
  // construction); `asked` watches the window's engine host.
  static bool session_restored(const QSignalSpy& asked, int times = 1) {
    return pump_until([&] { return asked.count() >= times; }, ENGINE_WAIT);
  }
  // The same for a window just made, whose own ticks stop (the test drives them).
  static bool restored_with_ticks_stopped(MainWindow& window) {
    QSignalSpy restore_asked(&window.engine_host(), &EngineHost::restore_wanted);
    window.refresh_timer()->stop();
    return session_restored(restore_asked);
  }

  // The saved session: every torrent in `saved` is remembered, so each
  // restore adds it again; `restores` counts the restores.
  void remember_saved(MainWindow& window) {
    QObject::connect(&window.engine_host(), &EngineHost::restore_wanted, &window, [this] { ++restores; });
    ASSERT_NE(window.session_persistence(), nullptr);
    for (std::size_t i = 0; i < saved.size(); ++i) {
      window.session_persistence()->_remember_torrent(hashes.at(i), path_text(saved[i]), "", path_text(save));
    }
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
  MainWindow window(compose_window_services(engine_config(), false, WindowEngine{true, std::nullopt, handed.get()}));
  window.set_engine_starter([this] { return start_bridge(); });
  saved = {make_torrent("one.bin"), make_torrent("two.bin")};
  remember_saved(window);
  window.refresh_timer()->stop();  // the test drives the ticks
  ASSERT_TRUE(pump_until([&] { return restores == 1; }, ENGINE_WAIT));
  window.refresh();
  EXPECT_EQ(window.status_by_hash().size(), 2u);
  EXPECT_FALSE(window.empty_guide_shown());
  EXPECT_FALSE(window.core_status_shown());

  // Hiding to the tray leaves the engine and its torrents running.
  window.set_tray_probe([] { return true; });
  window.show();
  window.close();
  EXPECT_TRUE(first->process_alive());
  EXPECT_EQ(window.engine().get_status_snapshot().size(), 2u);

  ASSERT_EQ(::kill(static_cast<pid_t>(first->process_id()), SIGKILL), 0);
  ASSERT_TRUE(pump_until([&] { return !first->process_alive(); }, 10s));
  // The pause meets the dead process and restarts the engine in place.
  window.pause_torrents({hashes[0]});
  ASSERT_TRUE(pump_until([&] { return restores == 2; }, ENGINE_WAIT));
  EXPECT_EQ(window.engine_host().restart_attempts(), 1);
  EXPECT_NE(&window.engine(), handed.get());
  EXPECT_FALSE(window.core_status_shown());
  window.refresh();
  EXPECT_EQ(window.engine().handles(), (std::set<std::string>{hashes[0], hashes[1]}));
  window._hard_exit_application();
}

TEST_F(MainWindowEngineTest, an_opened_torrent_is_remembered_and_added_again_after_a_restart) {
  std::unique_ptr<EngineInterface> handed = start_bridge();
  auto* first = dynamic_cast<CoreProxy*>(handed.get());
  MainWindow window(compose_window_services(engine_config(), false, WindowEngine{true, std::nullopt, handed.get()}));
  window.set_engine_starter([this] { return start_bridge(); });
  ASSERT_TRUE(restored_with_ticks_stopped(window));
  save = downloads_path();
  const fs::path file = make_torrent("opened.bin");
  window.open_torrent_path(path_text(file));
  ASSERT_TRUE(window.runtime().session_entry(hashes[0]) != nullptr);
  ASSERT_EQ(::kill(static_cast<pid_t>(first->process_id()), SIGKILL), 0);
  ASSERT_TRUE(pump_until([&] { return !first->process_alive(); }, 10s));
  window.pause_torrents({hashes[0]});
  ASSERT_TRUE(pump_until([&] { return window.engine().handles().count(hashes[0]) != 0 || (window.refresh(), false); },
                         ENGINE_WAIT));
  EXPECT_EQ(window.engine_host().restart_attempts(), 1);
  // The pause was recorded in the entry and is applied to the new engine.
  ASSERT_TRUE(pump_until([&] {
    window.refresh();
    const TorrentStatus* status = window.status_by_hash().find(hashes[0]);
    return status != nullptr && status->paused;
  }, ENGINE_WAIT));
  window._hard_exit_application();
}

TEST_F(MainWindowEngineTest, engine_death_is_noticed_without_any_request) {
  std::unique_ptr<EngineInterface> handed = start_bridge();
  auto* first = dynamic_cast<CoreProxy*>(handed.get());
  MainWindow window(compose_window_services(engine_config(), false, WindowEngine{true, std::nullopt, handed.get()}));
  window.set_engine_starter([this] { return start_bridge(); });
  saved = {make_torrent("alone.bin")};
  remember_saved(window);
  ASSERT_TRUE(pump_until([&] { return restores == 1; }, ENGINE_WAIT));
  ASSERT_EQ(::kill(static_cast<pid_t>(first->process_id()), SIGKILL), 0);
  // Only the refresh timer runs: the next tick notices the exit.
  ASSERT_TRUE(pump_until([&] { return restores == 2; }, 20s));
  EXPECT_EQ(window.engine_host().restart_attempts(), 1);
  EXPECT_FALSE(window.core_status_shown());
  window._hard_exit_application();
}

TEST_F(MainWindowEngineTest, a_restart_that_cannot_start_keeps_the_null_engine_and_prompts_once) {
  std::unique_ptr<EngineInterface> handed = start_bridge();
  auto* first = dynamic_cast<CoreProxy*>(handed.get());
  MainWindow window(compose_window_services(engine_config(), false, WindowEngine{true, std::nullopt, handed.get()}));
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
  EXPECT_FALSE(window.engine_host().restart_in_progress());
  // The window keeps working on the null engine.
  window.refresh();
  window.pause_torrents({std::string(40, 'c')});
  EXPECT_EQ(starts, 1);
  EXPECT_TRUE(window.empty_guide_shown());
}

TEST_F(MainWindowEngineTest, a_removed_torrent_is_forgotten_with_its_copy_resume_data_pin_and_holds) {
  save = downloads_path();
  const fs::path keep = make_torrent("keep.bin");
  const fs::path gone = make_torrent("gone.bin");
  const std::string& h = hashes[1];
  Json config = engine_config();
  config["save_path"] = path_text(save);
  config["ui"]["pinned_torrents"] = Json::array({h});
  save_config(config);
  std::unique_ptr<EngineInterface> handed = start_bridge();
  auto* first = dynamic_cast<CoreProxy*>(handed.get());
  {
    MainWindow window(compose_window_services(load_config(), false, WindowEngine{true, std::nullopt, handed.get()}));
    window.set_engine_starter([this] { return start_bridge(); });
    QSignalSpy restore_asked(&window.engine_host(), &EngineHost::restore_wanted);
    window.refresh_timer()->stop();
    ASSERT_TRUE(session_restored(restore_asked));
    window.open_torrent_path(path_text(keep));
    window.open_torrent_path(path_text(gone));
    window.pause_torrents({h});
    window.engine().save_resume_data_all();
    const fs::path resume = install.root() / "Data" / "resume" / (h + ".fastresume");
    const fs::path copy = path_from_text(SessionStore().torrent_path_for(h));
    // Answers after the request's own wait are written as the engine reads on.
    ASSERT_TRUE(pump_until([&] {
      window.refresh();
      return fs::exists(resume);
    }, ENGINE_WAIT));
    ASSERT_TRUE(fs::exists(copy));
    ASSERT_EQ(window.runtime().holds.is_pinned(h), 1u);

    window.remove_torrents({h});
    EXPECT_EQ(window.runtime().session_entry(h), nullptr);
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_FALSE(fs::exists(resume));
    EXPECT_EQ(window.runtime().holds.is_pinned(h), 0u);
    EXPECT_FALSE(window.runtime().holds.is_paused_user(h));
    EXPECT_EQ(load_config()["ui"]["pinned_torrents"], Json::array());
    ASSERT_TRUE(window.session_persistence()->_flush_session_save());
    EXPECT_FALSE(SessionStore().load().contains(h));
    EXPECT_TRUE(SessionStore().load().contains(hashes[0]));

    // An in-place engine restart brings back only what is still in the list.
    ASSERT_EQ(::kill(static_cast<pid_t>(first->process_id()), SIGKILL), 0);
    ASSERT_TRUE(pump_until([&] { return !first->process_alive(); }, 10s));
    window.pause_torrents({hashes[0]});
    ASSERT_TRUE(session_restored(restore_asked, 2));
    window.refresh();
    EXPECT_EQ(window.engine().handles(), (std::set<std::string>{hashes[0]}));
    window._hard_exit_application();
  }
  // So does the next start.
  std::unique_ptr<EngineInterface> next = start_bridge();
  MainWindow window(compose_window_services(load_config(), false, WindowEngine{true, std::nullopt, next.get()}));
  // The restore adds every stored torrent before it returns: what the engine
  // holds after it is the whole of what comes back.
  ASSERT_TRUE(restored_with_ticks_stopped(window));
  window.refresh();
  EXPECT_EQ(window.engine().handles(), (std::set<std::string>{hashes[0]}));
  window._hard_exit_application();
}

TEST_F(MainWindowEngineTest, display_names_reach_the_rows_the_sort_and_the_name_search) {
  save = downloads_path();
  std::unique_ptr<EngineInterface> handed = start_bridge();
  MainWindow window(compose_window_services(engine_config(), false, WindowEngine{true, std::nullopt, handed.get()}));
  ASSERT_TRUE(restored_with_ticks_stopped(window));
  const std::string magnet_hash(40, 'e');
  window.open_torrent_path("magnet:?xt=urn:btih:" + magnet_hash + "&dn=Night+Sky+%28Remastered%29");
  window.open_torrent_path(path_text(make_torrent("alpha.bin")));
  window.open_torrent_path(path_text(make_torrent("omega.bin")));
  const std::string omega = hashes[1];
  // A custom name sorts and searches as shown.
  window.runtime()._session_entries[omega]["custom_name"] = "Aardvark";
  TorrentTableModel* model = window.list_panel()->model();
  const auto names = [&] {
    std::vector<std::string> shown;
    for (const DisplayRow& row : model->rows()) shown.push_back(row.display_name);
    return shown;
  };
  // Both files seed from their data once checked: same rank, so name order decides.
  const auto seeding = [&](const std::string& hash) {
    const TorrentStatus* status = window.status_by_hash().find(hash);
    return status != nullptr && status->is_seed && !status->checking;
  };
  ASSERT_TRUE(pump_until([&] {
    window.refresh();
    return model->rowCount() == 3 && seeding(hashes[0]) && seeding(omega);
  }, ENGINE_WAIT));
  const std::vector<std::string> shown = names();
  EXPECT_NE(std::find(shown.begin(), shown.end(), "Night Sky (Remastered)"), shown.end());
  const auto aardvark = std::find(shown.begin(), shown.end(), "Aardvark");
  const auto alpha = std::find(shown.begin(), shown.end(), "alpha.bin");
  ASSERT_NE(aardvark, shown.end());
  ASSERT_NE(alpha, shown.end());
  EXPECT_LT(aardvark, alpha);
  window.list_panel()->filter_bar()->search_box()->setText(QStringLiteral("aardv"));
  window.list_panel()->filter_bar()->_apply_active_name_filter(true);
  window.refresh();
  ASSERT_EQ(window.list_panel()->proxy()->rowCount(), 1);
  EXPECT_EQ(window.list_panel()->proxy()->index(0, COL_NAME).data(TorrentTableModel::InfoHashRole).toString().toStdString(),
            omega);
  window._hard_exit_application();
}

TEST_F(MainWindowEngineTest, selection_drives_the_menu_at_once_and_a_press_on_empty_space_clears_it) {
  save = downloads_path();
  std::unique_ptr<EngineInterface> handed = start_bridge();
  MainWindow window(compose_window_services(engine_config(), false, WindowEngine{true, std::nullopt, handed.get()}));
  QSignalSpy restore_asked(&window.engine_host(), &EngineHost::restore_wanted);
  window.refresh_timer()->stop();
  window.resize(1200, 700);
  ASSERT_TRUE(shown(window));
  ASSERT_TRUE(session_restored(restore_asked));
  window.open_torrent_path(path_text(make_torrent("only.bin")));
  ASSERT_TRUE(pump_until([&] {
    window.refresh();
    return window.list_panel()->model()->rowCount() == 1;
  }, ENGINE_WAIT));
  EXPECT_FALSE(window.menu_button("menu_pause")->isEnabled());
  ActiveTableView* table = window.list_panel()->table();
  table->selectRow(0);
  // No tick in between.
  EXPECT_TRUE(window.menu_button("menu_pause")->isEnabled());
  EXPECT_TRUE(window.menu_button("menu_remove")->isEnabled());
  // A press on the row keeps it; a press below the last row clears it.
  QTest::mousePress(table->viewport(), Qt::LeftButton, {}, table->visualRect(table->model()->index(0, COL_NAME)).center());
  EXPECT_TRUE(table->selectionModel()->hasSelection());
  QTest::mousePress(table->viewport(), Qt::LeftButton, {}, QPoint(20, table->viewport()->height() - 5));
  EXPECT_FALSE(table->selectionModel()->hasSelection());
  EXPECT_FALSE(window.menu_button("menu_pause")->isEnabled());
  window._hard_exit_application();
}

TEST_F(MainWindowEngineTest, an_engine_error_shows_its_message_and_keeps_the_trace_for_the_log) {
  std::unique_ptr<EngineInterface> handed = start_bridge();
  MainWindow window(compose_window_services(engine_config(), false, WindowEngine{true, std::nullopt, handed.get()}));
  ASSERT_TRUE(restored_with_ticks_stopped(window));
  // A missing .torrent path is no target (it is tried once more later); a
  // file the engine cannot read shows the first line of the engine's failure.
  EXPECT_FALSE(window.open_torrent_path(path_text(install.root() / "nowhere.torrent")));
  const fs::path broken = install.root() / "broken.torrent";
  std::ofstream(broken) << "not bencoded";
  EXPECT_TRUE(window.open_torrent_path(path_text(broken)));
  const QList<QMessageBox*> boxes = window.findChildren<QMessageBox*>();
  ASSERT_EQ(boxes.size(), 1);
  EXPECT_EQ(boxes.front()->windowTitle().toStdString(), "Error");
  EXPECT_EQ(boxes.front()->icon(), QMessageBox::Critical);
  const std::string text = boxes.front()->text().toStdString();
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  EXPECT_TRUE(window.runtime()._session_entries.empty());
  window._hard_exit_application();
}

TEST_F(MainWindowEngineTest, dropped_torrent_files_and_magnet_text_are_opened) {
  save = downloads_path();
  std::unique_ptr<EngineInterface> handed = start_bridge();
  MainWindow window(compose_window_services(engine_config(), false, WindowEngine{true, std::nullopt, handed.get()}));
  ASSERT_TRUE(restored_with_ticks_stopped(window));
  ASSERT_TRUE(shown(window));
  const fs::path one = make_torrent("dropped one.bin");
  const fs::path two = make_torrent("dropped два.bin");
  const auto drop = [&window](QMimeData& data) {
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent dropped(QPointF(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &dropped);
  };
  // Dropped files go to the add dialog whatever the switch says: each one is accepted as it shows.
  int dialogs_seen = 0;
  QTimer acceptor;
  QObject::connect(&acceptor, &QTimer::timeout, &window, [&window, &dialogs_seen] {
    for (AddTorrentDialog* dialog : window.findChildren<AddTorrentDialog*>()) {
      if (!dialog->isVisible() || !dialog->ok_button()->isEnabled()) continue;
      ++dialogs_seen;
      dialog->ok_button()->click();
    }
  });
  acceptor.start(20);
  QMimeData files;
  files.setUrls({QUrl::fromLocalFile(QString::fromStdString(path_text(one))),
                 QUrl::fromLocalFile(QString::fromStdString(path_text(two)))});
  drop(files);
  acceptor.stop();
  EXPECT_EQ(dialogs_seen, 2);
  const std::string magnet_hash = "0123456789abcdef0123456789abcdef01234567";
  QMimeData text;
  text.setText(QString::fromStdString("magnet:?xt=urn:btih:" + magnet_hash + "&dn=Dropped"));
  drop(text);
  EXPECT_EQ(window.engine().handles(), (std::set<std::string>{hashes[0], hashes[1], magnet_hash}));
  for (const std::string& hash : {hashes[0], hashes[1], magnet_hash}) {
    EXPECT_NE(window.runtime().session_entry(hash), nullptr) << hash;
  }
  // The "added" notice is a notification: a record (and a balloon where there is a tray).
  ASSERT_FALSE(window.notification_center().list().records().empty());
  EXPECT_EQ(window.notification_center().list().records().back().message, "Added to downloads: Dropped");
  EXPECT_EQ(window.notification_center().list().records().back().kind, "added");
  EXPECT_TRUE(window.findChildren<QMessageBox*>().empty());
  window._hard_exit_application();
}

TEST_F(MainWindowEngineTest, the_magnet_prompt_checks_the_link_before_it_is_added) {
  save = downloads_path();
  std::unique_ptr<EngineInterface> handed = start_bridge();
  MainWindow window(compose_window_services(engine_config(), false, WindowEngine{true, std::nullopt, handed.get()}));
  ASSERT_TRUE(restored_with_ticks_stopped(window));
  ASSERT_TRUE(shown(window));
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  MagnetPrompt* prompt = window.magnet_prompt();
  ASSERT_NE(prompt, nullptr);
  QLineEdit* input = prompt->input();
  const auto closed = [prompt] { return pump_until([prompt] { return prompt->isHidden(); }, 5s); };
  // Open once the opening animation has let the banner take its full height.
  const auto opened = [prompt] {
    return pump_until([prompt] { return prompt->isVisible() && prompt->maximumHeight() == QWIDGETSIZE_MAX; }, 5s);
  };

  // Hidden at start; the open panel's "Magnet" opens it (and closes the
  // panel), a preset text comes selected.
  EXPECT_TRUE(prompt->isHidden());
  QToolButton* magnet_entry = nullptr;
  for (QToolButton* button : window.findChildren<QToolButton*>()) {
    if (button->text().contains(QStringLiteral("Magnet"))) magnet_entry = button;
  }
  ASSERT_NE(magnet_entry, nullptr);
  window.menu_button("menu_add")->click();
  ASSERT_TRUE(magnet_entry->isVisible());
  magnet_entry->click();
  EXPECT_FALSE(magnet_entry->isVisible());
  ASSERT_TRUE(opened());
  EXPECT_EQ(prompt->cancel_button()->text().toStdString(), "Cancel");
  prompt->show_prompt(QStringLiteral("magnet:?xt=preset"));
  EXPECT_EQ(input->text().toStdString(), "magnet:?xt=preset");
  EXPECT_EQ(input->selectedText().toStdString(), "magnet:?xt=preset");
  EXPECT_EQ(window.focusWidget(), input);

  // Paste: the clipboard's text without its surrounding blanks, cursor at the end.
  const std::string hash = "89abcdef0123456789abcdef0123456789abcdef";
  const QString link = QString::fromStdString("magnet:?xt=urn:btih:" + hash + "&dn=Prompted");
  QGuiApplication::clipboard()->setText(QStringLiteral("  \t") + link + QStringLiteral(" \n"));
  QTest::mouseClick(prompt->paste_button(), Qt::LeftButton);
  EXPECT_EQ(input->text().toStdString(), link.toStdString());
  EXPECT_EQ(input->cursorPosition(), link.size());
  // Blank clipboard text leaves the input alone.
  QGuiApplication::clipboard()->setText(QStringLiteral("   "));
  prompt->paste();
  EXPECT_EQ(input->text().toStdString(), link.toStdString());

  // An empty input submits nothing; an invalid link is warned about and
  // stays in the open banner, selected for correcting.
  input->setText(QStringLiteral("   "));
  QTest::keyClick(input, Qt::Key_Return);
  EXPECT_TRUE(window.findChildren<QMessageBox*>().empty());
  EXPECT_TRUE(prompt->is_open());
  const QString invalid = QStringLiteral("magnet:xt=urn:btih:") + QString::fromStdString(hash);
  input->setText(invalid);
  prompt->next_button()->click();
  QList<QMessageBox*> boxes = window.findChildren<QMessageBox*>();
  ASSERT_EQ(boxes.size(), 1);
  EXPECT_EQ(boxes.front()->windowTitle().toStdString(), "Error");
  EXPECT_EQ(boxes.front()->text().toStdString(), "Invalid magnet link. Expected format: magnet:?xt=urn:btih:<hash>");
  boxes.front()->close();
  ASSERT_TRUE(pump_until([&window] { return window.findChildren<QMessageBox*>().empty(); }, 5s));
  EXPECT_TRUE(prompt->isVisible());
  EXPECT_EQ(input->text().toStdString(), invalid.toStdString());
  EXPECT_EQ(input->selectedText().toStdString(), invalid.toStdString());
  EXPECT_EQ(window.focusWidget(), input);

  // Cancel closes the banner and keeps the text for the next time.
  prompt->cancel_button()->click();
  ASSERT_TRUE(closed());
  EXPECT_EQ(input->text().toStdString(), invalid.toStdString());
  window.menu_button("menu_add")->click();
  magnet_entry->click();
  ASSERT_TRUE(opened());
  EXPECT_EQ(input->text().toStdString(), invalid.toStdString());

  // A valid link closes the banner, clears the input and is added once: a
  // second Enter finds the input empty (a second add would ask about the
  // duplicate, which the watch below would report).
  int questions = 0;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&questions] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      ++questions;
      modal->close();
    }
  });
  watch.start(20);
  input->setText(QStringLiteral(" ") + link + QStringLiteral(" "));
  QTest::keyClick(input, Qt::Key_Return);
  QTest::keyClick(input, Qt::Key_Return);
  ASSERT_TRUE(closed());
  EXPECT_TRUE(input->text().isEmpty());
  EXPECT_EQ(window.engine().handles(), (std::set<std::string>{hash}));
  EXPECT_EQ(window.runtime()._session_entries.size(), 1u);
  EXPECT_NE(window.runtime().session_entry(hash), nullptr);
  // The "added" notice is a notification: a record (and a balloon where there is a tray).
  ASSERT_FALSE(window.notification_center().list().records().empty());
  EXPECT_EQ(window.notification_center().list().records().back().message, "Added to downloads: Prompted");
  EXPECT_EQ(window.notification_center().list().records().back().kind, "added");
  pump_for(100ms);
  EXPECT_EQ(questions, 0);
  EXPECT_TRUE(window.findChildren<QMessageBox*>().empty());
  window._hard_exit_application();
}

TEST_F(MainWindowTest, the_magnet_prompt_speaks_the_interface_language) {
  Json config = base_config();
  config["ui"]["language"] = "ru";
  MainWindow window(compose_window_services(config, false, WindowEngine{false, std::nullopt, nullptr}));
  const MagnetPrompt* prompt = window.magnet_prompt();
  ASSERT_NE(prompt, nullptr);
  EXPECT_TRUE(prompt->isHidden());
  EXPECT_EQ(prompt->paste_button()->text().toStdString(), "Вставить");
  EXPECT_EQ(prompt->next_button()->text().toStdString(), "Далее");
  EXPECT_EQ(prompt->cancel_button()->text().toStdString(), "Отмена");
  EXPECT_EQ(prompt->input()->placeholderText().toStdString(), "magnet:?xt=urn:btih:...");
}

TEST_F(MainWindowEngineTest, automatic_backup_holds_the_session_as_it_is_now) {
  save = downloads_path();
  std::unique_ptr<EngineInterface> handed = start_bridge();
  MainWindow window(compose_window_services(engine_config(), false, WindowEngine{true, std::nullopt, handed.get()}));
  ASSERT_TRUE(restored_with_ticks_stopped(window));
  // The first torrent also records, once and on this thread, that torrents
  // were used; after it only the session writer touches the database.
  window.open_torrent_path(path_text(make_torrent("earlier.bin")));
  ASSERT_TRUE(window.session_persistence()->_flush_session_save());
  // Another program holds the database's write lock for a moment: the save
  // of the new torrent waits for it.
  SqliteOpenOptions options;
  SqliteConnection blocker(install.root() / "Data" / "app.db", options);
  blocker.exec("BEGIN IMMEDIATE");
  window.open_torrent_path(path_text(make_torrent("fresh.bin")));
  ASSERT_NE(window.runtime().session_entry(hashes[1]), nullptr);
  // Held back: the stored list has the earlier torrent but not this one
  // when the backup starts (read without writing, past the held lock).
  const std::string stored_before = dump_compact(read_state_value(STATE_KEY_SESSION, Json::object()));
  EXPECT_NE(stored_before.find(hashes[0]), std::string::npos);
  EXPECT_EQ(stored_before.find(hashes[1]), std::string::npos);
  // The lock goes only once the backup has begun, however long the open took.
  std::atomic<bool> backup_started{false};
  std::thread release([&] {
    (void)test::wait_until([&] { return backup_started.load(); }, 30s, 5ms);
    blocker.exec("COMMIT");
  });
  backup_started = true;
  window.run_auto_backup();
  release.join();
  const std::vector<BackupEntry> backups = list_backups();
  ASSERT_FALSE(backups.empty());
  const Json in_backup = SessionStore(backups.front().path).load();
  EXPECT_TRUE(in_backup.contains(hashes[0]));
  EXPECT_TRUE(in_backup.contains(hashes[1]));
  window._hard_exit_application();
}

TEST_F(MainWindowEngineTest, a_torrent_saved_on_an_unmounted_drive_is_held_missing_and_never_downloaded_elsewhere) {
  const std::string unmounted = "/mnt/quillmere-test-unplugged-" + std::to_string(::getpid()) + "/Movies";
  save = install.root() / "Elsewhere";
  fs::create_directories(save);
  const fs::path file = make_torrent("film.bin");
  const std::string& h = hashes[0];
  SessionStore store;
  fs::create_directories(path_from_text(store.torrent_path_for(h)).parent_path());
  fs::copy_file(file, path_from_text(store.torrent_path_for(h)));
  store.save(Json{{h, Json{{"type", "torrent"}, {"path", store.torrent_path_for(h)}, {"save_path", unmounted}}}});
  std::unique_ptr<EngineInterface> handed = start_bridge();
  MainWindow window(compose_window_services(engine_config(), false, WindowEngine{true, std::nullopt, handed.get()}));
  ASSERT_TRUE(restored_with_ticks_stopped(window));
  // The engine applies the hold on its own thread: the tick shows it once it has.
  ASSERT_TRUE(pump_until([&] {
    window.refresh();
    const TorrentStatus* status = window.status_by_hash().find(h);
    return status != nullptr && status->paused;
  }, ENGINE_WAIT));
  EXPECT_FALSE(fs::exists(unmounted));
  EXPECT_FALSE(fs::exists(fs::path(unmounted).parent_path()));
  EXPECT_EQ(window.runtime()._missing_files.count(h), 1u);
  ASSERT_TRUE(window.status_by_hash().contains(h));
  EXPECT_TRUE(window.status_by_hash().find(h)->paused);
  // Starting it while the drive is still away keeps it held and says why.
  window.resume_torrents({h});
  window.refresh();
  EXPECT_TRUE(window.status_by_hash().find(h)->paused);
  EXPECT_NE(window.notice_text().toStdString().find(unmounted), std::string::npos);
  EXPECT_FALSE(fs::exists(fs::path(unmounted).parent_path()));
  // The user's own choice (running) is still what the entry says.
  ASSERT_NE(window.runtime().session_entry(h), nullptr);
  EXPECT_FALSE(entry_flag(*window.runtime().session_entry(h), "paused"));
  window._hard_exit_application();
}

}  // namespace
}  // namespace qm
