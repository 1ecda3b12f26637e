#include "ui/window/attached_dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <algorithm>

namespace qm {

void AttachedDialogs::attach(QDialog* dialog) {
  if (dialog == nullptr) return;
  dialog->setParent(window_, dialog->windowFlags() & ~Qt::WindowContextHelpButtonHint);
  dialog->setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  dialog->setWindowModality(Qt::WindowModal);
  std::erase_if(attached_, [](const QPointer<QDialog>& d) { return d.isNull(); });
  // A dialog that goes away leaves a null pointer here, dropped on the next
  // attach; nothing is called back on its destruction, which may come from
  // the window's own destruction after this object is gone.
  attached_.emplace_back(dialog);
}

void AttachedDialogs::hide_with_window() {
  hidden_.clear();
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget == window_ || !widget->isVisible()) continue;
    const bool attached = std::any_of(attached_.begin(), attached_.end(),
                                      [widget](const QPointer<QDialog>& d) { return d.data() == widget; });
    if (attached || widget->parentWidget() == window_) {
      hidden_.emplace_back(widget);
      widget->hide();
    }
  }
}

void AttachedDialogs::show_with_window() {
  if (hidden_.empty()) return;
  auto widgets = std::move(hidden_);
  hidden_.clear();
  QTimer::singleShot(40, window_, [widgets] {
    for (const QPointer<QWidget>& widget : widgets) {
      if (widget.isNull()) continue;
      widget->show();
      widget->raise();
      widget->activateWindow();
    }
  });
}

}  // namespace qm
