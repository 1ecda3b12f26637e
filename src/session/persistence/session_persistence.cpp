/*
 * Owns the active profile's session entries and keeps them in step with the engine and the
 * window's runtime state. Loading replaces the entries from the store. _remember_torrent creates
 * an entry when a torrent is added, and copy_user_state and apply_counters refresh it.
 * _persist_current_session runs both over the engine's status snapshot between the saver's
 * begin_batch and end_batch. Restores go through a SessionRestorer that _begin_session_restore
 * creates and each _continue_session_restore call advances by one batch; the periodic pass returns
 * early while restore_running() is true.
 */
#include "session/persistence/session_persistence.h"

#include "core/engine_interface.h"
#include "session/engine_source.h"
#include "session/persistence/stored_files.h"
#include "session/transfer_counters.h"
#include "utils/app_log.h"
#include "utils/config_readers.h"
#include "utils/config_reading.h"
#include "utils/i18n.h"
#include "utils/portable_paths.h"
#include "utils/session_store.h"
#include "utils/session_store_writer.h"
#include "utils/text.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace qm {

namespace {

namespace fs = std::filesystem;

// Copies the source over the target; false on any failure.
bool copy_torrent_file(const std::string& source, const std::string& target) {
  // copy_file reports an error when source and target are the same file, so that case counts as
  // copied.
  if (same_stored_file(source, target)) return true;
  std::error_code ec;
  fs::copy_file(path_from_text(source), path_from_text(target), fs::copy_options::overwrite_existing, ec);
  return !ec;
}

// Set lookups hash the key even when the set is empty, which most of the
// window's sets are; the periodic pass asks each of them for every torrent.
template <typename Set>
bool holds(const Set& set, const std::string& key) {
  return !set.empty() && set.count(key) != 0;
}

bool entry_is_magnet(const Json& entry) {
  const auto it = entry.find("type");
  return it != entry.end() && it->is_string() && it->get_ref<const std::string&>() == ENTRY_TYPE_MAGNET;
}

}  // namespace

SessionPersistence::SessionPersistence(ListRuntimeState& runtime, SessionStore& store,
                                       std::unique_ptr<SessionStoreAsyncWriter> writer, const EngineSource& engines,
                                       const Json& config)
    : runtime_(runtime),
      store_(store),
      engines_(engines),
      config_(config),
      entries_(runtime),
      saver_(entries_, store, std::move(writer)),
      names_(entries_, store, engines) {}

EngineInterface& SessionPersistence::engine() const { return engines_.engine(); }

