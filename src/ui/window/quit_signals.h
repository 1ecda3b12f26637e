#pragma once
// Turns SIGTERM, SIGINT and SIGHUP (a desktop logging out, Ctrl+C in a
// terminal, the terminal closing) into a queued Qt signal on the GUI thread, so they quit through the same
// orderly shutdown as the tray's Quit. The handler only writes one byte to a
// pipe; everything else happens in the event loop.
#include <QObject>

class QSocketNotifier;

namespace qm {

class QuitSignalWatcher final : public QObject {
  Q_OBJECT

 public:
  explicit QuitSignalWatcher(QObject* parent = nullptr);
  // Restores the previous handlers.
  ~QuitSignalWatcher() override;
  [[nodiscard]] bool installed() const { return installed_; }

 signals:
  void quit_requested(int signal_number);

 private:
  void on_readable();

  QSocketNotifier* notifier_ = nullptr;
  bool installed_ = false;
};

}  // namespace qm
