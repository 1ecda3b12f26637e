#include "session/persistence/session_persistence.h"

#include "core/engine_interface.h"
#include "platform/mount_state.h"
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
#include <iterator>
#include <string_view>
#include <system_error>
#include <tuple>
#include <unordered_set>

namespace qm {

namespace {

namespace fs = std::filesystem;

// A placeholder place for queue entries stored without one: after every
// real place, in the order they were met.
constexpr std::int64_t UNPLACED_QUEUE_BASE = 1000000;

bool is_file(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  return fs::is_regular_file(path_from_text(path), ec);
}

bool is_folder(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  return fs::is_directory(path_from_text(path), ec);
}

std::string comparable_path(const std::string& path) {
  return to_lower_ascii(path_text(path_from_text(path).lexically_normal()));
}

bool same_path(const std::string& a, const std::string& b) { return comparable_path(a) == comparable_path(b); }

bool same_file(const std::string& a, const std::string& b) {
  std::error_code ec;
  const bool equivalent = fs::equivalent(path_from_text(a), path_from_text(b), ec);
  return !ec && equivalent;
}

// Copies the source over the target; false on any failure.
bool copy_torrent_file(const std::string& source, const std::string& target) {
  if (same_file(source, target)) return true;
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

// Equal values of equal types, member order included: an entry frozen for
// the writer is reused only when it would be written exactly the same (JSON
// equality calls 5 and 5.0 equal, yet they are written differently).
bool identical_json(const Json& a, const Json& b) {
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    const auto& x = a.get_ref<const Json::object_t&>();
    const auto& y = b.get_ref<const Json::object_t&>();
    if (x.size() != y.size()) return false;
    for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
      if (i->first != j->first || !identical_json(i->second, j->second)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!identical_json(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

void log_failure(std::string_view what, const std::string& info_hash, const char* reason) {
  log_line(std::string(what) + " " + info_hash + ": " + (reason != nullptr ? reason : "unknown error"));
}

struct QueueItem {
  std::int64_t place = 0;
  std::int64_t seen = 0;
  std::string info_hash;
};

std::vector<std::string> ordered_unique(std::vector<QueueItem>& items) {
  std::sort(items.begin(), items.end(), [](const QueueItem& a, const QueueItem& b) {
    return std::tie(a.place, a.seen, a.info_hash) < std::tie(b.place, b.seen, b.info_hash);
  });
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const QueueItem& item : items) {
    if (seen.insert(item.info_hash).second) out.push_back(item.info_hash);
  }
  return out;
}

}  // namespace

// What one restore collects while it walks the entries.
struct SessionPersistence::RestoreWalk {
  std::vector<QueueItem> download;
  std::vector<QueueItem> seed;
  std::unordered_map<std::string, std::int64_t> seed_targets;
  std::unordered_map<std::string, std::int64_t> seed_uploaded_start;
  std::int64_t queue_seen = 0;
  // Save folders already made ready in this walk (stored save path -> the
  // existing folder used); most torrents share a few folders, and asking the
  // file system again for each of thousands of torrents costs more than the
  // rest of the window's share of the restore.
  std::unordered_map<std::string, std::string> ready_folders;
  std::unordered_set<std::string> existing_folders;

  bool existing_folder(const std::string& path) {
    if (existing_folders.count(path) != 0) return true;
    if (!is_folder(path)) return false;
    existing_folders.insert(path);
    return true;
  }
};

SessionPersistence::SessionPersistence(ListRuntimeState& runtime, SessionStore& store,
                                       std::unique_ptr<SessionStoreAsyncWriter> writer,
                                       SessionPersistenceHooks hooks)
    : runtime_(runtime), store_(store), writer_(std::move(writer)), hooks_(std::move(hooks)) {
  for (const auto& [hash, entry] : runtime_._session_entries) order_.push_back(hash);
}

SessionPersistence::~SessionPersistence() {
  if (writer_ && !writer_closed_) {
    try {
      writer_->close(true, SESSION_FLUSH_TIMEOUT_SEC);
    } catch (...) {
    }
  }
}

// --- Small pieces -------------------------------------------------------------

EngineInterface& SessionPersistence::engine() const { return hooks_.engine(); }

const Json& SessionPersistence::config() const {
  static const Json empty = Json::object();
  return hooks_.config ? hooks_.config() : empty;
}

double SessionPersistence::now() const {
  if (hooks_.clock) return hooks_.clock();
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string SessionPersistence::normalized_save_path(const std::string& path) const {
  if (!hooks_.normalize_save_path) return path;
  try {
    const std::string normalized = hooks_.normalize_save_path(path);
    return normalized.empty() ? path : normalized;
  } catch (const std::exception& e) {
    log_line(std::string("Save path normalisation failed: ") + e.what());
    return path;
  }
}

std::string SessionPersistence::configured_save_path() const {
  const Json& cfg = config();
  std::string path;
  if (cfg.is_object()) {
    const auto it = cfg.find("save_path");
    if (it != cfg.end()) path = trimmed_text_or(*it);
  }
  return path.empty() ? path_text(downloads_path()) : path;
}

Json* SessionPersistence::entry_of(const std::string& info_hash) {
  const auto it = runtime_._session_entries.find(info_hash);
  return it == runtime_._session_entries.end() || !it->second.is_object() ? nullptr : &it->second;
}

void SessionPersistence::store_entry(const std::string& info_hash, Json entry) {
  auto& entries = runtime_._session_entries;
  const auto it = entries.find(info_hash);
  if (it == entries.end()) {
    entries.emplace(info_hash, std::move(entry));
    order_.push_back(info_hash);
  } else {
    it->second = std::move(entry);
    if (std::find(order_.begin(), order_.end(), info_hash) == order_.end()) order_.push_back(info_hash);
  }
}

// The entry takes the engine's hash in the place of the stored one.
void SessionPersistence::move_entry(const std::string& from, const std::string& to) {
  auto& entries = runtime_._session_entries;
  const auto it = entries.find(from);
  if (it == entries.end() || from == to) return;
  Json entry = std::move(it->second);
  entries.erase(it);
  const bool target_known = entries.count(to) != 0;
  entries[to] = std::move(entry);
  const auto pos = std::find(order_.begin(), order_.end(), from);
  if (target_known) {
    if (pos != order_.end()) order_.erase(pos);
  } else if (pos != order_.end()) {
    *pos = to;
  } else {
    order_.push_back(to);
  }
  name_cache_.erase(from);
}

template <typename Visit>
void SessionPersistence::for_each_entry(Visit&& visit) const {
  const auto& entries = runtime_._session_entries;
  std::size_t visited = 0;
  for (const std::string& hash : order_) {
    const auto it = entries.find(hash);
    if (it == entries.end()) continue;
    visit(it->first, it->second);
    ++visited;
  }
  if (visited == entries.size()) return;
  // Entries the window put into the map directly: after the known ones.
  const std::unordered_set<std::string_view> known(order_.begin(), order_.end());
  for (const auto& [hash, entry] : entries) {
    if (known.count(hash) == 0) visit(hash, entry);
  }
}

Json SessionPersistence::session_document() const {
  Json document = Json::object();
  // Appended to the member list directly: the order keeps each hash once,
  // and the object's own insertion would look every key up again.
  auto& members = static_cast<Json::object_t::Container&>(document.get_ref<Json::object_t&>());
  members.reserve(runtime_._session_entries.size());
  for_each_entry([&](const std::string& hash, const Json& entry) { members.emplace_back(hash, entry); });
  return document;
}

FrozenSessionEntries SessionPersistence::freeze_entries() {
  FrozenSessionEntries frozen;
  frozen.reserve(runtime_._session_entries.size());
  for_each_entry([&](const std::string& hash, const Json& entry) {
    // Keyed by the entry's address, which stays put while the entry lives;
    // an address taken over by another entry fails the hash check.
    std::shared_ptr<const FrozenSessionEntry>& slot = frozen_[&entry];
    if (!slot || slot->info_hash != hash || !identical_json(slot->entry, entry)) {
      slot = std::make_shared<const FrozenSessionEntry>(FrozenSessionEntry{hash, entry});
    }
    frozen.push_back(slot);
  });
  if (frozen_.size() > frozen.size()) {
    // Forgotten torrents leave their frozen copies behind.
    std::unordered_set<const Json*> live;
    live.reserve(runtime_._session_entries.size());
    for (const auto& [hash, entry] : runtime_._session_entries) live.insert(&entry);
    for (auto it = frozen_.begin(); it != frozen_.end();) {
      it = live.count(it->first) == 0 ? frozen_.erase(it) : std::next(it);
    }
  }
  return frozen;
}

// --- Loading ----------------------------------------------------------------------

void SessionPersistence::_load_session_entries(const std::optional<std::string>& profile) {
  SessionRead read = store_.load_checked(profile);
  // An unreadable list loads as an empty one; the store keeps the stored
  // value until it has backed it up, and the user hears about it once.
  unreadable_loaded_ = read.status == SessionReadStatus::unreadable;
  unreadable_notice_pending_ = unreadable_loaded_;
  saved_over_unreadable_ = false;
  Json stored = std::move(read.entries);
  runtime_._session_entries.clear();
  order_.clear();
  name_cache_.clear();
  frozen_.clear();
  if (!stored.is_object()) return;
  runtime_._session_entries.reserve(stored.size());
  order_.reserve(stored.size());
  for (auto& [hash, entry] : stored.items()) {
    if (hash.empty()) continue;
    runtime_._session_entries.emplace(hash, std::move(entry));
    order_.push_back(hash);
  }
}

std::optional<std::string> SessionPersistence::take_unreadable_session_notice() {
  if (!unreadable_notice_pending_) return std::nullopt;
  unreadable_notice_pending_ = false;
  return t("session_unreadable_notice", config(), {{"path", path_text(store_.backup_folder())}});
}

// --- Remembering and updating entries -------------------------------------------

void SessionPersistence::_remember_torrent(const std::string& info_hash, const std::string& source_path,
                                           const std::string& magnet, const std::string& save_path,
                                           const std::optional<Json>& trackers) {
  if (info_hash.empty()) return;
  if (hooks_.mark_torrents_used) hooks_.mark_torrents_used();

  Json entry = Json::object();
  if (!magnet.empty()) {
    entry["type"] = ENTRY_TYPE_MAGNET;
    entry["path"] = magnet;
  } else if (is_file(source_path)) {
    std::string stored = source_path;
    try {
      const std::string copy = store_.torrent_path_for(info_hash);
      if (copy_torrent_file(source_path, copy)) {
        stored = copy;
      } else {
        log_line("Could not copy the torrent file of " + info_hash + "; keeping " + source_path);
      }
    } catch (const std::exception& e) {
      log_failure("Could not copy the torrent file of", info_hash, e.what());
    }
    entry["type"] = ENTRY_TYPE_TORRENT;
    entry["path"] = stored;
  } else {
    return;
  }

  const Json* previous = entry_of(info_hash);
  entry["save_path"] = normalized_save_path(save_path.empty() ? configured_save_path() : save_path);
  entry["paused"] = runtime_.holds.is_paused_user(info_hash);
  entry["stopped"] = runtime_.holds.is_stopped_user(info_hash);
  entry["total_size"] = 0;
  entry["uploaded_total"] = 0;
  entry["downloaded_total"] = 0;
  entry["was_complete"] = false;
  {
    const Json& cfg = config();
    const auto it = cfg.is_object() ? cfg.find("dht") : cfg.end();
    entry["dht_enabled"] = it != cfg.end() ? security_switch_or(*it, true) : true;
  }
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
  if (list.empty() && previous != nullptr) {
    const auto it = previous->find("trackers");
    if (it != previous->end()) list = normalize_tracker_list(*it);
  }
  if (!list.empty()) entry["trackers"] = list;

  try {
    const TorrentOptions options = engine().get_torrent_options(info_hash);
    if (options.dht_enabled) entry["dht_enabled"] = *options.dht_enabled;
  } catch (const std::exception& e) {
    log_failure("Torrent options unavailable for", info_hash, e.what());
  }
  store_entry(info_hash, std::move(entry));
  name_cache_.erase(info_hash);
  _schedule_session_save();
}

SessionQueueSnapshot SessionPersistence::_build_session_queue_snapshot() const {
  SessionQueueSnapshot snapshot;
  int place = 0;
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
    const auto target = seed_targets_.find(hash);
    snapshot.seed_targets.emplace(hash, target == seed_targets_.end() ? 0 : target->second);
    const auto start = seed_uploaded_start_.find(hash);
    snapshot.seed_uploaded_start.emplace(hash, start == seed_uploaded_start_.end() ? 0 : start->second);
  }
  return snapshot;
}

bool SessionPersistence::_update_session_state(const std::string& info_hash, bool persist,
                                               const SessionQueueSnapshot* queue_snapshot) {
  Json* entry = entry_of(info_hash);
  if (entry == nullptr) return false;
  std::optional<SessionQueueSnapshot> built;
  if (queue_snapshot == nullptr) {
    built = _build_session_queue_snapshot();
    queue_snapshot = &*built;
  }
  const bool changed = copy_user_state(info_hash, *entry, *queue_snapshot);
  if (changed && persist) _schedule_session_save();
  return changed;
}

bool SessionPersistence::copy_user_state(const std::string& info_hash, Json& entry,
                                         const SessionQueueSnapshot& snap) {
  bool changed = false;

  if (holds(runtime_._missing_deleted_hashes, info_hash)) {
    changed |= entry_set(entry, "missing_deleted", true);
  } else {
    changed |= entry_erase(entry, "missing_deleted");
  }
  changed |= entry_set(entry, "paused", runtime_.holds.is_paused_user(info_hash));
  changed |= entry_set(entry, "stopped", runtime_.holds.is_stopped_user(info_hash));
  if (holds(runtime_._scan_blocked, info_hash)) {
    changed |= entry_set(entry, "vt_status", VT_STATUS_BLOCKED);
  } else if (holds(runtime_._scan_warned, info_hash)) {
    changed |= entry_set(entry, "vt_status", VT_STATUS_WARNING);
  } else {
    changed |= entry_erase(entry, "vt_status");
  }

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
  Json* entry = entry_of(info_hash);
  if (entry == nullptr) return false;
  std::vector<std::string> list;
  if (trackers) {
    list = normalize_tracker_list(*trackers);
  } else {
    try {
      list = normalize_tracker_list(engine().get_trackers(info_hash));
    } catch (const std::exception& e) {
      log_failure("Trackers unavailable for", info_hash, e.what());
      return false;
    }
    // An engine that answers nothing (failed request) must not wipe a stored list.
    if (list.empty()) return false;
  }
  entry = entry_of(info_hash);
  if (entry == nullptr) return false;
  const bool changed = list.empty() ? entry_erase(*entry, "trackers") : entry_set(*entry, "trackers", Json(list));
  if (changed && persist) _schedule_session_save();
  return changed;
}

bool SessionPersistence::_promote_magnet_entry_if_metadata(const std::string& info_hash) {
  Json* entry = entry_of(info_hash);
  if (entry == nullptr || entry_text(*entry, "type") != ENTRY_TYPE_MAGNET) return false;
  try {
    const std::string target = store_.torrent_path_for(info_hash);
    if (!engine().export_torrent_file(info_hash, target) || !is_file(target)) return false;
    entry = entry_of(info_hash);
    if (entry == nullptr) return false;
    entry_set(*entry, "type", ENTRY_TYPE_TORRENT);
    entry_set(*entry, "path", target);
  } catch (const std::exception& e) {
    log_failure("Could not export the metadata of", info_hash, e.what());
    return false;
  }
  _schedule_session_save();
  return true;
}

void SessionPersistence::_remove_session(const std::string& info_hash) {
  runtime_._missing_deleted_hashes.erase(info_hash);
  runtime_._import_missing_deleted_hashes.erase(info_hash);
  seed_targets_.erase(info_hash);
  seed_uploaded_start_.erase(info_hash);
  runtime_._session_entries.erase(info_hash);
  const auto pos = std::find(order_.begin(), order_.end(), info_hash);
  if (pos != order_.end()) order_.erase(pos);
  _schedule_session_save();
  name_cache_.erase(info_hash);
  // The stored copy would bring the torrent back as a leftover of the profile;
  // a source file the user chose is never ours to delete.
  try {
    const fs::path copy = path_from_text(store_.torrent_path_for(info_hash));
    std::error_code ec;
    if (fs::remove(copy, ec); ec) log_line("Stored torrent copy could not be deleted: " + path_text(copy));
  } catch (const std::exception& e) {
    log_failure("Could not delete the stored copy of", info_hash, e.what());
  }
}

// --- Saving ---------------------------------------------------------------------

void SessionPersistence::_schedule_session_save() {
  if (batching_) {
    batched_save_ = true;
    return;
  }
  ++saves_scheduled_;
  if (unreadable_loaded_) saved_over_unreadable_ = true;
  FrozenSessionEntries frozen = freeze_entries();
  if (writer_ && !writer_closed_) {
    try {
      if (writer_->enqueue(frozen, store_.active_profile())) return;
    } catch (const std::exception& e) {
      log_line(std::string("Session writer refused the save: ") + e.what());
    }
  }
  save_synchronously(session_document_of(frozen));
}

bool SessionPersistence::save_synchronously(const Json& document) {
  ++synchronous_saves_;
  try {
    store_.save(document, false, store_.active_profile());
    return true;
  } catch (const std::exception& e) {
    log_line(std::string("Session save failed: ") + e.what());
    return false;
  }
}

bool SessionPersistence::_flush_session_save(double timeout_sec) {
  if (writer_ && !writer_closed_ && !writer_->flush(timeout_sec)) {
    log_line("Session writer flush timed out; saving directly");
    return save_synchronously(session_document());
  }
  // The store refuses to write over an unreadable stored list until it has
  // backed it up, and the writer drops a refused save: the flush tries once
  // more, so that a backup possible by now still lets the list reach the
  // database.
  if (saved_over_unreadable_ && store_.waits_for_backup()) return save_synchronously(session_document());
  return true;
}

void SessionPersistence::_close_session_writer() {
  if (!writer_ || writer_closed_) {
    writer_closed_ = true;
    return;
  }
  _flush_session_save(SESSION_FLUSH_TIMEOUT_SEC);
  writer_->close(false, SESSION_FLUSH_TIMEOUT_SEC);
  writer_closed_ = true;
}

// --- The periodic pass -------------------------------------------------------------

bool SessionPersistence::apply_counters(Json& entry, const TorrentStatus& status) {
  bool changed = false;
  const std::int64_t size = std::max<std::int64_t>(0, status.total_size);
  if (size > entry_integer(entry, "total_size")) changed |= entry_set(entry, "total_size", size);

  const std::int64_t uploaded = entry_integer(entry, "uploaded_total");
  const std::optional<std::int64_t> window_up =
      hooks_.window_uploaded_total ? hooks_.window_uploaded_total(status.info_hash) : std::nullopt;
  if (window_up && *window_up > uploaded) {
    changed |= entry_set(entry, "uploaded_total", *window_up);
  } else if (status.total_uploaded > uploaded) {
    changed |= entry_set(entry, "uploaded_total", status.total_uploaded);
  }

  const std::int64_t downloaded = entry_integer(entry, "downloaded_total");
  const std::optional<std::int64_t> window_down =
      hooks_.window_downloaded_total ? hooks_.window_downloaded_total(status.info_hash) : std::nullopt;
  const double progress = std::clamp(std::isfinite(status.progress) ? status.progress : 0.0, 0.0, 1.0);
  const auto by_progress = static_cast<std::int64_t>(static_cast<double>(size) * progress);
  if (window_down && *window_down > downloaded) {
    changed |= entry_set(entry, "downloaded_total", *window_down);
  } else if (by_progress > downloaded) {
    changed |= entry_set(entry, "downloaded_total", by_progress);
  }
  changed |= entry_set(entry, "was_complete", progress >= 1.0 || status.is_seed);
  return changed;
}

void SessionPersistence::_persist_current_session() {
  if (hooks_.profile_switch_in_progress && hooks_.profile_switch_in_progress()) return;
  const double started = now();
  if (last_persist_ && started - *last_persist_ < SESSION_PERSIST_MIN_INTERVAL_SEC) return;
  last_persist_ = started;
  const auto wall_start = std::chrono::steady_clock::now();

  std::vector<TorrentStatus> statuses;
  try {
    statuses = engine().get_status_snapshot();
  } catch (const std::exception& e) {
    log_line(std::string("Session persist: no status snapshot: ") + e.what());
    return;
  }
  if (!last_resume_save_ || started - *last_resume_save_ >= SESSION_RESUME_SAVE_INTERVAL_SEC) {
    try {
      engine().save_resume_data_all();
    } catch (const std::exception& e) {
      log_line(std::string("Saving resume data failed: ") + e.what());
    }
    last_resume_save_ = started;
  }
  const SessionQueueSnapshot snapshot = _build_session_queue_snapshot();

  batching_ = true;
  batched_save_ = false;
  bool changed = false;
  for (const TorrentStatus& status : statuses) {
    const std::string& hash = status.info_hash;
    if (hash.empty()) continue;
    try {
      Json* entry = entry_of(hash);
      if (entry == nullptr) {
        // A torrent the user just removed may linger in a cached snapshot:
        // it must not come back as a new entry.
        if (runtime_._removed_rows.count(hash) != 0 || runtime_._session_entries.count(hash) != 0) continue;
        const std::optional<std::string> magnet = engine().make_magnet(hash);
        if (!magnet || magnet->empty()) continue;
        std::optional<std::string> save_path = hooks_.stored_save_path ? hooks_.stored_save_path(hash) : std::nullopt;
        _remember_torrent(hash, {}, *magnet, save_path.value_or(std::string()));
        entry = entry_of(hash);
        if (entry == nullptr) continue;
        changed = true;
      } else {
        changed |= copy_user_state(hash, *entry, snapshot);
      }
      changed |= apply_counters(*entry, status);
      if (!entry_has(*entry, "dht_enabled")) {
        const TorrentOptions options = engine().get_torrent_options(hash);
        entry = entry_of(hash);
        if (entry != nullptr && options.dht_enabled) {
          changed |= entry_set(*entry, "dht_enabled", *options.dht_enabled);
        }
      }
      if (entry != nullptr && entry_is_magnet(*entry)) changed |= _promote_magnet_entry_if_metadata(hash);
    } catch (const std::exception& e) {
      log_failure("Session persist failed for", hash, e.what());
    }
  }
  batching_ = false;
  if (changed || batched_save_) _schedule_session_save();
  batched_save_ = false;

  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall_start).count();
  if (ms >= SESSION_PERSIST_SLOW_MS) {
    log_line("Slow session persist: " + std::to_string(static_cast<long long>(std::llround(ms))) +
             " ms; torrents=" + std::to_string(statuses.size()) +
             "; entries=" + std::to_string(runtime_._session_entries.size()));
  }
}

// --- Restore ----------------------------------------------------------------------

void SessionPersistence::_restore_session() {
  last_restore_ = SessionRestoreReport{};
  if (runtime_._session_entries.empty()) return;

  runtime_._recheck_tracked.clear();
  if (hooks_.clear_recheck_tracker) hooks_.clear_recheck_tracker();
  runtime_._scan_running.clear();
  runtime_._scan_blocked.clear();
  runtime_._scan_warned.clear();
  if (hooks_.clear_scan_state) hooks_.clear_scan_state();

  // Walk a copy of the order: entries may move to the engine's hash.
  std::vector<std::string> walk_order = order_;
  if (walk_order.size() != runtime_._session_entries.size()) {
    std::unordered_set<std::string> known(walk_order.begin(), walk_order.end());
    for (const auto& [hash, entry] : runtime_._session_entries) {
      if (known.insert(hash).second) {
        walk_order.push_back(hash);
        order_.push_back(hash);
      }
    }
  }

  batching_ = true;
  batched_save_ = false;
  RestoreWalk walk;
  for (const std::string& hash : walk_order) {
    if (runtime_._session_entries.count(hash) == 0) continue;
    ++last_restore_.entries;
    try {
      restore_entry(hash, walk);
    } catch (const std::exception& e) {
      ++last_restore_.failed;
      log_failure("Session restore failed for", hash, e.what());
    } catch (...) {
      ++last_restore_.failed;
      log_failure("Session restore failed for", hash, nullptr);
    }
  }
  batching_ = false;
  batched_save_ = false;
  last_restore_.skipped = last_restore_.entries - last_restore_.loaded;

  if (last_restore_.trackers_applied > 0) {
    try {
      engine().save_resume_data_all();
    } catch (const std::exception& e) {
      log_line(std::string("Saving resume data failed: ") + e.what());
    }
    last_resume_save_ = now();
  }
  install_restored_queues(walk);
  log_line("Session restored: entries=" + std::to_string(last_restore_.entries) +
           "; loaded=" + std::to_string(last_restore_.loaded) +
           "; relocated=" + std::to_string(last_restore_.relocated) +
           "; queued=" + std::to_string(last_restore_.queued));
  _schedule_session_save();
}

void SessionPersistence::restore_entry(const std::string& stored_hash, RestoreWalk& walk) {
  std::string hash = stored_hash;
  Json* entry = entry_of(hash);
  if (entry == nullptr) return;
  const std::string type = entry_text(*entry, "type");
  const std::string stored_save = entry_text(*entry, "save_path");
  const std::string wanted_save = stored_save.empty() ? configured_save_path() : stored_save;
  std::string save_path = normalized_save_path(wanted_save);
  bool relocated = !same_path(save_path, wanted_save);
  // A folder on a drive that is not mounted is neither created nor
  // downloaded into: the torrent is added paused and shown as missing until
  // the drive is back.
  const bool unmounted = folder_on_missing_mount(save_path);
  if (unmounted) log_line("Session restore: save folder is on a drive that is not mounted: " + save_path);

  if (type == ENTRY_TYPE_TORRENT) {
    std::string path = entry_text(*entry, "path");
    if (!is_file(path)) {
      std::vector<std::string> candidates;
      if (hooks_.remap_portable_path && !path.empty()) {
        if (std::optional<std::string> remapped = hooks_.remap_portable_path(path)) candidates.push_back(*remapped);
      }
      candidates.push_back(store_.torrent_path_for(hash));
      const auto found = std::find_if(candidates.begin(), candidates.end(), [](const std::string& c) { return is_file(c); });
      if (found == candidates.end()) {
        log_line("Session restore: torrent file not found for " + hash + ": " + path);
        return;
      }
      path = *found;
      relocated = true;
      entry_set(*entry, "path", path);
    }
    if (const auto ready = walk.ready_folders.find(save_path); ready != walk.ready_folders.end()) {
      save_path = ready->second;
    } else if (!unmounted) {
      const std::string stored_folder = save_path;
      std::error_code ec;
      const fs::path folder = path_from_text(save_path);
      if (fs::is_regular_file(folder, ec)) save_path = path_text(folder.parent_path());
      fs::create_directories(path_from_text(save_path), ec);
      if (walk.existing_folder(save_path)) walk.ready_folders.emplace(stored_folder, save_path);
    }

    bool may_seed = false;
    const std::optional<TorrentInspection> metadata = engine().inspect_torrent_file(path);
    entry = entry_of(hash);
    if (metadata) {
      if (metadata->total_size > 0 && entry != nullptr) entry_set(*entry, "total_size", metadata->total_size);
      std::optional<std::string> existing;
      if (hooks_.find_existing_data && !unmounted) existing = hooks_.find_existing_data(*metadata, save_path, path);
      if (existing && !existing->empty()) {
        if (!same_path(*existing, save_path)) relocated = true;
        save_path = *existing;
        may_seed = true;
      } else {
        may_seed = walk.existing_folder(save_path);
      }
    }
    if (!may_seed && relocated) may_seed = walk.existing_folder(save_path);

    AddTorrentFileOptions options;
    options.save_path = save_path;
    options.seed_if_exists = may_seed && relocated;
    options.force_recheck = may_seed && relocated;
    options.security_check_enabled = read_security_block_unsafe_torrent_paths(config());
    const std::string engine_hash = engine().add_torrent_file(path, options);
    if (!engine_hash.empty() && engine_hash != hash) {
      move_entry(hash, engine_hash);
      hash = engine_hash;
    }
    if (relocated) engine().set_torrent_save_path(hash, save_path);
  } else if (type == ENTRY_TYPE_MAGNET) {
    const std::string magnet = entry_text(*entry, "path");
    if (trim(magnet).empty()) return;
    AddMagnetOptions options;
    options.save_path = save_path;
    options.info_hash_hint = hash;
    const std::string engine_hash = engine().add_magnet(magnet, options);
    if (!engine_hash.empty() && engine_hash != hash) {
      move_entry(hash, engine_hash);
      hash = engine_hash;
    }
    if (relocated) engine().set_torrent_save_path(hash, save_path);
  } else {
    return;
  }
  ++last_restore_.loaded;
  if (relocated) ++last_restore_.relocated;
  entry = entry_of(hash);
  if (entry == nullptr) return;
  entry_set(*entry, "save_path", save_path);

  // Trackers and the torrent's own DHT switch.
  const auto trackers_it = entry->find("trackers");
  const std::vector<std::string> trackers =
      trackers_it != entry->end() ? normalize_tracker_list(*trackers_it) : std::vector<std::string>{};
  if (!trackers.empty()) {
    engine().set_trackers(hash, trackers);
    if (hooks_.drop_tracker_cache) hooks_.drop_tracker_cache(hash);
    ++last_restore_.trackers_applied;
  }
  entry = entry_of(hash);
  if (entry == nullptr) return;
  const auto dht = entry->find("dht_enabled");
  if (dht != entry->end() && dht->is_boolean()) engine().set_torrent_dht(hash, dht->get<bool>());

  // Marks and verdicts.
  entry = entry_of(hash);
  if (entry == nullptr) return;
  if (hooks_.leave_startup_recheck) hooks_.leave_startup_recheck(hash);
  const bool missing = entry_has_missing_flag(*entry);
  if (missing) {
    runtime_._import_missing_deleted_hashes.insert(hash);
  } else {
    runtime_._import_missing_deleted_hashes.erase(hash);
  }
  if (entry_flag(*entry, "missing_deleted")) runtime_._missing_deleted_hashes.insert(hash);
  const std::string vt = entry_text(*entry, "vt_status");
  if (vt == VT_STATUS_BLOCKED) runtime_._scan_blocked.insert(hash);
  if (vt == VT_STATUS_WARNING) runtime_._scan_warned.insert(hash);

  if (unmounted) {
    runtime_._missing_files.insert(hash);
  } else {
    runtime_._missing_files.erase(hash);
  }

  // Holds: a missing or blocked torrent stays paused, never stopped.
  const bool held_back = missing || vt == VT_STATUS_BLOCKED;
  const bool stopped = !held_back && entry_flag(*entry, "stopped");
  const bool paused = held_back || entry_flag(*entry, "paused");
  if (stopped) {
    try {
      engine().stop_torrent(hash);
    } catch (const std::exception&) {
      engine().pause_torrent(hash);
    }
    runtime_.holds.stop(hash);
  } else if (paused) {
    engine().pause_torrent(hash);
    runtime_.holds.pause(hash);
  } else if (unmounted) {
    // Held by the engine only: the user's own choice stays in the entry for
    // the run in which the drive is back.
    engine().pause_torrent(hash);
    runtime_.holds.clear_user_holds(hash);
  } else {
    engine().resume_torrent(hash);
    runtime_.holds.clear_user_holds(hash);
  }

  // Limits.
  entry = entry_of(hash);
  if (entry == nullptr) return;
  const auto limits = entry->find("limits");
  if (limits != entry->end() && limits->is_object()) {
    const auto dl = static_cast<int>(std::clamp<std::int64_t>(entry_integer(*limits, "dl"), 0, 1 << 30));
    const auto ul = static_cast<int>(std::clamp<std::int64_t>(entry_integer(*limits, "ul"), 0, 1 << 30));
    engine().set_torrent_limits(hash, dl, ul);
  }

  // Queue place.
  entry = entry_of(hash);
  if (entry == nullptr) return;
  const std::string kind = entry_text(*entry, "queue_kind");
  if (kind == QUEUE_KIND_DOWNLOAD || kind == QUEUE_KIND_SEED) {
    ++walk.queue_seen;
    std::int64_t place = entry_integer(*entry, "queue_pos");
    if (place <= 0) place = UNPLACED_QUEUE_BASE + walk.queue_seen;
    QueueItem item{place, walk.queue_seen, hash};
    if (kind == QUEUE_KIND_DOWNLOAD) {
      walk.download.push_back(std::move(item));
    } else {
      walk.seed.push_back(std::move(item));
      const std::int64_t target = entry_integer(*entry, "seed_queue_target_bytes");
      if (target > 0) {
        walk.seed_targets[hash] = target;
        walk.seed_uploaded_start[hash] = entry_integer(*entry, "seed_queue_uploaded_start");
      }
    }
  }
}

void SessionPersistence::install_restored_queues(RestoreWalk& walk) {
  if (walk.download.empty() && walk.seed.empty()) return;
  runtime_.holds.set_queues(ordered_unique(walk.download), ordered_unique(walk.seed));
  seed_targets_.clear();
  seed_uploaded_start_.clear();
  for (const std::string& hash : runtime_.holds.seed_queue()) {
    const auto target = walk.seed_targets.find(hash);
    if (target == walk.seed_targets.end() || target->second <= 0) continue;
    seed_targets_[hash] = target->second;
    seed_uploaded_start_[hash] = walk.seed_uploaded_start[hash];
  }
  for (const auto* queue : {&runtime_.holds.download_queue(), &runtime_.holds.seed_queue()}) {
    for (const std::string& hash : *queue) {
      if (!runtime_.holds.is_paused_user(hash) && !runtime_.holds.is_stopped_user(hash)) {
        runtime_.holds.hold_for_queue(hash);
      }
    }
  }
  last_restore_.queued =
      static_cast<int>(runtime_.holds.download_queue().size() + runtime_.holds.seed_queue().size());
  if (hooks_.run_queue_step) hooks_.run_queue_step();
}

// --- Display names -----------------------------------------------------------------

std::string SessionPersistence::_resolve_display_name(const std::string& status_name, const std::string& info_hash) {
  const Json* entry = entry_of(info_hash);
  if (entry != nullptr) {
    const std::string custom = trim(entry_text(*entry, "custom_name"));
    if (!custom.empty()) return custom;
  }
  const std::string engine_name = trim(status_name);
  if (!engine_name.empty() && to_lower_ascii(engine_name).find("loading metadata") == std::string::npos) {
    return engine_name;
  }
  if (const auto cached = name_cache_.find(info_hash); cached != name_cache_.end()) return cached->second;

  std::string resolved;
  if (entry != nullptr) {
    const std::string type = entry_text(*entry, "type");
    const std::string path = entry_text(*entry, "path");
    if (type == ENTRY_TYPE_TORRENT) {
      try {
        const std::string file = is_file(path) ? path : store_.torrent_path_for(info_hash);
        if (is_file(file)) {
          if (const auto metadata = engine().inspect_torrent_file(file)) resolved = trim(metadata->name);
        }
      } catch (const std::exception& e) {
        log_failure("Could not read the name of", info_hash, e.what());
      }
    } else if (type == ENTRY_TYPE_MAGNET) {
      resolved = trim(magnet_display_name(path));
    }
    if (resolved.empty() && is_file(path)) {
      resolved = path_text(path_from_text(path).filename());
      if (resolved.size() > 8 && equals_ci(std::string_view(resolved).substr(resolved.size() - 8), ".torrent")) {
        resolved.resize(resolved.size() - 8);
      }
    }
  }
  if (resolved.empty()) resolved = engine_name;
  if (resolved.empty()) resolved = LOADING_METADATA_NAME;
  name_cache_[info_hash] = resolved;
  return resolved;
}

}  // namespace qm
