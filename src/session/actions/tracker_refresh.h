#pragma once
// Re-announcing a torrent to its trackers, at most once per 90 s for each
// torrent: a second request inside the cool-down sends nothing, and the
// seconds left are offered for the caller to show.
#include <string>
#include <unordered_map>
#include <vector>

namespace qm {

class EngineHost;

class TrackerRefresh final {
 public:
  static constexpr double COOLDOWN_SEC = 90.0;

  explicit TrackerRefresh(EngineHost& engines) : engines_(engines) {}

  // True when the re-announce was sent (the engine accepted the request);
  // refused while the torrent's cool-down runs. `now`: seconds.
  bool refresh_trackers_for_hash(const std::string& info_hash, double now);
  // Whole seconds until every one of `info_hashes` may be re-announced
  // again: rounded up, at least 1 while any time is left, 0 when none.
  [[nodiscard]] int _trackers_refresh_cooldown_left_sec(const std::vector<std::string>& info_hashes,
                                                        double now) const;

 private:
  EngineHost& engines_;
  std::unordered_map<std::string, double> cooldown_until_;  // info hash -> time
};

}  // namespace qm
