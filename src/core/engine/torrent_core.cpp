#include "core/engine/torrent_core.h"

#include "core/engine/alert_pump.h"
#include "core/engine/config_values.h"
#include "core/engine/engine_diagnostics.h"
#include "core/engine/handle_registry.h"
#include "core/engine/library_convert.h"
#include "core/engine/peer_records.h"
#include "core/engine/resume_store.h"
#include "core/engine/session_configurator.h"
#include "core/engine/session_settings_plan.h"
#include "core/engine/torrent_adder.h"
#include "core/engine/torrent_control.h"
#include "core/engine/torrent_creation.h"
#include "core/engine/torrent_file_reader.h"
#include "core/engine/tracker_ops.h"
#include "core/engine/try_step.h"
#include "platform/free_memory.h"
#include "utils/app_log.h"
#include "utils/text.h"

#include <algorithm>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_handle.hpp>

namespace qm {

namespace lt = libtorrent;
using namespace qm::engine;

namespace {

// How long a snapshot waits for the library's report of what changed; past
// it the last reports stand. Far above the report's usual millisecond, and
// below the bridge's 0.25 s time-out for the snapshot, so that a slow report
// still gives the window an answer it can use.
constexpr auto STATUS_REPORT_WAIT = std::chrono::milliseconds(200);

}  // namespace

// Members are destroyed in reverse order: the parts that hold the session go
// before it, and the tracker scrape threads end first of all.
struct TorrentCore::Impl {
  explicit Impl(const TorrentCoreOptions& o) : options(o), configurator(o) {}

  Json config = Json::object();
  TorrentCoreOptions options;
  SessionConfigurator configurator;
  std::unique_ptr<lt::session> session;
  HandleRegistry registry;
  std::unique_ptr<AlertPump> pump;
  std::unique_ptr<TorrentAdder> adder;
  std::unique_ptr<TrackerOps> trackers;
  // Declared last, so ended first: a running creation is cancelled and its
  // thread joined before the rest goes.
  TorrentCreationJobs creations;

  [[nodiscard]] CreationSettings creation_settings() const {
    CreationSettings settings;
    settings.creator = trim(read_config_text(config, "user_agent"));
    if (settings.creator.empty()) {
      std::string version = trim(read_config_text(config, "app_version"));
      if (version.empty()) version = FALLBACK_APP_VERSION;
      settings.creator = "Quillmere/" + version;
    }
    return settings;
  }

  [[nodiscard]] std::optional<lt::torrent_handle> find(const std::string& info_hash) const {
    return registry.find(info_hash);
  }

