#pragma once
// The periodic maintenance of a long session: the engine's disk cache is
// flushed and both processes hand their free heap pages back to the system.
// It waits while downloads are running (unless forced), so that it never
// slows a transfer, and while an import runs.
#include "core/records.h"
#include "session/refresh_tick.h"

#include <optional>
#include <string>
#include <vector>

namespace qm {

class EngineHost;

// Trims this (the window's) process.
class WorkingSetTrim {
 public:
  virtual ~WorkingSetTrim() = default;
  // True when the trim was done; throws on failure.
  virtual bool _trim_process_working_set() = 0;

 protected:
  WorkingSetTrim() = default;
  WorkingSetTrim(const WorkingSetTrim&) = default;
  WorkingSetTrim& operator=(const WorkingSetTrim&) = default;
};

class PlatformWorkingSetTrim final : public WorkingSetTrim {
 public:
  bool _trim_process_working_set() override;
};

inline constexpr int DEFAULT_CACHE_RESET_SEC = 60;
inline constexpr int MAX_CACHE_RESET_SEC = 3600;
inline constexpr double CACHE_LOG_REPEAT_SEC = 60.0;

// Active downloads: not paused, not seeding and below 99.9 %.
[[nodiscard]] int active_download_count(const std::vector<TorrentStatus>& snapshot);

class DiskCacheMaintenance final {
 public:
  enum class Result { unknown, ok, failed };

  DiskCacheMaintenance(EngineHost& engines, WorkingSetTrim& trim) : engines_(engines), trim_(trim) {}

  // The interval in seconds (clamped to 0..3600; 0 switches the maintenance
  // off and clears the due time). Returns the period for the window's
  // repeating timer in ms, 0 for none.
  int configure(int interval_sec, double now);
  [[nodiscard]] int interval_sec() const { return interval_sec_; }

  // What the last snapshot showed; the timer's ticks use it.
  void observe(const std::vector<TorrentStatus>& snapshot) { active_downloads_ = active_download_count(snapshot); }
  void set_import_running(bool running) { import_running_ = running; }

  // The refresh-driven tick: runs when the due time has passed.
  void _maybe_tick_disk_cache_reset(double now);
  // One tick (timer, refresh or the manual button with `force`); true when
  // something was reset.
  bool _on_disk_cache_reset_timer(double now, bool force = false);

  [[nodiscard]] std::optional<double> next_due() const { return next_due_; }
  [[nodiscard]] std::optional<double> last_reset() const { return last_reset_; }
  [[nodiscard]] Result last_result() const { return last_result_; }
  // Whether the environment lets timed ticks run beside active downloads.
  [[nodiscard]] static bool active_allowed_by_environment();

 private:
  void log_tick(double now, bool attempted, bool ok, bool trimmed, bool engine_trimmed);

  EngineHost& engines_;
  WorkingSetTrim& trim_;
  int interval_sec_ = 0;
  int active_downloads_ = 0;
  bool import_running_ = false;
  std::optional<double> next_due_;
  std::optional<double> last_reset_;
  Result last_result_ = Result::unknown;
  std::optional<double> last_skip_log_;
  std::string last_tick_key_;
  std::optional<double> last_tick_log_;
};

// The maintenance's look at each tick: the snapshot's active downloads,
// then the due check.
class CacheMaintenanceStep final : public TickStep {
 public:
  explicit CacheMaintenanceStep(DiskCacheMaintenance& maintenance) : maintenance_(maintenance) {}
  [[nodiscard]] std::string_view name() const override { return "cache_maintenance"; }
  void run(TickState& state) override {
    maintenance_.observe(state.snapshot);
    maintenance_._maybe_tick_disk_cache_reset(state.now);
  }

 private:
  DiskCacheMaintenance& maintenance_;
};

}  // namespace qm
