#include "ui/window/tray_controller.h"

#include "utils/i18n.h"
#include "utils/text.h"

#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

namespace qm {

TrayController::TrayController(QWidget* window, const std::string& language)
    : QObject(window), window_(window), language_(language) {
  icon_ = new QSystemTrayIcon(this);
  QIcon image = window_->windowIcon();
  if (image.isNull()) image = QApplication::windowIcon();
  icon_->setIcon(image);
  icon_->setToolTip(window_->windowTitle());
  menu_ = new QMenu(window_);
  toggle_ = menu_->addAction(qs(t_in(language_, "tray_hide")));
  connect(toggle_, &QAction::triggered, this, &TrayController::toggle_requested);
  menu_->addSeparator();
  QAction* quit = menu_->addAction(qs(t_in(language_, "tray_quit")));
  connect(quit, &QAction::triggered, this, &TrayController::quit_requested);
  connect(menu_, &QMenu::aboutToShow, this, [this] {
    const bool shown = window_->isVisible() && !window_->isMinimized();
    toggle_->setText(qs(t_in(language_, shown ? "tray_hide" : "tray_show")));
  });
  icon_->setContextMenu(menu_);
  connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) emit toggle_requested();
  });
  show_when_available();
}

void TrayController::set_probe(std::function<bool()> probe) {
  probe_ = std::move(probe);
  show_when_available();
}

bool TrayController::available() const { return probe_ ? probe_() : QSystemTrayIcon::isSystemTrayAvailable(); }

void TrayController::show_when_available() {
  if (hidden_for_good_ || icon_->isVisible()) return;
  if (available()) icon_->show();
}

void TrayController::hide() {
  hidden_for_good_ = true;
  icon_->hide();
}

}  // namespace qm
