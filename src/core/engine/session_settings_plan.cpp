/*
 * Turns the configuration document into a SessionPlan: an ordered list of named settings, plus the
 * facts that the diagnostics print, with the proxy kept in a plan of its own.
 * plan_session_settings reads every key once. It builds the listen and outgoing interface strings
 * from the configured listen text and the caller's NetworkFacts. proxy_settings and the
 * diagnostic-line functions only read the finished plan. The version, peer-id, cache and rate
 * helpers are separate conversions that callers use on their own.
 */
#include "core/engine/session_settings_plan.h"

#include "core/engine/transfer_tuning.h"
#include "utils/config_access.h"
#include "utils/text.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace qm::engine {

namespace {

// The cast keeps chars above 127 from reaching std::isdigit as negative values, which it does not
// accept.
bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

std::optional<long> parse_decimal(std::string_view digits) {
  // Nine digits always fit in a long, so from_chars cannot overflow here; longer runs and empty
  // ones give nothing.
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  long value = 0;
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Any character left over, such as a sign or a letter, makes the whole run invalid rather than
  // reading its prefix.
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  return value;
}

bool is_loopback_host(std::string_view host) { return host.starts_with("127.") || host == "::1"; }

const char* zero_one(bool value) { return value ? "1" : "0"; }

// Session limits and the disk cache: 0 and below read as the default, then
// the key's range.
int positive_setting(const Json& config, std::string_view key) {
  // config_whole with positive_or_default applies the key's default and range; the int cast relies
  // on those ranges.
  return static_cast<int>(config_whole(config, key, WholeReading::positive_or_default));
}

}  // namespace

