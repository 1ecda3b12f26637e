/*
 * Cleans and compares tracker URLs, and maps UDP trackers to and from their IPv4 forms. Every
 * function here parses through split_tracker_url. normalize_tracker_url repairs raw text, and the
 * dedupe and signature keys reduce URLs to comparison strings. The expansion and collapse
 * functions use a resolver to add, or fold back, udp URLs that carry a resolved IPv4 address in
 * place of the host name. collapse_ipv4_variants undoes expansion by rebuilding the same variant
 * URLs and matching them by dedupe key. Drops, fixes and expansions are logged through
 * write_tracker_diag.
 */
#include "core/engine/tracker_urls.h"

#include "core/engine/tracker_diag.h"
#include "utils/text.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <map>
#include <set>

namespace qm::engine {

namespace {

bool is_known_scheme(std::string_view lower_scheme) {
  return lower_scheme == "udp" || lower_scheme == "http" || lower_scheme == "https";
}

bool is_scheme_text(std::string_view text) {
  if (text.empty() || std::isalpha(static_cast<unsigned char>(text.front())) == 0) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
  });
}

std::optional<int> parse_port(std::string_view text, bool& invalid) {
  invalid = false;
  if (text.empty()) return std::nullopt;
  // The length limit comes before std::stoi, so the conversion cannot overflow. An empty port, as
  // in "host:", is absent but not invalid, while "99999" or "8a" set invalid.
  if (text.size() > 5 || !std::all_of(text.begin(), text.end(),
                                      [](char c) { return c >= '0' && c <= '9'; })) {
    invalid = true;
    return std::nullopt;
  }
  const int value = std::stoi(std::string(text));
  if (value > 65535) {
    invalid = true;
    return std::nullopt;
  }
  return value;
}

// Fills host and port from the netloc; false for an unclosed IPv6 bracket.
bool split_netloc(TrackerUrlParts& parts) {
  std::string_view hostport = parts.netloc;
  // User info ends at the last '@' and is left out of host.
  if (const auto at = hostport.rfind('@'); at != std::string_view::npos) hostport.remove_prefix(at + 1);
  std::string_view port_text;
  // A bracketed host keeps its colons, so "[::1]:6969" gives host "::1" and port 6969. A ']'
  // without a leading '[' is refused.
  if (!hostport.empty() && hostport.front() == '[') {
    const auto close = hostport.find(']');
    if (close == std::string_view::npos) return false;
    parts.host = to_lower_ascii(hostport.substr(1, close - 1));
    const auto rest = hostport.substr(close + 1);
    if (!rest.empty() && rest.front() == ':') port_text = rest.substr(1);
  } else {
    if (hostport.find(']') != std::string_view::npos) return false;
    const auto colon = hostport.rfind(':');
    if (colon != std::string_view::npos) {
      parts.host = to_lower_ascii(hostport.substr(0, colon));
      port_text = hostport.substr(colon + 1);
    } else {
      parts.host = to_lower_ascii(hostport);
    }
  }
  parts.port = parse_port(port_text, parts.port_invalid);
  return true;
}

std::string join_url(const std::string& scheme, const std::string& netloc, const std::string& path,
                     const std::string& query) {
  std::string url = scheme + "://" + netloc + path;
  if (!query.empty()) url += "?" + query;
  return url;
}

bool is_udp(const std::optional<TrackerUrlParts>& parts) {
  // A URL with an unreadable port never counts as udp, so it gets no variants and is never
  // collapsed.
  return parts && !parts->port_invalid && to_lower_ascii(parts->scheme) == "udp";
}

// A udp URL whose host is a name: the only kind that has IPv4 variants.
bool can_have_ipv4_variants(const std::optional<TrackerUrlParts>& parts) {
  return is_udp(parts) && !parts->host.empty() && !is_ipv4_address(parts->host);
}

std::string path_with_leading_slash(std::string path) {
  if (path.empty() || path.front() != '/') path.insert(0, "/");
  return path;
}

// Port, path and query as a variant of these parts carries them, lower-cased.
std::string variant_shape(int port, const TrackerUrlParts& parts) {
  // "6969", path "announce" and an empty query give "6969|/announce|". An IPv4 URL and a host-name
  // URL are matched only when these strings agree.
  return to_lower_ascii(std::to_string(port) + "|" + path_with_leading_slash(parts.path) + "|" + parts.query);
}

