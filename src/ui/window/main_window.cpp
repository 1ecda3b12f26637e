#include "ui/window/main_window.h"

#include "core/bridge_errors.h"
#include "core/core_proxy.h"
#include "core/engine_interface.h"
#include "platform/free_memory.h"
#include "platform/window_shell.h"
#include "platform/mount_state.h"
#include "ui/list/active_table_view.h"
#include "session/core_supervisor.h"
#include "session/engine_error_text.h"
#include "session/persistence/session_entry.h"
#include "ui/window/quit_signals.h"
#include "session/persistence/session_persistence.h"
#include "ui/speed/speed_pane.h"
#include "ui/list/status_filter_bar.h"
#include "session/list/table_layout.h"
#include "ui/list/torrent_list_panel.h"
#include "session/list/torrent_presentation.h"
#include "ui/window/window_style.h"
#include "ui/window/window_title.h"
#include "utils/app_log.h"
#include "utils/app_restart.h"
#include "utils/config.h"
#include "utils/config_readers.h"
#include "utils/config_reading.h"
#include "utils/i18n.h"
#include "utils/portable_paths.h"
#include "utils/session_store.h"
#include "utils/session_store_writer.h"
#include "utils/state_backup.h"
#include "utils/state_db.h"
#include "utils/text.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QFileDialog>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProcess>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QItemSelectionModel>
#include <QScreen>
#include <QScrollBar>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace qm {

