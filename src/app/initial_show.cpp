/*
 * Performs the main window's first show and schedules the follow-up checks. _show_initial_window
 * shows the window, falling back to plain Qt calls if show_app throws a standard exception. It
 * sets a 12 s show-protect deadline, checks the taskbar button at once and again at seven later
 * delays, opens the command-line targets in order and schedules four visibility guards. Delayed
 * steps go through later, which skips them once the window is gone and swallows their exceptions.
 */
#include "app/initial_show.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <exception>
#include <utility>

#include "ui/window/main_window.h"
#include "utils/app_log.h"

namespace qm {

namespace {

constexpr auto kShowProtect = std::chrono::milliseconds(12000);
// Each delay starts its own timer from this call, so the checks run at 120, 320 … 3600 ms after
// it; the delays do not add up.
constexpr int kTaskbarChecksMs[] = {120, 320, 680, 1100, 1700, 2600, 3600};
constexpr int kVisibilityGuardsMs[] = {380, 900, 1800, 3200};

const char* flag(bool value) { return value ? "1" : "0"; }

// Runs `step` on the window after `delay_ms` unless the window is gone;
// failures of these cosmetic steps are ignored.
template <typename Step>
void later(MainWindow& window, int delay_ms, Step step) {
  // The timer uses the window as its context, and the QPointer is checked again when the timer
  // fires.
  QPointer<MainWindow> target(&window);
  QTimer::singleShot(delay_ms, &window, [target, step = std::move(step)] {
    if (target.isNull()) return;
    try {
      step(*target);
    } catch (...) {
    }
  });
}

}  // namespace

void _show_initial_window(MainWindow& window, bool start_maximized, const std::vector<std::string>& targets) {
  bool shown = true;
  try {
    window.show_app();
  } catch (const std::exception& e) {
    // This flag only feeds the log line below.
    shown = false;
    log_line(std::string("Initial show_app failed: ") + e.what());
    if (start_maximized) {
      window.showMaximized();
    } else {
      window.showNormal();
    }
    window.raise();
    window.activateWindow();
  }

  later(window, 220, [](MainWindow& w) { w._ensure_window_visible(true); });

  // Handles pending events before the deadline is set and the window state is logged.
  QCoreApplication::processEvents();
  window.set_startup_show_protect_until(MainWindow::Clock::now() + kShowProtect);

  log_line(std::string("Initial window show call finished: shown=") + flag(shown) +
           " visible=" + flag(window.isVisible()) + " minimized=" + flag(window.isMinimized()));

  try {
    window._ensure_taskbar_button();
  } catch (...) {
  }
  for (int delay : kTaskbarChecksMs) later(window, delay, [](MainWindow& w) { w._ensure_taskbar_button(); });

  // Each target is caught separately, so one failure does not stop the rest.
  for (const std::string& target : targets) {
    try {
      window.open_torrent_path(target);
    } catch (const std::exception& e) {
      log_line("open_torrent_path failed for " + target + ": " + e.what());
    } catch (...) {
      log_line("open_torrent_path failed for " + target);
    }
  }

  for (int delay : kVisibilityGuardsMs) {
    // For example, the first guard logs "t+380ms".
    const std::string reason = "t+" + std::to_string(delay) + "ms";
    later(window, delay, [reason](MainWindow& w) { _force_initial_visibility(w, reason); });
  }

  log_line("Window shown");
}

void _force_initial_visibility(MainWindow& window, const std::string& reason) {
  // A window that is already visible and not minimised is left alone, and nothing is logged.
  if (window.isVisible() && !window.isMinimized()) return;
  log_line("Startup visibility guard: reason=" + reason + " visible=" + flag(window.isVisible()) +
           " minimized=" + flag(window.isMinimized()));
  try {
    window.show_app();
  } catch (...) {
    window.show();
  }
  try {
    window._ensure_window_visible(true);
  } catch (...) {
  }
  log_line("Startup visibility guard result: reason=" + reason + " visible=" + flag(window.isVisible()) +
           " minimized=" + flag(window.isMinimized()));
}

}  // namespace qm
