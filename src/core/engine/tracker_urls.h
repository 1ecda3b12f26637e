#pragma once
// Tracker URLs: normalisation, de-duplication and signature keys, the IPv4
// variants of UDP trackers and their collapse, and scrape URLs.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::engine {

// A URL split into its parts (scheme://netloc/path;params?query#fragment).
struct TrackerUrlParts {
  std::string scheme;  // as written
  std::string netloc;  // host with port (and user info when present)
  std::string host;    // lower-cased, without brackets, port or user info
  std::optional<int> port;  // the explicit port
  bool port_invalid = false;  // a port was written but is not a number 0-65535
  std::string path;
  std::string query;
};

// Splits a URL; nothing when it cannot be parsed (an unclosed IPv6 bracket).
[[nodiscard]] std::optional<TrackerUrlParts> split_tracker_url(std::string_view url);

// A dotted-quad IPv4 address.
[[nodiscard]] bool is_ipv4_address(std::string_view host);

// The normalised URL, or empty when the URL is dropped.
[[nodiscard]] std::string normalize_tracker_url(std::string_view raw);
[[nodiscard]] std::string tracker_dedupe_key(std::string_view url);
// Empty for schemes other than udp, http, https (and for unreadable ports).
[[nodiscard]] std::string tracker_signature_key(std::string_view url);

// IPv4 addresses of a host name for datagram use, in resolver order.
using Ipv4Resolver = std::function<std::vector<std::string>(const std::string& host, int port)>;
// The system resolver (getaddrinfo, IPv4 only); empty on failure.
[[nodiscard]] std::vector<std::string> resolve_ipv4_system(const std::string& host, int port);

inline constexpr std::size_t MAX_UDP_IPV4_VARIANTS = 4;

// The IPv4 variants of a udp URL with a host name (at most 4; loopback and
// 0.0.0.0 skipped); empty for anything else or when resolving fails.
[[nodiscard]] std::vector<std::string> resolve_udp_tracker_ipv4_variants(std::string_view url,
                                                                         const Ipv4Resolver& resolver);

// De-duplicates (first one wins) and, with force_ipv4, puts each UDP
// tracker's variants right after it.
[[nodiscard]] std::vector<std::string> expand_udp_trackers_ipv4(const std::vector<std::string>& urls,
                                                                bool force_ipv4,
                                                                const Ipv4Resolver& resolver);

// Normalises each URL, drops empty ones and later duplicates, then expands.
[[nodiscard]] std::vector<std::string> normalize_trackers(const std::vector<std::string>& urls,
                                                          bool force_ipv4, const Ipv4Resolver& resolver);

// Collapses each udp tracker with a host name and its IPv4 variants in the
// list back to the host-name URL, which takes the place of the first of them.
// A URL is a variant of a host-name URL only when it is that URL with one of
// the host's resolved IPv4 addresses (loopback and 0.0.0.0 aside) in place of
// the name and the variants' port (the URL's, else 80); trackers that merely
// share port, path and query with another are distinct and all kept, as is
// every IPv4 URL when resolving fails. Later duplicates are dropped.
[[nodiscard]] std::vector<std::string> collapse_ipv4_variants(const std::vector<std::string>& urls,
                                                              const Ipv4Resolver& resolver);

// The de-duplication keys of a list, in order.
[[nodiscard]] std::vector<std::string> tracker_dedupe_keys(const std::vector<std::string>& urls);

// The scrape URL of an http(s) announce URL with "/announce" in its path, or
// empty. info_hash_hex: 40 hex characters.
[[nodiscard]] std::string scrape_url_from_announce(std::string_view announce_url,
                                                   std::string_view info_hash_hex);

// Whether the URL is http(s) with "/announce" in its path.
[[nodiscard]] bool is_scrapable_http_tracker(std::string_view url);

}  // namespace qm::engine
