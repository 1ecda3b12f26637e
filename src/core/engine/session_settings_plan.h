#pragma once
// The translation of the configuration document into session settings, kept
// free of the engine library so every rule can be checked with plain values.
// The engine applies the plan by setting name and skips names its library
// does not know.
#include "utils/json.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qm::engine {

inline constexpr const char* CLIENT_NAME = "Quillmere";
inline constexpr const char* CLIENT_PREFIX = "ZJ";
inline constexpr const char* FALLBACK_APP_VERSION = "0.1.4";
inline constexpr int DEFAULT_LISTEN_PORT = 6881;
// Public bootstrap routers the DHT starts from when it is switched on.
inline constexpr const char* DHT_BOOTSTRAP_ROUTERS =
    "router.bittorrent.com:6881,router.utorrent.com:6881,dht.transmissionbt.com:6881,dht.libtorrent.org:25401";

struct VersionTriple {
  int major = 0;
  int minor = 0;
  int patch = 0;
};

// The first three runs of digits of the text, missing ones 0, each clamped to 0-9.
[[nodiscard]] VersionTriple version_triple(std::string_view app_version);
// "-ZJ0150-xxxxxxxxxxxx" for 0.1.5.
[[nodiscard]] std::string peer_id_template(const VersionTriple& version);
// The version triple of the configured app_version ("0.1.4" when missing).
[[nodiscard]] VersionTriple configured_version(const Json& config);

// Listen-interface items: "host:port" pieces separated by commas.
[[nodiscard]] std::vector<std::string> listen_items(std::string_view configured);
[[nodiscard]] std::string listen_item_host(std::string_view item);
[[nodiscard]] bool is_wildcard_host(std::string_view host);
// The last number after a colon that lies in 1-65535, else 6881.
[[nodiscard]] int configured_listen_port(std::string_view configured);
[[nodiscard]] std::string runtime_listen_interfaces(std::string_view configured, bool ipv4_only);
[[nodiscard]] std::string runtime_outgoing_interfaces(std::string_view configured,
                                                      const std::optional<std::string>& primary_ipv4,
                                                      bool ipv4_only);
[[nodiscard]] bool is_dotted_quad(std::string_view host);

// cache_size_mb in 16 KiB blocks: MiB (<= 0 or not a number -> 512) clamped to 16-1024, times 64.
[[nodiscard]] int cache_size_blocks(const Json& config);

// The temporary size the disk-cache reset applies before the target again.
struct CacheResetSizes {
  int target = 0;
  int temporary = 0;
  [[nodiscard]] bool applies() const { return temporary < target; }
};
[[nodiscard]] CacheResetSizes cache_reset_sizes(int target_blocks);

// A KiB/s limit in bytes/s for the session; 0 (unlimited) for values <= 0.
[[nodiscard]] int rate_limit_bytes(int kib_per_second);

struct PeerLimits {
  int max_connections = 100;
  int max_uploads = 4;
};
[[nodiscard]] PeerLimits per_torrent_peer_limits(const Json& config);

// Observations about the machine's routes, gathered by the caller.
struct NetworkFacts {
  bool ipv6_default_route = true;
  std::optional<std::string> primary_ipv4;
};

using SettingValue = std::variant<bool, int, std::string>;
struct NamedSetting {
  std::string name;
  SettingValue value;
};

struct ProxyPlan {
  std::string type = "none";  // as configured, lower-cased
  std::string host;
  int port = 0;
  std::string username;
  std::string password;
  int library_type = 0;  // 0 none, 1 socks4, 2 socks5, 3 socks5 with password, 4 http, 5 http with password
};

struct SessionPlan {
  std::vector<NamedSetting> settings;
  bool force_ipv4_configured = false;
  bool ipv4_only = false;
  std::string configured_listen;
  std::string listen_interfaces;
  std::string outgoing_interfaces;
  std::string transport_mode;
  std::string mixed_mode;
  std::string encryption;
  bool dht = true;
  bool pex = true;
  bool lsd = true;
  int connections_limit = 500;
  int active_downloads = 50;
  int active_seeds = 50;
  int unchoke_slots_limit = 20;
  ProxyPlan proxy;
};

// Whether the effective mode is IPv4 only: forced by configuration, or no IPv6 route.
[[nodiscard]] bool force_ipv4_configured(const Json& config);
[[nodiscard]] SessionPlan plan_session_settings(const Json& config, const NetworkFacts& facts);
// Settings of the proxy; empty for type "none".
[[nodiscard]] std::vector<NamedSetting> proxy_settings(const ProxyPlan& proxy);

// "init transport=... proxy=..." and friends: the diagnostic lines of a plan.
[[nodiscard]] std::string init_diagnostic_line(const SessionPlan& plan);
[[nodiscard]] std::string listen_diagnostic_line(const SessionPlan& plan);
[[nodiscard]] std::string limits_log_line(const SessionPlan& plan);
[[nodiscard]] std::string proxy_diagnostic_line(const ProxyPlan& proxy);

}  // namespace qm::engine
