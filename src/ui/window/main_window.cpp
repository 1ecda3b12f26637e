/*
 * Assembles the main window from WindowServices: it builds the interface, a refresh tick made of
 * ordered steps, timers, the tray and a shutdown sequence. It also routes engine-host signals to
 * prompts and refreshes. The refresh timer, started at 1200 ms, runs the tick: snapshot and sort,
 * status recording, missing-data passes, idle watch, holds, drawing through _update_active_table,
 * then the tail steps. The session timer persists the list. Closing either hides the window to the
 * tray or, once _allow_close is set, runs the shutdown sequence. The destructor releases the parts
 * that hold the session before the session itself.
 */
#include "ui/window/main_window.h"

#include "core/bridge_errors.h"
#include "core/engine_interface.h"
#include "platform/free_memory.h"
#include "platform/window_shell.h"
#include "session/engine_error_text.h"
#include "session/engine_host.h"
#include "session/list/torrent_presentation.h"
#include "session/persistence/restore_runner.h"
#include "session/persistence/session_persistence.h"
#include "session/targets/torrent_opener.h"
#include "session/telemetry/telemetry_service.h"
#include "session/properties/list_swarm_counts.h"
#include "session/tick_steps.h"
#include "session/torrent_actions.h"
#include "ui/actions/torrent_list_actions.h"
#include "ui/add/add_dialog_feature.h"
#include "ui/scan/scan_feature.h"
#include "ui/capacity/capacity_feature.h"
#include "ui/create/create_torrent_flow.h"
#include "ui/list/active_table_view.h"
#include "ui/list/status_filter_bar.h"
#include "ui/properties/properties_feature.h"
#include "ui/list/torrent_list_panel.h"
#include "ui/list/torrent_table_model.h"
#include "ui/locations/completed_move_step.h"
#include "ui/missing/missing_data_feature.h"
#include "ui/import/import_feature.h"
#include "ui/notifications/notifications_feature.h"
#include "ui/speed/speed_pane.h"
#include "ui/targets/magnet_prompt.h"
#include "ui/window/attached_dialogs.h"
#include "ui/window/left_menu.h"
#include "ui/window/notice_banner.h"
#include "ui/window/open_target_prompts.h"
#include "ui/window/quit_signals.h"
#include "ui/window/tray_controller.h"
#include "ui/tray/tray_feature.h"
#include "session/hard_exit.h"
#include "ui/window/window_geometry.h"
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
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMimeData>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>
#include <filesystem>
#include <optional>

namespace qm {

namespace {

// These are the starting intervals of the refresh and session timers. Both timers are handed to
// CapacityFeature once they are running.
constexpr int REFRESH_INTERVAL_MS = 1200;
constexpr int SESSION_INTERVAL_MS = 10000;
// _toggle_from_tray drops any toggle that arrives within 350 ms of the last accepted one.
constexpr auto TRAY_TOGGLE_GUARD = std::chrono::milliseconds(350);

// Starts engine processes through a function a test supplies.
class FunctionStarter final : public EngineStarter {
 public:
  // Each start_engine_process call invokes the supplied function again and hands its engine to the
  // host.
  explicit FunctionStarter(std::function<std::unique_ptr<EngineInterface>()> start) : start_(std::move(start)) {}
  std::unique_ptr<EngineInterface> start_engine_process() override { return start_(); }

 private:
  std::function<std::unique_ptr<EngineInterface>()> start_;
};

}  // namespace

namespace {

// Row names: the ones the sort step resolved this tick, else the session's.
class TickRowNames final : public RowSources {
 public:
  // Keeps a reference to the tick state, so it lives only for one _update_active_table call. A
  // hash that the sort step named wins. Otherwise the session resolves the name, and without a
  // session the engine's own name is used.
  TickRowNames(const TickState& state, SessionPersistence* session) : state_(state), session_(session) {}
  [[nodiscard]] std::string display_name(const TorrentStatus& status) const override {
    if (const auto it = state_.names.find(status.info_hash); it != state_.names.end()) return it->second;
    return session_ != nullptr ? session_->_resolve_display_name(status.name, status.info_hash) : status.name;
  }

 private:
  const TickState& state_;
  SessionPersistence* session_;
};

}  // namespace

// The drawing step: the table, the empty-list guide and the speed pane.
class DrawStep final : public TickStep {
 public:
  explicit DrawStep(MainWindow& window) : window_(window) {}
  [[nodiscard]] std::string_view name() const override { return "draw"; }
  // The DrawResult is discarded here. Telemetry and the speed pane were already fed inside
  // _update_active_table.
  void run(TickState& state) override { (void)window_._update_active_table(state.snapshot); }

 private:
  MainWindow& window_;
};

// The end of a tick: the first one lifts the notice suppression; the menu
// follows the selection's state; a tray that appeared gets its icon.
class WindowTailStep final : public TickStep {
 public:
  explicit WindowTailStep(MainWindow& window) : window_(window) {}
  [[nodiscard]] std::string_view name() const override { return "window"; }
  // The first run lifts notification suppression once, both on the window flag and on the centre.
  // Every run re-evaluates which menu entries are enabled and whether the tray can now show.
  void run(TickState& /*state*/) override {
    if (!window_.first_tick_done_) {
      window_.first_tick_done_ = true;
      window_.notifications_suppressed_ = false;
      window_.notifications_->center().set_suppressed(false);
    }
    window_.update_menu_enabled();
    window_.tray_->show_when_available();
  }

