/*
 * Sends re-announce requests and enforces a cool-down per torrent after each one that was sent.
 * The refresh call checks the cool-down and asks the engine; on success it records an expiry time
 * and drops expired entries. The query reports the longest wait left among the given hashes.
 */
#include "session/actions/tracker_refresh.h"

#include "core/engine_interface.h"
#include "session/engine_host.h"
#include "utils/app_log.h"

#include <algorithm>
#include <cmath>

namespace qm {

bool TrackerRefresh::refresh_trackers_for_hash(const std::string& info_hash, double now) {
  if (info_hash.empty() || _trackers_refresh_cooldown_left_sec({info_hash}, now) > 0) return false;
  if (const auto error =
          engines_.request([&info_hash](EngineInterface& engine) { engine.force_announce_torrent(info_hash); })) {
    // Nothing went out: the user may try again at once.
    log_line("Re-announce failed: " + *error);
    return false;
  }
  // Only a sent request starts the cool-down: sent at now = 100, the torrent is refused until 190.
  cooldown_until_[info_hash] = now + COOLDOWN_SEC;
  // Expired cool-downs are not kept.
  std::erase_if(cooldown_until_, [now](const auto& item) { return item.second <= now; });
  return true;
}

int TrackerRefresh::_trackers_refresh_cooldown_left_sec(const std::vector<std::string>& info_hashes,
                                                        double now) const {
  double left = 0.0;
  for (const std::string& h : info_hashes) {
    const auto it = cooldown_until_.find(h);
    if (it != cooldown_until_.end()) left = std::max(left, it->second - now);
  }
  if (left <= 0.0) return 0;
  // 0.2 s left reports 1 and 89.1 s reports 90.
  return std::max(1, static_cast<int>(std::ceil(left)));
}

}  // namespace qm
