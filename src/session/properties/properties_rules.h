#pragma once
// The properties dialog's rules without widgets: the window-side seed and
// activity tests, the connected and per-source counts, the swarm estimate
// from tracker counts, the special tracker rows, the tracker states and
// details in the user's words, and the tracker editor's text.
#include "core/records.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

inline constexpr int PROPERTIES_PEER_LIMIT = 500;

// Seeds and non-seeds.
struct PeerCounts {
  int seeds = 0;
  int peers = 0;
  friend bool operator==(const PeerCounts&, const PeerCounts&) = default;
};

struct SourceCounts {
  PeerCounts dht;
  PeerCounts pex;
  PeerCounts lsd;
};

// Nothing where no tracker (or status) says anything.
struct SwarmTotals {
  std::optional<int> seeds;
  std::optional<int> peers;
};

[[nodiscard]] bool record_is_seed(const PeerRecord& peer);
[[nodiscard]] bool peer_is_active(const PeerRecord& peer);
[[nodiscard]] bool is_unknown_client(std::string_view client);

[[nodiscard]] PeerCounts _count_connected_peers(const std::vector<PeerRecord>& peers, bool include_unknown_clients,
                                                bool active_only);
[[nodiscard]] SourceCounts _source_counts_from_peers(const std::vector<PeerRecord>& peers, bool active_only);

[[nodiscard]] SwarmTotals _swarm_totals_from_trackers(const std::vector<TrackerRecord>& rows);
// Missing values from the last status, then the connected counts; each at
// least the connected count.
[[nodiscard]] SwarmTotals _resolve_swarm_totals(const SwarmTotals& from_trackers, std::optional<int> status_seeds,
                                                std::optional<int> status_peers, const PeerCounts& connected);

// The four special rows (connected now, local discovery, DHT, peer
// exchange) in front of the tracker records.
[[nodiscard]] std::vector<TrackerRecord> _augment_trackers_info(const std::vector<TrackerRecord>& rows, bool dht,
                                                                bool pex, bool lsd, const PeerCounts& connected,
                                                                const SourceCounts& sources,
                                                                std::string_view language);
[[nodiscard]] bool is_special_tracker_row(const TrackerRecord& row);

enum class TrackerKind { fail = 0, waiting = 1, updating = 2, ok = 3 };
[[nodiscard]] TrackerKind tracker_kind(const TrackerRecord& row);
// The status cell's text.
[[nodiscard]] std::string tracker_status_label(const TrackerRecord& row, std::string_view language);
// The status cell's tooltip: message or error, the raw last error, in the user's words.
[[nodiscard]] std::string tracker_detail(const TrackerRecord& row, std::string_view language);
[[nodiscard]] std::string _localize_tracker_detail(std::string_view detail, std::string_view language);
// "—" for an unknown count.
[[nodiscard]] std::string tracker_count_text(const std::optional<std::int64_t>& value);

// The editor's text as a tracker list: commas are line breaks, lines
// trimmed, empty ones dropped, later duplicates (any case) dropped.
[[nodiscard]] std::vector<std::string> edited_trackers(std::string_view text);
// The URLs of the list that no tracker list can hold (the engine would drop
// them): wrong scheme, no host, unreadable.
[[nodiscard]] std::vector<std::string> invalid_tracker_urls(const std::vector<std::string>& urls);
// The editor's initial lines: each row's URL, de-duplicated (any case).
[[nodiscard]] std::vector<std::string> editor_urls(const std::vector<TrackerRecord>& rows);

// "{connected}({total})" of the torrent list, the total at least the connected count.
[[nodiscard]] std::string _format_connected_total_cell(int connected, std::optional<int> total);

}  // namespace qm
