#pragma once
// The three telemetry messages and the run's usage counts they carry. A
// message holds exactly these fields: no paths, no torrent names, no
// addresses of peers; trackers are reduced to scheme, host and port.
#include "utils/json.h"

#include <QDateTime>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace qm {

inline constexpr std::size_t MAX_USAGE_KEYS = 300;
inline constexpr std::size_t MAX_USAGE_KEY_CHARS = 512;

using UsageCounts = std::map<std::string, std::int64_t>;

// What this run did, kept by the window thread.
struct RunStatistics {
  double downloaded_bytes = 0.0;
  double uploaded_bytes = 0.0;
  std::set<std::string> completed_hashes;
  std::int64_t created = 0;
  UsageCounts tracker_counts;
  UsageCounts source_site_counts;
  std::string run_id;  // 32 hexadecimal digits
  bool end_sent = false;
};

// The running totals in `telemetry.local_stats` after adding a run.
struct TelemetryTotals {
  std::int64_t torrents_completed = 0;
  std::int64_t downloaded_bytes = 0;
  std::int64_t uploaded_bytes = 0;
};

// Scheme (default "http"), lower-case host and port; paths and queries
// dropped. An address without a host: as it is, without trailing "/".
[[nodiscard]] std::string tracker_key(const std::string& address);
// Line breaks and tabs become spaces, runs of spaces collapse, trimmed.
[[nodiscard]] std::string source_key(const std::string& address);
// Adds one use; empty keys are not counted; beyond 300 keys the 300 with the
// highest counts stay (on equal counts the first in text order).
void count_usage(UsageCounts& counts, const std::string& key);

[[nodiscard]] std::string new_run_id();
[[nodiscard]] std::string new_device_id();

// The fields every message has.
[[nodiscard]] Json telemetry_message(const std::string& event, const std::string& version,
                                     const std::string& device_id, const QDateTime& now);
// "session_end" with this run's figures and the totals after it.
[[nodiscard]] Json session_end_message(const std::string& version, const std::string& device_id,
                                       const QDateTime& now, const RunStatistics& run, std::int64_t duration_sec,
                                       const TelemetryTotals& totals);

// Adds the run's completed count and traffic to `telemetry.local_stats`
// (each total read as a whole number >= 0) and returns the new totals.
TelemetryTotals add_run_to_totals(Json& config, const RunStatistics& run);

}  // namespace qm
