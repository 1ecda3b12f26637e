#pragma once
// The main window. This is the small window the launcher shows while the
// full window (torrent list, pages, refresh cycle) is built: it has the
// constructor and the operations the launcher and the hand-off rely on.
#include <QMainWindow>
#include <chrono>
#include <optional>
#include <string>

#include "utils/json.h"

namespace qm {

class EngineInterface;

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  using Clock = std::chrono::steady_clock;

  // `engine` is the engine bridge or nothing (then the null engine serves);
  // the window does not own it.
  MainWindow(const Json& config, bool core_enabled, bool debug,
             std::optional<std::string> core_failure_reason, EngineInterface* engine,
             QWidget* parent = nullptr);
  ~MainWindow() override;

  // Shows, restores and activates the window.
  void show_app();
  // Windows only: makes the native window the foreground window.
  void _force_foreground();
  // Raises and activates a visible window; restores a hidden or minimised
  // one, or any one when `force_restore`.
  void _ensure_window_visible(bool force_restore);
  // Windows only: makes sure the window has a taskbar button.
  void _ensure_taskbar_button();
  // Opens one target: a .torrent file path, a magnet link or a link.
  void open_torrent_path(const std::string& target);
  void apply_theme(const std::string& name);
  // Reacts to the loss of the engine process.
  void _handle_core_process_dead(const std::string& message);

  // Until this moment the tray's show/hide toggle does not hide the window.
  [[nodiscard]] Clock::time_point startup_show_protect_until() const { return startup_show_protect_until_; }
  void set_startup_show_protect_until(Clock::time_point deadline) { startup_show_protect_until_ = deadline; }
  // Whether the window was maximised when it was last hidden.
  [[nodiscard]] bool was_maximized_before_hide() const { return was_maximized_before_hide_; }
  void set_was_maximized_before_hide(bool maximized) { was_maximized_before_hide_ = maximized; }

  [[nodiscard]] bool core_enabled() const { return core_enabled_; }
  [[nodiscard]] const std::optional<std::string>& core_failure_reason() const { return core_failure_reason_; }

 private:
  void show_restored();
  void activate_now_and_shortly();

  Json config_;
  bool core_enabled_ = false;
  bool debug_ = false;
  std::optional<std::string> core_failure_reason_;
  EngineInterface* engine_ = nullptr;
  std::string theme_;
  Clock::time_point startup_show_protect_until_{};
  bool was_maximized_before_hide_ = false;
};

}  // namespace qm
