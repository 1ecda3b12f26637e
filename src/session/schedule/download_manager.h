#pragma once
// The global speed limits (`global_download_limit_kb`,
// `global_upload_limit_kb`, KiB/s, 0 = unlimited), the tray's presets for
// them and the quiet-hours scheduler that overrides them during its times
// of day. DownloadManager owns the scheduler; its tick() is a step of the
// refresh tick (SchedulerStep), so a quiet-hours window takes effect within
// one tick period.
#include "session/engine_source.h"
#include "session/refresh_tick.h"
#include "session/schedule/quiet_hours.h"
#include "utils/json.h"

#include <array>
#include <optional>
#include <string_view>

namespace qm {

class WindowSettings;

enum class LimitKind { download, upload };

// The tray's choices, KiB/s; 0 = unlimited.
inline constexpr std::array<int, 9> LIMIT_PRESETS_KB = {0, 64, 128, 256, 512, 1024, 2048, 5120, 10240};

// The configured limits; negatives and what is not a whole number count as 0.
[[nodiscard]] SpeedLimits global_limits_from_config(const Json& config);
// The preset equal to the configured limit of `kind`, or nothing when the
// configured value is not a preset.
[[nodiscard]] std::optional<int> checked_preset(const Json& config, LimitKind kind);

class DownloadManager final {
 public:
  // All must outlive the manager. The engine is asked from `engines` on
  // every call, so an engine replaced by a restart is used at once.
  DownloadManager(Json& config, WindowSettings& settings, EngineSource& engines, const LocalClock& clock);

  // Lets the scheduler act on the engine; an engine error is logged and
  // sent again at the next tick.
  void tick();
  // With `update_defaults` the engine first takes the configuration again
  // and re-applies its settings, so its default limits become the
  // configured ones; then the configured limits are set; then the scheduler
  // starts afresh and applies at once, so an active quiet-hours window wins
  // again. True when both configured limits are 0 (the conflict banner
  // goes). Engine errors are logged; the configuration keeps the choice.
  bool _apply_global_limits_from_config(bool update_defaults);
  // A tray preset: stored, saved, applied with the engine's defaults updated.
  void _set_limit_from_tray(LimitKind kind, int value);
  // The conflict banner's reset: both limits 0, saved and applied.
  void reset_global_limits();
  [[nodiscard]] Scheduler& scheduler() { return scheduler_; }

 private:
  Json& config_;
  WindowSettings& settings_;
  EngineSource& engines_;
  Scheduler scheduler_;
};

// Step 2 of the refresh tick: the scheduler.
class SchedulerStep final : public TickStep {
 public:
  explicit SchedulerStep(DownloadManager& manager) : manager_(manager) {}
  [[nodiscard]] std::string_view name() const override { return "scheduler"; }
  void run(TickState& /*state*/) override { manager_.tick(); }

 private:
  DownloadManager& manager_;
};

}  // namespace qm
