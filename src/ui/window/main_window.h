#pragma once
// The main window: it wires the parts that do the work and owns no rule of
// its own. The engine and its supervision are in EngineHost, the user's
// actions in TorrentActions, the holds in TorrentHolds, the tick's steps in
// RefreshTick, the session in SessionPersistence; the left menu, the pages,
// the notices, the tray, the geometry and the attached dialogs are parts
// under src/ui/window. A feature adds its page, menu entry, tick step or
// shutdown step here with one registration.
#include "core/records.h"
#include "session/actions/action_selection.h"
#include "session/list_runtime_state.h"
#include "session/refresh_tick.h"
#include "session/shutdown_sequence.h"
#include "session/user_notices.h"
#include "session/window_services.h"
#include "session/window_settings.h"
#include "session/list/table_layout.h"
#include "utils/json.h"

#include <QMainWindow>
#include <QMessageBox>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class QDialog;
class QLabel;
class QStackedWidget;
class QSystemTrayIcon;
class QTimer;
class QToolButton;

namespace qm {

class AddDialogFeature;
class AttachedDialogs;
class CapacityFeature;
class CompletedMoveStep;
class CreateTorrentFlow;
class DrawStep;
class EngineHost;
class EngineInterface;
class HoldsStep;
class IdleWatchStep;
class LeftMenu;
class MagnetPrompt;
class MissingDataFeature;
class NotificationCenter;
class NotificationsFeature;
class ListSwarmCounts;
class NoticeArea;
class NoticeBanner;
class OpenTargetPrompts;
class TorrentOpener;
class PageRegistry;
class ImportFeature;
class QuitSignalWatcher;
class SessionPersistence;
class RestoreRunner;
class SessionStore;
class SnapshotStep;
class SortStep;
class SpeedPane;
class StateStore;
class StatusRecordStep;
class TorrentActions;
class TorrentListPanel;
class TrayController;
class TrayFeature;
class DownloadManager;
class ProcessEnd;
class WindowTailStep;
struct ActionOutcome;
struct DrawResult;

class MainWindow : public QMainWindow, public UserNotices {
  Q_OBJECT

 public:
  using Clock = std::chrono::steady_clock;

  // `services` comes from the application's start-up (the engine host, the
  // stores, the session and the actions); the window keeps it for its life.
  explicit MainWindow(std::unique_ptr<WindowServices> services, QWidget* parent = nullptr);
  ~MainWindow() override;

  // --- Showing the window ------------------------------------------------
  void show_app();
  void _force_foreground();
  // Raises and activates a visible window; restores a hidden or minimised
  // one, or any one when `force_restore`.
  void _ensure_window_visible(bool force_restore);
  void _ensure_taskbar_button();
  // Routes a target (TorrentOpener); true when it was taken.
  bool open_torrent_path(const std::string& target, bool retry = false);
  [[nodiscard]] TorrentOpener& opener() const { return *opener_; }
  void apply_theme(const std::string& name);
  void _attach_dialog(QDialog* dialog);
  // The seeds and peers cells' connected and total counts (the properties
  // feature registers them; null: the engine's status counts).
  void set_swarm_counts(ListSwarmCounts* counts) { swarm_counts_ = counts; }
  // A message box that does not block, attached to the window.
  void show_message_box(QMessageBox::Icon icon, const std::string& title, const std::string& text);
  // A torrent went into the list: the window redraws and remembers that torrents were used.
  void torrent_added();
  // The notice banner; no text shows "Settings saved.".
  void _show_settings_saved_banner(const std::optional<std::string>& text = std::nullopt, bool restart_timer = true);
  void show_notice(const std::string& text) override { _show_settings_saved_banner(text); }

  [[nodiscard]] Clock::time_point startup_show_protect_until() const { return startup_show_protect_until_; }
  void set_startup_show_protect_until(Clock::time_point deadline) { startup_show_protect_until_ = deadline; }
  [[nodiscard]] bool was_maximized_before_hide() const { return was_maximized_before_hide_; }
  void set_was_maximized_before_hide(bool maximized) { was_maximized_before_hide_ = maximized; }

  // --- The tick ------------------------------------------------------------
  void refresh();
  DrawResult _update_active_table(const std::vector<TorrentStatus>& statuses);
  [[nodiscard]] RefreshTick& tick() { return tick_; }

