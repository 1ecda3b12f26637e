/*
 * Builds and reconfigures the library session from the program's JSON config. A plan made from the
 * config and from the route probes becomes a settings pack, filled one named setting at a time,
 * with the alert mask and the per-address option set on top. apply() first records the default
 * speed limits, then applies the plan, its proxy and the listen checks. Creation tries a session
 * with this program's peer fingerprint first, falls back to the library default, and then restores
 * the recorded global limits. The cached IPv6 probe answer and the one-time log flags last for the
 * object's whole life.
 */
#include "core/engine/session_configurator.h"

#include "core/engine/config_values.h"
#include "core/engine/network_probe.h"
#include "core/engine/threaded_disk_io.h"
#include "core/engine/tracker_diag.h"
#include "utils/app_log.h"

#include <libtorrent/fingerprint.hpp>
#include <libtorrent/mmap_disk_io.hpp>
#include <libtorrent/posix_disk_io.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/version.hpp>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <variant>

namespace qm::engine {

namespace lt = libtorrent;

namespace {

constexpr const char* NOT_LISTENING = "session not listening (listen_on deprecated on this build)";

// Only status, storage and error alerts are requested. pack_for sets this after the plan's
// settings, so the plan cannot replace it.
lt::alert_category_t engine_alert_mask() {
  return lt::alert_category::status | lt::alert_category::storage | lt::alert_category::error;
}

// Applies each setting by itself; names the library does not know, or values
// of another type, are skipped and reported.
std::vector<std::string> fill_pack(lt::settings_pack& pack, const std::vector<NamedSetting>& settings) {
  std::vector<std::string> skipped;
  for (const NamedSetting& setting : settings) {
    // The name is resolved at run time, so a setting this library build does not know gives a
    // negative index and is skipped.
    const int index = lt::setting_by_name(setting.name);
    if (index < 0) {
      skipped.push_back(setting.name);
      continue;
    }
    try {
      // The index's type bits decide which setter fits. For example, an int value given for a bool
      // setting reaches the final else branch and is skipped.
      const int kind = index & lt::settings_pack::type_mask;
      if (const auto* b = std::get_if<bool>(&setting.value); b != nullptr && kind == lt::settings_pack::bool_type_base) {
        pack.set_bool(index, *b);
      } else if (const auto* i = std::get_if<int>(&setting.value);
                 i != nullptr && kind == lt::settings_pack::int_type_base) {
        pack.set_int(index, *i);
      } else if (const auto* s = std::get_if<std::string>(&setting.value);
                 s != nullptr && kind == lt::settings_pack::string_type_base) {
        pack.set_str(index, *s);
      } else {
        skipped.push_back(setting.name);
      }
    } catch (const std::exception&) {
      // A setter that throws skips only this one setting; the rest of the pack still fills.
      skipped.push_back(setting.name);
    }
  }
  return skipped;
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += ',';
    out += item;
  }
  return out;
}

lt::settings_pack pack_for(const SessionPlan& plan, const TorrentCoreOptions& options) {
  lt::settings_pack pack;
  const std::vector<std::string> skipped = fill_pack(pack, plan.settings);
  if (!skipped.empty()) log_core("settings skipped (unknown to the library): " + joined(skipped));
  pack.set_int(lt::settings_pack::alert_mask, static_cast<int>(static_cast<std::uint32_t>(engine_alert_mask())));
  // Only ever turns the option on; when the option is false, whatever the plan set stays.
  if (options.allow_peers_sharing_an_address) {
    pack.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
  }
  return pack;
}

}  // namespace

SessionConfigurator::SessionConfigurator(const TorrentCoreOptions& options) : options_(options) {}

SessionConfigurator::~SessionConfigurator() = default;

