/*
 * Resets the engine's disk cache and trims process memory on a timer driven by a clock value the
 * caller passes in. configure sets the interval and the first due time, and
 * _maybe_tick_disk_cache_reset runs _on_disk_cache_reset_timer once that time has passed. The run
 * is skipped while an import is running, and also while downloads are active unless it is forced
 * or an environment switch allows it. A run asks the engine through engines_ to reset its cache
 * and trim memory, trims the working set through trim_, then records the result and the next due
 * time. log_tick drops identical lines repeated within CACHE_LOG_REPEAT_SEC.
 */
#include "session/capacity/cache_maintenance.h"

#include "core/engine_interface.h"
#include "platform/free_memory.h"
#include "session/engine_host.h"
#include "utils/app_log.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace qm {

bool PlatformWorkingSetTrim::_trim_process_working_set() { return trim_working_set(); }

int active_download_count(const std::vector<TorrentStatus>& snapshot) {
  return static_cast<int>(std::count_if(snapshot.begin(), snapshot.end(), [](const TorrentStatus& status) {
    // A paused torrent at 50% does not count, and neither does one at 0.9995 that is not seeding.
    return !status.paused && status.state != "seeding" && status.progress < 0.999;
  }));
}

bool DiskCacheMaintenance::active_allowed_by_environment() {
  return env_switch_on("QUILLMERE_CACHE_RESET_ALLOW_ACTIVE");
}

int DiskCacheMaintenance::configure(int interval_sec, double now) {
  // Negative values clamp to 0, which turns the timer off.
  interval_sec_ = std::clamp(interval_sec, 0, MAX_CACHE_RESET_SEC);
  if (interval_sec_ == 0) {
    next_due_.reset();
    log_cache_reset("timer off");
    return 0;
  }
  next_due_ = now + interval_sec_;
  log_cache_reset("timer set to " + std::to_string(interval_sec_) + "s");
  // The result is in milliseconds with a floor of one second: an interval of 30 gives 30000, and
  // an interval of 1 gives 1000.
  return std::max(1000, interval_sec_ * 1000);
}

void DiskCacheMaintenance::_maybe_tick_disk_cache_reset(double now) {
  if (interval_sec_ <= 0) return;
  // The first tick with no due time only schedules the next one.
  if (!next_due_) {
    next_due_ = now + interval_sec_;
    return;
  }
  if (now < *next_due_) return;
  // The next time is counted from now rather than from the old due time, so missed periods are not
  // made up.
  next_due_ = now + interval_sec_;
  (void)_on_disk_cache_reset_timer(now);
}

bool DiskCacheMaintenance::_on_disk_cache_reset_timer(double now, bool force) {
  if (import_running_) return false;
  const int active = active_downloads_;
  if (active > 0 && !force && !active_allowed_by_environment()) {
    if (interval_sec_ > 0) next_due_ = now + interval_sec_;
    // A skip is logged at most once per repeat window; "now < last" lets a clock that went
    // backwards log again.
    if (!last_skip_log_ || now - *last_skip_log_ >= CACHE_LOG_REPEAT_SEC || now < *last_skip_log_) {
      last_skip_log_ = now;
      log_cache_reset("skip tick: active_downloads=" + std::to_string(active));
    }
    return false;
  }
  if (force && active > 0) log_cache_reset("manual reset with active downloads: active_downloads=" + std::to_string(active));

  bool attempted = false;
  bool engine_ok = false;
  bool engine_trimmed = false;
  const bool null_engine = engines_.is_null_engine();
  if (!null_engine) {
    attempted = true;
    if (const auto failure = engines_.request([&](EngineInterface& engine) {
          engine_ok = engine.reset_disk_cache();
          engine_trimmed = engine.trim_memory();
        })) {
      log_cache_reset("tick failed: " + *failure);
      engine_ok = false;
    }
  }
  bool trimmed = false;
  try {
    trimmed = trim_._trim_process_working_set();
  } catch (const std::exception& e) {
    log_cache_reset(std::string("working set trim failed: ") + e.what());
  }
  const bool ok = engine_ok || trimmed;
  const Result previous = last_result_;
  // With no engine and no successful trim, the previous result is kept.
  if (attempted || trimmed) last_result_ = ok ? Result::ok : Result::failed;
  // This line is logged only when the result turns to failed, not on every failing tick.
  if (attempted && !engine_ok && previous != Result::failed) {
    log_cache_reset("core reset did not report success (not supported or no effect)");
  }
  if (attempted || ok) last_reset_ = now;
  // A forced run leaves the schedule alone.
  if (!force && interval_sec_ > 0) next_due_ = now + interval_sec_;
  log_tick(now, attempted, ok, trimmed, engine_trimmed);
  return ok;
}

void DiskCacheMaintenance::log_tick(double now, bool attempted, bool ok, bool trimmed, bool engine_trimmed) {
  const std::string key = std::string("attempted=") + (attempted ? "1" : "0") + " ok=" + (ok ? "1" : "0") +
                          " trimmed=" + (trimmed ? "1" : "0") + " api=reset_disk_cache core=" +
                          (engines_.is_null_engine() ? "null" : "engine") +
                          " core_trimmed=" + (engine_trimmed ? "1" : "0");
  // The line is suppressed only when the key is the same, the window has not passed, and the clock
  // has not gone backwards.
  if (key == last_tick_key_ && last_tick_log_ && now - *last_tick_log_ < CACHE_LOG_REPEAT_SEC && now >= *last_tick_log_) {
    return;
  }
  last_tick_key_ = key;
  last_tick_log_ = now;
  log_cache_reset("tick: " + key);
}

}  // namespace qm
