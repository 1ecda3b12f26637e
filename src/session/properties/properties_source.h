#pragma once
// What the properties dialog shows of one torrent, fetched from the engine
// the window holds: the live payload of each refresh (peers, tracker rows
// with the special rows in front, swarm estimate, pieces, files, options),
// the window's tracker snapshot cache, and applying the dialog's edits
// (tracker list and DHT switch) to the engine and the session entry.
#include "core/records.h"
#include "session/properties/properties_rules.h"
#include "utils/json.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace qm {

class EngineSource;
class SessionPersistence;
struct ListRuntimeState;

struct PropertiesPayload {
  std::vector<PeerRecord> peers;
  std::vector<TrackerRecord> trackers;  // the four special rows, then the records
  SwarmTotals swarm;
  PeerCounts connected;
  std::vector<PieceRecord> pieces;
  std::vector<FileRecord> files;
  std::optional<TorrentStatus> status;
  bool dht = true;
  bool pex = true;
  bool lsd = true;
};

// Tracker records by torrent, each with the time it was read.
class TrackerSnapshotCache final {
 public:
  // A copy of an entry younger than `ttl_sec` (at least 0.5 s) unless forced;
  // otherwise asks the engine. A failed or empty answer gives the cached
  // rows of any age.
  [[nodiscard]] std::vector<TrackerRecord> _get_trackers_snapshot(const EngineSource& engines,
                                                                  const std::string& info_hash, double ttl_sec,
                                                                  bool force_refresh, double now);
  void _invalidate_trackers_snapshot_cache(const std::optional<std::string>& info_hash = std::nullopt);

 private:
  struct Entry {
    double time = 0.0;
    std::vector<TrackerRecord> rows;
  };
  std::unordered_map<std::string, Entry> entries_;
};

// The outcome of applying the dialog's edits; `error` is for the user.
struct PropertiesApplyResult {
  bool trackers_applied = false;
  bool dht_applied = false;
  std::string error;
};

class PropertiesSource final {
 public:
  PropertiesSource(const EngineSource& engines, ListRuntimeState& runtime, const Json& config, std::string language);

  // `opening`: the first payload, with a forced tracker read (4 s time-to-
  // live); later ones read trackers through the cache (10 s).
  [[nodiscard]] PropertiesPayload payload(const std::string& info_hash, double now, bool opening);
  // Trackers are checked first: an invalid URL refuses the whole edit with
  // its message and changes nothing. Then the engine's list, the session
  // entry (kept across restarts), the DHT switch, resume data.
  PropertiesApplyResult apply(const std::string& info_hash, const std::vector<std::string>& trackers, bool dht,
                              SessionPersistence* session);
  // The refusal text for a list, or nothing when every URL is usable.
  [[nodiscard]] std::optional<std::string> tracker_list_error(const std::vector<std::string>& trackers) const;

  [[nodiscard]] TrackerSnapshotCache& cache() { return cache_; }
  [[nodiscard]] const std::string& language() const { return language_; }

 private:
  const EngineSource& engines_;
  ListRuntimeState& runtime_;
  const Json& config_;
  std::string language_;
  TrackerSnapshotCache cache_;
};

}  // namespace qm
