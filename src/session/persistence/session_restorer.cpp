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
#include <stdexcept>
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
  // The stored order when the restore began: entries may move to the
  // engine's hash on the way.
  std::vector<std::string> order;
  std::size_t next = 0;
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

SessionRestorer::~SessionRestorer() = default;

std::string SessionRestorer::configured_save_path() const { return qm::configured_save_path(config_); }

SessionRestoreReport SessionRestorer::run(RestoredQueueListener* queues) {
  begin();
  while (restore_batch()) {
  }
  return finish(queues);
}

void SessionRestorer::begin() {
  report_ = SessionRestoreReport{};
  walk_ = std::make_unique<Walk>();
  if (entries_.empty()) return;
  runtime_._recheck_tracked.clear();
  runtime_._scan_running.clear();
  runtime_._scan_blocked.clear();
  runtime_._scan_warned.clear();
  walk_->order = entries_.complete_order();
}

bool SessionRestorer::restore_batch(std::size_t size) {
  if (!walk_) return false;
  Walk& walk = *walk_;
  std::vector<Pending> pending;
  std::vector<RestoreRequest> requests;
  while (walk.next < walk.order.size() && pending.size() < std::max<std::size_t>(size, 1)) {
    const std::string& hash = walk.order[walk.next++];
    if (!entries_.contains(hash)) continue;
    ++report_.entries;
    try {
      if (std::optional<Pending> ready = prepare_entry(hash)) {
        requests.push_back(ready->request);
        pending.push_back(std::move(*ready));
      }
    } catch (const std::exception& e) {
      ++report_.failed;
      log_entry_failure("Session restore failed for", hash, e.what());
    } catch (...) {
      ++report_.failed;
      log_entry_failure("Session restore failed for", hash, nullptr);
    }
  }
  if (!requests.empty()) {
    std::vector<RestoreAnswer> answers;
    try {
      answers = engines_.engine().restore_torrents(requests);
    } catch (const std::exception& e) {
      // The batch never reached the engine (or its answer was lost): each
      // entry of it is reported as failed.
      for (const Pending& entry : pending) {
        ++report_.failed;
        log_entry_failure("Session restore failed for", entry.stored_hash, e.what());
      }
      answers.clear();
      pending.clear();
    }
    for (std::size_t i = 0; i < pending.size() && i < answers.size(); ++i) {
      try {
        settle_entry(pending[i], answers[i]);
      } catch (const std::exception& e) {
        ++report_.failed;
        log_entry_failure("Session restore failed for", pending[i].stored_hash, e.what());
      }
    }
  }
  return walk.next < walk.order.size();
}

SessionRestoreReport SessionRestorer::finish(RestoredQueueListener* queues) {
  report_.skipped = report_.entries - report_.loaded;
  if (walk_) install_queues(queues);
  walk_.reset();
  return report_;
}

std::optional<SessionRestorer::Pending> SessionRestorer::prepare_entry(const std::string& stored_hash) {
  const Json* entry = entries_.find(stored_hash);
  if (entry == nullptr) return std::nullopt;
  const std::string type = entry_text(*entry, "type");
  Pending pending;
  pending.stored_hash = stored_hash;
  pending.placement = place(*entry);
  std::optional<RestoreRequest> request;
  if (type == ENTRY_TYPE_TORRENT) {
    pending.torrent = true;
    request = torrent_request(stored_hash, pending.placement);
  } else if (type == ENTRY_TYPE_MAGNET) {
    request = magnet_request(stored_hash, pending.placement);
  }
  if (!request) return std::nullopt;
  entry = entries_.find(stored_hash);
  if (entry == nullptr) return std::nullopt;
  add_entry_settings(*entry, pending.placement.unmounted, *request);
  pending.request = std::move(*request);
  return pending;
}

void SessionRestorer::settle_entry(Pending& pending, const RestoreAnswer& answer) {
  // The entry's own torrent is in the engine already: added while the
  // restore went on (a hand-off between two batches). It is taken as
  // restored; the tick applies its holds, its limits are sent here.
  const bool added_meanwhile =
      answer.result == RestoreResult::duplicate && answer.info_hash == pending.stored_hash;
  if (added_meanwhile && pending.request.has_limits) {
    engines_.engine().set_torrent_limits(answer.info_hash, pending.request.dl_kb, pending.request.ul_kb);
  }
  if (answer.result != RestoreResult::added && !added_meanwhile) {
    ++report_.failed;
    log_entry_failure("Session restore failed for", pending.stored_hash, answer.reason.c_str());
    return;
  }
  std::string hash = pending.stored_hash;
  adopt_engine_hash(hash, answer.info_hash);
  if (answer.data_missing && pending.torrent && !pending.placement.unmounted) relink(hash, pending);
  if (added_meanwhile) log_line("Session restore: " + hash + " was added meanwhile");
  ++report_.loaded;
  if (pending.placement.relocated) ++report_.relocated;
  if (answer.trackers_applied) ++report_.trackers_applied;
  Json* added = entries_.find(hash);
  if (added == nullptr) return;
  if (pending.torrent && answer.total_size > 0) entry_set(*added, "total_size", answer.total_size);
  entry_set(*added, "save_path", pending.placement.save_path);

  runtime_._startup_recheck_hold.erase(hash);
  apply_marks(hash, pending.placement.unmounted);
  apply_holds(hash, pending.request.hold);
  note_queue_place(hash);
}

