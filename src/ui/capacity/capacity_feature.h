#pragma once
// The window's side of sizing to the machine: the torrent cap every add
// path asks (its refusal shown as a warning box that says how to raise the
// cap), the adaptive load profile that sets the refresh and save timers,
// and the periodic maintenance with its own timer and its tick step.
#include "session/capacity/cache_maintenance.h"
#include "session/capacity/load_profile.h"
#include "session/capacity/performance_presets.h"
#include "session/capacity/torrent_cap.h"

#include <QObject>

#include <memory>

class QTimer;

namespace qm {

class MainWindow;

class CapacityFeature final : public QObject, private TorrentLimitNotice, private LoadTimers {
  Q_OBJECT

 public:
  // Registers its tick steps and hands the cap to the window's opener.
  // `refresh` and `session` are the window's timers; they must outlive this.
  CapacityFeature(MainWindow& window, QTimer& refresh, QTimer& session,
                  std::unique_ptr<CapacityProbe> capacity = std::make_unique<MachineCapacity>());
  ~CapacityFeature() override;

  // (Re)reads `disk_cache_reset_interval_sec` and sets the maintenance timer.
  void _configure_disk_cache_reset_timer();
  void stop_timers();

  [[nodiscard]] TorrentCap& cap() { return *cap_; }
  [[nodiscard]] AdaptiveLoad& load() { return load_; }
  [[nodiscard]] DiskCacheMaintenance& maintenance() { return maintenance_; }
  // The last refusal's texts (for tests and the log); empty before any.
  [[nodiscard]] const std::string& last_limit_text() const { return last_text_; }
  [[nodiscard]] int limit_notices() const { return notices_; }

 private:
  void torrent_limit_reached(const std::string& text, const std::string& raise_hint) override;
  [[nodiscard]] int refresh_interval_ms() const override;
  void set_refresh_interval_ms(int ms) override;
  [[nodiscard]] int session_interval_ms() const override;
  void set_session_interval_ms(int ms) override;

  MainWindow& window_;
  QTimer& refresh_;
  QTimer& session_;
  std::unique_ptr<CapacityProbe> capacity_;
  std::unique_ptr<TorrentCap> cap_;
  AdaptiveLoad load_;
  AdaptiveLoadStep load_step_;
  PlatformWorkingSetTrim trim_;
  DiskCacheMaintenance maintenance_;
  CacheMaintenanceStep maintenance_step_;
  QTimer* cache_timer_ = nullptr;
  bool first_reset_scheduled_ = false;
  std::string last_text_;
  int notices_ = 0;
};

}  // namespace qm