  // --- Engine supervision --------------------------------------------------
  void _on_core_ready(std::unique_ptr<EngineInterface> engine);
  void _on_core_error(const std::string& message);
  void _handle_core_process_dead(const std::string& message);
  void _update_core_status();
  void _prompt_restart_or_exit_after_core_failure(const std::string& message);
  bool _restart_application_after_core_failure();
  // Replaces how a new engine process is started for an in-place restart
  // (default: a bridge to this executable with the configuration).
  void set_engine_starter(std::function<std::unique_ptr<EngineInterface>()> starter);
  // Replaces the failure dialog (tests answer it without a modal loop).
  void set_failure_prompt(std::function<void(const std::string&)> prompt);
  // Replaces the question whether the desktop offers a system tray (tests
  // run without one).
  void set_tray_probe(std::function<bool()> probe);
  [[nodiscard]] EngineInterface& engine() const;
  [[nodiscard]] EngineHost& engine_host() const { return *engines_; }
  [[nodiscard]] bool core_enabled() const;
  [[nodiscard]] const std::optional<std::string>& core_failure_reason() const;

  // --- Session persistence -----------------------------------------------------
  void _restore_session();
  void _persist_current_session();
  // The automatic backup's timer: writes the session, flushes the writer
  // (at most 4 s), then backs the database up.
  void run_auto_backup();

  // --- Torrent actions of the menu ---------------------------------------------
  void pause_torrents(const std::vector<std::string>& hashes);
  void resume_torrents(const std::vector<std::string>& hashes);
  void stop_torrents(const std::vector<std::string>& hashes);
  void remove_torrents(const std::vector<std::string>& hashes);

  // --- Quitting ----------------------------------------------------------------
  // The tray's Quit: saves, runs the orderly shutdown, quits the event loop.
  void _hard_exit_application();
  void _shutdown_core();
  void _toggle_from_tray();

  // --- State other parts and tests read ------------------------------------------
  [[nodiscard]] ListRuntimeState& runtime() { return runtime_; }
  [[nodiscard]] HashSet& startup_recheck_hold() { return runtime_._startup_recheck_hold; }
  [[nodiscard]] HashSet& pending_add_info_hashes() { return runtime_._pending_add_info_hashes; }
  [[nodiscard]] const StatusIndex& status_by_hash() const { return runtime_._status_by_hash; }
  [[nodiscard]] bool allow_close() const { return _allow_close; }
  [[nodiscard]] QString core_status_text() const;
  [[nodiscard]] bool core_status_shown() const;
  [[nodiscard]] bool empty_guide_shown() const;
  [[nodiscard]] QSystemTrayIcon* tray_icon() const;
  [[nodiscard]] TrayController* tray() const { return tray_; }
  // The global limits and the quiet-hours scheduler.
  [[nodiscard]] DownloadManager& download_manager() const;
  // How the hard exit ends the process once the orderly shutdown is done;
  // none (tests): the event loop just ends.
  void set_process_end(std::unique_ptr<ProcessEnd> end);
  [[nodiscard]] bool has_used_torrents() const { return settings_.has_used_torrents(); }
  [[nodiscard]] const Json& config() const { return config_; }
  [[nodiscard]] TorrentListPanel* list_panel() const { return list_panel_; }
  [[nodiscard]] MagnetPrompt* magnet_prompt() const { return magnet_prompt_; }
  [[nodiscard]] QToolButton* menu_button(const std::string& key) const;
  [[nodiscard]] const std::vector<std::string>& shutdown_steps() const { return shutdown_.ran_steps(); }
  [[nodiscard]] const TickPhases& last_tick_phases() const { return tick_.last_phases(); }
  [[nodiscard]] int idle_ticks() const;
  [[nodiscard]] QTimer* refresh_timer() const { return refresh_timer_; }
  [[nodiscard]] MissingDataFeature* missing_data() const { return missing_.get(); }
  [[nodiscard]] CapacityFeature* capacity() const { return capacity_.get(); }
  [[nodiscard]] ImportFeature* import_feature() const { return import_.get(); }
  // While an import runs, the menu and tray entries that would disturb it
  // are disabled and the automatic backup waits.
  void set_import_running(bool running);
  [[nodiscard]] bool import_running() const { return import_running_; }
  [[nodiscard]] QTimer* session_timer() const { return session_timer_; }
  [[nodiscard]] SessionPersistence* session_persistence() const { return session_; }
  [[nodiscard]] QString notice_text() const;
  void show_page(const std::string& key);
  [[nodiscard]] std::string current_page() const;
  // The one entry point for user notices (Notifier) and its list.
  [[nodiscard]] NotificationCenter& notification_center() const;
  [[nodiscard]] NotificationsFeature* notifications() const { return notifications_.get(); }
  void set_menu_badge(const std::string& key, const std::string& text, const std::string& tooltip);

 signals:
  // The orderly shutdown begins: a second launch is no longer handed over.
  void shutdown_started();

