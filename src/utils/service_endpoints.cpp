/*
 * Builds each service address at call time by adding its fixed path to the base, so a change to
 * the environment variable applies on the next call.
 */
#include "utils/service_endpoints.h"

#include "utils/text.h"

#include <cstdlib>

namespace qm {

namespace {

std::string with_path(std::string_view path) { return service_base() + std::string(path); }

}  // namespace

std::string service_base() {
  const std::string env_name(SERVICE_BASE_ENV);
  if (const char* value = std::getenv(env_name.c_str()); value != nullptr) {
    std::string base = trim(value);
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (!base.empty()) return base;
  }
  return std::string(DEFAULT_SERVICE_BASE);
}

std::string default_update_manifest_url() { return with_path(UPDATE_MANIFEST_PATH); }
std::string former_update_manifest_url() { return with_path(FORMER_UPDATE_MANIFEST_PATH); }
std::string default_telemetry_url() { return with_path(TELEMETRY_PATH); }
std::string default_trusted_sources_url() { return with_path(TRUSTED_SOURCES_PATH); }
std::string default_vpn_torrent_url() { return with_path(VPN_TORRENT_PATH); }
std::string default_news_url() { return with_path(NEWS_PATH); }
std::string default_news_assets_url() { return with_path(NEWS_ASSETS_PATH); }

}  // namespace qm
