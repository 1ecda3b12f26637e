#pragma once
// Addresses of the maker's online services, kept in one place. They are
// defaults of configuration keys (or constants of the services that have no
// key); the paths are part of the services' contracts.
//
// QUILLMERE_SERVICE_BASE, when set to a non-empty value, replaces the
// maker's host (scheme, host and optional port, no trailing "/") for every
// address here. Tests and CI point it at a loopback server so that nothing
// ever reaches out, e.g. QUILLMERE_SERVICE_BASE=http://127.0.0.1:18080.
#include <string>
#include <string_view>

namespace qm {

inline constexpr std::string_view DEFAULT_SERVICE_BASE = "https://updates.quillmere.example";
inline constexpr std::string_view SERVICE_BASE_ENV = "QUILLMERE_SERVICE_BASE";

inline constexpr std::string_view UPDATE_MANIFEST_PATH = "/varizadirurizuportable.json";
inline constexpr std::string_view FORMER_UPDATE_MANIFEST_PATH = "/varizadirurizu.json";
inline constexpr std::string_view TELEMETRY_PATH = "/telemetry.php";
inline constexpr std::string_view TRUSTED_SOURCES_PATH = "/trusted_sources.json";
inline constexpr std::string_view VPN_TORRENT_PATH = "/files/Nimbrel.torrent";
inline constexpr std::string_view NEWS_PATH = "/news.json";
inline constexpr std::string_view NEWS_ASSETS_PATH = "/assets/";

// The file-scan service's API (not the maker's: the environment override
// does not touch it; its setting does).
inline constexpr std::string_view DEFAULT_VIRUSTOTAL_API_BASE = "https://www.virustotal.com/api/v3";

// The override from the environment when set, else the maker's host.
[[nodiscard]] std::string service_base();

[[nodiscard]] std::string default_update_manifest_url();
[[nodiscard]] std::string former_update_manifest_url();
[[nodiscard]] std::string default_telemetry_url();
[[nodiscard]] std::string default_trusted_sources_url();
[[nodiscard]] std::string default_vpn_torrent_url();
[[nodiscard]] std::string default_news_url();
[[nodiscard]] std::string default_news_assets_url();

}  // namespace qm
