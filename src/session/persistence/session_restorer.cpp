#include "session/persistence/session_restorer.h"

#include "core/engine_interface.h"
#include "platform/mount_state.h"
#include "session/engine_source.h"
#include "session/existing_data/data_relink.h"
#include "session/locations/save_paths.h"
#include "session/persistence/display_names.h"
#include "session/persistence/session_entries.h"
#include "session/persistence/session_entry.h"
#include "session/persistence/stored_files.h"
#include "utils/app_log.h"
#include "utils/config_readers.h"
#include "utils/config_reading.h"
#include "utils/portable_paths.h"
#include "utils/session_store.h"
#include "utils/text.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>
#include <tuple>
#include <unordered_set>
#include <vector>

namespace qm {

namespace {

namespace fs = std::filesystem;

// A placeholder place for queue entries stored without one: after every
// real place, in the order they were met.
constexpr std::int64_t UNPLACED_QUEUE_BASE = 1000000;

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

std::string configured_save_path(const Json& config) {
  std::string path;
  if (config.is_object()) {
    const auto it = config.find("save_path");
    if (it != config.end()) path = trimmed_text_or(*it);
  }
  return path.empty() ? path_text(downloads_path()) : path;
}

// What one restore collects while it walks the entries.
struct SessionRestorer::Walk {
  std::vector<QueueItem> download;
  std::vector<QueueItem> seed;
  SeedQueueTargets seed_targets;
  std::int64_t queue_seen = 0;
  // Save folders already made ready in this walk (stored save path -> the
  // existing folder used); most torrents share a few folders, and asking the
  // file system again for each of thousands of torrents costs more than the
  // rest of the window's share of the restore.
  std::unordered_map<std::string, std::string> ready_folders;
  std::unordered_set<std::string> existing_folders;
  // Finds data that is no longer in its recorded folder.
  std::optional<DataRelinker> relinker;

