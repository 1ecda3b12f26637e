/*
 * Turns the library's raw tracker reports into what the engine shows. decode_tracker_last_error
 * maps error texts to readable messages, and derive_tracker_status reduces flags and a message to
 * one of four status words. endpoint_error_code and best_endpoint_index choose which announce
 * endpoint to report for a tracker. The helpers hand a number to std::stoi only after checking
 * that it fits.
 */
#include "core/engine/tracker_status.h"

#include "utils/text.h"

#include <algorithm>
#include <tuple>

namespace qm::engine {

namespace {

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [text](std::string_view needle) { return text.find(needle) != std::string_view::npos; });
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A whole number, optionally signed; unknown otherwise or when it does not fit an int.
std::optional<int> read_int(std::string_view text) {
  const std::string cleaned = trim(text);
  std::string_view digits = cleaned;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // Nine digits always fit an int, so std::stoi cannot throw here. For example, " -42 " trims to
  // "-42", loses its sign and gives -42, while any ten-digit text is unknown.
  if (!all_digits(digits) || digits.size() > 9) return std::nullopt;
  const int value = std::stoi(std::string(digits));
  return negative ? -value : value;
}

}  // namespace

std::string decode_tracker_last_error(std::string_view last_error) {
  const std::string text = trim(last_error);
  const std::string lower = to_lower_ascii(text);
  // Every spelling of error code zero means no error and gives an empty text.
  if (lower.empty() || lower == "system:0" || lower == "0" || lower == ":0") return {};
  if (lower == "system:995") return "I/O operation aborted or canceled";
  if (lower == "system:10051") return "Network unreachable (no route to tracker)";
  if (lower == "system:10060") return "Tracker request timed out";
  if (lower == "system:10061") return "Connection refused by remote host";
  if (lower == "system:11001") return "DNS: host name not found";
  // rfind at position 0 is a prefix test, and substr(7) skips "system:". A numeric code without
  // its own line keeps its number, so "system:104" gives "System network error: 104". A
  // non-numeric one returns the trimmed text in its original case.
  if (lower.rfind("system:", 0) == 0) {
    const std::string_view code = std::string_view(lower).substr(7);
    if (all_digits(code)) return "System network error: " + std::string(code);
    return text;
  }
  if (lower.rfind("asio.ssl:", 0) == 0) return "TLS/SSL error while connecting to HTTPS tracker";
  if (contains_any(lower, {"timed out", "timeout"})) return "Tracker request timed out";
  if (contains_any(lower, {"host not found"})) return "DNS: host name not found";
  if (contains_any(lower, {"unreachable"})) return "Network/host unreachable";
  return text;
}

std::string derive_tracker_status(bool verified, bool updating, int fails, std::string_view message) {
  if (verified) return "ok";
  if (updating) return "updating";
  const std::string lower = to_lower_ascii(trim(message));
  if (lower.empty()) return fails > 0 ? "fail" : "pending";
  // The failure words are tested before the success words, so "announce failed" gives "fail" even
  // though it contains "announce".
  if (contains_any(lower, {"error", "failed", "fail", "timed out", "timeout", "not registered", "denied",
                           "forbidden", "unreachable", "refused", "404", "5xx", "host not found",
                           "network is unreachable", "connection reset", "connection refused"}))
    return "fail";
  if (contains_any(lower, {"ok", "working", "works", "verified", "announce", "scrape"})) return "ok";
  return fails > 0 ? "fail" : "pending";
}

std::optional<std::int64_t> first_count(std::initializer_list<std::optional<std::int64_t>> values) {
  for (const auto& value : values) {
    // Negative values count as absent, so {nullopt, -1, 5} gives 5.
    if (value && *value >= 0) return value;
  }
  return std::nullopt;
}

std::optional<int> endpoint_error_code(const TrackerEndpointData& endpoint) {
  // A numeric value wins over the text. "system:10060" is read after its first colon as 10060, and
  // a text without a colon is read whole.
  if (endpoint.error_value) return endpoint.error_value;
  const std::string text = to_lower_ascii(trim(endpoint.error_text));
  if (text.empty()) return std::nullopt;
  if (text == "system:0" || text == "0" || text == ":0") return 0;
  if (const auto colon = text.find(':'); colon != std::string::npos) return read_int(text.substr(colon + 1));
  return read_int(text);
}

std::optional<std::size_t> best_endpoint_index(const std::vector<TrackerEndpointData>& endpoints) {
  using Score = std::tuple<int, int, int, int, int, int>;
  std::optional<std::size_t> best;
  Score best_score{};
  for (std::size_t i = 0; i < endpoints.size(); ++i) {
    const auto& endpoint = endpoints[i];
    const auto code = endpoint_error_code(endpoint);
    const bool working = code && *code == 0;
    const bool has_count = endpoint.seeds || endpoint.peers || endpoint.downloaded;
    const Score score{working && has_count ? 1 : 0, working ? 1 : 0, has_count ? 1 : 0,
                      endpoint.start_sent ? 1 : 0, endpoint.complete_sent ? 1 : 0, -endpoint.fails};
    // Only a strictly greater score replaces the best, so ties keep the earlier index. The first
    // endpoint is always taken, so the initial best_score never matters.
    if (!best || score > best_score) {
      best = i;
      best_score = score;
    }
  }
  return best;
}

}  // namespace qm::engine