  // The handle of a torrent an operation is about to change. Not every change
  // is reported by the library, so the torrent's next snapshot record is read
  // from it directly.
  [[nodiscard]] std::optional<lt::torrent_handle> touch(const std::string& info_hash) {
    auto handle = registry.find(info_hash);
    if (handle) pump->touch(registry.key_of(info_hash));
    return handle;
  }
};

// --- construction and settings ---------------------------------------------

TorrentCore::TorrentCore(const Json& config, const TorrentCoreOptions& options)
    : impl_(std::make_unique<Impl>(options)) {
  Impl& d = *impl_;
  if (config.is_object()) d.config = config;
  d.trackers = options.tracker_ipv4_resolver ? std::make_unique<TrackerOps>(options.tracker_ipv4_resolver)
                                             : std::make_unique<TrackerOps>();
  d.session = d.configurator.create_session(d.config);
  d.pump = std::make_unique<AlertPump>(*d.session, d.registry);
  d.adder = std::make_unique<TorrentAdder>(*d.session, d.registry);
}

TorrentCore::~TorrentCore() = default;

void TorrentCore::set_global_limits(int dl_kb, int ul_kb) {
  SessionConfigurator::set_global_limits(*impl_->session, dl_kb, ul_kb);
}

void TorrentCore::restore_global_limits() { impl_->configurator.restore_global_limits(*impl_->session); }

void TorrentCore::update_config(const Json& config) {
  if (!config.is_object()) return;
  impl_->config = config;
  impl_->configurator.note_config_update(config);
}

void TorrentCore::apply_updated_settings() {
  Impl& d = *impl_;
  d.configurator.apply(*d.session, d.config);
  for (const auto& [hash, handle] : d.registry.all()) {
    try {
      apply_peer_limits(handle, d.config);
    } catch (const std::exception&) {
      // One torrent's failure leaves the others' limits applied.
    }
    d.trackers->apply_ipv4_setting(hash, handle, d.config);
  }
  d.configurator.restore_global_limits(*d.session);
}

// --- adding and inspecting ---------------------------------------------------

std::string TorrentCore::add_torrent_file(const std::string& path, const AddTorrentFileOptions& options) {
  return impl_->adder->add_torrent_file(path, options, impl_->config);
}

std::string TorrentCore::add_magnet(const std::string& magnet, const AddMagnetOptions& options) {
  return impl_->adder->add_magnet(magnet, options, impl_->config);
}

std::vector<RestoreAnswer> TorrentCore::restore_torrents(const std::vector<RestoreRequest>& requests) {
  Impl& d = *impl_;
  std::vector<RestoreAnswer> answers;
  answers.reserve(requests.size());
  for (const RestoreRequest& request : requests) {
    RestoreAnswer answer;
    try {
      const AddedTorrent added = d.adder->restore(request, d.config);
      answer.result = RestoreResult::added;
      answer.info_hash = added.info_hash;
      answer.total_size = added.total_size;
      answer.data_missing = added.data_missing;
    } catch (const DuplicateTorrent& duplicate) {
      answer.result = RestoreResult::duplicate;
      answer.info_hash = duplicate.info_hash();
      answer.reason = duplicate.what();
    } catch (const std::exception& e) {
      answer.reason = e.what();
    }
    if (answer.result == RestoreResult::added) {
      if (const auto handle = d.touch(answer.info_hash)) {
        const std::string key = d.registry.key_of(answer.info_hash);
        if (!request.trackers.empty()) {
          try_step([&] { (void)d.trackers->set_trackers(key, *handle, request.trackers, d.config); });
          answer.trackers_applied = true;
        }
        if (request.dht_enabled) try_step([&] { set_handle_dht(*handle, *request.dht_enabled); });
        // Held torrents were added paused; the hold's own steps make their
        // flags the same as a later pause or stop would.
        if (request.hold == RestoreHold::stop) try_step([&] { stop_handle(*handle); });
        if (request.hold == RestoreHold::pause) try_step([&] { pause_handle(*handle); });
        if (request.has_limits) try_step([&] { set_handle_limits(*handle, request.dl_kb, request.ul_kb); });
      }
    }
    answers.push_back(std::move(answer));
  }
  return answers;
}

std::optional<TorrentInspection> TorrentCore::inspect_torrent_file(const std::string& path) {
  return engine::inspect_torrent_file(path);
}

std::optional<TorrentInspection> TorrentCore::inspect_torrent_runtime_security(const std::string& info_hash) {
  const auto handle = impl_->find(info_hash);
  if (!handle) return std::nullopt;
  return inspect_held_torrent(*handle, impl_->registry.key_of(info_hash));
}

bool TorrentCore::export_torrent_file(const std::string& info_hash, const std::string& output_path) {
  if (trim(output_path).empty()) return false;
  const auto handle = impl_->find(info_hash);
  return handle && engine::export_torrent_file(*handle, output_path);
}

std::string TorrentCore::create_torrent(const CreateTorrentOptions& options) {
  return create_torrent_file(options, impl_->creation_settings());
}

std::int64_t TorrentCore::begin_create_torrent(const CreateTorrentOptions& options) {
  return impl_->creations.begin(options, impl_->creation_settings());
}

TorrentCreationProgress TorrentCore::create_torrent_progress(std::int64_t job) {
  return impl_->creations.progress(job);
}

void TorrentCore::cancel_create_torrent(std::int64_t job) { impl_->creations.cancel(job); }

// --- per-torrent control -----------------------------------------------------

void TorrentCore::remove_torrent(const std::string& info_hash, bool delete_files) {
  Impl& d = *impl_;
  const auto handle = d.find(info_hash);
  if (!handle) return;
  d.session->remove_torrent(*handle, delete_files ? lt::session_handle::delete_files : lt::remove_flags_t{});
  const std::string key = d.registry.key_of(info_hash);
  d.registry.forget(key);
  // A removed torrent leaves nothing behind that a later add of the same
  // hash would pick up.
  d.pump->forget(key);
  d.trackers->forget(key);
  if (!remove_resume_data(key)) log_core("remove_torrent: resume data of " + key + " could not be deleted");
}

void TorrentCore::pause_torrent(const std::string& info_hash) {
  if (const auto handle = impl_->touch(info_hash)) pause_handle(*handle);
}

void TorrentCore::stop_torrent(const std::string& info_hash) {
  if (const auto handle = impl_->touch(info_hash)) stop_handle(*handle);
}

void TorrentCore::resume_torrent(const std::string& info_hash) {
  const auto handle = impl_->touch(info_hash);
  if (!handle) return;
  const bool held_for_error = impl_->pump->clear_storage_error(impl_->registry.key_of(info_hash));
  const bool library_error = clear_handle_error(*handle);
  if (!held_for_error && !library_error) {
    resume_handle(*handle);
    return;
  }
  // What the failure left on disk is unknown (a write cut short, a file
  // deleted under the torrent): every piece is checked before it goes on,
  // so nothing is taken for present that is not.
  log_core("resume after storage error, rechecking: " + impl_->registry.key_of(info_hash));
  // Pieces that failed their hash because the data went away under them got
  // their senders banned; the fault was ours, so the peers are met afresh.
  forget_peers(*handle);
  (void)recheck_handle(*handle);
  try_step([&] { handle->force_reannounce(); });
}

void TorrentCore::set_torrent_limits(const std::string& info_hash, int dl_kb, int ul_kb) {
  if (const auto handle = impl_->touch(info_hash)) set_handle_limits(*handle, dl_kb, ul_kb);
}

void TorrentCore::set_sequential(const std::string& info_hash, bool enabled) {
  if (const auto handle = impl_->touch(info_hash)) set_handle_sequential(*handle, enabled);
}

void TorrentCore::set_file_priorities(const std::string& info_hash, const std::vector<int>& priorities) {
  if (const auto handle = impl_->touch(info_hash)) set_handle_file_priorities(*handle, priorities);
}

bool TorrentCore::rename_torrent_content(const std::string& info_hash, const std::string& new_name) {
  const auto handle = impl_->touch(info_hash);
  return handle && rename_handle_content(*handle, new_name);
}

std::optional<std::string> TorrentCore::get_torrent_save_path(const std::string& info_hash) {
  const auto handle = impl_->find(info_hash);
  if (!handle) return std::nullopt;
  return handle_save_path(*handle);
}

bool TorrentCore::set_torrent_save_path(const std::string& info_hash, const std::string& save_path) {
  if (trim(save_path).empty()) return false;
  const auto handle = impl_->touch(info_hash);
  if (!handle) return false;
  if (!move_handle_storage(*handle, save_path)) return false;
  // The move runs on the library's threads; no snapshot comes before this.
  impl_->pump->storage_moving(impl_->registry.key_of(info_hash));
  return true;
}

bool TorrentCore::set_upload_mode(const std::string& info_hash, bool enabled) {
  const auto handle = impl_->touch(info_hash);
  return handle && set_handle_upload_mode(*handle, enabled);
}

std::vector<FileRecord> TorrentCore::get_files(const std::string& info_hash) {
  const auto handle = impl_->find(info_hash);
  if (!handle) return {};
  return file_records(*handle);
}

bool TorrentCore::force_recheck_torrent(const std::string& info_hash) {
  const auto handle = impl_->touch(info_hash);
  return handle && recheck_handle(*handle);
}

void TorrentCore::force_recheck_all() {
  for (const auto& [hash, handle] : impl_->registry.all()) {
    impl_->pump->touch(hash);
    (void)recheck_handle(handle);
  }
}

TorrentOptions TorrentCore::get_torrent_options(const std::string& info_hash) {
  return torrent_options(impl_->config, impl_->find(info_hash));
}

TorrentOptions TorrentCore::set_torrent_dht(const std::string& info_hash, bool enabled) {
  const auto handle = impl_->touch(info_hash);
  if (handle) set_handle_dht(*handle, enabled);
  return torrent_options(impl_->config, handle);
}

std::optional<std::string> TorrentCore::make_magnet(const std::string& info_hash) {
  const auto handle = impl_->find(info_hash);
  if (!handle) return std::nullopt;
  return handle_magnet(*handle);
}

// --- snapshots -----------------------------------------------------------------

std::vector<TorrentStatus> TorrentCore::get_status_snapshot() {
  return impl_->pump->status_snapshot(STATUS_REPORT_WAIT);
}

std::vector<Json> TorrentCore::get_debug_snapshot() { return debug_snapshot(impl_->registry.all()); }

Json TorrentCore::get_session_debug() {
  const Impl& d = *impl_;
  return session_debug(*d.session, d.config,
                       ListenFacts{d.configurator.listen_interfaces_used(), d.configurator.listen_error()});
}

// --- trackers, peers, pieces ----------------------------------------------------

void TorrentCore::force_announce_all() { impl_->trackers->force_announce_all(impl_->registry.all()); }

void TorrentCore::force_announce_torrent(const std::string& info_hash) {
  const auto handle = impl_->touch(info_hash);
  if (handle) impl_->trackers->force_announce(impl_->registry.key_of(info_hash), *handle, impl_->config);
}

std::vector<TrackerRecord> TorrentCore::get_trackers(const std::string& info_hash) {
  const auto handle = impl_->find(info_hash);
  if (!handle) return {};
  return impl_->trackers->get_trackers(impl_->registry.key_of(info_hash), *handle);
}

std::vector<TrackerRecord> TorrentCore::set_trackers(const std::string& info_hash,
                                                     const std::vector<std::string>& trackers) {
  const auto handle = impl_->touch(info_hash);
  if (!handle) return {};
  return impl_->trackers->set_trackers(impl_->registry.key_of(info_hash), *handle, trackers, impl_->config);
}

std::vector<TrackerRecord> TorrentCore::append_trackers(const std::string& info_hash,
                                                        const std::vector<std::string>& trackers) {
  const auto handle = impl_->touch(info_hash);
  if (!handle) return {};
  return impl_->trackers->append_trackers(impl_->registry.key_of(info_hash), *handle, trackers, impl_->config);
}

std::vector<PeerRecord> TorrentCore::get_peers(const std::string& info_hash, int limit) {
  const auto handle = impl_->find(info_hash);
  if (!handle) return {};
  const VersionTriple v = configured_version(impl_->config);
  const std::string local_version = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  return peer_records(*handle, limit, local_version);
}

std::vector<PieceRecord> TorrentCore::get_pieces(const std::string& info_hash, int limit) {
  const auto handle = impl_->find(info_hash);
  if (!handle) return {};
  return piece_records(*handle, limit);
}

// --- maintenance ------------------------------------------------------------------

void TorrentCore::save_resume_data_all() {
  // Answered well within the bridge's time-out for this request (350 ms,
  // which also covers the request's queueing and transport): the engine does
  // one request at a time, and a first save of thousands of torrents would
  // otherwise hold the window's next status requests for seconds. The round
  // goes on with the engine's next reads of its alerts.
  constexpr std::chrono::milliseconds pass_wait{100};
  impl_->pump->save_resume_data(std::min(impl_->options.resume_save_window, pass_wait),
                                AlertPump::ResumeSaves::changed);
}

bool TorrentCore::reset_disk_cache() {
  Impl& d = *impl_;
  const CacheResetSizes sizes = cache_reset_sizes(cache_size_blocks(d.config));
  bool changed = SessionConfigurator::cycle_cache_size(*d.session, sizes);
  changed = flush_torrent_caches(d.registry.all()) || changed;
  log_cache_reset("target=" + std::to_string(sizes.target) + " temporary=" + std::to_string(sizes.temporary) +
                  " changed=" + (changed ? "1" : "0"));
  return changed;
}

bool TorrentCore::trim_memory() { return trim_working_set(); }

void TorrentCore::shutdown() {
  impl_->trackers->stop();
  try {
    // Every torrent, changed or not: the last write of the session keeps
    // figures the library does not count as a change (the bytes uploaded).
    impl_->pump->save_resume_data(impl_->options.resume_save_window, AlertPump::ResumeSaves::all);
  } catch (const std::exception& e) {
    log_core(std::string("shutdown: resume data not saved: ") + e.what());
  }
}

std::set<std::string> TorrentCore::handles() const { return impl_->registry.hashes(); }

int TorrentCore::listen_port() const {
  try {
    return impl_->session->is_listening() ? impl_->session->listen_port() : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

std::optional<std::string> TorrentCore::listen_error() const { return impl_->configurator.listen_error(); }

}  // namespace qm