 private:
  MainWindow& window_;
};

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

MainWindow::MainWindow(std::unique_ptr<WindowServices> services, QWidget* parent)
    : QMainWindow(parent),
      services_(std::move(services)),
      config_(services_->config),
      settings_(services_->settings),
      runtime_(services_->runtime),
      engines_(services_->engines.get()),
      session_(services_->session.get()),
      actions_(services_->actions.get()),
      debug_(services_->debug) {
  // The steady timestamp drives the 12 s start-up protection in _toggle_from_tray. The wall
  // timestamp uses the same clock as wall_now.
  created_steady_ = Clock::now();
  created_at_ = wall_now();
  // 1. Language, theme, sizes and the title.
  read_appearance();
  // A missing or non-string app_version gives an empty version to the title.
  const Json* version = find_dotted(config_, "app_version");
  setWindowTitle(qs(compose_window_title(t_in(language_, "app_title"),
                                         version != nullptr && version->is_string() ? version->get<std::string>() : "",
                                         true)));
  // 2. Icon, drops, size and geometry.
  if (!QApplication::windowIcon().isNull()) setWindowIcon(QApplication::windowIcon());
  setAcceptDrops(true);
  // This default size is what restore_geometry passes to place_window, so it has to be set first.
  resize(1200, 700);
  restore_geometry();
  // 3. The engine host's signals.
  wire_restore();
  // The restore_wanted handler uses restore_runner_, which wire_restore has just created. Without
  // a session that pointer stays null, and _restore_session returns early.
  wire_engine_host();
  // 4. The interface; the table layout comes with the list.
  dialogs_ = std::make_unique<AttachedDialogs>(this);
  open_prompts_ = std::make_unique<OpenTargetPrompts>(*this, services_->telemetry.get());
  // The order matters: the prompts, the opener and the add dialog each take references to the
  // objects built before them.
  opener_ = std::make_unique<TorrentOpener>(config_, runtime_, *engines_, session_, services_->locations,
                                            *open_prompts_);
  add_dialog_ = std::make_unique<AddDialogFeature>(*this, config_, runtime_, *engines_, session_, services_->locations,
                                                   *open_prompts_, *opener_);
  create_flow_ = std::make_unique<CreateTorrentFlow>(*this, config_, settings_, *engines_, *opener_);
  // Only successful creations are counted in telemetry.
  connect(create_flow_.get(), &CreateTorrentFlow::finished, this, [this](const CreateTorrentResult& result) {
    if (result.ok && services_->telemetry) services_->telemetry->torrent_created();
  });
  _setup_ui();
  // From here on, the code dereferences list_panel_, which _setup_ui created. The session reads
  // its transfer counters from the panel's drawing state.
  if (session_ != nullptr) session_->set_transfer_counters(&list_panel_->drawing_state());
  show_page("active");
  connect(list_panel_, &TorrentListPanel::table_layout_changed, this,
          [this](const TableLayout& layout) { settings_.store_table_layout(layout); });
  // Each selection change records the user's choice and refreshes which action entries are
  // enabled.
  if (QItemSelectionModel* selection = list_panel_->table()->selectionModel()) {
    connect(selection, &QItemSelectionModel::selectionChanged, this, [this] {
      selection_.user_selected(selected_hashes());
      update_menu_enabled();
    });
  }
  // An engine that failed before the window existed is reported in the status label straight away.
  if (engines_->core_error()) {
    core_status_->setText(qs(t_in(language_, "core_disabled", {{"reason", *engines_->core_error()}})));
    core_status_->show();
  }
  // 5. Timers, tray, theme, application-wide event filter, quit signals.
  build_tick();
  auto* list_actions = new TorrentListActions(*this, *services_);  // the row menu, shortcuts, rename, limits and the queue
  new PropertiesFeature(*this, *services_, *list_actions);        // the row menu's Properties dialog
  new ScanFeature(*this, *services_, add_dialog_->flows());  // trusted sources and the file check
  // A download that the file check now holds says so itself, so it gets no
  // completion notice; this runs after the check's own completion handler.
  connect(list_panel_, &TorrentListPanel::torrent_completed, this, [this](const TorrentCompletion& completion) {
    // The scan set is looked up by info hash at the moment the signal fires, so a download that
    // the check now holds gets no notice.
    if (!runtime_._scan_running.contains(completion.info_hash)) notifications_->torrent_completed(completion);
  });
  // Timers start after build_tick, because every refresh runs the tick built there.
  _setup_timers();
  // A stored list that could not be read started empty: say so once, with the way back.
  if (session_) {
    if (const std::optional<std::string> notice = session_->take_unreadable_session_notice()) {
      _show_settings_saved_banner(*notice);
    }
  }
  _setup_tray();
  build_shutdown_sequence();
  // The theme is applied on the next event-loop turn rather than inside the constructor.
  QTimer::singleShot(0, this, [this] { apply_theme(theme_); });
  // This filter sees events for every object in the application. eventFilter uses it for closing
  // the panel, remembering the selection and clearing it.
  qApp->installEventFilter(this);
  quit_watcher_ = new QuitSignalWatcher(this);
  // The signal's int argument is ignored, and every quit signal takes the hard-exit path.
  connect(quit_watcher_, &QuitSignalWatcher::quit_requested, this, [this](int) { _hard_exit_application(); });
  // 6. The engine side.
  engines_->finish_takeover();
  // The empty guide shows until a draw reports rows.
  update_empty_guide(true);
  update_menu_enabled();
}

// The filter is removed first, because eventFilter dereferences left_menu_ and list_panel_.
MainWindow::~MainWindow() {
  if (qApp != nullptr) qApp->removeEventFilter(this);
  // The parts that hold the session go before it.
  create_flow_.reset();
  add_dialog_.reset();
  capacity_.reset();
  services_->completed_mover.reset();
  services_->saved_paths.reset();
  services_->actions.reset();
  services_->session.reset();  // closes the writer with a final flush when the shutdown did not
}

void MainWindow::read_appearance() {
  language_ = get_language(config_);
  // Any theme value other than "dark" becomes "light".
  theme_ = read_ui_theme(config_) == "dark" ? "dark" : "light";
  font_size_ = read_ui_font_size(config_);
  menu_scale_ = read_ui_menu_scale(config_);
}

void MainWindow::restore_geometry() {
  const SavedWindow saved = read_saved_window(config_);
  // Seeded from the saved state, so the first show can come back maximized.
  was_maximized_before_hide_ = saved.maximized;
  const WindowPlacement placement = place_window(saved, screen_areas(), size());
  if (!placement.log.empty()) log_line(placement.log);
  setGeometry(placement.rect);
}

void MainWindow::wire_engine_host() {
  // This can fire before _setup_ui has made the label, which is why the null check is needed.
  connect(engines_, &EngineHost::status_changed, this, [this] {
    if (core_status_ != nullptr) _update_core_status();
  });
  connect(engines_, &EngineHost::restore_wanted, this, [this] { _restore_session(); });
  connect(engines_, &EngineHost::restarted, this, [this] { refresh(); });
  // After a failed restart, the guide follows the last known statuses, because no new tick will
  // fill them.
  connect(engines_, &EngineHost::restart_failed, this, [this] {
    update_empty_guide(runtime_._status_by_hash.empty());
    update_menu_enabled();
  });
  connect(engines_, &EngineHost::failure_prompt_wanted, this,
          [this](const std::string& message) { _prompt_restart_or_exit_after_core_failure(message); });
}

// Steps are registered by phase: snapshot (snapshot, sort), queue (statuses, recheck pass), table
// (idle watch, detection, holds, draw, banner) and tail (completed move if any, window tail).
// Within a phase, the order of registration is the order shown here.
void MainWindow::build_tick() {
  snapshot_step_ = std::make_unique<SnapshotStep>(*engines_, runtime_);
  sort_step_ = std::make_unique<SortStep>(runtime_, session_);
  status_step_ = std::make_unique<StatusRecordStep>(runtime_);
  idle_step_ = std::make_unique<IdleWatchStep>(*engines_, debug_);
  holds_step_ = std::make_unique<HoldsStep>(*engines_, runtime_);
  draw_step_ = std::make_unique<DrawStep>(*this);
  tail_step_ = std::make_unique<WindowTailStep>(*this);
  tick_.add_step(RefreshTick::Phase::snapshot, *snapshot_step_);
  tick_.add_step(RefreshTick::Phase::snapshot, *sort_step_);
  // Missing data and recheck tracking: the recheck pass after the statuses,
  // detection before the holds, the tracker inside them, the banner after drawing.
  missing_ = std::make_unique<MissingDataFeature>(
      MissingDataFeature::Services{*engines_, runtime_, session_, settings_, config_, language_, *this});
  // The banner goes directly below active_notice_ in its parent's vertical layout. If that layout
  // is not a QVBoxLayout, no banner is placed.
  if (auto* page = qobject_cast<QVBoxLayout*>(active_notice_->parentWidget()->layout())) {
    missing_->place_banner(page, page->indexOf(active_notice_) + 1, active_notice_->parentWidget());
  }
  connect(missing_.get(), &MissingDataFeature::refresh_wanted, this, [this] { refresh(); });
  // The holds step keeps a pointer into missing_, so missing_ has to live as long as the tick
  // does.
  holds_step_->set_exceptions(&missing_->hold_exceptions());
  tick_.add_step(RefreshTick::Phase::queue, *status_step_);
  missing_->add_recheck_pass(tick_);
  tick_.add_step(RefreshTick::Phase::table, *idle_step_);
  missing_->add_detection(tick_);
  tick_.add_step(RefreshTick::Phase::table, *holds_step_);
  tick_.add_step(RefreshTick::Phase::table, *draw_step_);
  missing_->add_banner(tick_);
  // The completed-move step exists only when the services provide a mover.
  if (services_->completed_mover) {
    completed_move_step_ = std::make_unique<CompletedMoveStep>(*services_->completed_mover, *this);
    // torrent_completed has several handlers: this mover, telemetry below, and the notice
    // connected in the constructor.
    connect(list_panel_, &TorrentListPanel::torrent_completed, this,
            [this](const TorrentCompletion& completion) { completed_move_step_->torrent_completed(completion); });
    tick_.add_step(RefreshTick::Phase::tail, *completed_move_step_);
  }
  // Completions count in the statistics; the completion notice comes after
  // the file check has started (see the constructor).
  connect(list_panel_, &TorrentListPanel::torrent_completed, this, [this](const TorrentCompletion& completion) {
    if (services_->telemetry) services_->telemetry->torrent_completed(completion.info_hash);
  });
  tick_.add_step(RefreshTick::Phase::tail, *tail_step_);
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

  // The cap, the adaptive load profile (applied for no torrents at once) and the maintenance timer.
  capacity_ = std::make_unique<CapacityFeature>(*this, *refresh_timer_, *session_timer_);

  // An interval of zero or less creates no backup timer. Since QTimer takes an int, anything above
  // 2,147,483,647 ms (about 24.8 days) is clamped to that value.
  const std::int64_t backup_ms = auto_backup_interval_ms(read_backup_auto_interval_minutes(config_));
  if (backup_ms > 0) {
    backup_timer_ = new QTimer(this);
    backup_timer_->setInterval(static_cast<int>(std::min<std::int64_t>(backup_ms, 0x7FFFFFFF)));
    connect(backup_timer_, &QTimer::timeout, this, [this] { run_auto_backup(); });
    backup_timer_->start();
  }
  // Old backups are pruned once at start to the configured number of copies.
  prune_backups(read_backup_max_copies(config_));
  if (services_->telemetry) services_->telemetry->_configure_telemetry_heartbeat_timer();

  // Debug runs log the window state every 2 s, but only when the line differs from the last one.
  if (debug_) {
    window_log_timer_ = new QTimer(this);
    window_log_timer_->setInterval(2000);
    connect(window_log_timer_, &QTimer::timeout, this, [this] { log_window_state_if_changed(); });
    window_log_timer_->start();
  }
}

void MainWindow::_setup_tray() {
  // Tray toggle, show and quit all lead to window methods, and quit takes the hard-exit path.
  tray_ = new TrayController(this, language_);
  connect(tray_, &TrayController::toggle_requested, this, [this] { _toggle_from_tray(); });
  connect(tray_, &TrayController::show_requested, this, [this] { show_app(); });
  connect(tray_, &TrayController::quit_requested, this, [this] { _hard_exit_application(); });
  tray_feature_ = new TrayFeature(*this, *services_, *tray_, services_->clock);
}

// Only valid after _setup_tray has made tray_feature_.
DownloadManager& MainWindow::download_manager() const { return tray_feature_->download_manager(); }

void MainWindow::set_process_end(std::unique_ptr<ProcessEnd> end) { process_end_ = std::move(end); }

void MainWindow::set_tray_probe(std::function<bool()> probe) { tray_->set_probe(std::move(probe)); }

QSystemTrayIcon* MainWindow::tray_icon() const { return tray_ != nullptr ? tray_->icon() : nullptr; }

void MainWindow::run_auto_backup() {
  // A skipped run is not retried early. The next timer interval tries again.
  if (import_running_) return;  // the disk serves the import's checks; the next interval makes it
  // The backup holds the session as it is now, not as of the last periodic save.
  _persist_current_session();
  // A failed flush is only logged, and the backup is still made.
  if (session_ && !session_->_flush_session_save(SESSION_FLUSH_TIMEOUT_SEC)) log_line("Session save flush failed");
  log_line(runtime_backup_log_text("Auto", make_runtime_backup("auto", read_backup_max_copies(config_))));
}

void MainWindow::build_shutdown_sequence() {
  // Each stage gets one callable. RELEASE_SLEEP and STOP_WORKERS are registered with nothing to
  // do.
  shutdown_.add(ShutdownSequence::RELEASE_SLEEP, [] {});
  // Waits for the end-of-run message at most its time-out.
  shutdown_.add(ShutdownSequence::TELEMETRY, [this] {
    if (services_->telemetry) (void)services_->telemetry->_send_session_telemetry_once();
  });
  shutdown_.add(ShutdownSequence::PERSIST, [this] {
    // A restore still under way finishes first, so that the pass stores
    // every entry with its holds and queue place.
    if (restore_runner_ != nullptr) restore_runner_->finish_now();
    _persist_current_session();
  });
  shutdown_.add(ShutdownSequence::FLUSH, [this] {
    if (session_ && !session_->_flush_session_save(SESSION_FLUSH_TIMEOUT_SEC)) log_line("Session save flush failed");
  });
  shutdown_.add(ShutdownSequence::EXIT_BACKUP, [this] {
    if (read_backup_create_on_exit(config_)) {
      log_line(runtime_backup_log_text("Exit", make_runtime_backup("exit", read_backup_max_copies(config_))));
    }
  });
  shutdown_.add(ShutdownSequence::STOP_WORKERS, [] {});
  // Stops the engine through the host. _hard_exit_application relies on this for the engine
  // process to end normally.
  shutdown_.add(ShutdownSequence::ENGINE, [this] { engines_->shutdown_engine(); });
  // The backup timer exists only when an interval was configured, and capacity may already be
  // released.
  shutdown_.add(ShutdownSequence::STOP_REFRESH, [this] {
    refresh_timer_->stop();
    session_timer_->stop();
    if (capacity_) capacity_->stop_timers();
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
  // Does nothing before the list panel exists, and does not re-enter while a tick is running, for
  // example when an action inside the tick calls refresh. Exceptions are logged, and in_refresh_
  // is always cleared, so the next timer tick runs.
  if (list_panel_ == nullptr || in_refresh_) return;
  in_refresh_ = true;
  // One wall-clock time is shared by every step of this tick.
  tick_state_.now = wall_now();
  try {
    tick_.run(tick_state_);
  } catch (const std::exception& e) {
    log_line(std::string("Refresh failed: ") + e.what());
  } catch (...) {
    log_line("Refresh failed: unknown error");
  }
  const std::size_t torrents = tick_state_.snapshot.size();
  // A line is logged only when slow_tick_line returns one for these phase timings and row count.
  if (const auto line = slow_tick_line(tick_.last_phases(), torrents)) log_line(*line);
  // Start-up timing: the first tick that put rows on screen.
  if (!first_rows_logged_ && torrents > 0) {
    first_rows_logged_ = true;
    log_line("First refresh tick drawn: torrents=" + std::to_string(torrents));
  }
  in_refresh_ = false;
}

DrawResult MainWindow::_update_active_table(const std::vector<TorrentStatus>& statuses) {
  TickRowNames names(tick_state_, session_);
  std::optional<SwarmRowSources> with_counts;
  // When swarm counts exist, they wrap the name source. The optional lives on the stack, so
  // `sources` is valid only until this method returns.
  if (swarm_counts_ != nullptr) with_counts.emplace(names, *swarm_counts_);
  RowSources* sources = with_counts ? static_cast<RowSources*>(&*with_counts) : &names;
  DrawResult result = list_panel_->_update_active_table(statuses, runtime_, wall_now(), sources);
  // An empty snapshot switches to the guide, and any rows switch back to the table.
  update_empty_guide(statuses.empty());
  if (services_->telemetry) services_->telemetry->_add_user_traffic_stats(result.traffic.down_bytes, result.traffic.up_bytes);
  if (speed_pane_ != nullptr) {
    speed_pane_->show_totals(result.traffic.down_rate, result.traffic.up_rate, language_,
                             static_cast<int>(statuses.size()));
  }
  return result;
}

int MainWindow::idle_ticks() const { return idle_step_->idle_ticks(); }

void MainWindow::update_empty_guide(bool empty) {
  if (list_stack_ == nullptr) return;
  // Switches only when the wanted widget differs, so a tick with no change does nothing to the
  // stack.
  QWidget* wanted = empty ? empty_guide_ : static_cast<QWidget*>(list_panel_);
  if (list_stack_->currentWidget() != wanted) list_stack_->setCurrentWidget(wanted);
}

// ---------------------------------------------------------------------------
// Engine supervision
// ---------------------------------------------------------------------------

EngineInterface& MainWindow::engine() const { return engines_->engine(); }
bool MainWindow::core_enabled() const { return engines_->core_enabled(); }
const std::optional<std::string>& MainWindow::core_failure_reason() const { return engines_->core_error(); }

void MainWindow::set_engine_starter(std::function<std::unique_ptr<EngineInterface>()> starter) {
  // Replaces how the host starts engine processes, through the supplied function.
  engines_->set_starter(std::make_unique<FunctionStarter>(std::move(starter)));
}

void MainWindow::set_failure_prompt(std::function<void(const std::string&)> prompt) {
  failure_prompt_ = std::move(prompt);
}

void MainWindow::_on_core_ready(std::unique_ptr<EngineInterface> engine) { engines_->_on_core_ready(std::move(engine)); }

void MainWindow::_on_core_error(const std::string& message) { engines_->_on_core_error(message); }

void MainWindow::_handle_core_process_dead(const std::string& message) {
  engines_->_handle_core_process_dead(message);
}

void MainWindow::_update_core_status() {
  const auto& error = engines_->core_error();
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
  // The flag keeps a second failure from opening another prompt while one is open. An empty
  // message becomes CORE_NOT_RUNNING_TEXT.
  if (failure_prompt_open_) return;
  failure_prompt_open_ = true;
  const std::string text = message.empty() ? std::string(CORE_NOT_RUNNING_TEXT) : message;
  // An injected prompt replaces the box entirely, and this path leaves the window open.
  if (failure_prompt_) {
    failure_prompt_(text);
    failure_prompt_open_ = false;
    return;
  }
  try {
    // The box is modal, so the window is forced visible first.
    _ensure_window_visible(true);
    QMessageBox box(QMessageBox::Critical, qs(t_in(language_, "core_failure_title")),
                    qs(t_in(language_, "core_failure_text")), QMessageBox::NoButton, this);
    box.setInformativeText(qs(engine_error_text(text, language_)));
    QPushButton* restart = box.addButton(qs(t_in(language_, "core_failure_restart")), QMessageBox::AcceptRole);
    box.addButton(qs(t_in(language_, "core_failure_exit")), QMessageBox::DestructiveRole);
    box.exec();
    failure_prompt_open_ = false;
    // Either way the window ends through its orderly shutdown, so the
    // session is saved before the copy takes over.
    if (box.clickedButton() == restart) (void)_restart_application_after_core_failure();
    // A failed restart spawn still closes, because the exit is the same either way.
    _allow_close = true;
    close();
  } catch (const std::exception& e) {
    // Even when building the prompt throws, the window closes through its orderly shutdown.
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
  // Drops the program path and passes the remaining arguments as UTF-8.
  if (!arguments.isEmpty()) arguments.removeFirst();
  std::vector<std::string> copy_arguments;
  for (const QString& argument : arguments) copy_arguments.push_back(u8(argument));
  std::string error;
  // Set before the spawn, so the close that follows in the caller quits even when the spawn fails.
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

void MainWindow::_restore_session() {
  // Does nothing with the null engine or without a session, since no runner exists then.
  if (engines_->is_null_engine() || restore_runner_ == nullptr) return;
  restore_runner_->start();
}

void MainWindow::wire_restore() {
  if (session_ == nullptr) return;
  restore_runner_ = new RestoreRunner(*session_, this);
  // The first rows go on screen as soon as the engine has them.
  connect(restore_runner_, &RestoreRunner::first_batch_restored, this, [this] { refresh(); });
  connect(restore_runner_, &RestoreRunner::finished, this, [this] {
    refresh();
    // The count comes from the snapshot of the refresh just run.
    log_line("Restored list drawn: torrents=" + std::to_string(tick_state_.snapshot.size()));
    // The restore's working copies of every entry are gone by now.
    return_free_memory_to_system();
  });
}

void MainWindow::_persist_current_session() {
  try {
    // Called from the timer, from closeEvent, from the backup and from the shutdown. Errors are
    // logged, not propagated.
    if (session_ != nullptr) session_->_persist_current_session();
  } catch (const std::exception& e) {
    log_line(std::string("Session persist failed: ") + e.what());
  }
}

// ---------------------------------------------------------------------------
// Torrent actions
// ---------------------------------------------------------------------------

void MainWindow::pause_torrents(const std::vector<std::string>& hashes) {
  // Each action refreshes at once, so the table shows the new state without waiting for the timer.
  // Only resume and remove report an outcome.
  actions_->pause(hashes);
  refresh();
}

void MainWindow::resume_torrents(const std::vector<std::string>& hashes) {
  show_outcome(actions_->resume(hashes));
  refresh();
}

void MainWindow::stop_torrents(const std::vector<std::string>& hashes) {
  actions_->stop(hashes);
  refresh();
}

void MainWindow::remove_torrents(const std::vector<std::string>& hashes) {
  show_outcome(actions_->remove(hashes, wall_now()));
  refresh();
}

void MainWindow::show_outcome(const ActionOutcome& outcome) {
  // Pins are written only when the action changed them.
  if (outcome.pins_changed) settings_.save_pins(runtime_.holds);
  if (!outcome.scanning_notice_key.empty()) _show_settings_saved_banner(t_in(language_, outcome.scanning_notice_key));
  if (!outcome.unmounted.empty()) {
    // Only the first unmounted path is named in the notice.
    _show_settings_saved_banner(t_in(language_, "notice_save_folder_unmounted", {{"path", outcome.unmounted.front()}}));
  }
  if (const auto text = outcome_error_text(outcome, language_)) show_message_box(QMessageBox::Warning, t_in(language_, "dialog_error"), *text);
}

void MainWindow::show_message_box(QMessageBox::Icon icon, const std::string& title, const std::string& text) {
  // The box is non-blocking and deleted on close. Attaching it makes it hide and return with the
  // window.
  auto* box = new QMessageBox(icon, qs(title), qs(text), QMessageBox::Ok, this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  _attach_dialog(box);
  box->open();
}

void MainWindow::torrent_added() {
  settings_.mark_torrents_used();
  refresh();
}

bool MainWindow::open_torrent_path(const std::string& target, bool retry) {
  return opener_->open_torrent_path(target, retry);
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  // The drag is accepted only for data the opener accepts. A drop accepts any non-null data and
  // leaves the routing to the opener.
  if (event->mimeData() != nullptr && TorrentOpener::accepts_drag(*event->mimeData())) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
  if (event->mimeData() == nullptr) return;
  event->acceptProposedAction();
  opener_->handle_drop(*event->mimeData());
}

void MainWindow::save_table_layout() {
  // A change still waiting for its 350 ms reaches the configuration now.
  if (list_panel_ != nullptr) list_panel_->table()->flush_layout_save();
}


void MainWindow::_save_window_state(bool force) {
  const auto now = Clock::now();
  // Unforced saves closer than 800 ms to the last one are skipped. For example, calls at 0 ms and
  // 300 ms write once.
  if (!force && now - last_window_state_save_ < std::chrono::milliseconds(800)) return;
  last_window_state_save_ = now;
  // While maximized, the normal geometry is stored, so un-maximizing later returns to that size. A
  // window hidden to the tray while maximized still counts as maximized.
  write_window_state(config_, isMaximized() ? normalGeometry() : geometry(),
                     isMaximized() || was_maximized_before_hide_);
  settings_.save("Window state");
}

// ---------------------------------------------------------------------------
// The menu's other actions
// ---------------------------------------------------------------------------

void MainWindow::remember_selection() {
  // eventFilter calls this on button presses, before the button's clicked handler runs.
  selection_.pressed(selected_hashes(), wall_now());
}

// Gathers every listed row's hash in model order, plus the hash in the current index's name
// column. selection_.targets then chooses among these, the live selection and the time.
std::vector<std::string> MainWindow::action_targets() {
  if (list_panel_ == nullptr) return {};
  TorrentTableModel* model = list_panel_->model();
  std::vector<std::string> listed;
  for (int row = 0; row < model->rowCount(); ++row) {
    if (const DisplayRow* shown = model->row_at(row)) listed.push_back(shown->info_hash);
  }
  const QModelIndex current = list_panel_->table()->currentIndex();
  std::optional<std::string> current_hash;
  if (current.isValid()) {
    current_hash = current.siblingAtColumn(COL_NAME).data(TorrentTableModel::InfoHashRole).toString().toStdString();
  }
  return selection_.targets(selected_hashes(), current_hash, listed, wall_now());
}

std::vector<std::string> MainWindow::selected_hashes() const {
  return list_panel_ != nullptr ? list_panel_->selected_hashes() : std::vector<std::string>{};
}

void MainWindow::update_menu_enabled() {
  if (left_menu_ == nullptr) return;
  // While an import runs, availability is not computed from the selection, and add, create and
  // settings are disabled.
  const ActionAvailability available =
      import_running_ ? ActionAvailability{} : action_availability(selected_hashes(), runtime_);
  left_menu_->set_enabled("menu_resume", available.resume);
  left_menu_->set_enabled("menu_remove", available.remove);
  left_menu_->set_enabled("menu_pause", available.pause);
  left_menu_->set_enabled("menu_stop", available.stop);
  for (const char* key : {"menu_add", "menu_create", "menu_settings"}) left_menu_->set_enabled(key, !import_running_);
}

void MainWindow::set_import_running(bool running) {
  import_running_ = running;
  // While an import runs, the panel is closed and the tray is told as well.
  if (running && left_menu_ != nullptr) left_menu_->hide_panel();  // its add entries are locked too
  if (tray_ != nullptr) tray_->set_import_running(running);
  update_menu_enabled();
}

QToolButton* MainWindow::menu_button(const std::string& key) const {
  return left_menu_ != nullptr ? left_menu_->button(key) : nullptr;
}

void MainWindow::show_page(const std::string& key) {
  pages_->show(key);
  // Check marks follow the page just shown.
  if (left_menu_ != nullptr) left_menu_->sync_pages();
}

std::string MainWindow::current_page() const { return pages_->current(); }

void MainWindow::open_file_dialog() {
  // The dialog is parented to the window, so the window is shown first. Cancelling returns an
  // empty path and leaves everything unchanged.
  _ensure_window_visible(false);
  const QString path =
      QFileDialog::getOpenFileName(this, qs(t_in(language_, "dialog_open_torrent")),
                                   qs(services_->locations.last_open_torrent_dir()),
                                   qs(t_in(language_, "dialog_torrent_filter")));
  if (path.isEmpty()) return;
  services_->locations.set_last_open_torrent_dir(u8(path));
  opener_->route_torrent_file(u8(path));
}

void MainWindow::open_magnet_prompt() {
  _ensure_window_visible(false);
  if (left_menu_ != nullptr) left_menu_->hide_panel();
  magnet_prompt_->show_prompt();
}

void MainWindow::toggle_theme() {
  // The new theme is saved before it is applied.
  theme_ = theme_ == "dark" ? "light" : "dark";
  settings_.set_ui_value("theme", theme_);
  settings_.save("Theme");
  apply_theme(theme_);
}

void MainWindow::apply_theme(const std::string& name) {
  // Any name other than "dark" becomes "light". The style sheet also carries the font size and the
  // menu scale.
  theme_ = name == "dark" ? "dark" : "light";
  const Palette palette = base_palette(theme_);
  setStyleSheet(qs(window_style_sheet(palette, font_size_, menu_scale_)));
  if (speed_pane_ != nullptr) {
    // The first graph colour is fixed, and the other two come from the palette.
    speed_pane_->graph()->set_colours(QColor(0x1E, 0x9E, 0x6A), QColor(qs(palette_colour(palette, "accent"))),
                                      QColor(qs(palette_colour(palette, "line"))));
  }
  if (list_panel_ != nullptr) {
    // The pending layout save is flushed before the panel re-reads the configuration. The panel
    // gets a copy of it in which ui.theme is set, creating ui as an object if it is missing or not
    // one; config_ itself is left unchanged.
    save_table_layout();
    Json config = config_;
    if (!config.contains("ui") || !config["ui"].is_object()) config["ui"] = Json::object();
    config["ui"]["theme"] = theme_;
    list_panel_->apply_config(config);
  }
}

// ---------------------------------------------------------------------------
// Notices and dialogs
// ---------------------------------------------------------------------------

void MainWindow::_show_settings_saved_banner(const std::optional<std::string>& text, bool restart_timer) {
  // Missing, empty or whitespace-only text falls back to the generic saved text. The banner is
  // also told whether the active page is showing.
  const QString message = qs(text && !trim(*text).empty() ? *text : t_in(language_, "settings_saved_text"));
  notices_->show(message, current_page() == "active", restart_timer);
}

QString MainWindow::notice_text() const { return notices_->text(); }

void MainWindow::_attach_dialog(QDialog* dialog) { dialogs_->attach(dialog); }

// ---------------------------------------------------------------------------
// Showing, hiding, quitting
// ---------------------------------------------------------------------------

void MainWindow::show_app() { _ensure_window_visible(false); }

void MainWindow::_force_foreground() {
  force_native_foreground(static_cast<std::uintptr_t>(winId()), was_maximized_before_hide_);
}

void MainWindow::_ensure_window_visible(bool force_restore) {
  // The window is restored when forced, hidden or minimized, and the maximized preference wins.
  // Dialogs come back with it.
  if (force_restore || !isVisible() || isMinimized()) {
    if (was_maximized_before_hide_) {
      showMaximized();
    } else if (isMinimized()) {
      showNormal();
    } else {
      show();
    }
    dialogs_->show_with_window();
  }
  raise();
  activateWindow();
  // Raising again after 60 ms repeats the foreground request once the show has taken effect.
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
  // Within 12 s of construction, or before startup_show_protect_until_, a toggle only ever shows
  // the window. For example, a toggle at 5 s on a visible window brings it forward instead of
  // hiding it.
  const bool protect = now < startup_show_protect_until_ || now - created_steady_ < std::chrono::seconds(12);
  if (isVisible() && !isMinimized() && !protect) {
    // The maximized flag is remembered so the next show restores it.
    was_maximized_before_hide_ = isMaximized();
    dialogs_->hide_with_window();
    hide();
  } else {
    _ensure_window_visible(true);
  }
}

void MainWindow::_shutdown_core() {
  // shutdown_started is emitted only before the first run.
  if (!shutdown_.has_run()) emit shutdown_started();
  shutdown_.run();
}

void MainWindow::_hard_exit_application() {
  // Does nothing once closing is allowed and the shutdown has already run.
  if (_allow_close && shutdown_.has_run()) return;
  _allow_close = true;
  close();  // saves and runs the orderly shutdown
  if (tray_ != nullptr) tray_->hide();
  QCoreApplication::quit();
  // Only after the session was saved: the process then ends for sure. The
  // shutdown has normally ended the engine process; one still there (its
  // id is given only while it is this program's unreaped child) goes too.
  if (process_end_ && shutdown_.has_run()) process_end_->end_after(std::chrono::milliseconds(120), engines_->engine_process_id());
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Without a tray a hidden window could not be brought back, so closing quits.
  const bool quit_without_tray = !_allow_close && !tray_->available();
  if (quit_without_tray) {
    log_line("No system tray: closing the window quits");
    _allow_close = true;
  }
  // The layout, the window state and the session are saved on every close, including a close that
  // only hides.
  save_table_layout();
  _save_window_state(true);
  _persist_current_session();
  if (_allow_close) {
    _shutdown_core();
    event->accept();
    if (quit_without_tray) {
      tray_->hide();
      QCoreApplication::quit();
    }
    return;
  }
  // Without _allow_close, the window hides to the tray together with its dialogs, and the event is
  // ignored.
  was_maximized_before_hide_ = isMaximized();
  dialogs_->hide_with_window();
  hide();
  event->ignore();
}

void MainWindow::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange) return;
  // Minimizing leaves the flag as it was, so restoring from minimized brings back a maximized
  // window.
  if (isMaximized()) {
    was_maximized_before_hide_ = true;
  } else if (!isMinimized()) {
    was_maximized_before_hide_ = false;
  }
  if (list_panel_ != nullptr) list_panel_->filter_bar()->set_window_maximized(isMaximized());
  // Only a visible window saves its state, forced past the 800 ms throttle.
  if (isVisible()) _save_window_state(true);
}

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // place_badges reads the buttons' current sizes. It runs now, on the next turn, and on first
  // show again at 140 and 520 ms.
  left_menu_->place_badges();
  QTimer::singleShot(0, this, [this] { left_menu_->place_badges(); });
  if (!first_show_done_) {
    first_show_done_ = true;
    for (int delay : {140, 520}) QTimer::singleShot(delay, this, [this] { left_menu_->place_badges(); });
  }
  if (!QApplication::windowIcon().isNull()) setWindowIcon(QApplication::windowIcon());
  _ensure_taskbar_button();
  // The taskbar button style is reapplied now and at 140, 420 and 900 ms after every show.
  for (int delay : {140, 420, 900}) QTimer::singleShot(delay, this, [this] { _ensure_taskbar_button(); });
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  if (left_menu_ != nullptr) left_menu_->place_badges();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type == QEvent::MouseButtonPress) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    auto* widget = qobject_cast<QWidget*>(watched);
    // Only left presses inside this window matter here.
    if (widget != nullptr && widget->window() == this && mouse->button() == Qt::LeftButton) {
      const QPoint global = mouse->globalPosition().toPoint();
      if (QFrame* panel = left_menu_->panel(); panel != nullptr && panel->isVisible()) {
        QWidget* add = left_menu_->button("menu_add");
        // A press outside both the panel and the add entry closes the panel.
        const bool inside_panel = panel->rect().contains(panel->mapFromGlobal(global));
        const bool on_add = add->rect().contains(add->mapFromGlobal(global));
        if (!inside_panel && !on_add) left_menu_->hide_panel();
      }
      // A button press remembers the selection for its action. Any other press may clear it.
      if (qobject_cast<QAbstractButton*>(widget) != nullptr) {
        remember_selection();
      } else {
        clear_selection_on_press(widget, global);
      }
    }
  } else if (watched == (list_panel_ != nullptr ? list_panel_->filter_bar() : nullptr) &&
             (type == QEvent::Resize || type == QEvent::Show || type == QEvent::Hide || type == QEvent::LayoutRequest)) {
    // Changes to the filter bar's geometry or visibility reapply the name filter after 80 and 180
    // ms.
    for (int delay : {80, 180}) {
      QTimer::singleShot(delay, this, [this] {
        if (list_panel_ != nullptr) list_panel_->filter_bar()->_apply_active_name_filter(false);
      });
    }
  }
  // Events are never consumed here, so every object still receives its own events.
  return QMainWindow::eventFilter(watched, event);
}

// A press on empty table space or anywhere else in the window clears the
// selection; a press on a row, in the left menu or on a scroll bar does not,
// nor one right after a button remembered the selection for its action.
void MainWindow::clear_selection_on_press(QWidget* widget, const QPoint& global) {
  // Does nothing before the list exists or while selection_ blocks clearing at this time.
  if (list_panel_ == nullptr || selection_.clear_blocked(wall_now())) return;
  for (QWidget* w = widget; w != nullptr && w != this; w = w->parentWidget()) {
    if (w == left_menu_ || qobject_cast<QScrollBar*>(w) != nullptr) return;
  }
  ActiveTableView* table = list_panel_->table();
  QWidget* viewport = table->viewport();
  if (widget == viewport || viewport->isAncestorOf(widget)) {
    // Hits on a valid row keep the selection, while empty viewport space falls through to the
    // clear.
    if (table->indexAt(viewport->mapFromGlobal(global)).isValid()) return;
  }
  if (table->selectionModel() != nullptr && table->selectionModel()->hasSelection()) {
    list_panel_->_clear_active_selection();
  }
}

void MainWindow::log_window_state_if_changed() {
  // Built in full every time, and logged only when it differs from the previous line.
  const std::string line = "Window state: visible=" + std::string(isVisible() ? "True" : "False") +
                           " minimized=" + (isMinimized() ? "True" : "False") + " size=" + std::to_string(width()) +
                           "x" + std::to_string(height()) + " pos=(" + std::to_string(x()) + "," +
                           std::to_string(y()) + ")";
  if (line == last_window_state_log_) return;
  last_window_state_log_ = line;
  log_line(line);
}

double MainWindow::wall_now() const {
  // Returns the seconds since the epoch as a double, fractions included. The timestamps on ticks,
  // selections and removals use this clock.
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace qm
