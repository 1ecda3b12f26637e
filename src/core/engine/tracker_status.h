#pragma once
// Tracker statuses, error texts, counts and the best announce endpoint.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::engine {

// "system:10060" -> "Tracker request timed out"; empty for no error.
[[nodiscard]] std::string decode_tracker_last_error(std::string_view last_error);

// "ok", "updating", "fail" or "pending".
[[nodiscard]] std::string derive_tracker_status(bool verified, bool updating, int fails, std::string_view message);

// The first value that is present and not negative; unknown otherwise.
[[nodiscard]] std::optional<std::int64_t> first_count(std::initializer_list<std::optional<std::int64_t>> values);

// One announce endpoint (one per local listen address) as the library reports it.
struct TrackerEndpointData {
  // The error as category and value, or as text when there is no category.
  std::optional<int> error_value;
  std::string error_text;
  std::string message;
  std::optional<std::int64_t> seeds;
  std::optional<std::int64_t> peers;
  std::optional<std::int64_t> downloaded;
  bool start_sent = false;
  bool complete_sent = false;
  int fails = 0;
};

// 0 for a working endpoint; unknown for an empty or unreadable error text.
[[nodiscard]] std::optional<int> endpoint_error_code(const TrackerEndpointData& endpoint);

// The index of the best endpoint (first on ties); unknown for none.
[[nodiscard]] std::optional<std::size_t> best_endpoint_index(const std::vector<TrackerEndpointData>& endpoints);

}  // namespace qm::engine