 protected:
  friend class DrawStep;
  friend class WindowTailStep;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // Construction.
  void read_appearance();
  void restore_geometry();
  void _setup_ui();
  QWidget* _build_active_tab();
  QWidget* build_placeholder_page(const std::string& title, const std::string& hint);
  QWidget* build_partner_page();
  void build_menu();
  void _setup_timers();
  void _setup_tray();
  void build_tick();
  void build_shutdown_sequence();
  void wire_engine_host();
  void wire_restore();

  void show_outcome(const ActionOutcome& outcome);
  void update_menu_enabled();
  void update_empty_guide(bool empty);
  void _save_window_state(bool force);
  void save_table_layout();
  void open_file_dialog();
  void open_magnet_prompt();
  void toggle_theme();
  void remember_selection();
  void clear_selection_on_press(QWidget* widget, const QPoint& global);
  [[nodiscard]] std::vector<std::string> selected_hashes() const;
  [[nodiscard]] std::vector<std::string> action_targets();
  [[nodiscard]] double wall_now() const;
  void log_window_state_if_changed();

  // What start-up built; the references below are its members.
  std::unique_ptr<WindowServices> services_;
  Json& config_;
  WindowSettings& settings_;
  ListRuntimeState& runtime_;
  EngineHost* engines_;
  SessionPersistence* session_;  // null without a session store
  RestoreRunner* restore_runner_ = nullptr;  // null without a session store
  TorrentActions* actions_;
  bool debug_ = false;
  std::string language_;
  std::string theme_;
  double font_size_ = 10.0;
  int menu_scale_ = 100;
  double created_at_ = 0.0;
  Clock::time_point created_steady_{};
  Clock::time_point startup_show_protect_until_{};
  bool was_maximized_before_hide_ = false;
  bool _allow_close = false;
  bool first_tick_done_ = false;
  bool import_running_ = false;
  bool first_rows_logged_ = false;
  bool notifications_suppressed_ = true;
  bool first_show_done_ = false;
  bool in_refresh_ = false;
  bool failure_prompt_open_ = false;

  std::function<void(const std::string&)> failure_prompt_;

  RefreshTick tick_;
  TickState tick_state_;
  std::unique_ptr<SnapshotStep> snapshot_step_;
  std::unique_ptr<SortStep> sort_step_;
  std::unique_ptr<StatusRecordStep> status_step_;
  std::unique_ptr<IdleWatchStep> idle_step_;
  std::unique_ptr<HoldsStep> holds_step_;
  std::unique_ptr<DrawStep> draw_step_;
  std::unique_ptr<CompletedMoveStep> completed_move_step_;
  std::unique_ptr<MissingDataFeature> missing_;
  std::unique_ptr<CapacityFeature> capacity_;
  ListSwarmCounts* swarm_counts_ = nullptr;  // owned by the properties feature
  std::unique_ptr<WindowTailStep> tail_step_;
  ShutdownSequence shutdown_;

  ActionSelection selection_;  // what the left menu's actions mean
  Clock::time_point last_window_state_save_{};
  std::string last_window_state_log_;
  Clock::time_point last_tray_toggle_{};

  // Parts and widgets.
  std::unique_ptr<PageRegistry> pages_;
  std::unique_ptr<AttachedDialogs> dialogs_;
  LeftMenu* left_menu_ = nullptr;
  NoticeArea* notices_ = nullptr;
  NoticeBanner* active_notice_ = nullptr;  // the Active page's banner, for the notice area
  TrayController* tray_ = nullptr;
  TrayFeature* tray_feature_ = nullptr;
  std::unique_ptr<ProcessEnd> process_end_;
  QuitSignalWatcher* quit_watcher_ = nullptr;
  QLabel* core_status_ = nullptr;
  QStackedWidget* list_stack_ = nullptr;
  TorrentListPanel* list_panel_ = nullptr;
  QWidget* empty_guide_ = nullptr;
  SpeedPane* speed_pane_ = nullptr;
  MagnetPrompt* magnet_prompt_ = nullptr;

  // Opening targets; the opener goes before the prompts it uses.
  std::unique_ptr<OpenTargetPrompts> open_prompts_;
  std::unique_ptr<TorrentOpener> opener_;
  std::unique_ptr<AddDialogFeature> add_dialog_;
  std::unique_ptr<CreateTorrentFlow> create_flow_;
  std::unique_ptr<NotificationsFeature> notifications_;
  std::unique_ptr<ImportFeature> import_;

  // Timers.
  QTimer* refresh_timer_ = nullptr;
  QTimer* session_timer_ = nullptr;
  QTimer* backup_timer_ = nullptr;
  QTimer* window_log_timer_ = nullptr;
};

}  // namespace qm