  bool existing_folder(const std::string& path) {
    if (existing_folders.count(path) != 0) return true;
    if (!is_stored_folder(path)) return false;
    existing_folders.insert(path);
    return true;
  }
};

SessionRestorer::SessionRestorer(SessionEntries& entries, ListRuntimeState& runtime, SessionStore& store,
                                 const EngineSource& engines, const Json& config, DisplayNameResolver& names,
                                 SeedQueueTargets& seeds)
    : entries_(entries),
      runtime_(runtime),
      store_(store),
      engines_(engines),
      config_(config),
      names_(names),
      seeds_(seeds) {}

std::string SessionRestorer::configured_save_path() const { return qm::configured_save_path(config_); }

SessionRestoreReport SessionRestorer::run(RestoredQueueListener* queues) {
  report_ = SessionRestoreReport{};
  if (entries_.empty()) return report_;

  runtime_._recheck_tracked.clear();
  runtime_._scan_running.clear();
  runtime_._scan_blocked.clear();
  runtime_._scan_warned.clear();

  Walk walk;
  // A copy of the order: entries may move to the engine's hash.
  for (const std::string& hash : entries_.complete_order()) {
    if (!entries_.contains(hash)) continue;
    ++report_.entries;
    try {
      restore_entry(hash, walk);
    } catch (const std::exception& e) {
      ++report_.failed;
      log_entry_failure("Session restore failed for", hash, e.what());
    } catch (...) {
      ++report_.failed;
      log_entry_failure("Session restore failed for", hash, nullptr);
    }
  }
  report_.skipped = report_.entries - report_.loaded;
  install_queues(walk, queues);
  return report_;
}

void SessionRestorer::restore_entry(const std::string& stored_hash, Walk& walk) {
  const Json* entry = entries_.find(stored_hash);
  if (entry == nullptr) return;
  const std::string type = entry_text(*entry, "type");
  Placement placement = place(*entry);
  std::optional<std::string> hash;
  if (type == ENTRY_TYPE_TORRENT) {
    hash = add_torrent_entry(stored_hash, placement, walk);
  } else if (type == ENTRY_TYPE_MAGNET) {
    hash = add_magnet_entry(stored_hash, placement);
  }
  if (!hash) return;
  ++report_.loaded;
  if (placement.relocated) ++report_.relocated;
  Json* added = entries_.find(*hash);
  if (added == nullptr) return;
  entry_set(*added, "save_path", placement.save_path);

  apply_trackers_and_dht(*hash);
  if (entries_.find(*hash) == nullptr) return;
  runtime_._startup_recheck_hold.erase(*hash);
  const bool held_back = apply_marks(*hash, placement.unmounted);
  apply_holds(*hash, held_back, placement.unmounted);
  apply_limits(*hash);
  note_queue_place(*hash, walk);
}

SessionRestorer::Placement SessionRestorer::place(const Json& entry) const {
  Placement placement;
  const std::string stored_save = entry_text(entry, "save_path");
  const std::string wanted = stored_save.empty() ? configured_save_path() : stored_save;
  // Save-path normalisation: the portable folder's old place, moved user folders.
  placement.save_path = normalize_save_path(wanted);
  placement.relocated = !same_stored_path(placement.save_path, wanted);
  // A folder on a drive that is not mounted is neither created nor
  // downloaded into: the torrent is added paused and shown as missing until
  // the drive is back.
  placement.unmounted = folder_on_missing_mount(placement.save_path);
  if (placement.unmounted) {
    log_line("Session restore: save folder is on a drive that is not mounted: " + placement.save_path);
  }
  return placement;
}

std::optional<std::string> SessionRestorer::locate_torrent_file(const std::string& info_hash, Json& entry,
                                                                Placement& placement) const {
  const std::string path = entry_text(entry, "path");
  if (is_stored_file(path)) return path;
  // The .torrent file below the portable folder's old place.
  if (const std::string remapped = remap_portable_path(path, false); is_stored_file(remapped)) {
    placement.relocated = true;
    entry_set(entry, "path", remapped);
    return remapped;
  }
  const std::string copy = store_.torrent_path_for(info_hash);
  if (!is_stored_file(copy)) {
    log_line("Session restore: torrent file not found for " + info_hash + ": " + path);
    return std::nullopt;
  }
  placement.relocated = true;
  entry_set(entry, "path", copy);
  return copy;
}

void SessionRestorer::prepare_save_folder(Placement& placement, Walk& walk) const {
  if (const auto ready = walk.ready_folders.find(placement.save_path); ready != walk.ready_folders.end()) {
    placement.save_path = ready->second;
    return;
  }
  if (placement.unmounted) return;
  const std::string stored_folder = placement.save_path;
  std::error_code ec;
  const fs::path folder = path_from_text(placement.save_path);
  // A file where the folder should be: its folder takes the data.
  if (fs::is_regular_file(folder, ec)) placement.save_path = path_text(folder.parent_path());
  fs::create_directories(path_from_text(placement.save_path), ec);
  if (walk.existing_folder(placement.save_path)) walk.ready_folders.emplace(stored_folder, placement.save_path);
}

std::optional<std::string> SessionRestorer::add_torrent_entry(const std::string& info_hash, Placement& placement,
                                                              Walk& walk) {
  Json* entry = entries_.find(info_hash);
  const std::optional<std::string> file = locate_torrent_file(info_hash, *entry, placement);
  if (!file) return std::nullopt;
  prepare_save_folder(placement, walk);

  EngineInterface& engine = engines_.engine();
  bool may_seed = false;
  std::string root_rename;
  if (const std::optional<TorrentInspection> metadata = engine.inspect_torrent_file(*file)) {
    entry = entries_.find(info_hash);
    if (metadata->total_size > 0 && entry != nullptr) entry_set(*entry, "total_size", metadata->total_size);
    may_seed = walk.existing_folder(placement.save_path);
    // The existing-data search, and the relink of data moved elsewhere.
    if (!placement.unmounted) {
      if (!walk.relinker) walk.relinker.emplace(default_save_path(), configured_save_path());
      if (const auto found = walk.relinker->find(*metadata, placement.save_path, *file)) {
        if (!same_stored_path(found->save_path, placement.save_path)) placement.relocated = true;
        placement.save_path = found->save_path;
        root_rename = found->root_rename;
        may_seed = true;
      }
    }
  }
  if (!may_seed && placement.relocated) may_seed = walk.existing_folder(placement.save_path);

  AddTorrentFileOptions options;
  options.save_path = placement.save_path;
  // A torrent whose file moved is checked against the data already there.
  options.seed_if_exists = may_seed && placement.relocated;
  options.force_recheck = may_seed && placement.relocated;
  options.security_check_enabled = read_security_block_unsafe_torrent_paths(config_);
  std::string hash = info_hash;
  adopt_engine_hash(hash, engine.add_torrent_file(*file, options));
  if (placement.relocated) engine.set_torrent_save_path(hash, placement.save_path);
  // A renamed root folder is taken over, then the data checked under it.
  if (!root_rename.empty() && engine.rename_torrent_content(hash, root_rename)) engine.force_recheck_torrent(hash);
  return hash;
}

std::optional<std::string> SessionRestorer::add_magnet_entry(const std::string& info_hash,
                                                             const Placement& placement) {
  const std::string magnet = entry_text(*entries_.find(info_hash), "path");
  if (trim(magnet).empty()) return std::nullopt;
  AddMagnetOptions options;
  options.save_path = placement.save_path;
  options.info_hash_hint = info_hash;
  EngineInterface& engine = engines_.engine();
  std::string hash = info_hash;
  adopt_engine_hash(hash, engine.add_magnet(magnet, options));
  if (placement.relocated) engine.set_torrent_save_path(hash, placement.save_path);
  return hash;
}

void SessionRestorer::adopt_engine_hash(std::string& info_hash, const std::string& engine_hash) {
  if (engine_hash.empty() || engine_hash == info_hash) return;
  entries_.move(info_hash, engine_hash);
  names_.forget(info_hash);
  info_hash = engine_hash;
}

void SessionRestorer::apply_trackers_and_dht(const std::string& info_hash) {
  const Json* entry = entries_.find(info_hash);
  const auto trackers_it = entry->find("trackers");
  const std::vector<std::string> trackers =
      trackers_it != entry->end() ? normalize_tracker_list(*trackers_it) : std::vector<std::string>{};
  if (!trackers.empty()) {
    engines_.engine().set_trackers(info_hash, trackers);
    ++report_.trackers_applied;
  }
  entry = entries_.find(info_hash);
  if (entry == nullptr) return;
  const auto dht = entry->find("dht_enabled");
  if (dht != entry->end() && dht->is_boolean()) engines_.engine().set_torrent_dht(info_hash, dht->get<bool>());
}

bool SessionRestorer::apply_marks(const std::string& info_hash, bool unmounted) {
  const Json* entry = entries_.find(info_hash);
  if (entry == nullptr) return false;
  const bool missing = entry_has_missing_flag(*entry);
  if (missing) {
    runtime_._import_missing_deleted_hashes.insert(info_hash);
  } else {
    runtime_._import_missing_deleted_hashes.erase(info_hash);
  }
  if (entry_flag(*entry, "missing_deleted")) runtime_._missing_deleted_hashes.insert(info_hash);
  const std::string vt = entry_text(*entry, "vt_status");
  if (vt == VT_STATUS_BLOCKED) runtime_._scan_blocked.insert(info_hash);
  if (vt == VT_STATUS_WARNING) runtime_._scan_warned.insert(info_hash);
  if (unmounted) {
    runtime_._missing_files.insert(info_hash);
  } else {
    runtime_._missing_files.erase(info_hash);
  }
  return missing || vt == VT_STATUS_BLOCKED;
}

void SessionRestorer::apply_holds(const std::string& info_hash, bool held_back, bool unmounted) {
  const Json* entry = entries_.find(info_hash);
  if (entry == nullptr) return;
  EngineInterface& engine = engines_.engine();
  // A missing or blocked torrent stays paused, never stopped.
  const bool stopped = !held_back && entry_flag(*entry, "stopped");
  const bool paused = held_back || entry_flag(*entry, "paused");
  if (stopped) {
    try {
      engine.stop_torrent(info_hash);
    } catch (const std::exception&) {
      engine.pause_torrent(info_hash);
    }
    runtime_.holds.stop(info_hash);
  } else if (paused) {
    engine.pause_torrent(info_hash);
    runtime_.holds.pause(info_hash);
  } else if (unmounted) {
    // Held by the engine only: the user's own choice stays in the entry for
    // the run in which the drive is back.
    engine.pause_torrent(info_hash);
    runtime_.holds.clear_user_holds(info_hash);
  } else {
    engine.resume_torrent(info_hash);
    runtime_.holds.clear_user_holds(info_hash);
  }
}

void SessionRestorer::apply_limits(const std::string& info_hash) {
  const Json* entry = entries_.find(info_hash);
  if (entry == nullptr) return;
  const auto limits = entry->find("limits");
  if (limits == entry->end() || !limits->is_object()) return;
  const auto dl = static_cast<int>(std::clamp<std::int64_t>(entry_integer(*limits, "dl"), 0, 1 << 30));
  const auto ul = static_cast<int>(std::clamp<std::int64_t>(entry_integer(*limits, "ul"), 0, 1 << 30));
  engines_.engine().set_torrent_limits(info_hash, dl, ul);
}

void SessionRestorer::note_queue_place(const std::string& info_hash, Walk& walk) {
  const Json* entry = entries_.find(info_hash);
  if (entry == nullptr) return;
  const std::string kind = entry_text(*entry, "queue_kind");
  if (kind != QUEUE_KIND_DOWNLOAD && kind != QUEUE_KIND_SEED) return;
  ++walk.queue_seen;
  std::int64_t place = entry_integer(*entry, "queue_pos");
  if (place <= 0) place = UNPLACED_QUEUE_BASE + walk.queue_seen;
  QueueItem item{place, walk.queue_seen, info_hash};
  if (kind == QUEUE_KIND_DOWNLOAD) {
    walk.download.push_back(std::move(item));
    return;
  }
  walk.seed.push_back(std::move(item));
  const std::int64_t target = entry_integer(*entry, "seed_queue_target_bytes");
  if (target > 0) {
    walk.seed_targets.target_bytes[info_hash] = target;
    walk.seed_targets.uploaded_start[info_hash] = entry_integer(*entry, "seed_queue_uploaded_start");
  }
}

void SessionRestorer::install_queues(Walk& walk, RestoredQueueListener* queues) {
  if (walk.download.empty() && walk.seed.empty()) return;
  runtime_.holds.set_queues(ordered_unique(walk.download), ordered_unique(walk.seed));
  seeds_.target_bytes.clear();
  seeds_.uploaded_start.clear();
  for (const std::string& hash : runtime_.holds.seed_queue()) {
    const auto target = walk.seed_targets.target_bytes.find(hash);
    if (target == walk.seed_targets.target_bytes.end() || target->second <= 0) continue;
    seeds_.target_bytes[hash] = target->second;
    seeds_.uploaded_start[hash] = walk.seed_targets.uploaded_start[hash];
  }
  for (const auto* queue : {&runtime_.holds.download_queue(), &runtime_.holds.seed_queue()}) {
    for (const std::string& hash : *queue) {
      if (!runtime_.holds.is_paused_user(hash) && !runtime_.holds.is_stopped_user(hash)) {
        runtime_.holds.hold_for_queue(hash);
      }
    }
  }
  report_.queued = static_cast<int>(runtime_.holds.download_queue().size() + runtime_.holds.seed_queue().size());
  if (queues != nullptr) queues->queues_restored();
}

}  // namespace qm