// The variants of a URL that can have them, in resolver order, at most `limit`.
std::vector<std::string> ipv4_variants(const TrackerUrlParts& parts, const Ipv4Resolver& resolver, std::size_t limit) {
  // Without an explicit port the variants use 80, matching the value_or(80) used by collapse.
  const int port = parts.port.value_or(80);
  std::vector<std::string> addresses;
  try {
    addresses = resolver(parts.host, port);
  } catch (...) {
    addresses.clear();
  }
  const std::string path = path_with_leading_slash(parts.path);
  std::vector<std::string> variants;
  std::set<std::string> seen;
  for (const auto& address : addresses) {
    if (variants.size() >= limit) break;
    if (address.rfind("127.", 0) == 0 || address.rfind("0.0.0.0", 0) == 0) continue;
    if (!seen.insert(address).second) continue;
    std::string variant = "udp://" + address + ":" + std::to_string(port) + path;
    if (!parts.query.empty()) variant += "?" + parts.query;
    variants.push_back(std::move(variant));
  }
  return variants;
}

}  // namespace

std::optional<TrackerUrlParts> split_tracker_url(std::string_view url) {
  TrackerUrlParts parts;
  std::string_view rest = url;
  // A scheme is taken only when the text before the first colon looks like one. Otherwise the
  // whole text stays for path parsing.
  if (const auto colon = rest.find(':'); colon != std::string_view::npos && is_scheme_text(rest.substr(0, colon))) {
    parts.scheme = std::string(rest.substr(0, colon));
    rest.remove_prefix(colon + 1);
  }
  // A netloc exists only after "//". It runs to the first '/', '?' or '#', or to the end.
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const auto end = rest.find_first_of("/?#");
    parts.netloc = std::string(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    if (!split_netloc(parts)) return std::nullopt;
  }
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  if (const auto question = rest.find('?'); question != std::string_view::npos) {
    parts.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  // Parameters belong to the last path segment only.
  const auto last_slash = rest.rfind('/');
  // The search starts at the last slash, so a ';' in an earlier segment stays in the path.
  const auto semicolon = rest.find(';', last_slash == std::string_view::npos ? 0 : last_slash);
  if (semicolon != std::string_view::npos) rest = rest.substr(0, semicolon);
  parts.path = std::string(rest);
  return parts;
}

bool is_ipv4_address(std::string_view host) {
  int groups = 0;
  std::size_t pos = 0;
  while (true) {
    const auto dot = host.find('.', pos);
    const auto group = host.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
    // Each group must be one to three digits no greater than 255, so std::stoi stays in range.
    // "1.2.3" and "1.2.3.4." fail, the second through its empty trailing group.
    if (group.empty() || group.size() > 3 ||
        !std::all_of(group.begin(), group.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoi(std::string(group)) > 255)
      return false;
    ++groups;
    if (dot == std::string_view::npos) break;
    pos = dot + 1;
  }
  return groups == 4;
}

std::string normalize_tracker_url(std::string_view raw) {
  const std::string trimmed = trim(raw);
  if (trimmed.empty()) return {};
  std::string url;
  url.reserve(trimmed.size());
  for (const char c : trimmed) {
    // Whitespace anywhere is removed, and backslashes become forward slashes.
    if (std::isspace(static_cast<unsigned char>(c)) != 0) continue;
    url.push_back(c == '\\' ? '/' : c);
  }
  if (url.empty()) return {};

  if (const auto colon = url.find(':'); colon != std::string::npos) {
    const std::string scheme = to_lower_ascii(url.substr(0, colon));
    if (is_scheme_text(scheme) && is_known_scheme(scheme)) {
      std::size_t start = colon + 1;
      while (start < url.size() && url[start] == '/') ++start;
      url = scheme + "://" + url.substr(start);
    }
  }

  auto parts = split_tracker_url(url);
  if (!parts || !is_known_scheme(to_lower_ascii(parts->scheme))) {
    write_tracker_diag("normalize-drop reason=bad-scheme raw='" + std::string(raw) + "' fixed='" + url + "'");
    return {};
  }
  // With no netloc but a path, the first path segment after any leading slashes becomes the
  // netloc.
  if (parts->netloc.empty() && !parts->path.empty()) {
    std::string path = parts->path;
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    const auto slash = path.find('/');
    parts->netloc = path.substr(0, slash);
    parts->path = slash == std::string::npos ? std::string() : path.substr(slash);
  }
  if (parts->netloc.empty()) {
    write_tracker_diag("normalize-drop reason=empty-netloc raw='" + std::string(raw) + "' fixed='" + url + "'");
    return {};
  }
  if (parts->path.empty() || parts->path.front() != '/') parts->path.insert(0, "/");
  // The scheme is lower-cased but the netloc keeps its case. The fragment and ';' parameters are
  // gone, and the path always starts with '/'.
  const std::string normalized = join_url(to_lower_ascii(parts->scheme), parts->netloc, parts->path, parts->query);
  if (normalized != trimmed)
    write_tracker_diag("normalize-fix raw='" + std::string(raw) + "' normalized='" + normalized + "'");
  return normalized;
}

std::string tracker_dedupe_key(std::string_view url) {
  const auto parts = split_tracker_url(url);
  if (!parts) return to_lower_ascii(url);
  return to_lower_ascii(parts->scheme + "://" + parts->netloc + parts->path + "?" + parts->query);
}

std::string tracker_signature_key(std::string_view url) {
  const auto parts = split_tracker_url(url);
  if (!parts || parts->port_invalid) return {};
  const std::string scheme = to_lower_ascii(parts->scheme);
  if (!is_known_scheme(scheme)) return {};
  int port = 0;
  if (parts->port) {
    port = *parts->port;
  } else if (scheme == "http") {
    port = 80;
  } else if (scheme == "https") {
    port = 443;
  }
  return to_lower_ascii(scheme + "|" + std::to_string(port) + "|" + parts->path + "|" + parts->query);
}

std::vector<std::string> resolve_ipv4_system(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  // On failure nothing was allocated, so returning before freeaddrinfo needs no cleanup.
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) return {};
  std::vector<std::string> addresses;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET || entry->ai_addr == nullptr) continue;
    sockaddr_in address{};
    // The bytes are copied into a local sockaddr_in instead of reading the address through a cast
    // pointer.
    std::copy_n(reinterpret_cast<const unsigned char*>(entry->ai_addr), sizeof(address),
                reinterpret_cast<unsigned char*>(&address));
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text)) != nullptr) addresses.emplace_back(text);
  }
  freeaddrinfo(found);
  return addresses;
}

