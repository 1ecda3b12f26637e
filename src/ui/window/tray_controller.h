#pragma once
// The tray icon and its menu: the current totals, Show/Hide, pause and
// resume all, the download and upload limit presets, Settings, About,
// Forum and Quit. The icon shows only while the desktop offers a tray, and
// appears when one becomes available; the window asks available() before it
// hides itself on close. The menu only shows and forwards: what it shows
// comes from a TrayMenuState, what is chosen goes out as signals.
#include "session/schedule/download_manager.h"
#include "session/schedule/tray_activation.h"

#include <QObject>

#include <functional>
#include <string>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace qm {

// What the menu shows, asked whenever it is about to open.
class TrayMenuState {
 public:
  virtual ~TrayMenuState() = default;
  // Summed download and upload rates of a fresh snapshot, bytes/s.
  [[nodiscard]] virtual std::pair<double, double> total_rates() = 0;
  // The configured limit of `kind`, checked in its submenu when it is a preset.
  [[nodiscard]] virtual std::optional<int> checked_limit(LimitKind kind) const = 0;

 protected:
  TrayMenuState() = default;
  TrayMenuState(const TrayMenuState&) = default;
  TrayMenuState& operator=(const TrayMenuState&) = default;
};

class TrayController final : public QObject {
  Q_OBJECT

 public:
  TrayController(QWidget* window, const std::string& language);

  // Replaces the question whether the desktop offers a tray (tests run without one).
  void set_probe(std::function<bool()> probe);
  [[nodiscard]] bool available() const;
  // Shows the icon once a tray is there (called at start and on every tick).
  void show_when_available();
  void hide();
  [[nodiscard]] QSystemTrayIcon* icon() const { return icon_; }
  [[nodiscard]] QMenu* menu() const { return menu_; }
  // Null: no totals line figures and no checked presets.
  void set_state(TrayMenuState* state) { state_ = state; }
  // While an import runs, everything but Show/Hide and Quit is disabled.
  void set_import_running(bool running);
  // Texts, states and totals as they are now (also done before every opening).
  void _refresh_tray_menu();
  // The action of a preset: `value` KiB/s in the download or upload submenu.
  [[nodiscard]] QAction* preset_action(LimitKind kind, int value) const;
  [[nodiscard]] QAction* action(const std::string& key) const;

 signals:
  // A click while the window must not be hidden yet (the first 12 s).
  void show_requested();
  void toggle_requested();
  void quit_requested();
  void pause_all_requested();
  void resume_all_requested();
  void limit_chosen(qm::LimitKind kind, int value);
  void settings_requested();
  void about_requested();
  void forum_requested();

 private:
  QMenu* add_limit_menu(const char* title_key, LimitKind kind);

  QWidget* window_;
  std::string language_;
  std::function<bool()> probe_;
  TrayMenuState* state_ = nullptr;
  QSystemTrayIcon* icon_ = nullptr;
  QMenu* menu_ = nullptr;
  QAction* totals_ = nullptr;
  QAction* toggle_ = nullptr;
  QAction* pause_all_ = nullptr;
  QAction* resume_all_ = nullptr;
  QMenu* download_menu_ = nullptr;
  QMenu* upload_menu_ = nullptr;
  QAction* settings_ = nullptr;
  QAction* about_ = nullptr;
  QAction* forum_ = nullptr;
  QAction* quit_ = nullptr;
  TrayActivation activation_;
  bool import_running_ = false;
  bool hidden_for_good_ = false;
};

}  // namespace qm
