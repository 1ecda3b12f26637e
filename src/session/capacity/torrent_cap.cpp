/*
 * Enforces the torrent cap, read afresh from the config and a new capacity probe on every call,
 * against a count taken from the runtime state. _can_add_torrents answers before an add.
 * _enforce_torrent_limit_for_added runs once the engine holds the torrent and undoes it in the
 * engine, the session and the holds. Both refusals go through warn, which pairs the limit text
 * with the raise hint.
 */
#include "session/capacity/torrent_cap.h"

#include "core/engine_interface.h"
#include "session/engine_host.h"
#include "session/list_runtime_state.h"
#include "session/persistence/session_persistence.h"
#include "utils/app_log.h"
#include "utils/config_readers.h"
#include "utils/i18n.h"

#include <algorithm>

namespace qm {

std::string torrent_limit_raise_hint(int limit, std::int64_t max_total_torrents, const SystemCapacity& capacity,
                                     const std::string& language) {
  const std::string large_title = _performance_profile_title(LARGE_LIBRARY_PRESET, language);
  // The large preset is offered only on a machine that carries it and while the cap is below
  // 10,000.
  const bool large = large_library_allowed(capacity) && limit < LARGE_LIBRARY_TORRENTS;
  // Example: a cap of 700 on 8 threads and 16 GB offers both a manual cap up to 1,500 and the
  // large preset.
  if (limit < ABSOLUTE_MAX_TORRENTS && large) {
    return t_in(language, "torrent_limit_raise_manual_or_large",
                {{"max", std::to_string(ABSOLUTE_MAX_TORRENTS)}, {"profile", large_title},
                 {"large", std::to_string(LARGE_LIBRARY_TORRENTS)}});
  }
  if (limit < ABSOLUTE_MAX_TORRENTS) {
    return t_in(language, "torrent_limit_raise_manual", {{"max", std::to_string(ABSOLUTE_MAX_TORRENTS)}});
  }
  if (large && max_total_torrents > 0) {
    // The manual cap stops at 1,500; the large preset counts only with the automatic cap.
    return t_in(language, "torrent_limit_raise_large_auto",
                {{"profile", large_title}, {"large", std::to_string(LARGE_LIBRARY_TORRENTS)}});
  }
  if (large) {
    return t_in(language, "torrent_limit_raise_large",
                {{"profile", large_title}, {"large", std::to_string(LARGE_LIBRARY_TORRENTS)}});
  }
  // Reached when the cap is 1,500 or more and the large preset is unavailable or already in force.
  return t_in(language, "torrent_limit_raise_none");
}

TorrentCap::TorrentCap(const Json& config, ListRuntimeState& runtime, EngineHost& engines, SessionPersistence* session,
                       const CapacityProbe& capacity, TorrentLimitNotice& notice)
    : config_(config),
      runtime_(runtime),
      engines_(engines),
      session_(session),
      capacity_(capacity),
      notice_(notice) {}

int TorrentCap::_max_torrents_limit() const {
  const SystemCapacity capacity = capacity_._detect_system_capacity();
  const std::string preset = _effective_performance_profile_key(read_ui_performance_profile(config_), capacity);
  return qm::_max_torrents_limit(read_max_total_torrents(config_), preset);
}

std::size_t TorrentCap::_current_torrent_count() const {
  // The larger of the two, so a torrent known to only one of them still counts.
  return std::max(runtime_._session_entries.size(), runtime_._status_by_hash.size());
}

bool TorrentCap::_can_add_torrents(int count, bool show_warning) {
  // Zero or negative counts as one.
  const auto requested = static_cast<std::size_t>(std::max(1, count));
  const int limit = _max_torrents_limit();
  // With a cap of 700: 699 plus 1 passes, 700 plus 1 is refused.
  if (_current_torrent_count() + requested <= static_cast<std::size_t>(limit)) return true;
  log_line("Torrent cap reached: " + std::to_string(_current_torrent_count()) + " of " + std::to_string(limit));
  if (show_warning) warn(limit);
  return false;
}

bool TorrentCap::_enforce_torrent_limit_for_added(const std::string& info_hash, bool show_warning) {
  if (info_hash.empty()) return false;
  const int limit = _max_torrents_limit();
  // The new torrent counts even when neither the entries nor the last
  // snapshot know it yet.
  std::size_t count = _current_torrent_count();
  if (!runtime_._session_entries.contains(info_hash) && !runtime_._status_by_hash.contains(info_hash)) ++count;
  // Example: 700 known, a cap of 700 and a new hash give 701, so the torrent is removed.
  if (count <= static_cast<std::size_t>(limit)) return true;
  log_line("Torrent cap reached: removing " + info_hash + " (" + std::to_string(count) + " of " +
           std::to_string(limit) + ")");
  // A failed engine removal is only logged; the session entry, holds and pending mark are still
  // dropped.
  if (const auto failure =
          engines_.request([&info_hash](EngineInterface& engine) { engine.remove_torrent(info_hash, false); })) {
    log_line("Removing a torrent over the cap failed: " + *failure);
  }
  // With persistence the removal goes through it and a save is scheduled; without it only the
  // in-memory entry is erased.
  if (session_ != nullptr) {
    session_->_remove_session(info_hash);
    session_->_schedule_session_save();
  } else {
    runtime_._session_entries.erase(info_hash);
  }
  (void)runtime_.holds.forget(info_hash, true);
  // The hash is no longer listed as a pending add.
  runtime_._pending_add_info_hashes.erase(info_hash);
  if (show_warning) warn(limit);
  return false;
}

void TorrentCap::warn(int limit) {
  const std::string language = get_language(config_);
  notice_.torrent_limit_reached(
      t_in(language, "torrent_limit_reached", {{"limit", std::to_string(limit)}}),
      torrent_limit_raise_hint(limit, read_max_total_torrents(config_), capacity_._detect_system_capacity(), language));
}

}  // namespace qm
