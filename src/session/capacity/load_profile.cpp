/*
 * Chooses one of three fixed profiles by torrent count and pushes its refresh and session-save
 * intervals into the window's timers, each raised to its floor. The chosen profile's pointer then
 * answers missing_scan_sec and row_sync_sec until the next evaluation.
 */
#include "session/capacity/load_profile.h"

#include "utils/app_log.h"

#include <algorithm>

namespace qm {

namespace {

// Fields in order: name, refresh ms, session-save ms, missing-file scan seconds, row-sync seconds.
constexpr AdaptiveLoadProfile kNormal{"normal", 1200, 10000, 60.0, 0.0};
constexpr AdaptiveLoadProfile kMedium{"medium", 1500, 15000, 90.0, 0.35};
constexpr AdaptiveLoadProfile kHigh{"high", 1800, 20000, 120.0, 0.8};

constexpr double MIN_MISSING_SCAN_SEC = 10.0;

}  // namespace

const AdaptiveLoadProfile& _adaptive_profile_for_count(std::size_t torrents) {
  if (torrents >= HIGH_LOAD_TORRENTS) return kHigh;
  if (torrents >= MEDIUM_LOAD_TORRENTS) return kMedium;
  return kNormal;
}

bool AdaptiveLoad::_apply_adaptive_load_profile(std::size_t torrents, double now, bool force) {
  // Skips within 8 s of the last evaluation: last at 100, now 105 returns false, now 108
  // evaluates; a clock that went backwards falls through and evaluates.
  if (!force && last_evaluation_ && now - *last_evaluation_ < ADAPTIVE_EVALUATION_SEC && now >= *last_evaluation_) {
    return false;
  }
  last_evaluation_ = now;
  const AdaptiveLoadProfile& picked = _adaptive_profile_for_count(torrents);
  // Compared by name; force always counts as a change, so a forced call also logs.
  const bool changed = force || picked.name != profile_->name;
  const int refresh = std::max(MIN_REFRESH_MS, picked.refresh_ms);
  const int session = std::max(MIN_SESSION_SAVE_MS, picked.session_ms);
  if (timers_.refresh_interval_ms() != refresh) timers_.set_refresh_interval_ms(refresh);
  if (timers_.session_interval_ms() != session) timers_.set_session_interval_ms(session);
  profile_ = &picked;
  if (changed) {
    log_line("Adaptive load profile: " + std::string(picked.name) + " (torrents=" + std::to_string(torrents) +
             ", refresh=" + std::to_string(refresh) + "ms, session=" + std::to_string(session) + "ms)");
  }
  return changed;
}

double AdaptiveLoad::missing_scan_sec() const { return std::max(MIN_MISSING_SCAN_SEC, profile_->missing_scan_sec); }

double AdaptiveLoad::row_sync_sec() const { return std::max(0.0, profile_->row_sync_sec); }

}  // namespace qm
