#pragma once
// The torrent list's actions as a part of the window: the row menu built
// from the menu rules, the keyboard shortcuts (Delete, Shift+Delete, F2,
// Ctrl+A, Enter), the inline rename editor, the limits and seed-target
// dialogs, and the download queue with its tick step and completion
// actions. The window registers it once; the rules it shows live in
// session/actions and session/queue.
#include "platform/power_off.h"
#include "session/actions/path_change.h"
#include "session/actions/tracker_refresh.h"
#include "session/missing/missing_marks.h"
#include "session/actions/context_menu_rules.h"
#include "session/queue/download_queue.h"
#include "session/queue/queue_completion.h"
#include "session/queue/queue_step.h"

#include <QObject>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class QFrame;
class QLabel;
class QMenu;
class QPoint;

namespace qm {

class ContentPaths;
class DesktopShell;
class FilePathBanner;
class QueueActionBanner;
class MainWindow;
class ManualScanStarter;
struct ActionOutcome;
struct WindowServices;

// Asks before data is deleted; tests answer without a dialog.
class RemovalConfirmation {
 public:
  virtual ~RemovalConfirmation() = default;
  [[nodiscard]] virtual bool confirm_remove_with_files(int count) = 0;

 protected:
  RemovalConfirmation() = default;
  RemovalConfirmation(const RemovalConfirmation&) = default;
  RemovalConfirmation& operator=(const RemovalConfirmation&) = default;
};

// Asks for the folder a removed torrent's data now lives in; tests answer
// without a dialog. Nothing: the user cancelled.
class FolderChooser {
 public:
  virtual ~FolderChooser() = default;
  [[nodiscard]] virtual std::optional<std::string> choose_data_folder(const std::string& start) = 0;

 protected:
  FolderChooser() = default;
  FolderChooser(const FolderChooser&) = default;
  FolderChooser& operator=(const FolderChooser&) = default;
};

// Opens the properties dialog of a torrent; the properties feature
// registers itself, and the row menu's entry stays disabled without one.
class PropertiesOpener {
 public:
  virtual ~PropertiesOpener() = default;
  virtual void open_properties(const std::string& info_hash) = 0;

 protected:
  PropertiesOpener() = default;
  PropertiesOpener(const PropertiesOpener&) = default;
  PropertiesOpener& operator=(const PropertiesOpener&) = default;
};

class TorrentListActions final : public QObject, public CompletionTarget {
  Q_OBJECT

 public:
  TorrentListActions(MainWindow& window, WindowServices& services);
  ~TorrentListActions() override;

  // The row menu for the rows at `position` of the table's viewport, or
  // null below the last row. The caller shows it (exec or popup).
  [[nodiscard]] QMenu* build_menu(const QPoint& position);
  // The torrents the open menu acts on.
  [[nodiscard]] const std::vector<std::string>& menu_targets() const { return targets_; }

  void remove_with_files(const std::vector<std::string>& hashes);
  void prompt_limits(const std::vector<std::string>& hashes);
  void apply_limits(const std::vector<std::string>& hashes, long long dl_kb, long long ul_kb);
  void rename(const std::string& info_hash, const std::string& text);
  void toggle_queue(const std::string& info_hash);
  void add_to_queue(const std::string& info_hash, const std::string& kind, std::int64_t target_bytes);
  void show_paths(const std::vector<std::string>& hashes);
  // "Change file path": each target must be removed; asks for the folder,
  // points the torrents at it and follows their recheck.
  void change_path(const std::vector<std::string>& hashes);
  // Shows or hides the banner naming the queues' completion actions (when
  // the window is built and after the settings change).
  void refresh_queue_action_banner();
  void copy_magnets(const std::vector<std::string>& hashes);

