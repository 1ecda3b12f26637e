#pragma once
// The main window: the left menu, the page stack with the Active page (core
// status line, banners, the torrent list and the speed pane), the runtime
// holds of every torrent, the refresh tick, the tray icon and the orderly
// shutdown. The rules of the tick and of engine supervision live in
// widget-free classes (refresh_rules.h, core_supervisor.h,
// shutdown_sequence.h); this class holds them and wires them to widgets.
#include "core/records.h"
#include "session/list_runtime_state.h"
#include "session/refresh_rules.h"
#include "session/persistence/session_hooks.h"
#include "session/shutdown_sequence.h"
#include "session/list/table_layout.h"
#include "utils/json.h"

#include <QMainWindow>
#include <QPointer>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class QDialog;
class QFrame;
class QLabel;
class QMenu;
class QStackedWidget;
class QSystemTrayIcon;
class QTimer;
class QToolButton;
class QAction;

namespace qm {

class CoreSupervisor;
class EngineInterface;
class QuitSignalWatcher;
class SessionStore;
class SessionPersistence;
class SessionStoreAsyncWriter;
class SpeedPane;
class StateStore;
class TorrentListPanel;
struct DrawResult;

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  using Clock = std::chrono::steady_clock;

  // `engine` is the ready bridge the launcher started, or nothing (then the
  // null engine serves); the window does not own it.
  MainWindow(const Json& config, bool core_enabled, bool debug,
             std::optional<std::string> core_failure_reason, EngineInterface* engine,
             QWidget* parent = nullptr);
  ~MainWindow() override;

  // --- Showing the window ------------------------------------------------
  void show_app();
  void _force_foreground();
  // Raises and activates a visible window; restores a hidden or minimised
  // one, or any one when `force_restore`.
  void _ensure_window_visible(bool force_restore);
  void _ensure_taskbar_button();
  void open_torrent_path(const std::string& target);
  void apply_theme(const std::string& name);
  void _attach_dialog(QDialog* dialog);
  // The notice banner; no text shows "Settings saved.".
  void _show_settings_saved_banner(const std::optional<std::string>& text = std::nullopt, bool restart_timer = true);

  [[nodiscard]] Clock::time_point startup_show_protect_until() const { return startup_show_protect_until_; }
  void set_startup_show_protect_until(Clock::time_point deadline) { startup_show_protect_until_ = deadline; }
  [[nodiscard]] bool was_maximized_before_hide() const { return was_maximized_before_hide_; }
  void set_was_maximized_before_hide(bool maximized) { was_maximized_before_hide_ = maximized; }

  // --- The tick ------------------------------------------------------------
  void refresh();
  DrawResult _update_active_table(const std::vector<TorrentStatus>& statuses);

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
  [[nodiscard]] CoreSupervisor& supervisor() const { return *supervisor_; }
  [[nodiscard]] bool core_enabled() const;
  [[nodiscard]] const std::optional<std::string>& core_failure_reason() const;

  // --- Session persistence seam -----------------------------------------------
  void set_session_hooks(SessionHooks hooks);
  void _restore_session();
  void _persist_current_session();

  // --- Torrent actions of the menu ---------------------------------------------
  void pause_torrents(const std::vector<std::string>& hashes);
  void resume_torrents(const std::vector<std::string>& hashes);
  void stop_torrents(const std::vector<std::string>& hashes);
  void remove_torrents(const std::vector<std::string>& hashes);

  // The automatic backup's timer: writes the session, flushes the writer
  // (at most 4 s), then backs the database up.
  void run_auto_backup();

  // --- Quitting ----------------------------------------------------------------
  // The tray's Quit: saves, runs the orderly shutdown, quits the event loop.
  void _hard_exit_application();
  void _shutdown_core();
  void _toggle_from_tray();

  // --- State other parts and tests read ------------------------------------------
  [[nodiscard]] ListRuntimeState& runtime() { return runtime_; }
  [[nodiscard]] HashSet& startup_recheck_hold() { return _startup_recheck_hold; }
  [[nodiscard]] HashSet& pending_add_info_hashes() { return _pending_add_info_hashes; }
  [[nodiscard]] const std::unordered_map<std::string, TorrentStatus>& status_by_hash() const { return _status_by_hash; }
  [[nodiscard]] bool allow_close() const { return _allow_close; }
  [[nodiscard]] QString core_status_text() const;
  [[nodiscard]] bool core_status_shown() const;
  [[nodiscard]] bool empty_guide_shown() const;
  [[nodiscard]] QSystemTrayIcon* tray_icon() const { return tray_; }
  [[nodiscard]] bool has_used_torrents() const { return has_used_torrents_; }
  [[nodiscard]] const Json& config() const { return config_; }
  [[nodiscard]] TorrentListPanel* list_panel() const { return list_panel_; }
  [[nodiscard]] QToolButton* menu_button(const std::string& key) const;
  [[nodiscard]] QStackedWidget* page_stack() const { return pages_; }
  [[nodiscard]] const std::vector<std::string>& shutdown_steps() const { return shutdown_.ran_steps(); }
  [[nodiscard]] const TickPhases& last_tick_phases() const { return last_phases_; }
  [[nodiscard]] int idle_ticks() const { return idle_watch_.idle_ticks(); }
  [[nodiscard]] QTimer* refresh_timer() const { return refresh_timer_; }
  [[nodiscard]] SessionPersistence* session_persistence() const { return session_.get(); }
  [[nodiscard]] QString notice_text() const;
  // The Active page's name for the stack, and the other pages.
  void show_page(const std::string& key);
  [[nodiscard]] std::string current_page() const;