double SessionPersistence::now() const {
  // When clock_ is set it replaces the steady clock in every interval check; the steady-clock
  // value has an unspecified epoch, so only differences between readings mean anything.
  if (clock_) return clock_();
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// --- Loading ----------------------------------------------------------------------

void SessionPersistence::_load_session_entries(const std::optional<std::string>& profile) {
  // A restore of the entries being replaced has nothing left to walk.
  restorer_.reset();
  SessionRead read = store_.load_checked(profile);
  // An unreadable list loads as an empty one; the store keeps the stored
  // value until it has backed it up, and the user hears about it once.
  const bool unreadable = read.status == SessionReadStatus::unreadable;
  unreadable_notice_pending_ = unreadable;
  // The saver is told whether the list was unreadable. names_ is cleared together with the entries
  // being replaced, just as _remember_torrent and _remove_session forget a hash's name when its
  // entry changes.
  saver_.loaded(unreadable);
  names_.clear();
  entries_.load(std::move(read.entries));
}

std::optional<std::string> SessionPersistence::take_unreadable_session_notice() {
  // Taking the notice clears the flag, so each unreadable load gives one notice; later calls
  // return nothing until another load finds the list unreadable.
  if (!unreadable_notice_pending_) return std::nullopt;
  unreadable_notice_pending_ = false;
  return t("session_unreadable_notice", config_, {{"path", path_text(store_.backup_folder())}});
}

// --- Remembering and updating entries -------------------------------------------

void SessionPersistence::_remember_torrent(const std::string& info_hash, const std::string& source_path,
                                           const std::string& magnet, const std::string& save_path,
                                           const std::optional<Json>& trackers) {
  if (info_hash.empty()) return;
  Json entry = Json::object();
  // A magnet link wins over a source file. A torrent with neither, or whose source is not a stored
  // file, gets no entry, and any earlier entry stays as it was.
  if (!magnet.empty()) {
    entry["type"] = ENTRY_TYPE_MAGNET;
    entry["path"] = magnet;
  } else if (is_stored_file(source_path)) {
    std::string stored = source_path;
    // The torrent is copied into the store under its hash. If the copy fails or throws, the entry
    // keeps the user's original path.
    try {
      const std::string copy = store_.torrent_path_for(info_hash);
      if (copy_torrent_file(source_path, copy)) {
        stored = copy;
      } else {
        log_line("Could not copy the torrent file of " + info_hash + "; keeping " + source_path);
      }
    } catch (const std::exception& e) {
      log_entry_failure("Could not copy the torrent file of", info_hash, e.what());
    }
    entry["type"] = ENTRY_TYPE_TORRENT;
    entry["path"] = stored;
  } else {
    return;
  }

  const Json* previous = entries_.find(info_hash);
  entry["save_path"] = save_path.empty() ? configured_save_path(config_) : save_path;
  entry["paused"] = runtime_.holds.is_paused_user(info_hash);
  entry["stopped"] = runtime_.holds.is_stopped_user(info_hash);
  // Counters start at zero; apply_counters only ever raises them from the engine's status.
  entry["total_size"] = 0;
  entry["uploaded_total"] = 0;
  entry["downloaded_total"] = 0;
  entry["was_complete"] = false;
  {
    const Json& cfg = config_;
    const auto it = cfg.is_object() ? cfg.find("dht") : cfg.end();
    // The configured dht value, read through security_switch_or with true as its fallback, is the
    // default; the engine's own option overrides it below when the engine reports one.
    entry["dht_enabled"] = it != cfg.end() ? security_switch_or(*it, true) : true;
  }
  // Three user choices carry over from an earlier entry: a string custom name, limits when dl or
  // ul is positive, and a warning or blocked scan status. All other old fields are dropped.
  if (previous != nullptr) {
    const std::string custom = entry_text(*previous, "custom_name");
    if (entry_has(*previous, "custom_name") && (*previous)["custom_name"].is_string()) entry["custom_name"] = custom;
    const auto limits = previous->find("limits");
    if (limits != previous->end() && limits->is_object() &&
        (entry_integer(*limits, "dl") > 0 || entry_integer(*limits, "ul") > 0)) {
      entry["limits"] = *limits;
    }
    const std::string vt = entry_text(*previous, "vt_status");
    if (vt == VT_STATUS_WARNING || vt == VT_STATUS_BLOCKED) entry["vt_status"] = vt;
  }
  std::vector<std::string> list = trackers ? normalize_tracker_list(*trackers) : std::vector<std::string>{};
  // Trackers passed in win when they normalise to a non-empty list; otherwise the previous entry's
  // list is kept, so adding a torrent again without trackers does not lose them.
  if (list.empty() && previous != nullptr) {
    const auto it = previous->find("trackers");
    if (it != previous->end()) list = normalize_tracker_list(*it);
  }
  if (!list.empty()) entry["trackers"] = list;

  try {
    const TorrentOptions options = engine().get_torrent_options(info_hash);
    if (options.dht_enabled) entry["dht_enabled"] = *options.dht_enabled;
  } catch (const std::exception& e) {
    log_entry_failure("Torrent options unavailable for", info_hash, e.what());
  }
  // store keeps an existing hash's place in the order and puts a new hash at the end.
  entries_.store(info_hash, std::move(entry));
  names_.forget(info_hash);
  _schedule_session_save();
}

SessionQueueSnapshot SessionPersistence::_build_session_queue_snapshot() const {
  SessionQueueSnapshot snapshot;
  int place = 0;
  // Places count from 1 in queue order, so the head of the download queue gets 1. A hash the queue
  // holds back, in either queue, goes into paused.
  for (const std::string& hash : runtime_.holds.download_queue()) {
    ++place;
    snapshot.download_pos.emplace(hash, place);
    if (runtime_.holds.is_paused_queue(hash)) snapshot.paused.insert(hash);
  }
  place = 0;
  for (const std::string& hash : runtime_.holds.seed_queue()) {
    ++place;
    snapshot.seed_pos.emplace(hash, place);
    if (runtime_.holds.is_paused_queue(hash)) snapshot.paused.insert(hash);
    const auto target = seeds_.target_bytes.find(hash);
    // A missing seed target or start count is recorded as 0, so copy_user_state finds a value for
    // every member of the seed queue.
    snapshot.seed_targets.emplace(hash, target == seeds_.target_bytes.end() ? 0 : target->second);
    const auto start = seeds_.uploaded_start.find(hash);
    snapshot.seed_uploaded_start.emplace(hash, start == seeds_.uploaded_start.end() ? 0 : start->second);
  }
  return snapshot;
}

bool SessionPersistence::_update_session_state(const std::string& info_hash, bool persist,
                                               const SessionQueueSnapshot* queue_snapshot) {
  Json* entry = entries_.find(info_hash);
  if (entry == nullptr) return false;
  std::optional<SessionQueueSnapshot> built;
  // Callers that update many entries pass one shared snapshot; a single update builds its own.
  if (queue_snapshot == nullptr) {
    built = _build_session_queue_snapshot();
    queue_snapshot = &*built;
  }
  // The entry is changed in place either way; persist only decides whether a change asks for a
  // save.
  const bool changed = copy_user_state(info_hash, *entry, *queue_snapshot);
  if (changed && persist) _schedule_session_save();
  return changed;
}

bool SessionPersistence::copy_user_state(const std::string& info_hash, Json& entry,
                                         const SessionQueueSnapshot& snap) {
  bool changed = false;

  // Each field is written only when its value differs, so changed means the entry really changed.
  // The missing mark and the scan status are removed when they no longer apply, while paused and
  // stopped are always stored.
  if (holds(runtime_._missing_deleted_hashes, info_hash)) {
    changed |= entry_set(entry, "missing_deleted", true);
  } else {
    changed |= entry_erase(entry, "missing_deleted");
  }
  changed |= entry_set(entry, "paused", runtime_.holds.is_paused_user(info_hash));
  changed |= entry_set(entry, "stopped", runtime_.holds.is_stopped_user(info_hash));
  // When a hash is in both scan sets, blocked takes precedence over warning.
  if (holds(runtime_._scan_blocked, info_hash)) {
    changed |= entry_set(entry, "vt_status", VT_STATUS_BLOCKED);
  } else if (holds(runtime_._scan_warned, info_hash)) {
    changed |= entry_set(entry, "vt_status", VT_STATUS_WARNING);
  } else {
    changed |= entry_erase(entry, "vt_status");
  }

  // A hash in both queues is recorded with the download queue, which is checked first. Example:
  // the third hash of the seed queue gets queue_kind seed, queue_pos 3, queue_paused, and its
  // target and start counts; a hash in neither queue loses all five queue fields.
  const bool queue_paused = holds(snap.paused, info_hash);
  if (const auto d = snap.download_pos.find(info_hash); d != snap.download_pos.end()) {
    changed |= entry_set(entry, "queue_kind", QUEUE_KIND_DOWNLOAD);
    changed |= entry_set(entry, "queue_pos", std::max(1, d->second));
    changed |= entry_set(entry, "queue_paused", queue_paused);
    changed |= entry_erase(entry, "seed_queue_target_bytes");
    changed |= entry_erase(entry, "seed_queue_uploaded_start");
  } else if (const auto s = snap.seed_pos.find(info_hash); s != snap.seed_pos.end()) {
    const auto target = snap.seed_targets.find(info_hash);
    const auto start = snap.seed_uploaded_start.find(info_hash);
    changed |= entry_set(entry, "queue_kind", QUEUE_KIND_SEED);
    changed |= entry_set(entry, "queue_pos", std::max(1, s->second));
    changed |= entry_set(entry, "queue_paused", queue_paused);
    changed |= entry_set(entry, "seed_queue_target_bytes", target == snap.seed_targets.end() ? 0 : target->second);
    changed |= entry_set(entry, "seed_queue_uploaded_start",
                         start == snap.seed_uploaded_start.end() ? 0 : start->second);
  } else {
    for (const char* key :
         {"queue_kind", "queue_pos", "queue_paused", "seed_queue_target_bytes", "seed_queue_uploaded_start"}) {
      changed |= entry_erase(entry, key);
    }
  }
  return changed;
}

bool SessionPersistence::_persist_session_trackers(const std::string& info_hash, const std::optional<Json>& trackers,
                                                   bool persist) {
  Json* entry = entries_.find(info_hash);
  if (entry == nullptr) return false;
  std::vector<std::string> list;
  if (trackers) {
    list = normalize_tracker_list(*trackers);
  } else {
    // With no list given, the engine is asked. A throw or an empty answer leaves the stored list
    // alone, while a given list that normalises to nothing removes it.
    try {
      list = normalize_tracker_list(engine().get_trackers(info_hash));
    } catch (const std::exception& e) {
      log_entry_failure("Trackers unavailable for", info_hash, e.what());
      return false;
    }
    // An engine that answers nothing (failed request) must not wipe a stored list.
    if (list.empty()) return false;
  }
  // The entry is found again after the engine call, and the update is dropped if the entry is gone
  // by then.
  entry = entries_.find(info_hash);
  if (entry == nullptr) return false;
  const bool changed = list.empty() ? entry_erase(*entry, "trackers") : entry_set(*entry, "trackers", Json(list));
  if (changed && persist) _schedule_session_save();
  return changed;
}

bool SessionPersistence::_promote_magnet_entry_if_metadata(const std::string& info_hash) {
  Json* entry = entries_.find(info_hash);
  // Only magnet entries are promoted. The entry becomes a torrent entry pointing at the store's
  // copy once the engine exports the file and is_stored_file accepts it; any failure keeps the
  // magnet and schedules nothing.
  if (entry == nullptr || entry_text(*entry, "type") != ENTRY_TYPE_MAGNET) return false;
  try {
    const std::string target = store_.torrent_path_for(info_hash);
    if (!engine().export_torrent_file(info_hash, target) || !is_stored_file(target)) return false;
    entry = entries_.find(info_hash);
    if (entry == nullptr) return false;
    entry_set(*entry, "type", ENTRY_TYPE_TORRENT);
    entry_set(*entry, "path", target);
  } catch (const std::exception& e) {
    log_entry_failure("Could not export the metadata of", info_hash, e.what());
    return false;
  }
  _schedule_session_save();
  return true;
}

void SessionPersistence::_remove_session(const std::string& info_hash) {
  // Every per-hash trace is dropped along with the entry, so adding the same torrent again later
  // starts without old marks or seed counts.
  runtime_._missing_deleted_hashes.erase(info_hash);
  runtime_._import_missing_deleted_hashes.erase(info_hash);
  seeds_.target_bytes.erase(info_hash);
  seeds_.uploaded_start.erase(info_hash);
  entries_.erase(info_hash);
  _schedule_session_save();
  names_.forget(info_hash);
  // The stored copy would bring the torrent back as a leftover of the profile;
  // a source file the user chose is never ours to delete.
  try {
    const fs::path copy = path_from_text(store_.torrent_path_for(info_hash));
    std::error_code ec;
    // remove reports no error for a file that does not exist, so a torrent that never had a copy
    // logs nothing.
    if (fs::remove(copy, ec); ec) log_line("Stored torrent copy could not be deleted: " + path_text(copy));
  } catch (const std::exception& e) {
    log_entry_failure("Could not delete the stored copy of", info_hash, e.what());
  }
}

// --- Saving ---------------------------------------------------------------------

void SessionPersistence::_schedule_session_save() { saver_.schedule(); }

bool SessionPersistence::_flush_session_save(double timeout_sec) { return saver_.flush(timeout_sec); }

void SessionPersistence::_close_session_writer() { saver_.close(); }

// --- The periodic pass -------------------------------------------------------------

bool SessionPersistence::apply_counters(Json& entry, const TorrentStatus& status) {
  bool changed = false;
  // A negative size counts as 0, and total_size is only ever raised, never lowered.
  const std::int64_t size = std::max<std::int64_t>(0, status.total_size);
  if (size > entry_integer(entry, "total_size")) changed |= entry_set(entry, "total_size", size);

  const std::int64_t uploaded = entry_integer(entry, "uploaded_total");
  // For uploaded and downloaded alike, the window's counter wins when it is above the stored
  // total. Failing that, the engine's figure is taken when it is larger, so the stored totals
  // never decrease.
  const std::optional<std::int64_t> window_up =
      counters_ != nullptr ? counters_->uploaded_counter(status.info_hash) : std::nullopt;
  if (window_up && *window_up > uploaded) {
    changed |= entry_set(entry, "uploaded_total", *window_up);
  } else if (status.total_uploaded > uploaded) {
    changed |= entry_set(entry, "uploaded_total", status.total_uploaded);
  }

  const std::int64_t downloaded = entry_integer(entry, "downloaded_total");
  const std::optional<std::int64_t> window_down =
      counters_ != nullptr ? counters_->downloaded_counter(status.info_hash) : std::nullopt;
  // A NaN or infinite progress counts as 0, and the value is clamped to the range 0 to 1.
  const double progress = std::clamp(std::isfinite(status.progress) ? status.progress : 0.0, 0.0, 1.0);
  // This estimate is used when there is no larger window counter. Example: size 1000 and progress
  // 0.25 give 250, which replaces a stored 200 but not a stored 300.
  const auto by_progress = static_cast<std::int64_t>(static_cast<double>(size) * progress);
  if (window_down && *window_down > downloaded) {
    changed |= entry_set(entry, "downloaded_total", *window_down);
  } else if (by_progress > downloaded) {
    changed |= entry_set(entry, "downloaded_total", by_progress);
  }
  // was_complete follows the current status, so it can turn back to false.
  changed |= entry_set(entry, "was_complete", progress >= 1.0 || status.is_seed);
  return changed;
}

void SessionPersistence::_persist_current_session() {
  // No pass runs during a restore. Passes closer together than SESSION_PERSIST_MIN_INTERVAL_SEC,
  // as measured by now(), are skipped.
  if (restore_running()) return;
  const double started = now();
  if (last_persist_ && started - *last_persist_ < SESSION_PERSIST_MIN_INTERVAL_SEC) return;
  // The time is recorded before the snapshot is requested, so a failed snapshot still counts
  // toward the interval.
  last_persist_ = started;
  const auto wall_start = std::chrono::steady_clock::now();

  std::vector<TorrentStatus> statuses;
  try {
    statuses = engine().get_status_snapshot();
  } catch (const std::exception& e) {
    log_line(std::string("Session persist: no status snapshot: ") + e.what());
    return;
  }
  // Resume data is saved at most once per SESSION_RESUME_SAVE_INTERVAL_SEC. The time is recorded
  // even when saving threw, so a failing engine is not asked again on every pass.
  if (!last_resume_save_ || started - *last_resume_save_ >= SESSION_RESUME_SAVE_INTERVAL_SEC) {
    try {
      engine().save_resume_data_all();
    } catch (const std::exception& e) {
      log_line(std::string("Saving resume data failed: ") + e.what());
    }
    last_resume_save_ = started;
  }
  // One queue snapshot serves every torrent of the pass.
  const SessionQueueSnapshot snapshot = _build_session_queue_snapshot();

  // end_batch reports whether a save was asked for inside the batch, and the single schedule call
  // below covers both that request and the changes made here.
  saver_.begin_batch();
  bool changed = false;
  for (const TorrentStatus& status : statuses) {
    const std::string& hash = status.info_hash;
    if (hash.empty()) continue;
    try {
      Json* entry = entries_.find(hash);
      if (entry == nullptr) {
        // A torrent the user just removed may linger in a cached snapshot:
        // it must not come back as a new entry.
        if (runtime_._removed_rows.count(hash) != 0 || entries_.contains(hash)) continue;
        // A torrent that the engine holds but the entries lack is remembered as a magnet built
        // from its hash; if no magnet can be made, the torrent is skipped.
        const std::optional<std::string> magnet = engine().make_magnet(hash);
        if (!magnet || magnet->empty()) continue;
        _remember_torrent(hash, {}, *magnet, std::string());
        entry = entries_.find(hash);
        if (entry == nullptr) continue;
        changed = true;
      } else {
        changed |= copy_user_state(hash, *entry, snapshot);
      }
      changed |= apply_counters(*entry, status);
      // The engine is asked for the DHT setting only for entries that lack it, and the entry is
      // found again after the call.
      if (!entry_has(*entry, "dht_enabled")) {
        const TorrentOptions options = engine().get_torrent_options(hash);
        entry = entries_.find(hash);
        if (entry != nullptr && options.dht_enabled) {
          changed |= entry_set(*entry, "dht_enabled", *options.dht_enabled);
        }
      }
      if (entry != nullptr && entry_is_magnet(*entry)) changed |= _promote_magnet_entry_if_metadata(hash);
    } catch (const std::exception& e) {
      // A failure on one torrent is logged, and the pass moves on to the next.
      log_entry_failure("Session persist failed for", hash, e.what());
    }
  }
  const bool asked = saver_.end_batch();
  if (changed || asked) _schedule_session_save();

  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall_start).count();
  // The measured time is wall time from steady_clock, independent of clock_.
  if (ms >= SESSION_PERSIST_SLOW_MS) {
    log_line("Slow session persist: " + std::to_string(static_cast<long long>(std::llround(ms))) +
             " ms; torrents=" + std::to_string(statuses.size()) +
             "; entries=" + std::to_string(entries_.size()));
  }
}

