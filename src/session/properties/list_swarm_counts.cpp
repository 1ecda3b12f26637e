/*
 * Builds the list's swarm cells per torrent from two per-hash caches. Connected counts come from a
 * limited peer read, counted as known-client active peers; between reads, the cached or status
 * counts stand in. Totals come from a tracker snapshot resolved against the status and connected
 * counts. Each cache entry carries the time it was taken, and a separate per-hash stamp limits how
 * often a peer read is forced.
 */
#include "session/properties/list_swarm_counts.h"

#include "session/engine_source.h"
#include "session/properties/properties_source.h"
#include "utils/app_log.h"

#include <algorithm>
#include <exception>

namespace qm {

ListSwarmCounts::ListSwarmCounts(const EngineSource& engines, TrackerSnapshotCache& trackers,
                                 std::function<double()> now)
    : engines_(engines), trackers_(trackers), now_(std::move(now)) {}

SwarmCounts ListSwarmCounts::counts(const TorrentStatus& status, int seeds, int peers) {
  // One clock reading serves both caches. Connected counts come first because the totals are
  // resolved against them.
  const double now = now_();
  const PeerCounts connected = _main_connected_visible_counts_for_hash(status.info_hash, seeds, peers, now);
  const SwarmTotals totals = _main_swarm_totals_for_hash(status.info_hash, connected, seeds, peers, now);
  SwarmCounts out;
  out.seeds_connected = connected.seeds;
  out.peers_connected = connected.peers;
  // The max is repeated because a cached total may have been resolved against an older, lower
  // connected count.
  out.seeds_total = std::max(totals.seeds.value_or(connected.seeds), connected.seeds);
  out.peers_total = std::max(totals.peers.value_or(connected.peers), connected.peers);
  return out;
}

bool ListSwarmCounts::_should_force_main_connected_counts_refresh(const std::string& info_hash, double now) {
  // No forced read while a fresh connected entry exists, or while a forced read was tried less
  // than 12 s ago.
  if (const auto it = connected_.find(info_hash); it != connected_.end() && now - it->second.time < CONNECTED_TTL_SEC)
    return false;
  if (const auto it = forced_at_.find(info_hash); it != forced_at_.end() && now - it->second < CONNECTED_TTL_SEC)
    return false;
  // The stamp is written before the read, so a failing engine is retried at most every 12 s: tried
  // at 0, refused at 5, tried again at 12.
  forced_at_[info_hash] = now;
  return true;
}

PeerCounts ListSwarmCounts::_main_connected_visible_counts_for_hash(const std::string& info_hash, int status_seeds,
                                                                    int status_peers, double now) {
  const auto cached = connected_.find(info_hash);
  if (cached != connected_.end() && now - cached->second.time < CONNECTED_TTL_SEC) return cached->second.counts;
  // A stale cached count is preferred over the status counts.
  const PeerCounts fallback = cached != connected_.end() ? cached->second.counts : PeerCounts{status_seeds, status_peers};
  if (!_should_force_main_connected_counts_refresh(info_hash, now)) return fallback;
  try {
    const std::vector<PeerRecord> peers = engines_.engine().get_peers(info_hash, PROPERTIES_PEER_LIMIT);
    const PeerCounts counts = _count_connected_peers(peers, false, true);
    connected_[info_hash] = Timed{counts, now};
    return counts;
  } catch (const std::exception& e) {
    log_line(std::string("Peer counts unavailable for ") + info_hash + ": " + e.what());
    return fallback;
  }
}

SwarmTotals ListSwarmCounts::_main_swarm_totals_for_hash(const std::string& info_hash, const PeerCounts& connected,
                                                          int status_seeds, int status_peers, double now) {
  if (const auto it = totals_.find(info_hash); it != totals_.end() && now - it->second.time < TOTALS_TTL_SEC)
    return it->second.totals;
  // The snapshot may be up to 72 s old, so the totals cached for 90 s never rest on a much older
  // tracker answer.
  const std::vector<TrackerRecord> rows =
      trackers_._get_trackers_snapshot(engines_, info_hash, TRACKERS_TTL_SEC, false, now);
  const SwarmTotals totals =
      _resolve_swarm_totals(_swarm_totals_from_trackers(rows), status_seeds, status_peers, connected);
  totals_[info_hash] = TimedTotals{totals, now};
  return totals;
}

}  // namespace qm
