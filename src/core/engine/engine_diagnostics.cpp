/*
 * Builds diagnostic JSON for the engine. debug_snapshot makes one record per torrent handle, in
 * the given order. session_debug gathers the session's aggregate figures, listen state and
 * selected settings into one object. Exceptions from the library are caught and turned into error
 * records instead of propagating.
 */
#include "core/engine/engine_diagnostics.h"

#include "core/engine/config_values.h"
#include "core/engine/library_convert.h"
#include "core/engine/session_settings_plan.h"

#include <libtorrent/session.hpp>
#include <libtorrent/session_status.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_status.hpp>

namespace qm::engine {

namespace lt = libtorrent;

std::vector<Json> debug_snapshot(const std::vector<std::pair<std::string, lt::torrent_handle>>& torrents) {
  std::vector<Json> records;
  records.reserve(torrents.size());
  for (const auto& [hash, handle] : torrents) {
    try {
      // The status is queried with query_name so the torrent's name is filled in for debug_record.
      records.push_back(debug_record(handle.status(lt::torrent_handle::query_name), hash));
    } catch (const std::exception& e) {
      Json failed = Json::object();
      failed["info_hash"] = hash;
      failed["error"] = std::string("status() failed: ") + e.what();
      records.push_back(std::move(failed));
    }
  }
  return records;
}

Json session_debug(lt::session& session, const Json& config, const ListenFacts& listen) {
  Json record = Json::object();
  try {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // The aggregate session status is the only synchronous source of these figures.
    const lt::session_status status = session.status();
#pragma GCC diagnostic pop
    record["has_incoming"] = status.has_incoming_connections;
    record["dht_nodes"] = status.dht_nodes;
    record["upload_rate"] = status.upload_rate;
    record["download_rate"] = status.download_rate;
    try {
      record["is_listening"] = session.is_listening();
    } catch (const std::exception&) {
      // Left out when the session cannot tell.
    }
    const int actual = session.listen_port();
    const lt::settings_pack settings = session.get_settings();
    const std::string configured_text = read_config_text(config, "listen_interfaces", "0.0.0.0:6881");
    const int configured = configured_listen_port(configured_text);
    record["listen_port"] = actual;
    record["configured_listen_port"] = configured;
    // A mismatch needs both ports known: an actual 6882 against a configured 6881 gives true,
    // while an actual port of 0 gives false.
    record["listen_port_mismatch"] = actual > 0 && configured > 0 && actual != configured;
    // Interfaces recorded in the listen facts take precedence; the session's own setting is shown
    // only when none were recorded.
    record["listen_interfaces"] = listen.listen_interfaces_used.empty()
                                      ? settings.get_str(lt::settings_pack::listen_interfaces)
                                      : listen.listen_interfaces_used;
    record["enable_dht"] = settings.get_bool(lt::settings_pack::enable_dht);
    record["enable_lsd"] = settings.get_bool(lt::settings_pack::enable_lsd);
    record["enable_outgoing_tcp"] = settings.get_bool(lt::settings_pack::enable_outgoing_tcp);
    record["enable_outgoing_utp"] = settings.get_bool(lt::settings_pack::enable_outgoing_utp);
    record["user_agent"] = settings.get_str(lt::settings_pack::user_agent);
    // The global limits in force, bytes/s (0 = unlimited).
    record["download_rate_limit"] = settings.get_int(lt::settings_pack::download_rate_limit);
    record["upload_rate_limit"] = settings.get_int(lt::settings_pack::upload_rate_limit);
    // listen_error appears only when the listen facts carry one.
    if (listen.listen_error) record["listen_error"] = *listen.listen_error;
  } catch (const std::exception& e) {
    Json failed = Json::object();
    failed["error"] = e.what();
    return failed;
  }
  return record;
}

}  // namespace qm::engine