std::unique_ptr<lt::session> SessionConfigurator::create_session(const Json& config) {
  log_core(std::string("libtorrent version=") + lt::version() + " file=(linked)");
  const VersionTriple version = configured_version(config);
  const std::string id_template = peer_id_template(version);

  log_core("Creating libtorrent session");
  const SessionPlan plan = current_plan(config);
  // Builds a fresh pack and params on each call, because the params take the pack by move. The
  // disk back end follows the configured storage kind.
  const auto make_params = [&](bool with_fingerprint) {
    lt::settings_pack pack = pack_for(plan, options_);
    if (with_fingerprint) {
      pack.set_str(lt::settings_pack::peer_fingerprint,
                   lt::generate_fingerprint(CLIENT_PREFIX, version.major, version.minor, version.patch, 0));
    }
    lt::session_params params(std::move(pack));
    switch (options_.storage) {
      case DiskStorage::threaded:
        params.disk_io_constructor = make_threaded_disk_io;
        break;
      case DiskStorage::posix:
        params.disk_io_constructor = lt::posix_disk_io_constructor;
        break;
      case DiskStorage::mmap:
        params.disk_io_constructor = lt::mmap_disk_io_constructor;
        break;
    }
    return params;
  };
  std::unique_ptr<lt::session> session;
  try {
    // The fingerprinted session is tried first. Any exception falls back to one without a
    // fingerprint, and a second failure reaches the caller as a runtime_error.
    session = std::make_unique<lt::session>(make_params(true));
    log_core("Session fingerprint enabled: " + std::string(CLIENT_PREFIX) + " (" + id_template + ")");
  } catch (const std::exception& e) {
    log_core(std::string("Session fingerprint fallback to default: ") + e.what());
    try {
      session = std::make_unique<lt::session>(make_params(false));
    } catch (const std::exception& again) {
      throw std::runtime_error(std::string("libtorrent is not installed or failed to load. Details: ") +
                               again.what() + " Reinstall the program with its OpenSSL and C++ runtime libraries.");
    }
  }
  log_core("Libtorrent session created");

  // apply() builds the plan a second time. The IPv6 answer now comes from the cache, but the IPv4
  // probe runs again.
  apply(*session, config);
  try {
    // A session that throws when asked is also treated as not listening.
    if (!session->is_listening()) listen_error_ = NOT_LISTENING;
  } catch (const std::exception&) {
    listen_error_ = NOT_LISTENING;
  }
  // Runs after apply(), so the limits taken from the config just then are the ones put on the
  // session.
  restore_global_limits(*session);
  write_tracker_diag(init_diagnostic_line(plan));
  return session;
}

void SessionConfigurator::apply(lt::session& session, const Json& config) {
  take_default_limits(config);
  apply_plan(session, current_plan(config));
}

void SessionConfigurator::note_config_update(const Json& config) const {
  const bool forced = force_ipv4_configured(config);
  // IPv4 counts as forced when it is configured, when probes are off, or when a cached probe found
  // no IPv6 route. A route that has not been probed yet counts as present.
  const bool effective = forced || !(options_.route_probes && ipv6_route_.value_or(true));
  // Planned with empty network facts, only so the mixed mode setting can be logged.
  const SessionPlan plan = plan_session_settings(config, {});
  write_tracker_diag("config-updated mixed_mode=" + plan.mixed_mode + " force_ipv4_cfg=" + (forced ? "1" : "0") +
               " force_ipv4_eff=" + (effective ? "1" : "0"));
}

void SessionConfigurator::set_global_limits(lt::session& session, int dl_kb, int ul_kb) {
  lt::settings_pack pack;
  pack.set_int(lt::settings_pack::download_rate_limit, rate_limit_bytes(dl_kb));
  pack.set_int(lt::settings_pack::upload_rate_limit, rate_limit_bytes(ul_kb));
  session.apply_settings(std::move(pack));
}

void SessionConfigurator::restore_global_limits(lt::session& session) const {
  set_global_limits(session, default_dl_kb_, default_ul_kb_);
}

bool SessionConfigurator::cycle_cache_size(lt::session& session, const CacheResetSizes& sizes) {
  if (!sizes.applies()) return false;
  const int cache_index = lt::setting_by_name("cache_size");
  if (cache_index < 0) return false;
  bool changed = false;
  // Applies the temporary size and then the target, each in its own pack, so a failure of one does
  // not stop the other. The result is true when either was applied.
  for (int blocks : {sizes.temporary, sizes.target}) {
    try {
      lt::settings_pack pack;
      pack.set_int(cache_index, blocks);
      session.apply_settings(std::move(pack));
      changed = true;
    } catch (const std::exception&) {
      // The other size may still apply.
    }
  }
  return changed;
}

