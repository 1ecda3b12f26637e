/*
 * Builds a placeholder window whose only content is a centred label: the engine failure reason if
 * there is one, otherwise the title. Opening a target and losing the engine only write a log line,
 * and applying a theme only stores its name. Every showing goes through `show_restored`, which
 * reopens maximised when the window was maximised before hiding, and then
 * `activate_now_and_shortly` activates the window twice.
 */
#include "ui/main_window.h"

#include <QLabel>
#include <QTimer>
#include <utility>

#include "platform/window_shell.h"
#include "utils/app_log.h"
#include "utils/text.h"

namespace qm {

MainWindow::MainWindow(const Json& config, bool core_enabled, bool debug,
                       std::optional<std::string> core_failure_reason, EngineInterface* engine,
                       QWidget* parent)
    : QMainWindow(parent),
      config_(config),
      core_enabled_(core_enabled),
      debug_(debug),
      core_failure_reason_(std::move(core_failure_reason)),
      engine_(engine) {
  setWindowTitle(QStringLiteral("Quillmere Reroreve"));
  auto* label = new QLabel(this);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  label->setText(core_failure_reason_ ? qs(*core_failure_reason_) : QStringLiteral("Quillmere Reroreve"));
  setCentralWidget(label);
  resize(960, 600);
}

MainWindow::~MainWindow() = default;

void MainWindow::show_app() {
  show_restored();
  // `show_restored` has just run, so passing false restores again only if the window is still
  // hidden or minimised; either way it activates.
  _ensure_window_visible(false);
}

void MainWindow::_force_foreground() {
  // The native window handle is passed as an integer together with the maximised-before-hide flag.
  force_native_foreground(static_cast<std::uintptr_t>(winId()), was_maximized_before_hide_);
}

void MainWindow::_ensure_window_visible(bool force_restore) {
  if (force_restore || !isVisible() || isMinimized()) show_restored();
  activate_now_and_shortly();
}

void MainWindow::_ensure_taskbar_button() {
  apply_taskbar_button_style(static_cast<std::uintptr_t>(winId()));
}

void MainWindow::open_torrent_path(const std::string& target) { log_line("open_torrent_path: " + target); }

void MainWindow::apply_theme(const std::string& name) { theme_ = name; }

void MainWindow::_handle_core_process_dead(const std::string& message) {
  log_line("Core process lost: " + message);
}

void MainWindow::show_restored() {
  if (was_maximized_before_hide_) {
    showMaximized();
  } else if (isMinimized()) {
    showNormal();
  } else {
    show();
  }
}

void MainWindow::activate_now_and_shortly() {
  raise();
  activateWindow();
  // Some window managers ignore an activation that arrives while the window
  // is still being mapped; a second one a moment later sticks.
  QTimer::singleShot(60, this, [this] {
    raise();
    activateWindow();
  });
}

}  // namespace qm
