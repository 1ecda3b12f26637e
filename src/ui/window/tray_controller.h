#pragma once
// The tray icon and its menu (Show/Hide, Quit). The icon shows only while
// the desktop offers a tray, and appears when one becomes available; the
// window asks available() before it hides itself on close.
#include <QObject>

#include <functional>
#include <string>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace qm {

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

 signals:
  void toggle_requested();
  void quit_requested();

 private:
  QWidget* window_;
  std::string language_;
  std::function<bool()> probe_;
  QSystemTrayIcon* icon_ = nullptr;
  QMenu* menu_ = nullptr;
  QAction* toggle_ = nullptr;
  bool hidden_for_good_ = false;
};

}  // namespace qm