void SessionRestorer::relink(const std::string& info_hash, Pending& pending) {
  EngineInterface& engine = engines_.engine();
  const std::string& file = pending.request.source;
  const std::optional<TorrentInspection> metadata = engine.inspect_torrent_file(file);
  if (!metadata) return;
  Walk& walk = *walk_;
  if (!walk.relinker) walk.relinker.emplace(default_save_path(), configured_save_path());
  const auto found = walk.relinker->find(*metadata, pending.placement.save_path, file);
  if (!found) return;
  // Added again where the data is, checked before it runs: the data was
  // confirmed by piece hashes, the resume data belongs to the old place.
  RestoreRequest again = pending.request;
  again.save_path = found->save_path;
  again.seed_if_exists = true;
  engine.remove_torrent(info_hash, false);
  const std::vector<RestoreAnswer> answers = engine.restore_torrents({again});
  if (answers.empty() || answers.front().result != RestoreResult::added) {
    throw std::runtime_error(answers.empty() ? "no answer from the engine" : answers.front().reason);
  }
  log_line("Session restore: data of " + info_hash + " found in " + found->save_path);
  pending.placement.save_path = found->save_path;
  pending.placement.relocated = true;
  pending.request = std::move(again);
  // A renamed root folder is taken over, then the data checked under it.
  if (!found->root_rename.empty() && engine.rename_torrent_content(info_hash, found->root_rename)) {
    (void)engine.force_recheck_torrent(info_hash);
  }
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

void SessionRestorer::prepare_save_folder(Placement& placement) const {
  Walk& walk = *walk_;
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

std::optional<RestoreRequest> SessionRestorer::torrent_request(const std::string& info_hash, Placement& placement) {
  Json* entry = entries_.find(info_hash);
  const std::optional<std::string> file = locate_torrent_file(info_hash, *entry, placement);
  if (!file) return std::nullopt;
  prepare_save_folder(placement);
  RestoreRequest request;
  request.info_hash = info_hash;
  request.source = *file;
  request.save_path = placement.save_path;
  // A torrent whose file moved is checked against the data already there.
  request.seed_if_exists = placement.relocated && walk_->existing_folder(placement.save_path);
  request.security_check_enabled = read_security_block_unsafe_torrent_paths(config_);
  return request;
}

std::optional<RestoreRequest> SessionRestorer::magnet_request(const std::string& info_hash,
                                                              const Placement& placement) {
  const std::string magnet = entry_text(*entries_.find(info_hash), "path");
  if (trim(magnet).empty()) return std::nullopt;
  RestoreRequest request;
  request.info_hash = info_hash;
  request.magnet = true;
  request.source = magnet;
  request.save_path = placement.save_path;
  return request;
}

void SessionRestorer::add_entry_settings(const Json& entry, bool unmounted, RestoreRequest& request) const {
  if (const auto trackers = entry.find("trackers"); trackers != entry.end()) {
    request.trackers = normalize_tracker_list(*trackers);
  }
  if (const auto dht = entry.find("dht_enabled"); dht != entry.end() && dht->is_boolean()) {
    request.dht_enabled = dht->get<bool>();
  }
  // A missing or blocked torrent stays paused, never stopped. A torrent on
  // an unmounted drive is held by the engine only: the user's own choice
  // stays in the entry for the run in which the drive is back.
  const bool held_back = entry_has_missing_flag(entry) || entry_text(entry, "vt_status") == VT_STATUS_BLOCKED;
  if (!held_back && entry_flag(entry, "stopped")) {
    request.hold = RestoreHold::stop;
  } else if (held_back || entry_flag(entry, "paused") || unmounted) {
    request.hold = RestoreHold::pause;
  }
  if (const auto limits = entry.find("limits"); limits != entry.end() && limits->is_object()) {
    request.has_limits = true;
    request.dl_kb = static_cast<int>(std::clamp<std::int64_t>(entry_integer(*limits, "dl"), 0, 1 << 30));
    request.ul_kb = static_cast<int>(std::clamp<std::int64_t>(entry_integer(*limits, "ul"), 0, 1 << 30));
  }
}

void SessionRestorer::adopt_engine_hash(std::string& info_hash, const std::string& engine_hash) {
  if (engine_hash.empty() || engine_hash == info_hash) return;
  entries_.move(info_hash, engine_hash);
  names_.forget(info_hash);
  info_hash = engine_hash;
}

void SessionRestorer::apply_marks(const std::string& info_hash, bool unmounted) {
  const Json* entry = entries_.find(info_hash);
  if (entry == nullptr) return;
  if (entry_has_missing_flag(*entry)) {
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
}

void SessionRestorer::apply_holds(const std::string& info_hash, RestoreHold hold) {
  const Json* entry = entries_.find(info_hash);
  if (entry == nullptr) return;
  // The engine added the torrent in this state already; the runtime holds
  // keep it so on every tick. A pause that comes only from an unmounted
  // drive is not the user's.
  const bool users_pause = entry_flag(*entry, "paused") || entry_has_missing_flag(*entry) ||
                           entry_text(*entry, "vt_status") == VT_STATUS_BLOCKED;
  if (hold == RestoreHold::stop) {
    runtime_.holds.stop(info_hash);
  } else if (hold == RestoreHold::pause && users_pause) {
    runtime_.holds.pause(info_hash);
  } else {
    runtime_.holds.clear_user_holds(info_hash);
  }
}

void SessionRestorer::note_queue_place(const std::string& info_hash) {
  Walk& walk = *walk_;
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

void SessionRestorer::install_queues(RestoredQueueListener* queues) {
  Walk& walk = *walk_;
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
