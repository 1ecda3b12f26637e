#pragma once
// Dialogs that belong to the main window: window-modal, hidden with the
// window when it goes to the tray and shown again when it comes back.
#include <QPointer>

#include <vector>

class QDialog;
class QWidget;

namespace qm {

class AttachedDialogs final {
 public:
  explicit AttachedDialogs(QWidget* window) : window_(window) {}

  // Parents the dialog to the window, drops its context-help button and
  // makes it window-modal.
  void attach(QDialog* dialog);
  // Hides every attached dialog and every other visible top-level widget
  // parented to the window, and remembers them.
  void hide_with_window();
  // Shows, raises and activates the remembered ones 40 ms later.
  void show_with_window();

 private:
  QWidget* window_;
  std::vector<QPointer<QDialog>> attached_;
  std::vector<QPointer<QWidget>> hidden_;
};

}  // namespace qm
