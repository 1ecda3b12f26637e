#pragma once
// The torrent list's seeds and peers cells, "{connected}({total})": the
// connected counts of known-client active peers (a peer read at most every
// 12 s per torrent, the status counts in between) and the swarm estimate
// from the tracker counts (kept 90 s). The drawing asks only for visible,
// unmasked rows.
#include "session/list/torrent_drawing_state.h"
#include "session/properties/properties_rules.h"

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

namespace qm {

class EngineSource;
class TrackerSnapshotCache;

class ListSwarmCounts final {
 public:
  static constexpr double CONNECTED_TTL_SEC = 12.0;
  static constexpr double TOTALS_TTL_SEC = 90.0;
  // max(8, 0.8 x 90): the tracker snapshot may be a little older than the totals.
  static constexpr double TRACKERS_TTL_SEC = 72.0;

  ListSwarmCounts(const EngineSource& engines, TrackerSnapshotCache& trackers, std::function<double()> now);

  [[nodiscard]] SwarmCounts counts(const TorrentStatus& status, int seeds, int peers);

  [[nodiscard]] PeerCounts _main_connected_visible_counts_for_hash(const std::string& info_hash, int status_seeds,
                                                                   int status_peers, double now);
  [[nodiscard]] bool _should_force_main_connected_counts_refresh(const std::string& info_hash, double now);
  [[nodiscard]] SwarmTotals _main_swarm_totals_for_hash(const std::string& info_hash, const PeerCounts& connected,
                                                         int status_seeds, int status_peers, double now);

 private:
  struct Timed {
    PeerCounts counts;
    double time = 0.0;
  };
  struct TimedTotals {
    SwarmTotals totals;
    double time = 0.0;
  };
  const EngineSource& engines_;
  TrackerSnapshotCache& trackers_;
  std::function<double()> now_;
  std::unordered_map<std::string, Timed> connected_;
  std::unordered_map<std::string, double> forced_at_;
  std::unordered_map<std::string, TimedTotals> totals_;
};

// The drawing's row sources with these counts, the names from `names`.
class SwarmRowSources final : public RowSources {
 public:
  SwarmRowSources(RowSources& names, ListSwarmCounts& counts) : names_(names), counts_(counts) {}
  [[nodiscard]] std::string display_name(const TorrentStatus& status) const override {
    return names_.display_name(status);
  }
  void probe_missing(const TorrentStatus& status, double progress) override { names_.probe_missing(status, progress); }
  [[nodiscard]] bool has_swarm_counts() const override { return true; }
  [[nodiscard]] std::optional<SwarmCounts> swarm_counts(const TorrentStatus& status, int seeds, int peers) override {
    return counts_.counts(status, seeds, peers);
  }

 private:
  RowSources& names_;
  ListSwarmCounts& counts_;
};

}  // namespace qm