 signals:
  // The orderly shutdown is about to run: from here on this instance takes
  // no new work (a second launch's targets go to the next instance).
  void shutdown_started();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Construction.
  void read_appearance();
  void restore_geometry();
  void open_state();
  void _setup_ui();
  QWidget* build_left_menu();
  QWidget* _build_active_tab();
  QWidget* build_placeholder_page(const std::string& title, const std::string& hint);
  QWidget* build_partner_page();
  void _setup_timers();
  void _setup_tray();
  void build_shutdown_sequence();
  void wire_supervisor();

  // The tick's steps owned by other parts of the window.
  // One engine request of a user action; a dead engine process is handled here.
  void engine_request(const std::function<void(EngineInterface&)>& request);
  void run_menu_action(const std::string& key, const std::function<void()>& action);
  void update_menu_enabled();
  void update_empty_guide(bool empty);
  void update_badges();
  void hide_attached_dialogs();
  void show_attached_dialogs();
  void _save_window_state(bool force);
  void save_table_layout();
  void store_table_layout(const TableLayout& layout);
  [[nodiscard]] bool tray_available() const;
  void show_tray_when_available();
  void show_warning(const std::string& title, const std::string& text);
  // The active profile id; an older `profiles.active` is moved to
  // `ui.portable_profiles.active` once.
  [[nodiscard]] std::string active_profile_from_config();
  void load_pinned_torrents();
  [[nodiscard]] Json pinned_torrents_json() const;
  void save_pinned_torrents();
  void load_has_used_torrents();
  void mark_torrents_used();
  void set_ui_value(const char* key, Json value);
  void persist_config(const char* what);
  void clear_selection_on_press(QWidget* widget, const QPoint& global);
  [[nodiscard]] std::vector<TorrentStatus> sorted_with_display_names(std::vector<TorrentStatus> snapshot);
  void show_banner(QFrame* banner, QLabel* label, const QString& text);
  void toggle_open_panel();
  void open_file_dialog();
  void open_magnet_prompt();
  void toggle_theme();
  void remember_selection();
  [[nodiscard]] std::vector<std::string> selected_hashes() const;
  [[nodiscard]] double wall_now() const;
  void log_window_state_if_changed();

  Json config_;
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
  bool first_rows_logged_ = false;
  bool notifications_suppressed_ = true;
  bool first_show_done_ = false;
  bool in_refresh_ = false;
  bool failure_prompt_open_ = false;
  bool has_used_torrents_ = false;

  std::unique_ptr<CoreSupervisor> supervisor_;
  std::function<void(const std::string&)> failure_prompt_;
  std::function<bool()> tray_probe_;
  // Display names of this tick's torrents, shared by the sort and the drawing.
  std::unordered_map<std::string, std::string> tick_names_;
  ListRuntimeState runtime_;
  HashSet _startup_recheck_hold;
  HashSet _pending_add_info_hashes;
  std::unordered_map<std::string, TorrentStatus> _status_by_hash;
  ZeroActivityWatch idle_watch_;
  TickPhases last_phases_;
  SessionHooks session_hooks_;
  ShutdownSequence shutdown_;
  std::vector<std::string> remembered_selection_;
  Clock::time_point selection_clear_blocked_until_{};
  Clock::time_point last_window_state_save_{};
  std::string last_window_state_log_;

  std::unique_ptr<StateStore> state_store_;
  std::unique_ptr<SessionStore> session_store_;
  // Owns the background writer once it is built.
  std::unique_ptr<SessionPersistence> session_;

  // Widgets.
  QFrame* left_menu_ = nullptr;
  std::map<std::string, QToolButton*> menu_buttons_;
  std::map<std::string, QLabel*> menu_badges_;
  QFrame* open_panel_ = nullptr;
  QFrame* top_banner_ = nullptr;
  QLabel* top_banner_text_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  std::map<std::string, QWidget*> page_widgets_;
  QLabel* core_status_ = nullptr;
  QFrame* active_banner_ = nullptr;
  QLabel* active_banner_text_ = nullptr;
  QStackedWidget* list_stack_ = nullptr;
  TorrentListPanel* list_panel_ = nullptr;
  QWidget* empty_guide_ = nullptr;
  SpeedPane* speed_pane_ = nullptr;
  std::vector<QPointer<QDialog>> attached_dialogs_;
  std::vector<QPointer<QWidget>> hidden_with_window_;

  QSystemTrayIcon* tray_ = nullptr;
  QMenu* tray_menu_ = nullptr;
  QAction* tray_toggle_action_ = nullptr;
  QuitSignalWatcher* quit_watcher_ = nullptr;
  Clock::time_point last_tray_toggle_{};

  // Timers.
  QTimer* refresh_timer_ = nullptr;
  QTimer* session_timer_ = nullptr;
  QTimer* disk_cache_timer_ = nullptr;
  QTimer* backup_timer_ = nullptr;
  QTimer* banner_fade_timer_ = nullptr;
  QTimer* banner_hide_timer_ = nullptr;
  QTimer* window_log_timer_ = nullptr;
};

}  // namespace qm
