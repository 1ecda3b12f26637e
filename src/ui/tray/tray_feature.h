#pragma once
// The tray's work: the global limits and their presets, the quiet-hours
// scheduler as a step of the refresh tick, pause and resume all through the
// torrent actions, and the menu's other entries. The menu itself is the
// window's TrayController; this part tells it what to show and acts on
// what is chosen.
#include "session/schedule/download_manager.h"
#include "ui/window/tray_controller.h"

#include <QObject>

#include <memory>

namespace qm {

class MainWindow;
struct WindowServices;

// Lives as long as the window and its tray (both are the window's children).
class TrayFeature final : public QObject, public TrayMenuState {
  Q_OBJECT

 public:
  TrayFeature(MainWindow& window, WindowServices& services, TrayController& tray, const LocalClock& clock);

  [[nodiscard]] std::pair<double, double> total_rates() override;
  [[nodiscard]] std::optional<int> checked_limit(LimitKind kind) const override;

  [[nodiscard]] DownloadManager& download_manager() { return manager_; }

 private:
  MainWindow& window_;
  WindowServices& services_;
  TrayController& tray_;
  DownloadManager manager_;
  SchedulerStep step_;
};

}  // namespace qm