  // Replaces the program runner of the power-off (not owned; null: the real one).
  void set_command_runner(CommandRunner* runner) { runner_override_ = runner; }
  void set_removal_confirmation(RemovalConfirmation* confirmation) { confirmation_override_ = confirmation; }
  void set_folder_chooser(FolderChooser* chooser) { chooser_override_ = chooser; }
  // Where "Scan with VirusTotal" goes (not owned; null: the entry is disabled).
  void set_scan_starter(ManualScanStarter* starter) { scan_starter_ = starter; }
  void set_properties_opener(PropertiesOpener* opener) { properties_ = opener; }
  [[nodiscard]] DownloadQueue& queue() { return queue_; }
  [[nodiscard]] QueueCompletion& completion() { return *completion_; }
  [[nodiscard]] QFrame* notify_banner() const { return notify_banner_; }
  [[nodiscard]] FilePathBanner* path_banner() const { return path_banner_; }
  [[nodiscard]] QueueActionBanner* queue_action_banner() const { return action_banner_; }
  // Re-announces with their cool-down, for the properties dialog.
  [[nodiscard]] TrackerRefresh& tracker_refresh() { return tracker_refresh_; }
  [[nodiscard]] bool rename_editor_open() const { return editor_open_; }

  // CompletionTarget
  void pause_all() override;
  void exit_application() override;
  void power_off() override;
  void notify(const std::string& title, const std::string& text) override;

 private:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void on_menu_requested(const QPoint& position);
  void open_selected_file();
  void install_shortcuts();
  void build_notify_banner();
  void build_banners();
  void build_path_change();
  void editor_opened();
  void editor_closed();
  void show_path_verdicts();
  class PathNoticeStep;
  [[nodiscard]] std::string preferred_save_path(const std::string& info_hash) const;
  [[nodiscard]] std::string scan_display_name(const std::string& info_hash) const;
  [[nodiscard]] std::optional<std::string> engine_save_path(const std::string& info_hash) const;
  void update_notify_banner();
  void show_outcome(const ActionOutcome& outcome);
  [[nodiscard]] std::vector<std::string> table_selection() const;
  [[nodiscard]] std::string t(std::string_view key) const;
  [[nodiscard]] std::optional<std::int64_t> queue_seed_target(const std::string& info_hash) const;

  MainWindow& window_;
  WindowServices& services_;
  std::string language_;
  std::unique_ptr<DesktopShell> shell_;
  std::unique_ptr<ContentPaths> content_;
  // Seed targets when the window runs without a session store.
  std::unordered_map<std::string, std::int64_t> own_targets_;
  std::unordered_map<std::string, std::int64_t> own_starts_;
  DownloadQueue queue_;
  EngineQueueRequests requests_;
  QueueCompletion* completion_ = nullptr;
  std::unique_ptr<QueueStep> step_;
  ProcessCommandRunner runner_;
  CommandRunner* runner_override_ = nullptr;
  std::unique_ptr<RemovalConfirmation> confirmation_;
  RemovalConfirmation* confirmation_override_ = nullptr;
  std::vector<std::string> targets_;
  bool multi_ = false;
  QFrame* notify_banner_ = nullptr;  // "Queue completed. Repeat notifications: ..." with its stop button
  QLabel* notify_text_ = nullptr;
  FilePathBanner* path_banner_ = nullptr;
  QueueActionBanner* action_banner_ = nullptr;
  TrackerRefresh tracker_refresh_;
  // Present when the window has its missing-data feature (the recheck tracker).
  std::unique_ptr<MissingMarks> marks_;
  std::unique_ptr<PathChange> path_change_;
  std::unique_ptr<PathChangeStep> path_step_;
  std::unique_ptr<PathNoticeStep> path_notices_;
  std::unique_ptr<FolderChooser> chooser_;
  FolderChooser* chooser_override_ = nullptr;
  ManualScanStarter* scan_starter_ = nullptr;
  PropertiesOpener* properties_ = nullptr;
  // The rename editor is open; the refresh timer ran when it opened.
  bool editor_open_ = false;
  bool timer_was_running_ = false;
};

}  // namespace qm