namespace {

constexpr int REFRESH_INTERVAL_MS = 1200;
constexpr int SESSION_INTERVAL_MS = 10000;
constexpr auto SELECTION_BLOCK = std::chrono::milliseconds(450);
constexpr double NOTICE_FADE_SEC = 6.2;
constexpr int NOTICE_HIDE_MS = 7000;
constexpr auto TRAY_TOGGLE_GUARD = std::chrono::milliseconds(350);

double elapsed_ms(MainWindow::Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(MainWindow::Clock::now() - since).count();
}

std::string page_for_menu_key(const std::string& key) {
  if (key == "tab_search") return "partner";
  if (key == "tab_news") return "news";
  if (key == "tab_notifications") return "notifications";
  if (key == "tab_updates") return "updates";
  if (key == "menu_settings") return "settings";
  if (key == "menu_create") return "create";
  return {};
}

// Fades a banner in; hiding fades it out first.
void fade_banner(QWidget* banner, bool show) {
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(banner->graphicsEffect());
  if (effect == nullptr) {
    effect = new QGraphicsOpacityEffect(banner);
    banner->setGraphicsEffect(effect);
  }
  auto* animation = new QPropertyAnimation(effect, "opacity", banner);
  animation->setDuration(show ? 180 : 160);
  animation->setStartValue(show ? 0.0 : effect->opacity());
  animation->setEndValue(show ? 1.0 : 0.0);
  if (show) {
    banner->show();
  } else {
    QObject::connect(animation, &QPropertyAnimation::finished, banner, [banner] { banner->hide(); });
  }
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

MainWindow::MainWindow(const Json& config, bool core_enabled, bool debug,
                       std::optional<std::string> core_failure_reason, EngineInterface* engine, QWidget* parent)
    : QMainWindow(parent), config_(config.is_object() ? config : Json::object()), debug_(debug) {
  created_steady_ = Clock::now();
  created_at_ = wall_now();
  // 1. Language, theme, sizes and the title.
  read_appearance();
  const Json* version = find_dotted(config_, "app_version");
  setWindowTitle(qs(compose_window_title(t_in(language_, "app_title"),
                                         version != nullptr && version->is_string() ? version->get<std::string>() : "",
                                         true)));
  // 2. Icon, drops, size and geometry.
  if (!QApplication::windowIcon().isNull()) setWindowIcon(QApplication::windowIcon());
  setAcceptDrops(true);
  resize(1200, 700);
  restore_geometry();
  // 3. Folders, state database, session store and writer.
  open_state();
  // 4. The engine.
  supervisor_ = std::make_unique<CoreSupervisor>(engine, std::move(core_failure_reason), core_enabled,
                                                 t_in(language_, "core_initializing"));
  wire_supervisor();
  // 5. Runtime state starts empty but for the pins; the table layout comes with the list.
  load_pinned_torrents();
  load_has_used_torrents();
  // 6. The interface.
  _setup_ui();
  show_page("active");
  connect(list_panel_, &TorrentListPanel::table_layout_changed, this,
          [this](const TableLayout& layout) { store_table_layout(layout); });
  if (QItemSelectionModel* selection = list_panel_->table()->selectionModel()) {
    connect(selection, &QItemSelectionModel::selectionChanged, this, [this] { update_menu_enabled(); });
  }
  if (supervisor_->core_error()) {
    core_status_->setText(qs(t_in(language_, "core_disabled", {{"reason", *supervisor_->core_error()}})));
    core_status_->show();
  }
  // 7. Timers, tray, theme, application-wide event filter, quit signals.
  _setup_timers();
  // A stored list that could not be read started empty: say so once, with the way back.
  if (session_) {
    if (const std::optional<std::string> notice = session_->take_unreadable_session_notice()) {
      _show_settings_saved_banner(*notice);
    }
  }
  _setup_tray();
  build_shutdown_sequence();
  QTimer::singleShot(0, this, [this] { apply_theme(theme_); });
  qApp->installEventFilter(this);
  quit_watcher_ = new QuitSignalWatcher(this);
  connect(quit_watcher_, &QuitSignalWatcher::quit_requested, this, [this](int) { _hard_exit_application(); });
  // 8. The engine side.
  supervisor_->finish_takeover(t_in(language_, "core_disabled_flag"));
  update_empty_guide(true);
  update_menu_enabled();
}

MainWindow::~MainWindow() {
  if (qApp != nullptr) qApp->removeEventFilter(this);
  session_.reset();  // closes the writer with a final flush when the shutdown did not
}

void MainWindow::read_appearance() {
  language_ = get_language(config_);
  const Json* theme = find_dotted(config_, "ui.theme");
  theme_ = theme != nullptr && theme->is_string() && theme->get<std::string>() == "dark" ? "dark" : "light";
  font_size_ = read_ui_font_size(config_);
  menu_scale_ = read_ui_menu_scale(config_);
}

void MainWindow::restore_geometry() {
  const Json* window = find_dotted(config_, "ui.window");
  const Json* maximized = find_dotted(config_, "ui.window.maximized");
  if (maximized != nullptr) was_maximized_before_hide_ = strict_bool_or(*maximized, false);
  const auto number = [window](const char* key) -> std::optional<int> {
    if (window == nullptr || !window->is_object()) return std::nullopt;
    const auto it = window->find(key);
    if (it == window->end() || !it->is_number()) return std::nullopt;
    return static_cast<int>(it->get<double>());
  };
  const auto x = number("x");
  const auto y = number("y");
  // Earlier builds stored the size as w/h; the next save writes width/height.
  const auto w = number("width") ? number("width") : number("w");
  const auto h = number("height") ? number("height") : number("h");
  if (x && y && w && h && *w >= 760 && *h >= 520) {
    const QRect wanted(*x, *y, *w, *h);
    for (QScreen* screen : QGuiApplication::screens()) {
      if (screen->availableGeometry().intersects(wanted)) {
        setGeometry(wanted);
        return;
      }
    }
    log_line("Window geometry from config is off-screen; ignoring saved position: x=" + std::to_string(*x) +
             " y=" + std::to_string(*y) + " w=" + std::to_string(*w) + " h=" + std::to_string(*h));
  }
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
  }
}

void MainWindow::open_state() {
  try {
    std::filesystem::create_directories(downloads_path());
  } catch (const std::exception& e) {
    log_line(std::string("Default save folder could not be created: ") + e.what());
  }
  try {
    state_store_ = std::make_unique<StateStore>();
  } catch (const std::exception& e) {
    log_line(std::string("State store open failed: ") + e.what());
  }
  try {
    session_store_ = std::make_unique<SessionStore>();
    session_store_->set_active_profile(active_profile_from_config());
  } catch (const std::exception& e) {
    log_line(std::string("Session store open failed: ") + e.what());
    return;
  }
  std::unique_ptr<SessionStoreAsyncWriter> writer;
  try {
    writer = std::make_unique<SessionStoreAsyncWriter>(*session_store_);
  } catch (const std::exception& e) {
    // Saves then go straight to the store.
    log_line(std::string("Session writer failed to start: ") + e.what());
  }
  SessionPersistenceHooks hooks;
  hooks.engine = [this]() -> EngineInterface& { return supervisor_->engine(); };
  hooks.config = [this]() -> const Json& { return config_; };
  hooks.window_uploaded_total = [this](const std::string& h) -> std::optional<std::int64_t> {
    return list_panel_ != nullptr ? list_panel_->drawing_state().uploaded_counter(h) : std::nullopt;
  };
  hooks.window_downloaded_total = [this](const std::string& h) -> std::optional<std::int64_t> {
    return list_panel_ != nullptr ? list_panel_->drawing_state().downloaded_counter(h) : std::nullopt;
  };
  hooks.leave_startup_recheck = [this](const std::string& h) { _startup_recheck_hold.erase(h); };
  hooks.mark_torrents_used = [this] { mark_torrents_used(); };
  try {
    session_ = std::make_unique<SessionPersistence>(runtime_, *session_store_, std::move(writer), std::move(hooks));
    session_->_load_session_entries();
  } catch (const std::exception& e) {
    log_line(std::string("Session load failed: ") + e.what());
  }
}

void MainWindow::wire_supervisor() {
  CoreSupervisor::Hooks& hooks = supervisor_->hooks();
  hooks.restarting_text = is_russian(language_) ? "Перезапуск ядра торрентов..." : "Restarting torrent core...";
  hooks.start_bridge = [this]() -> std::unique_ptr<EngineInterface> {
    return std::make_unique<CoreProxy>(config_, debug_);
  };
  hooks.engine_changed = [this](EngineInterface& engine) {
    // A second shutdown of a bridge returns at once, so the about-to-quit
    // hook is safe beside the window's own shutdown.
    if (auto* bridge = dynamic_cast<CoreProxy*>(&engine); bridge != nullptr && qApp != nullptr) {
      QObject::connect(qApp, &QCoreApplication::aboutToQuit, this, [bridge] {
        try {
          bridge->shutdown();
        } catch (...) {
        }
      });
    }
  };
  hooks.status_changed = [this] {
    if (core_status_ != nullptr) _update_core_status();
  };
  hooks.schedule_restore = [this] { QTimer::singleShot(0, this, [this] { _restore_session(); }); };
  hooks.schedule_init = [this] { QTimer::singleShot(0, this, [this] { supervisor_->_init_core(); }); };
  hooks.after_restart = [this] { refresh(); };
  hooks.after_failure = [this] {
    update_empty_guide(_status_by_hash.empty());
    update_menu_enabled();
  };
  hooks.show_failure_dialog = [this](const std::string& message) {
    _prompt_restart_or_exit_after_core_failure(message);
  };
}

void MainWindow::_setup_timers() {
  refresh_timer_ = new QTimer(this);
  refresh_timer_->setInterval(REFRESH_INTERVAL_MS);
  connect(refresh_timer_, &QTimer::timeout, this, [this] { refresh(); });
  refresh_timer_->start();

  session_timer_ = new QTimer(this);
  session_timer_->setInterval(SESSION_INTERVAL_MS);
  connect(session_timer_, &QTimer::timeout, this, [this] { _persist_current_session(); });
  session_timer_->start();

  const int cache_reset_sec = read_disk_cache_reset_interval_sec(config_);
  if (cache_reset_sec > 0) {
    disk_cache_timer_ = new QTimer(this);
    disk_cache_timer_->setInterval(std::max(1, cache_reset_sec) * 1000);
    connect(disk_cache_timer_, &QTimer::timeout, this, [this] {
      try {
        supervisor_->engine().reset_disk_cache();
      } catch (const std::exception& e) {
        log_line(std::string("Disk cache reset failed: ") + e.what());
      }
    });
    QTimer::singleShot(1500, disk_cache_timer_, [timer = disk_cache_timer_] { timer->start(); });
  }

  const std::int64_t backup_ms = auto_backup_interval_ms(read_backup_auto_interval_minutes(config_));
  if (backup_ms > 0) {
    backup_timer_ = new QTimer(this);
    backup_timer_->setInterval(static_cast<int>(std::min<std::int64_t>(backup_ms, 0x7FFFFFFF)));
    connect(backup_timer_, &QTimer::timeout, this, [this] { run_auto_backup(); });
    backup_timer_->start();
  }
  prune_backups(read_backup_max_copies(config_));

  banner_fade_timer_ = new QTimer(this);
  banner_fade_timer_->setSingleShot(true);
  connect(banner_fade_timer_, &QTimer::timeout, this, [this] {
    if (active_banner_->isVisible()) fade_banner(active_banner_, false);
    if (top_banner_->isVisible()) fade_banner(top_banner_, false);
  });
  banner_hide_timer_ = new QTimer(this);
  banner_hide_timer_->setSingleShot(true);
  connect(banner_hide_timer_, &QTimer::timeout, this, [this] {
    active_banner_->hide();
    top_banner_->hide();
  });

  if (debug_) {
    window_log_timer_ = new QTimer(this);
    window_log_timer_->setInterval(2000);
    connect(window_log_timer_, &QTimer::timeout, this, [this] { log_window_state_if_changed(); });
    window_log_timer_->start();
  }
}

void MainWindow::_setup_tray() {
  tray_ = new QSystemTrayIcon(this);
  QIcon icon = windowIcon();
  if (icon.isNull()) icon = QApplication::windowIcon();
  tray_->setIcon(icon);
  tray_->setToolTip(windowTitle());
  tray_menu_ = new QMenu(this);
  tray_toggle_action_ = tray_menu_->addAction(qs(t_in(language_, "tray_hide")));
  connect(tray_toggle_action_, &QAction::triggered, this, [this] { _toggle_from_tray(); });
  tray_menu_->addSeparator();
  QAction* quit = tray_menu_->addAction(qs(t_in(language_, "tray_quit")));
  connect(quit, &QAction::triggered, this, [this] { _hard_exit_application(); });
  connect(tray_menu_, &QMenu::aboutToShow, this, [this] {
    const bool shown = isVisible() && !isMinimized();
    tray_toggle_action_->setText(qs(t_in(language_, shown ? "tray_hide" : "tray_show")));
  });
  tray_->setContextMenu(tray_menu_);
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) _toggle_from_tray();
  });
  show_tray_when_available();
}