NetworkFacts SessionConfigurator::network_facts(const Json& config) {
  NetworkFacts facts;
  // With probes off, no IPv6 route is assumed and no IPv4 address is looked up.
  if (!options_.route_probes) {
    facts.ipv6_default_route = false;
    return facts;
  }
  if (!force_ipv4_configured(config)) {
    // The IPv6 probe runs once per configurator, and later calls reuse the cached answer. When
    // IPv4 is forced by config, the probe is skipped and the field keeps its default.
    if (!ipv6_route_) ipv6_route_ = has_ipv6_default_route();
    facts.ipv6_default_route = *ipv6_route_;
  }
  facts.primary_ipv4 = primary_ipv4_address();
  return facts;
}

SessionPlan SessionConfigurator::current_plan(const Json& config) {
  const NetworkFacts facts = network_facts(config);
  SessionPlan plan = plan_session_settings(config, facts);
  // The automatic IPv4 fallback is logged only once per configurator.
  if (!plan.force_ipv4_configured && !facts.ipv6_default_route && !auto_ipv4_logged_) {
    auto_ipv4_logged_ = true;
    write_tracker_diag("auto-force-ipv4 reason=no-ipv6-default-route");
  }
  return plan;
}

void SessionConfigurator::apply_plan(lt::session& session, const SessionPlan& plan) {
  // Records the plan's listen interfaces before applying, even if applying then fails.
  listen_interfaces_used_ = plan.listen_interfaces;
  try {
    // A rejected pack is only logged; the proxy and listen steps below still run.
    session.apply_settings(pack_for(plan, options_));
  } catch (const std::exception& e) {
    log_core(std::string("apply settings failed: ") + e.what());
  }
  if (plan.dht) write_tracker_diag(std::string("dht-bootstrap ") + DHT_BOOTSTRAP_ROUTERS);
  apply_proxy(session, plan.proxy);
  log_core(limits_log_line(plan));
  write_tracker_diag(listen_diagnostic_line(plan));
  check_listen_port(session, plan);
}

void SessionConfigurator::apply_proxy(lt::session& session, const ProxyPlan& proxy) {
  write_tracker_diag(proxy_diagnostic_line(proxy));
  // The proxy diagnostic is written even for "none", but in that case no settings change.
  if (proxy.type == "none") return;
  try {
    lt::settings_pack pack;
    (void)fill_pack(pack, proxy_settings(proxy));
    session.apply_settings(std::move(pack));
  } catch (const std::exception&) {
    write_tracker_diag("proxy apply failed");
  }
}

void SessionConfigurator::check_listen_port(lt::session& session, const SessionPlan& plan) {
  // Only the first mismatch is logged. If the port cannot be read, the flag stays unset, so a
  // later call tries again.
  if (port_mismatch_logged_) return;
  const int configured = configured_listen_port(plan.configured_listen);
  int actual = 0;
  try {
    actual = session.listen_port();
  } catch (const std::exception&) {
    return;
  }
  // A zero or negative port on either side is not compared. For example, configured 6881 and
  // actual 6882 writes one diagnostic line and one log line.
  if (configured > 0 && actual > 0 && configured != actual) {
    port_mismatch_logged_ = true;
    const std::string ports = "configured=" + std::to_string(configured) + " actual=" + std::to_string(actual);
    write_tracker_diag("listen-port-mismatch " + ports + " reason=port-in-use-or-bind-fallback");
    log_core("listen-port-mismatch " + ports);
  }
}

void SessionConfigurator::take_default_limits(const Json& config) {
  // Both limits are clamped to 0 through 4,000,000 KB, so a negative config value becomes 0.
  // restore_global_limits later puts these values on the session.
  default_dl_kb_ = static_cast<int>(
      std::clamp<std::int64_t>(read_config_int(config, "global_download_limit_kb", 0), 0, 4'000'000));
  default_ul_kb_ = static_cast<int>(
      std::clamp<std::int64_t>(read_config_int(config, "global_upload_limit_kb", 0), 0, 4'000'000));
}

}  // namespace qm::engine