VersionTriple version_triple(std::string_view app_version) {
  int parts[3] = {0, 0, 0};
  int found = 0;
  std::size_t i = 0;
  // Non-digit characters only separate runs. So "v2.10.3-rc4" gives the runs 2, 10 and 3 and stops
  // there; 10 clamps to 9, giving the triple 2, 9, 3. Text with no digits gives 0, 0, 0.
  while (i < app_version.size() && found < 3) {
    if (!is_digit(app_version[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < app_version.size() && is_digit(app_version[end])) ++end;
    const std::string_view run = app_version.substr(i, end - i);
    // A long run is certainly above 9; only its clamp matters.
    const auto value = parse_decimal(run.size() > 3 ? std::string_view("999") : run);
    // Example: "12345" is replaced by "999", which parses as 999 and clamps to 9.
    parts[found++] = std::clamp(static_cast<int>(value.value_or(0)), 0, 9);
    i = end;
  }
  return {parts[0], parts[1], parts[2]};
}

// After version_triple's clamp each part is one digit, so the template keeps a fixed length.
std::string peer_id_template(const VersionTriple& version) {
  return std::string("-") + CLIENT_PREFIX + std::to_string(version.major) + std::to_string(version.minor) +
         std::to_string(version.patch) + "0-xxxxxxxxxxxx";
}

VersionTriple configured_version(const Json& config) {
  // Not the key's default: a document without a version gives
  // FALLBACK_APP_VERSION.
  const Json* version = find_dotted(config, "app_version");
  // A value that is present but blank also ends at the fallback, since trimming leaves it empty.
  std::string text = version != nullptr ? trimmed_text_or(*version) : std::string();
  if (text.empty()) text = FALLBACK_APP_VERSION;
  return version_triple(text);
}

std::vector<std::string> listen_items(std::string_view configured) {
  std::vector<std::string> items;
  std::size_t start = 0;
  // The <= lets an empty text or a trailing comma reach one last, empty piece, which is then
  // skipped. " a:1, ,b:2" gives "a:1" and "b:2", and "" gives no items.
  while (start <= configured.size()) {
    const std::size_t comma = configured.find(',', start);
    const std::size_t end = comma == std::string_view::npos ? configured.size() : comma;
    std::string item = trim(configured.substr(start, end - start));
    if (!item.empty()) items.push_back(std::move(item));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return items;
}

std::string listen_item_host(std::string_view item) {
  // A bracketed IPv6 host is taken from between the brackets, so "[::1]:6881" gives "::1". Without
  // a closing bracket the item falls through to the colon rule.
  if (item.starts_with("[")) {
    const std::size_t close = item.find(']');
    if (close != std::string_view::npos) return to_lower_ascii(item.substr(1, close - 1));
  }
  const std::size_t colon = item.rfind(':');
  if (colon != std::string_view::npos) return to_lower_ascii(item.substr(0, colon));
  return to_lower_ascii(item);
}

// An empty host counts as a wildcard, so ":6881" listens everywhere.
bool is_wildcard_host(std::string_view host) {
  return host.empty() || host == "::" || host == "*" || host == "[::]" || host == "0.0.0.0";
}

int configured_listen_port(std::string_view configured) {
  int port = DEFAULT_LISTEN_PORT;
  for (std::size_t i = 0; i < configured.size(); ++i) {
    if (configured[i] != ':') continue;
    std::size_t end = i + 1;
    while (end < configured.size() && is_digit(configured[end])) ++end;
    const auto value = parse_decimal(configured.substr(i + 1, end - i - 1));
    if (value && *value >= 1 && *value <= 65535) port = static_cast<int>(*value);
  }
  return port;
}

std::string runtime_listen_interfaces(std::string_view configured, bool ipv4_only) {
  // One specific host anywhere keeps the configured text exactly as written, wildcard items
  // included.
  for (const std::string& item : listen_items(configured)) {
    if (!is_wildcard_host(listen_item_host(item))) return std::string(configured);
  }
  const std::string port = std::to_string(configured_listen_port(configured));
  if (ipv4_only) return "0.0.0.0:" + port;
  return "0.0.0.0:" + port + ",[::]:" + port;
}

bool is_dotted_quad(std::string_view host) {
  int parts = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = host.find('.', start);
    const std::string_view part = host.substr(start, dot == std::string_view::npos ? host.size() - start : dot - start);
    if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), is_digit)) return false;
    if (parse_decimal(part).value_or(256) > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

std::string runtime_outgoing_interfaces(std::string_view configured, const std::optional<std::string>& primary_ipv4,
                                        bool ipv4_only) {
  std::vector<std::string> hosts;
  const auto add = [&hosts](const std::string& host) {
    if (std::find(hosts.begin(), hosts.end(), host) == hosts.end()) hosts.push_back(host);
  };
  // Named hosts keep their listen order with duplicates dropped; wildcard and loopback hosts give
  // no outgoing interface.
  for (const std::string& item : listen_items(configured)) {
    const std::string host = listen_item_host(item);
    if (!is_wildcard_host(host) && !is_loopback_host(host)) add(host);
  }
  if (primary_ipv4 && !primary_ipv4->empty() && *primary_ipv4 != "0.0.0.0" && !primary_ipv4->starts_with("127.") &&
      std::find(hosts.begin(), hosts.end(), *primary_ipv4) == hosts.end()) {
    hosts.insert(hosts.begin(), *primary_ipv4);
  }
  std::string joined;
  for (const std::string& host : hosts) {
    // In IPv4-only mode only dotted quads remain; interface names and IPv6 hosts are dropped.
    if (ipv4_only && !is_dotted_quad(host)) continue;
    if (!joined.empty()) joined += ',';
    joined += host;
  }
  return joined;
}

// A MiB holds 64 blocks of 16 KiB, so 512 MiB gives 32768 blocks.
int cache_size_blocks(const Json& config) { return positive_setting(config, "cache_size_mb") * 64; }

CacheResetSizes cache_reset_sizes(int target_blocks) {
  CacheResetSizes sizes;
  sizes.target = std::max(16, target_blocks);
  // The temporary size is a quarter of the target, held to 16-1024 blocks: a target of 32768 gives
  // 1024, 2048 gives 512, and 64 or less gives 16.
  int temporary = sizes.target > 64 ? sizes.target / 4 : 16;
  temporary = std::clamp(temporary, 16, 1024);
  // The temporary size must stay below the target. At a target of 16 it stays 16, so applies() is
  // false and no reset runs.
  if (temporary >= sizes.target) temporary = std::max(16, sizes.target - 16);
  sizes.temporary = temporary;
  return sizes;
}

// Example: 100 KiB/s gives 102400 bytes/s. The largest value accepted, 2000000, gives 2048000000,
// just under the int maximum of 2147483647.
int rate_limit_bytes(int kib_per_second) {
  if (kib_per_second <= 0) return 0;
  // Beyond about 2 TiB/s the figure no longer fits; that is unlimited in practice.
  if (kib_per_second > 2'000'000) return 0;
  return kib_per_second * 1024;
}

// With zero_is_default, a 0 in the document reads as the key's default, not as "no limit".
PeerLimits per_torrent_peer_limits(const Json& config) {
  PeerLimits limits;
  limits.max_connections =
      static_cast<int>(config_whole(config, "max_connections_per_torrent", WholeReading::zero_is_default));
  limits.max_uploads =
      static_cast<int>(config_whole(config, "max_upload_slots_per_torrent", WholeReading::zero_is_default));
  return limits;
}

bool force_ipv4_configured(const Json& config) {
  return config_bool(config, "network.force_ipv4_trackers", TruthReading::strict);
}

// Reads each key once and appends the settings in a fixed order. Only outgoing_interfaces and
// user_agent are left out when empty. The proxy is not in this list; it is applied separately
// through proxy_settings.
SessionPlan plan_session_settings(const Json& config, const NetworkFacts& facts) {
  SessionPlan plan;
  plan.force_ipv4_configured = force_ipv4_configured(config);
  // Without an IPv6 default route the session runs IPv4-only even when the configuration does not
  // ask for it. force_ipv4_configured keeps the configured value for the diagnostics.
  plan.ipv4_only = plan.force_ipv4_configured || !facts.ipv6_default_route;
  plan.configured_listen = config_text(config, "listen_interfaces");
  plan.listen_interfaces = runtime_listen_interfaces(plan.configured_listen, plan.ipv4_only);
  plan.outgoing_interfaces = runtime_outgoing_interfaces(plan.configured_listen, facts.primary_ipv4, plan.ipv4_only);

  plan.transport_mode = config_choice(config, "network.transport_mode");
  plan.mixed_mode = config_choice(config, "network.mixed_mode_algorithm");
  // Any word but "require" and "disable" (the settings dialog offers
  // "prefer") enables encryption without forcing it.
  plan.encryption = config_word(config, "encryption");
  plan.dht = config_bool(config, "dht", TruthReading::strict);
  plan.pex = config_bool(config, "pex", TruthReading::strict);
  plan.lsd = config_bool(config, "lsd", TruthReading::strict);
  const bool upnp = config_bool(config, "upnp", TruthReading::strict);
  const bool natpmp = config_bool(config, "natpmp", TruthReading::strict);
  plan.connections_limit = positive_setting(config, "connections_limit");
  plan.active_downloads = positive_setting(config, "active_downloads");
  plan.active_seeds = positive_setting(config, "active_seeds");
  plan.unchoke_slots_limit = positive_setting(config, "unchoke_slots_limit");

  auto& s = plan.settings;
  s.push_back({"listen_interfaces", plan.listen_interfaces});
  if (!plan.outgoing_interfaces.empty()) s.push_back({"outgoing_interfaces", plan.outgoing_interfaces});
  const std::string user_agent = trim(config_text(config, "user_agent"));
  if (!user_agent.empty()) s.push_back({"user_agent", user_agent});
  s.push_back({"connections_limit", plan.connections_limit});
  s.push_back({"active_downloads", plan.active_downloads});
  s.push_back({"active_seeds", plan.active_seeds});
  s.push_back({"unchoke_slots_limit", plan.unchoke_slots_limit});
  // Any mixed-mode word other than "peer_proportional" gives 0.
  s.push_back({"mixed_mode_algorithm", plan.mixed_mode == "peer_proportional" ? 1 : 0});
  s.push_back({"cache_size", cache_size_blocks(config)});
  // Encryption policies: 0 forced, 1 enabled, 2 disabled; level 3 = plaintext and RC4.
  const int policy = plan.encryption == "require" ? 0 : plan.encryption == "disable" ? 2 : 1;
  // For example, "prefer" or an empty word gives policy 1 in both directions.
  s.push_back({"in_enc_policy", policy});
  s.push_back({"out_enc_policy", policy});
  s.push_back({"allowed_enc_level", 3});
  s.push_back({"enable_dht", plan.dht});
  // Without DHT no bootstrap router is ever contacted.
  s.push_back({"dht_bootstrap_nodes", std::string(plan.dht ? DHT_BOOTSTRAP_ROUTERS : "")});
  s.push_back({"enable_pex", plan.pex});
  s.push_back({"enable_lsd", plan.lsd});
  s.push_back({"enable_upnp", upnp});
  s.push_back({"enable_natpmp", natpmp});
  // A transport_mode of "tcp" turns both uTP directions off, and "utp" turns both TCP directions
  // off. Any other word keeps TCP both ways plus incoming uTP.
  const bool tcp = plan.transport_mode != "utp";
  const bool utp = plan.transport_mode != "tcp";
  s.push_back({"enable_outgoing_tcp", tcp});
  s.push_back({"enable_incoming_tcp", tcp});
  // With both transports the library dials every new peer over uTP first,
  // and under delay and loss a download then runs at uTP's rate, a tenth of
  // TCP's or less. So "both" dials over TCP only and still accepts uTP: a
  // peer that speaks only uTP reaches us by dialling.
  s.push_back({"enable_outgoing_utp", plan.transport_mode == "utp"});
  s.push_back({"enable_incoming_utp", utp});
  s.push_back({"enable_ipv6", !plan.ipv4_only});
  s.push_back({"announce_to_all_trackers", true});
  s.push_back({"announce_to_all_tiers", true});
  s.push_back({"prefer_udp_trackers", true});
  s.push_back({"announce_to_all_interfaces", true});
  // The tuning settings are appended last, after every configured one.
  for (NamedSetting& tuning : transfer_tuning_settings()) s.push_back(std::move(tuning));

  ProxyPlan& proxy = plan.proxy;
  proxy.type = config_word(config, "network.proxy.type");
  if (proxy.type.empty()) proxy.type = "none";
  proxy.host = trim(config_text(config, "network.proxy.host"));
  proxy.port = static_cast<int>(config_whole(config, "network.proxy.port"));
  proxy.username = config_text(config, "network.proxy.username");
  proxy.password = config_text(config, "network.proxy.password");
  // A username alone selects the variant with a password; the password itself is not checked.
  const bool credentials = !proxy.username.empty();
  // Example: socks5 with a username gives library_type 3, and 2 without one; http gives 5 or 4 the
  // same way.
  if (proxy.type == "socks5") {
    proxy.library_type = credentials ? 3 : 2;
  } else if (proxy.type == "socks4") {
    proxy.library_type = 1;
  } else if (proxy.type == "http") {
    proxy.library_type = credentials ? 5 : 4;
  } else {
    proxy.library_type = 0;
  }
  return plan;
}

// Host, port and credentials are sent for every type other than "none", even when they are blank.
std::vector<NamedSetting> proxy_settings(const ProxyPlan& proxy) {
  if (proxy.type == "none") return {};
  return {
      {"proxy_type", proxy.library_type},     {"proxy_hostname", proxy.host},
      {"proxy_port", proxy.port},             {"proxy_username", proxy.username},
      {"proxy_password", proxy.password},
  };
}

// Booleans print as 0 or 1, so each line keeps the same shape.
std::string init_diagnostic_line(const SessionPlan& plan) {
  return "init transport=" + plan.transport_mode + " mixed_mode=" + plan.mixed_mode + " encryption=" +
         plan.encryption + " dht=" + zero_one(plan.dht) + " pex=" + zero_one(plan.pex) + " lsd=" +
         zero_one(plan.lsd) + " force_ipv4_cfg=" + zero_one(plan.force_ipv4_configured) +
         " force_ipv4_eff=" + zero_one(plan.ipv4_only) + " proxy=" + plan.proxy.type;
}

// The quotes make empty strings visible, such as outgoing interfaces that were left out of the
// settings.
std::string listen_diagnostic_line(const SessionPlan& plan) {
  return "listen-iface configured='" + plan.configured_listen + "' runtime='" + plan.listen_interfaces +
         "' outgoing='" + plan.outgoing_interfaces + "' force_ipv4_cfg=" + zero_one(plan.force_ipv4_configured) +
         " force_ipv4_eff=" + zero_one(plan.ipv4_only);
}

std::string limits_log_line(const SessionPlan& plan) {
  return "session-limits connections_limit=" + std::to_string(plan.connections_limit) +
         " active_downloads=" + std::to_string(plan.active_downloads) +
         " active_seeds=" + std::to_string(plan.active_seeds) +
         " unchoke_slots_limit=" + std::to_string(plan.unchoke_slots_limit);
}

// Only the type, host and port are printed; the credentials never are.
std::string proxy_diagnostic_line(const ProxyPlan& proxy) {
  if (proxy.type == "none") return "proxy type=none";
  return "proxy type=" + proxy.type + " host=" + proxy.host + " port=" + std::to_string(proxy.port);
}

}  // namespace qm::engine