void MainWindow::set_tray_probe(std::function<bool()> probe) {
  tray_probe_ = std::move(probe);
  show_tray_when_available();
}

bool MainWindow::tray_available() const {
  return tray_probe_ ? tray_probe_() : QSystemTrayIcon::isSystemTrayAvailable();
}

// A desktop may gain its tray after start (a tray extension switched on):
// the icon appears then.
void MainWindow::show_tray_when_available() {
  if (tray_ == nullptr || _allow_close || tray_->isVisible()) return;
  if (tray_available()) tray_->show();
}

void MainWindow::run_auto_backup() {
  // The backup holds the session as it is now, not as of the last periodic save.
  _persist_current_session();
  if (session_ && !session_->_flush_session_save(SESSION_FLUSH_TIMEOUT_SEC)) log_line("Session save flush failed");
  log_line(runtime_backup_log_text("Auto", make_runtime_backup("auto", read_backup_max_copies(config_))));
}

void MainWindow::build_shutdown_sequence() {
  shutdown_.add(ShutdownSequence::RELEASE_SLEEP, [] {});
  shutdown_.add(ShutdownSequence::TELEMETRY, [] {});
  shutdown_.add(ShutdownSequence::PERSIST, [this] { _persist_current_session(); });
  shutdown_.add(ShutdownSequence::FLUSH, [this] {
    if (session_ && !session_->_flush_session_save(SESSION_FLUSH_TIMEOUT_SEC)) log_line("Session save flush failed");
  });
  shutdown_.add(ShutdownSequence::EXIT_BACKUP, [this] {
    if (read_backup_create_on_exit(config_)) {
      log_line(runtime_backup_log_text("Exit", make_runtime_backup("exit", read_backup_max_copies(config_))));
    }
  });
  shutdown_.add(ShutdownSequence::STOP_WORKERS, [] {});
  shutdown_.add(ShutdownSequence::ENGINE, [this] { supervisor_->shutdown_engine(); });
  shutdown_.add(ShutdownSequence::STOP_REFRESH, [this] {
    refresh_timer_->stop();
    session_timer_->stop();
    if (disk_cache_timer_ != nullptr) disk_cache_timer_->stop();
    if (backup_timer_ != nullptr) backup_timer_->stop();
  });
  shutdown_.add(ShutdownSequence::CLOSE_WRITER, [this] {
    if (session_) session_->_close_session_writer();
  });
}

// ---------------------------------------------------------------------------
// The refresh tick
// ---------------------------------------------------------------------------

void MainWindow::refresh() {
  if (list_panel_ == nullptr || in_refresh_) return;
  in_refresh_ = true;
  const auto tick_start = Clock::now();
  TickPhases phases;
  std::size_t torrents = 0;
  try {
    // A dead engine process is noticed here even when nobody touches anything.
    supervisor_->check_process_alive();
    EngineInterface& engine = supervisor_->engine();
    // 2-3. Maintenance and scheduler belong to their own timers; the snapshot.
    std::vector<TorrentStatus> snapshot = engine.get_status_snapshot();
    if (!_pending_add_info_hashes.empty()) {
      std::erase_if(snapshot, [this](const TorrentStatus& s) { return _pending_add_info_hashes.count(s.info_hash) != 0; });
    }
    snapshot = sorted_with_display_names(std::move(snapshot));
    torrents = snapshot.size();
    phases.snapshot_ms = elapsed_ms(tick_start);

    // 4-5. Verification clean-up and the queue step: the queue records the statuses.
    auto mark = Clock::now();
    _status_by_hash.clear();
    for (const TorrentStatus& status : snapshot) _status_by_hash[status.info_hash] = status;
    phases.queue_ms = elapsed_ms(mark);

    // 6. Sort again (holds change the rank).
    mark = Clock::now();
    snapshot = sort_statuses(std::move(snapshot), runtime_, [this](const TorrentStatus& s) -> const std::string& {
      return tick_names_[s.info_hash];
    });
    // 7. Zero-activity watch.
    const ZeroActivityWatch::Decision idle = idle_watch_.observe(snapshot, wall_now(), debug_);
    if (idle.log_diagnostics) {
      try {
        for (const Json& record : engine.get_debug_snapshot()) log_line("Core zero-speed diag: " + dump_compact(record));
        log_line("Core session debug: " + dump_compact(engine.get_session_debug()));
      } catch (const std::exception& e) {
        log_line(std::string("Core zero-speed diag failed: ") + e.what());
      }
    }
    if (idle.announce_all) {
      try {
        engine.force_announce_all();
      } catch (...) {
        // The next interval asks again.
      }
    }
    // 8-9. Recheck pass, then holds.
    HoldRequests requests;
    requests.pause = [&engine](const std::string& h) { engine.pause_torrent(h); };
    requests.stop = [&engine](const std::string& h) { engine.stop_torrent(h); };
    HoldContext context;
    context.startup_recheck_hold = &_startup_recheck_hold;
    enforce_holds(snapshot, runtime_, requests, context);
    // 10. Draw.
    const DrawResult drawn = _update_active_table(snapshot);
    phases.table_ms = elapsed_ms(mark);
    (void)drawn;

    // 11. The missing-data banner.
    mark = Clock::now();
    phases.library_ms = elapsed_ms(mark);

    // 12. The first tick lifts the notification suppression.
    mark = Clock::now();
    if (!first_tick_done_) {
      first_tick_done_ = true;
      notifications_suppressed_ = false;
    }
    update_menu_enabled();
    show_tray_when_available();
    phases.tail_ms = elapsed_ms(mark);
  } catch (const std::exception& e) {
    log_line(std::string("Refresh failed: ") + e.what());
  } catch (...) {
    log_line("Refresh failed: unknown error");
  }
  last_phases_ = phases;
  if (const auto line = slow_tick_line(phases, torrents)) log_line(*line);
  // Start-up timing: the first tick that put rows on screen.
  if (!first_rows_logged_ && torrents > 0) {
    first_rows_logged_ = true;
    log_line("First refresh tick drawn: torrents=" + std::to_string(torrents));
  }
  in_refresh_ = false;
}

