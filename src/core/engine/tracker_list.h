#pragma once
// Builds the tracker records the window shows from what the library reports,
// the engine's own scrape counts and the torrent's metadata trackers.
#include "core/records.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/tracker_status.h"

namespace qm::engine {

using TrackerClock = std::chrono::steady_clock;

inline constexpr auto TRACKER_PENDING_TIMEOUT = std::chrono::seconds(70);

// One tracker as the library reports it.
struct TrackerEntryData {
  std::string url;
  bool verified = false;
  bool updating = false;
  int fails = 0;
  std::string message;
  std::string last_error;
  std::optional<std::int64_t> seeds;
  std::optional<std::int64_t> peers;
  std::optional<std::int64_t> downloaded;
  std::vector<TrackerEndpointData> endpoints;
};

struct ScrapeCounts {
  std::int64_t seeds = 0;
  std::int64_t peers = 0;
  std::int64_t downloaded = 0;
};

// What the list builder remembers between calls: when trackers were first
// seen without a result, and the last diagnostic lines.
class TrackerListState final {
 public:
  [[nodiscard]] std::vector<TrackerRecord> build(
      const std::string& info_hash, const std::vector<TrackerEntryData>& entries,
      const std::map<std::string, ScrapeCounts>& scrape_by_url_lower,
      const std::vector<std::string>& metadata_urls, TrackerClock::time_point now);
  // Forgets what was remembered about a torrent's trackers.
  void forget(const std::string& info_hash);

 private:
  std::map<std::string, TrackerClock::time_point> pending_since_;
  std::map<std::string, std::string> last_entry_line_;
  std::map<std::string, std::pair<std::string, TrackerClock::time_point>> last_summary_;
};

}  // namespace qm::engine
