/*
 * Builds the properties dialog's data for one torrent from the window's engine and applies the
 * dialog's edits back. payload reads peers, options, pieces and files through a guard that logs
 * and skips any read that throws. It takes tracker rows through TrackerSnapshotCache, then derives
 * the connected, per-source and swarm counts and puts the special tracker rows in front. apply
 * checks the tracker list before touching the engine, sets trackers, drops that torrent's cached
 * rows and updates the session entry, then sets DHT and saves resume data.
 */
#include "session/properties/properties_source.h"

#include "session/engine_source.h"
#include "session/list_runtime_state.h"
#include "session/persistence/session_persistence.h"
#include "utils/app_log.h"
#include "utils/config_access.h"
#include "utils/i18n.h"

#include <algorithm>
#include <exception>

namespace qm {

std::vector<TrackerRecord> TrackerSnapshotCache::_get_trackers_snapshot(const EngineSource& engines,
                                                                        const std::string& info_hash, double ttl_sec,
                                                                        bool force_refresh, double now) {
  // The floor stops a zero or negative time-to-live from sending every call to the engine; a
  // ttl_sec of 0 still caches for half a second.
  const double ttl = std::max(0.5, ttl_sec);
  const auto it = entries_.find(info_hash);
  // A forced read skips the age test but still falls back to the old rows below if the engine
  // gives nothing.
  if (!force_refresh && it != entries_.end() && now - it->second.time < ttl) return it->second.rows;
  std::vector<TrackerRecord> rows;
  try {
    rows = engines.engine().get_trackers(info_hash);
  } catch (const std::exception& e) {
    log_line(std::string("Trackers unavailable for ") + info_hash + ": " + e.what());
  }
  // The bridge answers a failed request with an empty list: keep what was known.
  if (rows.empty()) return it != entries_.end() ? it->second.rows : rows;
  entries_[info_hash] = Entry{now, rows};
  return rows;
}

void TrackerSnapshotCache::_invalidate_trackers_snapshot_cache(const std::optional<std::string>& info_hash) {
  if (info_hash) {
    entries_.erase(*info_hash);
  } else {
    entries_.clear();
  }
}

PropertiesSource::PropertiesSource(const EngineSource& engines, ListRuntimeState& runtime, const Json& config,
                                   std::string language)
    : engines_(engines), runtime_(runtime), config_(config), language_(std::move(language)) {}

PropertiesPayload PropertiesSource::payload(const std::string& info_hash, double now, bool opening) {
  PropertiesPayload out;
  EngineInterface& engine = engines_.engine();
  // A failing read leaves its payload field at its default, so one failure does not hide the other
  // reads.
  const auto guarded = [&](const char* what, auto&& read) {
    try {
      read();
    } catch (const std::exception& e) {
      log_line(std::string("Properties: ") + what + " unavailable for " + info_hash + ": " + e.what());
    }
  };
  guarded("peers", [&] { out.peers = engine.get_peers(info_hash, PROPERTIES_PEER_LIMIT); });
  const std::vector<TrackerRecord> records =
      cache_._get_trackers_snapshot(engines_, info_hash, opening ? 4.0 : 10.0, opening, now);
  TorrentOptions options;
  guarded("options", [&] { options = engine.get_torrent_options(info_hash); });
  // A switch the engine leaves unset falls back to the global config value; if the options read
  // threw, all three come from config.
  out.dht = options.dht_enabled.value_or(config_bool(config_, "dht", TruthReading::strict));
  out.pex = options.pex_enabled.value_or(config_bool(config_, "pex", TruthReading::strict));
  out.lsd = options.lsd_enabled.value_or(config_bool(config_, "lsd", TruthReading::strict));
  // Every piece: the map bins them itself.
  guarded("pieces", [&] { out.pieces = engine.get_pieces(info_hash, 1 << 22); });
  guarded("files", [&] { out.files = engine.get_files(info_hash); });
  // Status comes from the list's runtime state, not the engine, and stays empty for a hash the
  // list does not hold.
  if (const TorrentStatus* status = runtime_._status_by_hash.find(info_hash)) out.status = *status;

  // Counts leave out unknown clients and inactive peers; the same active peers give the DHT, PEX
  // and LSD counts for the special rows.
  out.connected = _count_connected_peers(out.peers, false, true);
  const SourceCounts sources = _source_counts_from_peers(out.peers, true);
  std::optional<int> status_seeds;
  std::optional<int> status_peers;
  if (out.status) {
    status_seeds = out.status->num_seeds;
    status_peers = out.status->num_peers;
  }
  out.swarm = _resolve_swarm_totals(_swarm_totals_from_trackers(records), status_seeds, status_peers, out.connected);
  out.trackers = _augment_trackers_info(records, out.dht, out.pex, out.lsd, out.connected, sources, language_);
  return out;
}

std::optional<std::string> PropertiesSource::tracker_list_error(const std::vector<std::string>& trackers) const {
  const std::vector<std::string> invalid = invalid_tracker_urls(trackers);
  if (invalid.empty()) return std::nullopt;
  std::string list;
  for (const std::string& url : invalid) list += (list.empty() ? "" : ", ") + url;
  return t_in(language_, "prop_tracker_invalid", {{"urls", list}});
}

PropertiesApplyResult PropertiesSource::apply(const std::string& info_hash, const std::vector<std::string>& trackers,
                                              bool dht, SessionPersistence* session) {
  PropertiesApplyResult result;
  // A bad URL returns before any engine call, so trackers, DHT and the session entry all stay
  // unchanged.
  if (auto error = tracker_list_error(trackers)) {
    result.error = *error;
    return result;
  }
  EngineInterface& engine = engines_.engine();
  try {
    const std::vector<TrackerRecord> applied = engine.set_trackers(info_hash, trackers);
    // The bridge answers a failed request with an empty list.
    if (applied.empty() && !trackers.empty()) {
      result.error = t_in(language_, "prop_trackers_not_applied");
      return result;
    }
  } catch (const std::exception& e) {
    // A throw ends the edit here too: DHT, resume data and the session entry are left as they
    // were.
    result.error = e.what();
    return result;
  }
  result.trackers_applied = true;
  // Without this the next payload could show the old list from the cache for up to 10 s.
  cache_._invalidate_trackers_snapshot_cache(info_hash);
  Json list = Json::array();
  for (const std::string& url : trackers) list.push_back(url);
  if (session != nullptr) {
    if (trackers.empty()) {
      // An empty list is a real edit: the entry forgets its trackers.
      if (auto it = runtime_._session_entries.find(info_hash);
          it != runtime_._session_entries.end() && it->second.is_object() && it->second.contains("trackers")) {
        it->second.erase("trackers");
        session->_schedule_session_save();
      }
    } else {
      session->_persist_session_trackers(info_hash, list);
    }
  }
  try {
    const TorrentOptions options = engine.set_torrent_dht(info_hash, dht);
    // An answer without a DHT value counts as not applied; trackers stay applied and the error
    // names only this step.
    result.dht_applied = options.dht_enabled.has_value();
    if (!result.dht_applied) result.error = t_in(language_, "prop_dht_not_applied");
  } catch (const std::exception& e) {
    result.error = e.what();
  }
  try {
    // Resume data is saved even when the DHT step failed; its own failure is only logged, never
    // reported.
    engine.save_resume_data_all();
  } catch (const std::exception& e) {
    log_line(std::string("Resume data save failed: ") + e.what());
  }
  // The entry records the requested DHT value whether or not the engine applied it, and only when
  // the entry already exists as an object.
  if (auto it = runtime_._session_entries.find(info_hash);
      it != runtime_._session_entries.end() && it->second.is_object()) {
    it->second["dht_enabled"] = dht;
    if (session != nullptr) session->_schedule_session_save();
  }
  return result;
}

}  // namespace qm