std::vector<std::string> resolve_udp_tracker_ipv4_variants(std::string_view url, const Ipv4Resolver& resolver) {
  const auto parts = split_tracker_url(url);
  // An empty resolver function gives no variants, the same as a failed lookup.
  if (!can_have_ipv4_variants(parts) || !resolver) return {};
  auto variants = ipv4_variants(*parts, resolver, MAX_UDP_IPV4_VARIANTS);
  write_tracker_diag("expand-udp-ipv4 host='" + parts->host + "' variants=" + std::to_string(variants.size()));
  return variants;
}

std::vector<std::string> expand_udp_trackers_ipv4(const std::vector<std::string>& urls, bool force_ipv4,
                                                  const Ipv4Resolver& resolver) {
  std::vector<std::string> result;
  std::set<std::string> seen;
  for (const auto& url : urls) {
    // Originals and variants share one key set. A variant equal to a listed URL is not added
    // again, and a later listed URL equal to an earlier variant is dropped.
    if (!seen.insert(tracker_dedupe_key(url)).second) continue;
    result.push_back(url);
    if (!force_ipv4) continue;
    for (auto& variant : resolve_udp_tracker_ipv4_variants(url, resolver)) {
      if (seen.insert(tracker_dedupe_key(variant)).second) result.push_back(std::move(variant));
    }
  }
  return result;
}

std::vector<std::string> normalize_trackers(const std::vector<std::string>& urls, bool force_ipv4,
                                            const Ipv4Resolver& resolver) {
  std::vector<std::string> normalized;
  std::set<std::string> seen;
  for (const auto& raw : urls) {
    std::string url = normalize_tracker_url(raw);
    if (url.empty() || !seen.insert(tracker_dedupe_key(url)).second) continue;
    normalized.push_back(std::move(url));
  }
  return expand_udp_trackers_ipv4(normalized, force_ipv4, resolver);
}