std::vector<TorrentStatus> MainWindow::sorted_with_display_names(std::vector<TorrentStatus> snapshot) {
  tick_names_.clear();
  tick_names_.reserve(snapshot.size());
  for (const TorrentStatus& status : snapshot) {
    tick_names_[status.info_hash] =
        session_ ? session_->_resolve_display_name(status.name, status.info_hash) : status.name;
  }
  return sort_statuses(std::move(snapshot), runtime_,
                       [this](const TorrentStatus& s) -> const std::string& { return tick_names_[s.info_hash]; });
}

DrawResult MainWindow::_update_active_table(const std::vector<TorrentStatus>& statuses) {
  DrawingHooks hooks;
  hooks.display_name = [this](const TorrentStatus& status) -> std::string {
    if (const auto it = tick_names_.find(status.info_hash); it != tick_names_.end()) return it->second;
    return session_ ? session_->_resolve_display_name(status.name, status.info_hash) : status.name;
  };
  DrawResult result = list_panel_->_update_active_table(statuses, runtime_, wall_now(), hooks);
  update_empty_guide(statuses.empty());
  if (speed_pane_ != nullptr) {
    speed_pane_->show_totals(result.traffic.down_rate, result.traffic.up_rate, language_,
                             static_cast<int>(statuses.size()));
  }
  return result;
}

void MainWindow::update_empty_guide(bool empty) {
  if (list_stack_ == nullptr) return;
  QWidget* wanted = empty ? empty_guide_ : static_cast<QWidget*>(list_panel_);
  if (list_stack_->currentWidget() != wanted) list_stack_->setCurrentWidget(wanted);
}

// ---------------------------------------------------------------------------
// Engine supervision
// ---------------------------------------------------------------------------

EngineInterface& MainWindow::engine() const { return supervisor_->engine(); }
bool MainWindow::core_enabled() const { return supervisor_->core_enabled(); }
const std::optional<std::string>& MainWindow::core_failure_reason() const { return supervisor_->core_error(); }

void MainWindow::set_engine_starter(std::function<std::unique_ptr<EngineInterface>()> starter) {
  supervisor_->hooks().start_bridge = std::move(starter);
}

void MainWindow::set_failure_prompt(std::function<void(const std::string&)> prompt) {
  failure_prompt_ = std::move(prompt);
}

void MainWindow::_on_core_ready(std::unique_ptr<EngineInterface> engine) { supervisor_->_on_core_ready(std::move(engine)); }

void MainWindow::_on_core_error(const std::string& message) { supervisor_->_on_core_error(message); }

void MainWindow::_handle_core_process_dead(const std::string& message) {
  supervisor_->_handle_core_process_dead(message);
}

void MainWindow::_update_core_status() {
  const auto& error = supervisor_->core_error();
  if (error) {
    core_status_->setText(qs(t_in(language_, "core_error", {{"reason", *error}})));
    core_status_->show();
  } else {
    core_status_->clear();
    core_status_->hide();
  }
}

QString MainWindow::core_status_text() const { return core_status_->isHidden() ? QString() : core_status_->text(); }
bool MainWindow::core_status_shown() const { return !core_status_->isHidden(); }
bool MainWindow::empty_guide_shown() const { return list_stack_->currentWidget() == empty_guide_; }

void MainWindow::_prompt_restart_or_exit_after_core_failure(const std::string& message) {
  if (failure_prompt_open_) return;
  failure_prompt_open_ = true;
  const std::string text = message.empty() ? std::string(CORE_NOT_RUNNING_TEXT) : message;
  if (failure_prompt_) {
    failure_prompt_(text);
    failure_prompt_open_ = false;
    return;
  }
  try {
    _ensure_window_visible(true);
    const bool ru = is_russian(language_);
    QMessageBox box(QMessageBox::Critical, ru ? QStringLiteral("Сбой ядра торрентов") : QStringLiteral("Torrent Core Failure"),
                    ru ? QStringLiteral("Ядро торрентов остановилось и не может быть автоматически перезапущено.")
                       : QStringLiteral("Torrent core stopped and could not be restarted automatically."),
                    QMessageBox::NoButton, this);
    box.setInformativeText(qs(text));
    QPushButton* restart =
        box.addButton(ru ? QStringLiteral("Перезапустить программу") : QStringLiteral("Restart App"), QMessageBox::AcceptRole);
    box.addButton(ru ? QStringLiteral("Закрыть программу") : QStringLiteral("Exit App"), QMessageBox::DestructiveRole);
    box.exec();
    failure_prompt_open_ = false;
    // Either way the window ends through its orderly shutdown, so the
    // session is saved before the copy takes over.
    if (box.clickedButton() == restart) (void)_restart_application_after_core_failure();
    _allow_close = true;
    close();
  } catch (const std::exception& e) {
    failure_prompt_open_ = false;
    log_line(std::string("Core failure prompt error: ") + e.what());
    _allow_close = true;
    close();
  }
}