// --- Restore ----------------------------------------------------------------------

void SessionPersistence::_restore_session() {
  // Runs the whole restore batch after batch without returning to the event loop.
  _begin_session_restore();
  while (_continue_session_restore()) {
  }
}

void SessionPersistence::_begin_session_restore() {
  // A new restorer replaces any earlier one, so beginning again starts the restore over.
  restorer_ = std::make_unique<SessionRestorer>(entries_, runtime_, store_, engines_, config_, names_, seeds_);
  restorer_->begin();
}

bool SessionPersistence::_continue_session_restore() {
  // Without a restorer, whether before any begin or after the last batch, there is nothing left to
  // restore.
  if (!restorer_) return false;
  saver_.begin_batch();
  bool more = false;
  try {
    more = restorer_->restore_batch();
  } catch (...) {
    // Each entry's failure is caught inside; anything else ends the restore.
    restorer_.reset();
    (void)saver_.end_batch();
    throw;
  }
  // One save at the end of the whole restore.
  (void)saver_.end_batch();
  if (more) return true;
  // A restore with no entries ends silently, with no resume save, log line or session save.
  last_restore_ = restorer_->finish(queue_listener_);
  restorer_.reset();
  if (last_restore_.entries == 0) return false;
  if (last_restore_.trackers_applied > 0) {
    // The trackers just set belong in the resume data the next start reads.
    try {
      engine().save_resume_data_all();
    } catch (const std::exception& e) {
      log_line(std::string("Saving resume data failed: ") + e.what());
    }
    last_resume_save_ = now();
  }
  log_line("Session restored: entries=" + std::to_string(last_restore_.entries) +
           "; loaded=" + std::to_string(last_restore_.loaded) +
           "; relocated=" + std::to_string(last_restore_.relocated) +
           "; queued=" + std::to_string(last_restore_.queued));
  _schedule_session_save();
  return false;
}

// --- Display names -----------------------------------------------------------------

std::string SessionPersistence::_resolve_display_name(const std::string& status_name, const std::string& info_hash) {
  return names_.resolve(status_name, info_hash);
}

}  // namespace qm