std::vector<std::string> collapse_ipv4_variants(const std::vector<std::string>& urls,
                                                const Ipv4Resolver& resolver) {
  // Only a host whose shape some IPv4 URL of the list has is resolved, so a
  // list without variants costs no lookups.
  std::set<std::string> ipv4_shapes;
  // Only udp IPv4 URLs with an explicit, valid port give a shape.
  for (const auto& url : urls) {
    const auto parts = split_tracker_url(url);
    if (is_udp(parts) && parts->port && is_ipv4_address(parts->host))
      ipv4_shapes.insert(variant_shape(*parts->port, *parts));
  }
  // De-duplication key of a variant -> index of the first host-name URL it belongs to.
  std::map<std::string, std::size_t> owner;
  // No resolver or no shapes means no owners. The last loop then only drops duplicates.
  for (std::size_t i = 0; i < urls.size() && resolver && !ipv4_shapes.empty(); ++i) {
    const auto parts = split_tracker_url(urls[i]);
    if (!can_have_ipv4_variants(parts) || ipv4_shapes.count(variant_shape(parts->port.value_or(80), *parts)) == 0)
      continue;
    // Every address counts, not only the first few that expansion adds: the
    // resolver's order can change between expanding and collapsing.
    for (const auto& variant : ipv4_variants(*parts, resolver, std::numeric_limits<std::size_t>::max()))
      owner.emplace(tracker_dedupe_key(variant), i);
  }

  std::vector<std::string> result;
  std::set<std::string> seen;
  std::set<std::size_t> placed;
  // placed lets each owner enter once. seen also drops later URLs whose keys repeat.
  const auto place = [&](std::size_t index) {
    if (!placed.insert(index).second) return;
    if (seen.insert(tracker_dedupe_key(urls[index])).second) result.push_back(urls[index]);
  };
  // Take an IPv4 URL A before a host-name URL N that resolves to A's address with the same shape.
  // At index 0 the owner N is placed, at index 1 N is already placed, and the result is [N].
  for (std::size_t i = 0; i < urls.size(); ++i) {
    const auto variant_of = owner.find(tracker_dedupe_key(urls[i]));
    // A variant gives way to its host-name URL, which stands at the first of them.
    place(variant_of == owner.end() ? i : variant_of->second);
  }
  return result;
}

std::vector<std::string> tracker_dedupe_keys(const std::vector<std::string>& urls) {
  std::vector<std::string> keys;
  keys.reserve(urls.size());
  for (const auto& url : urls) keys.push_back(tracker_dedupe_key(url));
  return keys;
}

bool is_scrapable_http_tracker(std::string_view url) {
  const auto parts = split_tracker_url(url);
  if (!parts) return false;
  const std::string scheme = to_lower_ascii(parts->scheme);
  // "/announce" may appear anywhere in the path, so "/x/announce.php" qualifies.
  return (scheme == "http" || scheme == "https") && !parts->netloc.empty() &&
         parts->path.find("/announce") != std::string::npos;
}

std::string scrape_url_from_announce(std::string_view announce_url, std::string_view info_hash_hex) {
  if (!is_scrapable_http_tracker(announce_url) || info_hash_hex.size() != 40) return {};
  std::string url(announce_url);
  const auto fragment = url.find('#');
  if (fragment != std::string::npos) url.erase(fragment);
  const auto query_start = url.find('?');
  // The search starts after "://", which a qualifying URL always contains, and replaces the nine
  // characters of "/announce". A "/announce" found only inside the query is refused.
  const auto announce = url.find("/announce", url.find("://") + 3);
  if (announce == std::string::npos || (query_start != std::string::npos && announce > query_start)) return {};
  url.replace(announce, 9, "/scrape");
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string encoded;
  // Each hex pair becomes one byte. Unreserved bytes are kept as they are and all others are
  // percent-encoded in upper case, so "41" becomes "A" and "20" becomes "%20". A non-hex character
  // gives an empty result.
  for (std::size_t i = 0; i + 1 < info_hash_hex.size(); i += 2) {
    const auto nibble = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    const int high = nibble(info_hash_hex[i]);
    const int low = nibble(info_hash_hex[i + 1]);
    if (high < 0 || low < 0) return {};
    const int byte = high * 16 + low;
    if (std::isalnum(byte) != 0 || byte == '-' || byte == '.' || byte == '_' || byte == '~') {
      encoded.push_back(static_cast<char>(byte));
    } else {
      encoded += '%';
      encoded += HEX[byte >> 4];
      encoded += HEX[byte & 15];
    }
  }
  if (url.find('?') == std::string::npos) {
    url += '?';
  } else if (url.back() != '?' && url.back() != '&') {
    url += '&';
  }
  url += "info_hash=" + encoded;
  return url;
}

}  // namespace qm::engine