bool MainWindow::_restart_application_after_core_failure() {
  // The copy gets this run's own arguments and, like every restart, waits for
  // the start-up lock until this instance's shutdown has run to its end.
  QStringList arguments = QCoreApplication::arguments();
  if (!arguments.isEmpty()) arguments.removeFirst();
  std::vector<std::string> copy_arguments;
  for (const QString& argument : arguments) copy_arguments.push_back(u8(argument));
  std::string error;
  _allow_close = true;
  if (!_restart_app(copy_arguments, &error)) {
    log_line("App restart spawn failed after core crash: " + error);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Session persistence seam
// ---------------------------------------------------------------------------

void MainWindow::set_session_hooks(SessionHooks hooks) {
  session_hooks_ = std::move(hooks);
  if (session_hooks_.load) session_hooks_.load();
}

void MainWindow::_restore_session() {
  if (supervisor_->is_null_engine()) return;
  try {
    if (session_) session_->_restore_session();
    if (session_hooks_.restore) session_hooks_.restore();
  } catch (const std::exception& e) {
    log_line(std::string("Session restore failed: ") + e.what());
  }
  refresh();
  // The restore's working copies of every entry are gone by now.
  return_free_memory_to_system();
}

void MainWindow::_persist_current_session() {
  try {
    if (session_) session_->_persist_current_session();
    if (session_hooks_.persist) session_hooks_.persist();
  } catch (const std::exception& e) {
    log_line(std::string("Session persist failed: ") + e.what());
  }
}

// ---------------------------------------------------------------------------
// Torrent actions
// ---------------------------------------------------------------------------

void MainWindow::engine_request(const std::function<void(EngineInterface&)>& request) {
  try {
    request(supervisor_->engine());
  } catch (const std::exception& e) {
    // A dead engine process is restarted in place; any other failure of a
    // hold request is repaired by the next tick.
    if (is_core_not_running_message(e.what())) {
      _handle_core_process_dead(e.what());
    } else {
      log_line(std::string("Engine request failed: ") + e.what());
    }
  }
}

void MainWindow::pause_torrents(const std::vector<std::string>& hashes) {
  for (const std::string& h : hashes) {
    runtime_._paused_user.insert(h);
    runtime_._stopped_user.erase(h);
    engine_request([&h](EngineInterface& engine) { engine.pause_torrent(h); });
    if (session_) session_->_update_session_state(h);
  }
  refresh();
}

void MainWindow::resume_torrents(const std::vector<std::string>& hashes) {
  std::vector<std::string> unmounted;
  for (const std::string& h : hashes) {
    // A torrent whose folder is on a drive that is not mounted would be
    // downloaded again onto the system disk: it stays held.
    const Json* entry = runtime_.session_entry(h);
    const std::string save_path = entry != nullptr ? entry_text(*entry, "save_path") : std::string();
    if (!save_path.empty() && folder_on_missing_mount(save_path)) {
      unmounted.push_back(save_path);
      continue;
    }
    _startup_recheck_hold.erase(h);
    runtime_._recheck_tracked.erase(h);
    const bool was_missing = runtime_.is_missing(h);
    runtime_._missing_deleted_hashes.erase(h);
    runtime_._import_missing_deleted_hashes.erase(h);
    runtime_._missing_files.erase(h);
    engine_request([&h, was_missing](EngineInterface& engine) {
      engine.resume_torrent(h);
      if (was_missing) (void)engine.force_recheck_torrent(h);
    });
    runtime_._paused_user.erase(h);
    runtime_._stopped_user.erase(h);
    runtime_._paused_queue.erase(h);
    std::erase(runtime_._download_user_queue, h);
    std::erase(runtime_._seed_user_queue, h);
    if (session_) session_->_update_session_state(h, false);
  }
  if (session_) session_->_schedule_session_save();
  if (!unmounted.empty()) {
    _show_settings_saved_banner(t_in(language_, "notice_save_folder_unmounted", {{"path", unmounted.front()}}));
  }
  refresh();
}

void MainWindow::stop_torrents(const std::vector<std::string>& hashes) {
  for (const std::string& h : hashes) {
    runtime_._stopped_user.insert(h);
    runtime_._paused_user.erase(h);
    engine_request([&h](EngineInterface& engine) { engine.stop_torrent(h); });
    if (session_) session_->_update_session_state(h);
  }
  refresh();
}

void MainWindow::remove_torrents(const std::vector<std::string>& hashes) {
  std::vector<std::string> errors;
  bool pins_changed = false;
  for (auto it = hashes.rbegin(); it != hashes.rend(); ++it) {
    const std::string& h = *it;
    try {
      supervisor_->engine().remove_torrent(h, false);
    } catch (const CoreProcessNotRunning& e) {
      // The torrent stays: the restarted engine gets it back from its entry.
      _handle_core_process_dead(e.what());
      errors.push_back(engine_error_text(e.what(), language_));
      continue;
    } catch (const std::exception& e) {
      log_line(std::string("Remove failed: ") + e.what());
      errors.push_back(engine_error_text(e.what(), language_));
      continue;
    }
    pins_changed = runtime_._pinned_hashes.erase(h) != 0 || pins_changed;
    runtime_._removed_rows[h] = wall_now() + 4.0;
    _startup_recheck_hold.erase(h);
    runtime_._recheck_tracked.erase(h);
    runtime_._path_change_recheck_pending.erase(h);
    runtime_._paused_user.erase(h);
    runtime_._stopped_user.erase(h);
    runtime_._paused_queue.erase(h);
    std::erase(runtime_._download_user_queue, h);
    std::erase(runtime_._seed_user_queue, h);
    if (session_) session_->_remove_session(h);
  }
  if (pins_changed) save_pinned_torrents();
  if (!errors.empty()) {
    std::string text = errors.front().empty() ? t_in(language_, "dialog_error") : errors.front();
    if (errors.size() > 1) text += "\n(" + std::to_string(errors.size()) + ")";
    show_warning(t_in(language_, "dialog_error"), text);
  }
  refresh();
}

void MainWindow::show_warning(const std::string& title, const std::string& text) {
  auto* box = new QMessageBox(QMessageBox::Warning, qs(title), qs(text), QMessageBox::Ok, this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  _attach_dialog(box);
  box->open();
}

std::string MainWindow::active_profile_from_config() {
  const auto text_at = [this](const char* path) -> std::string {
    const Json* value = find_dotted(config_, path);
    return value != nullptr && value->is_string() ? trim(value->get<std::string>()) : std::string();
  };
  std::string active = text_at("ui.portable_profiles.active");
  if (active.empty()) {
    const std::string older = text_at("profiles.active");
    if (!older.empty()) {
      const Json* profiles = find_dotted(config_, "ui.portable_profiles");
      Json moved = profiles != nullptr && profiles->is_object() ? *profiles : Json::object();
      moved["active"] = older;
      set_ui_value("portable_profiles", std::move(moved));
      if (Json* old_section = &config_["profiles"]; old_section->is_object()) {
        old_section->erase("active");
        if (old_section->empty()) config_.erase("profiles");
      }
      persist_config("Active profile");
      active = older;
    }
  }
  return active.empty() ? std::string(DEFAULT_PROFILE_KEY) : active;
}

void MainWindow::load_pinned_torrents() {
  runtime_._pinned_hashes.clear();
  const Json* stored = find_dotted(config_, "ui.pinned_torrents");
  if (stored == nullptr || !stored->is_array()) return;
  for (const Json& item : *stored) {
    if (!item.is_string()) continue;
    const std::string hash = to_lower_ascii(trim(item.get<std::string>()));
    if (!hash.empty()) runtime_._pinned_hashes.insert(hash);
  }
  // The stored list is kept normalised and sorted.
  if (*stored != pinned_torrents_json()) save_pinned_torrents();
}

Json MainWindow::pinned_torrents_json() const {
  std::vector<std::string> sorted(runtime_._pinned_hashes.begin(), runtime_._pinned_hashes.end());
  std::sort(sorted.begin(), sorted.end());
  Json list = Json::array();
  for (const std::string& hash : sorted) list.push_back(hash);
  return list;
}

void MainWindow::save_pinned_torrents() {
  set_ui_value("pinned_torrents", pinned_torrents_json());
  persist_config("Pinned torrents");
}

void MainWindow::load_has_used_torrents() {
  const Json* stored = find_dotted(config_, "ui.has_used_torrents");
  if (stored != nullptr && stored->is_boolean()) {
    has_used_torrents_ = stored->get<bool>();
    return;
  }
  // Derived once from whether any torrent is known, then kept.
  has_used_torrents_ = !runtime_._session_entries.empty();
  set_ui_value("has_used_torrents", has_used_torrents_);
  persist_config("Torrent use flag");
}

void MainWindow::mark_torrents_used() {
  if (has_used_torrents_) return;
  has_used_torrents_ = true;
  set_ui_value("has_used_torrents", true);
  persist_config("Torrent use flag");
}

void MainWindow::set_ui_value(const char* key, Json value) {
  if (!config_.contains("ui") || !config_["ui"].is_object()) config_["ui"] = Json::object();
  config_["ui"][key] = std::move(value);
}

void MainWindow::persist_config(const char* what) {
  try {
    save_config(config_);
  } catch (const std::exception& e) {
    log_line(std::string(what) + " save failed: " + e.what());
  }
}

void MainWindow::run_menu_action(const std::string& key, const std::function<void()>& action) {
  remember_selection();
  if (key != "menu_add" && open_panel_ != nullptr && open_panel_->isVisible()) {
    open_panel_->hide();
    menu_buttons_["menu_add"]->setChecked(false);
  }
  try {
    action();
  } catch (const std::exception& e) {
    if (is_core_not_running_message(e.what())) {
      _handle_core_process_dead(e.what());
    } else {
      log_line(std::string("Menu action failed: ") + e.what());
    }
  }
  const std::string page = page_for_menu_key(key);
  for (const auto& [name, button] : menu_buttons_) {
    if (name != "menu_add") button->setCheckable(!page_for_menu_key(name).empty());
    if (!page_for_menu_key(name).empty()) button->setChecked(page_for_menu_key(name) == current_page());
  }
}

void MainWindow::remember_selection() {
  remembered_selection_ = selected_hashes();
  selection_clear_blocked_until_ = Clock::now() + SELECTION_BLOCK;
}

std::vector<std::string> MainWindow::selected_hashes() const {
  return list_panel_ != nullptr ? list_panel_->selected_hashes() : std::vector<std::string>{};
}

void MainWindow::update_menu_enabled() {
  const std::vector<std::string> selected = selected_hashes();
  bool any_removed = false;
  for (const std::string& h : selected) any_removed = any_removed || runtime_._removed_rows.count(h) != 0;
  const auto enable = [this](const char* key, bool on) {
    if (auto it = menu_buttons_.find(key); it != menu_buttons_.end()) it->second->setEnabled(on);
  };
  enable("menu_resume", !selected.empty());
  enable("menu_remove", !selected.empty());
  enable("menu_pause", !selected.empty() && !any_removed);
  enable("menu_stop", !selected.empty() && !any_removed);
}

void MainWindow::update_badges() {
  for (const auto& [key, badge] : menu_badges_) {
    auto* button = menu_buttons_[key];
    badge->adjustSize();
    badge->move(std::max(0, button->width() - badge->width() - 8), std::max(0, (button->height() - badge->height()) / 2));
  }
}

QToolButton* MainWindow::menu_button(const std::string& key) const {
  const auto it = menu_buttons_.find(key);
  return it == menu_buttons_.end() ? nullptr : it->second;
}

void MainWindow::show_page(const std::string& key) {
  const auto it = page_widgets_.find(key);
  if (it != page_widgets_.end()) pages_->setCurrentWidget(it->second);
}

std::string MainWindow::current_page() const {
  for (const auto& [key, page] : page_widgets_) {
    if (pages_->currentWidget() == page) return key;
  }
  return {};
}

void MainWindow::toggle_open_panel() {
  const bool show = !open_panel_->isVisible();
  open_panel_->setVisible(show);
  menu_buttons_["menu_add"]->setChecked(show);
}

void MainWindow::open_file_dialog() {
  const QString path = QFileDialog::getOpenFileName(this, qs(t_in(language_, "dialog_open_torrent")), QString(),
                                                    QStringLiteral("Torrent (*.torrent)"));
  if (!path.isEmpty()) open_torrent_path(u8(path));
}

void MainWindow::open_magnet_prompt() {
  bool ok = false;
  const QString text = QInputDialog::getText(this, qs(t_in(language_, "menu_magnet")), QStringLiteral("magnet:?"),
                                             QLineEdit::Normal, QString(), &ok);
  if (ok && !text.trimmed().isEmpty()) open_torrent_path(u8(text.trimmed()));
}

void MainWindow::open_torrent_path(const std::string& target) {
  // The add flow routes every target; until it is there, targets are added directly.
  const std::string trimmed = trim(target);
  if (trimmed.empty()) return;
  log_line("open_torrent_path: " + trimmed);
  try {
    const std::string save_path = path_text(downloads_path());
    if (starts_with_ci(trimmed, "magnet:")) {
      const std::string h = supervisor_->engine().add_magnet(trimmed);
      if (session_ && !h.empty()) session_->_remember_torrent(h, "", trimmed, save_path);
    } else {
      AddTorrentFileOptions options;
      options.save_path = save_path;
      const std::string h = supervisor_->engine().add_torrent_file(trimmed, options);
      if (session_ && !h.empty()) session_->_remember_torrent(h, trimmed, "", save_path);
    }
    refresh();
  } catch (const CoreProcessNotRunning& e) {
    _handle_core_process_dead(e.what());
  } catch (const std::exception& e) {
    // The engine's own trace goes to the log; the user reads the message.
    log_line(std::string("Add failed: ") + e.what());
    _show_settings_saved_banner(t_in(language_, "notice_add_failed", {{"reason", engine_error_text(e.what(), language_)}}));
  }
}

void MainWindow::toggle_theme() {
  theme_ = theme_ == "dark" ? "light" : "dark";
  if (!config_.contains("ui") || !config_["ui"].is_object()) config_["ui"] = Json::object();
  config_["ui"]["theme"] = theme_;
  try {
    save_config(config_);
  } catch (const std::exception& e) {
    log_line(std::string("Theme save failed: ") + e.what());
  }
  apply_theme(theme_);
}

void MainWindow::apply_theme(const std::string& name) {
  theme_ = name == "dark" ? "dark" : "light";
  const Palette palette = base_palette(theme_);
  setStyleSheet(qs(window_style_sheet(palette, font_size_, menu_scale_)));
  if (speed_pane_ != nullptr) {
    speed_pane_->graph()->set_colours(QColor(0x1E, 0x9E, 0x6A), QColor(qs(palette_colour(palette, "accent"))),
                                      QColor(qs(palette_colour(palette, "line"))));
  }
  if (list_panel_ != nullptr) {
    save_table_layout();
    Json config = config_;
    if (!config.contains("ui") || !config["ui"].is_object()) config["ui"] = Json::object();
    config["ui"]["theme"] = theme_;
    list_panel_->apply_config(config);
  }
}

// ---------------------------------------------------------------------------
// Banners and dialogs
// ---------------------------------------------------------------------------

void MainWindow::_show_settings_saved_banner(const std::optional<std::string>& text, bool restart_timer) {
  const QString message = qs(text && !trim(*text).empty() ? *text : t_in(language_, "settings_saved_text"));
  const bool on_active = current_page() == "active";
  QFrame* shown = on_active ? active_banner_ : top_banner_;
  QFrame* other = on_active ? top_banner_ : active_banner_;
  other->hide();
  show_banner(shown, on_active ? active_banner_text_ : top_banner_text_, message);
  if (restart_timer || !banner_fade_timer_->isActive()) {
    banner_fade_timer_->start(static_cast<int>(NOTICE_FADE_SEC * 1000));
    banner_hide_timer_->start(NOTICE_HIDE_MS);
  }
}

QString MainWindow::notice_text() const {
  if (!active_banner_->isHidden()) return active_banner_text_->text();
  if (!top_banner_->isHidden()) return top_banner_text_->text();
  return {};
}

void MainWindow::show_banner(QFrame* banner, QLabel* label, const QString& text) {
  label->setText(text);
  if (banner->isHidden()) fade_banner(banner, true);
}

void MainWindow::_attach_dialog(QDialog* dialog) {
  if (dialog == nullptr) return;
  dialog->setParent(this, dialog->windowFlags() & ~Qt::WindowContextHelpButtonHint);
  dialog->setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  dialog->setWindowModality(Qt::WindowModal);
  std::erase_if(attached_dialogs_, [](const QPointer<QDialog>& d) { return d.isNull(); });
  attached_dialogs_.emplace_back(dialog);
  connect(dialog, &QObject::destroyed, this, [this] {
    std::erase_if(attached_dialogs_, [](const QPointer<QDialog>& d) { return d.isNull(); });
  });
}

void MainWindow::hide_attached_dialogs() {
  hidden_with_window_.clear();
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget == this || !widget->isVisible()) continue;
    const bool attached = std::any_of(attached_dialogs_.begin(), attached_dialogs_.end(),
                                      [widget](const QPointer<QDialog>& d) { return d.data() == widget; });
    if (attached || widget->parentWidget() == this) {
      hidden_with_window_.emplace_back(widget);
      widget->hide();
    }
  }
}

void MainWindow::show_attached_dialogs() {
  if (hidden_with_window_.empty()) return;
  auto widgets = std::move(hidden_with_window_);
  hidden_with_window_.clear();
  QTimer::singleShot(40, this, [widgets] {
    for (const QPointer<QWidget>& widget : widgets) {
      if (widget.isNull()) continue;
      widget->show();
      widget->raise();
      widget->activateWindow();
    }
  });
}

// ---------------------------------------------------------------------------
// Showing, hiding, quitting
// ---------------------------------------------------------------------------

void MainWindow::show_app() { _ensure_window_visible(false); }

void MainWindow::_force_foreground() {
  force_native_foreground(static_cast<std::uintptr_t>(winId()), was_maximized_before_hide_);
}

void MainWindow::_ensure_window_visible(bool force_restore) {
  if (force_restore || !isVisible() || isMinimized()) {
    if (was_maximized_before_hide_) {
      showMaximized();
    } else if (isMinimized()) {
      showNormal();
    } else {
      show();
    }
    show_attached_dialogs();
  }
  raise();
  activateWindow();
  QTimer::singleShot(60, this, [this] {
    raise();
    activateWindow();
  });
}

void MainWindow::_ensure_taskbar_button() { apply_taskbar_button_style(static_cast<std::uintptr_t>(winId())); }

void MainWindow::_toggle_from_tray() {
  const auto now = Clock::now();
  if (now - last_tray_toggle_ < TRAY_TOGGLE_GUARD) return;
  last_tray_toggle_ = now;
  const bool protect = now < startup_show_protect_until_ || now - created_steady_ < std::chrono::seconds(12);
  if (isVisible() && !isMinimized() && !protect) {
    was_maximized_before_hide_ = isMaximized();
    hide_attached_dialogs();
    hide();
  } else {
    _ensure_window_visible(true);
  }
}

void MainWindow::save_table_layout() {
  // A change still waiting for its 350 ms reaches the configuration now.
  if (list_panel_ != nullptr) list_panel_->table()->flush_layout_save();
}

void MainWindow::store_table_layout(const TableLayout& layout) {
  if (read_table_layout(config_) == layout) return;
  write_table_layout(config_, layout);
  persist_config("Table layout");
}

void MainWindow::_save_window_state(bool force) {
  const auto now = Clock::now();
  if (!force && now - last_window_state_save_ < std::chrono::milliseconds(800)) return;
  last_window_state_save_ = now;
  const QRect rect = isMaximized() ? normalGeometry() : geometry();
  if (!config_.contains("ui") || !config_["ui"].is_object()) config_["ui"] = Json::object();
  Json window = Json::object();
  window["x"] = rect.x();
  window["y"] = rect.y();
  window["width"] = rect.width();
  window["height"] = rect.height();
  window["maximized"] = isMaximized() || was_maximized_before_hide_;
  config_["ui"]["window"] = window;
  try {
    save_config(config_);
  } catch (const std::exception& e) {
    log_line(std::string("Window state save failed: ") + e.what());
  }
}

void MainWindow::_shutdown_core() {
  if (!shutdown_.has_run()) emit shutdown_started();
  shutdown_.run();
}

void MainWindow::_hard_exit_application() {
  if (_allow_close && shutdown_.has_run()) return;
  _allow_close = true;
  close();  // saves and runs the orderly shutdown
  if (tray_ != nullptr) tray_->hide();
  QCoreApplication::quit();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Without a tray a hidden window could not be brought back, so closing quits.
  const bool quit_without_tray = !_allow_close && !tray_available();
  if (quit_without_tray) {
    log_line("No system tray: closing the window quits");
    _allow_close = true;
  }
  save_table_layout();
  _save_window_state(true);
  _persist_current_session();
  if (_allow_close) {
    _shutdown_core();
    event->accept();
    if (quit_without_tray) {
      if (tray_ != nullptr) tray_->hide();
      QCoreApplication::quit();
    }
    return;
  }
  was_maximized_before_hide_ = isMaximized();
  hide_attached_dialogs();
  hide();
  event->ignore();
}

void MainWindow::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange) return;
  if (isMaximized()) {
    was_maximized_before_hide_ = true;
  } else if (!isMinimized()) {
    was_maximized_before_hide_ = false;
  }
  if (list_panel_ != nullptr) list_panel_->filter_bar()->set_window_maximized(isMaximized());
  if (isVisible()) _save_window_state(true);
}

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  update_badges();
  QTimer::singleShot(0, this, [this] { update_badges(); });
  if (!first_show_done_) {
    first_show_done_ = true;
    for (int delay : {140, 520}) QTimer::singleShot(delay, this, [this] { update_badges(); });
  }
  if (!QApplication::windowIcon().isNull()) setWindowIcon(QApplication::windowIcon());
  _ensure_taskbar_button();
  for (int delay : {140, 420, 900}) QTimer::singleShot(delay, this, [this] { _ensure_taskbar_button(); });
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  update_badges();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type == QEvent::MouseButtonPress) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget != nullptr && widget->window() == this && mouse->button() == Qt::LeftButton) {
      const QPoint global = mouse->globalPosition().toPoint();
      if (open_panel_ != nullptr && open_panel_->isVisible()) {
        QWidget* add = menu_buttons_["menu_add"];
        const bool inside_panel = open_panel_->rect().contains(open_panel_->mapFromGlobal(global));
        const bool on_add = add->rect().contains(add->mapFromGlobal(global));
        if (!inside_panel && !on_add) {
          open_panel_->hide();
          menu_buttons_["menu_add"]->setChecked(false);
        }
      }
      if (qobject_cast<QAbstractButton*>(widget) != nullptr) {
        remember_selection();
      } else {
        clear_selection_on_press(widget, global);
      }
    }
  } else if (watched == (list_panel_ != nullptr ? list_panel_->filter_bar() : nullptr) &&
             (type == QEvent::Resize || type == QEvent::Show || type == QEvent::Hide || type == QEvent::LayoutRequest)) {
    for (int delay : {80, 180}) {
      QTimer::singleShot(delay, this, [this] {
        if (list_panel_ != nullptr) list_panel_->filter_bar()->_apply_active_name_filter(false);
      });
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

// A press on empty table space or anywhere else in the window clears the
// selection; a press on a row, in the left menu or on a scroll bar does not,
// nor one right after a button remembered the selection for its action.
void MainWindow::clear_selection_on_press(QWidget* widget, const QPoint& global) {
  if (list_panel_ == nullptr || Clock::now() < selection_clear_blocked_until_) return;
  for (QWidget* w = widget; w != nullptr && w != this; w = w->parentWidget()) {
    if (w == left_menu_ || qobject_cast<QScrollBar*>(w) != nullptr) return;
  }
  ActiveTableView* table = list_panel_->table();
  QWidget* viewport = table->viewport();
  if (widget == viewport || viewport->isAncestorOf(widget)) {
    if (table->indexAt(viewport->mapFromGlobal(global)).isValid()) return;
  }
  if (table->selectionModel() != nullptr && table->selectionModel()->hasSelection()) {
    list_panel_->_clear_active_selection();
  }
}

void MainWindow::log_window_state_if_changed() {
  const std::string line = "Window state: visible=" + std::string(isVisible() ? "True" : "False") +
                           " minimized=" + (isMinimized() ? "True" : "False") + " size=" + std::to_string(width()) +
                           "x" + std::to_string(height()) + " pos=(" + std::to_string(x()) + "," +
                           std::to_string(y()) + ")";
  if (line == last_window_state_log_) return;
  last_window_state_log_ = line;
  log_line(line);
}

double MainWindow::wall_now() const {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace qm
