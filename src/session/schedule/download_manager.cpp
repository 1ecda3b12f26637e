/*
 * Reads the two global limits from the configuration and sends them to the engine, then lets the
 * quiet-hours Scheduler override them. Each call asks EngineSource for the current engine.
 */
#include "session/schedule/download_manager.h"

#include "session/window_settings.h"
#include "utils/app_log.h"
#include "utils/config_reading.h"

#include <algorithm>

namespace qm {

namespace {

constexpr const char* key_of(LimitKind kind) {
  return kind == LimitKind::download ? "global_download_limit_kb" : "global_upload_limit_kb";
}

int read_limit(const Json& config, const char* key) {
  const Json* value = find_dotted(config, key);
  if (value == nullptr) return 0;
  // A missing key or a value that is not a whole number gives 0. The clamp keeps the value between
  // 0 and 0x7FFFFFFF / 1024, so the value times 1024 still fits a 32-bit int.
  return static_cast<int>(std::clamp<std::int64_t>(whole_number_or(*value, 0), 0, 0x7FFFFFFF / 1024));
}

}  // namespace

SpeedLimits global_limits_from_config(const Json& config) {
  return {read_limit(config, key_of(LimitKind::download)), read_limit(config, key_of(LimitKind::upload))};
}

std::optional<int> checked_preset(const Json& config, LimitKind kind) {
  const int value = read_limit(config, key_of(kind));
  // A missing key reads as 0 and so matches the unlimited preset; 300 matches no preset and gives
  // nothing, while 256 gives 256.
  if (std::find(LIMIT_PRESETS_KB.begin(), LIMIT_PRESETS_KB.end(), value) == LIMIT_PRESETS_KB.end()) return std::nullopt;
  return value;
}

DownloadManager::DownloadManager(Json& config, WindowSettings& settings, EngineSource& engines,
                                 const LocalClock& clock)
    : config_(config), settings_(settings), engines_(engines), scheduler_(config, clock) {}

void DownloadManager::tick() {
  try {
    scheduler_.apply(engines_.engine());
  } catch (const std::exception& e) {
    log_line(std::string("Scheduler apply failed: ") + e.what());
  }
}

bool DownloadManager::_apply_global_limits_from_config(bool update_defaults) {
  const SpeedLimits limits = global_limits_from_config(config_);
  try {
    EngineInterface& engine = engines_.engine();
    if (update_defaults) {
      engine.update_config(config_);
      engine.apply_updated_settings();
    }
    engine.set_global_limits(limits.dl_kb, limits.ul_kb);
  } catch (const std::exception& e) {
    log_line(std::string("Global limits apply failed: ") + e.what());
  }
  // The reset happens even after an engine error, so the tick that follows sends an active
  // window's limits again over the configured ones.
  scheduler_.reset();
  tick();
  return limits.dl_kb == 0 && limits.ul_kb == 0;
}

void DownloadManager::_set_limit_from_tray(LimitKind kind, int value) {
  // Negative values are stored as 0. The save comes before the engine work, so the choice is kept
  // even when applying it fails.
  config_[key_of(kind)] = std::max(0, value);
  settings_.save("Global limits");
  (void)_apply_global_limits_from_config(true);
}

void DownloadManager::reset_global_limits() {
  config_[key_of(LimitKind::download)] = 0;
  config_[key_of(LimitKind::upload)] = 0;
  settings_.save("Global limits");
  (void)_apply_global_limits_from_config(true);
}

}  // namespace qm
