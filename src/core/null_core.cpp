/*
 * Implements NullCore as stubs whose only state is reason_. The two add calls and the two create
 * calls throw std::runtime_error carrying the reason, and the debug calls return the reason inside
 * an {"error": reason} object. Most other calls return an empty, false, nullopt or default value,
 * or do nothing. Nothing changes after construction, so calls may come in any order and any number
 * of times.
 */
#include "core/null_core.h"

#include <stdexcept>
#include <utility>

namespace qm {

// The reason is moved in once and never changes. It becomes the message of every exception thrown
// below and the error text of both debug answers.
NullCore::NullCore(std::string reason) : reason_(std::move(reason)) {}

// Settings calls have nothing to apply to, so they return without effect and report nothing back.
void NullCore::set_global_limits(int, int) {}
void NullCore::restore_global_limits() {}
void NullCore::update_config(const Json&) {}
void NullCore::apply_updated_settings() {}

// Throws instead of returning a hash, so an add fails visibly with the reason as the exception's
// message.
std::string NullCore::add_torrent_file(const std::string&, const AddTorrentFileOptions&) {
  throw std::runtime_error(reason_);
}
std::string NullCore::add_magnet(const std::string&, const AddMagnetOptions&) {
  throw std::runtime_error(reason_);
}
// No inspection is possible without an engine, and nullopt is the neutral answer for both inspect
// calls.
std::optional<TorrentInspection> NullCore::inspect_torrent_file(const std::string&) { return std::nullopt; }
std::optional<TorrentInspection> NullCore::inspect_torrent_runtime_security(const std::string&) {
  return std::nullopt;
}
bool NullCore::export_torrent_file(const std::string&, const std::string&) { return false; }
// Creating needs the engine's hashing; without an engine it fails like the
// bridge does when its engine process is gone.
std::string NullCore::create_torrent(const CreateTorrentOptions&) { throw std::runtime_error(reason_); }
// Throws before any job id is handed out, so no id exists for create_torrent_progress or
// cancel_create_torrent to refer to.
std::int64_t NullCore::begin_create_torrent(const CreateTorrentOptions&) { throw std::runtime_error(reason_); }
// Echoes the requested job in an otherwise default-constructed record, so the caller can still
// match the answer to its request.
TorrentCreationProgress NullCore::create_torrent_progress(std::int64_t job) {
  TorrentCreationProgress unknown;
  unknown.job = job;
  return unknown;
}
void NullCore::cancel_create_torrent(std::int64_t) {}

// Per-torrent commands find no torrent: the void ones do nothing and the bool ones report false.
void NullCore::remove_torrent(const std::string&, bool) {}
void NullCore::pause_torrent(const std::string&) {}
void NullCore::stop_torrent(const std::string&) {}
void NullCore::resume_torrent(const std::string&) {}
void NullCore::set_torrent_limits(const std::string&, int, int) {}
void NullCore::set_sequential(const std::string&, bool) {}
void NullCore::set_file_priorities(const std::string&, const std::vector<int>&) {}
bool NullCore::rename_torrent_content(const std::string&, const std::string&) { return false; }
std::optional<std::string> NullCore::get_torrent_save_path(const std::string&) { return std::nullopt; }
bool NullCore::set_torrent_save_path(const std::string&, const std::string&) { return false; }
bool NullCore::set_upload_mode(const std::string&, bool) { return false; }
std::vector<FileRecord> NullCore::get_files(const std::string&) { return {}; }
bool NullCore::force_recheck_torrent(const std::string&) { return false; }
void NullCore::force_recheck_all() {}

// Not fully empty: reports DHT as on and leaves pex and lsd unset, which to_json then omits as
// unknown.
TorrentOptions NullCore::get_torrent_options(const std::string&) {
  TorrentOptions options;
  options.dht_enabled = true;
  return options;
}

// Echoes the requested switch as if it were applied. Nothing is stored, so a later
// get_torrent_options still reports DHT on.
TorrentOptions NullCore::set_torrent_dht(const std::string&, bool enabled) {
  TorrentOptions options;
  options.dht_enabled = enabled;
  return options;
}

std::optional<std::string> NullCore::make_magnet(const std::string&) { return std::nullopt; }

std::vector<TorrentStatus> NullCore::get_status_snapshot() { return {}; }
// A one-element list carrying the reason, so a debug view shows why the core is off instead of an
// empty list.
std::vector<Json> NullCore::get_debug_snapshot() { return {Json{{"error", reason_}}}; }
// The same error object as the debug snapshot, given as a single object instead of a list.
Json NullCore::get_session_debug() { return Json{{"error", reason_}}; }

void NullCore::force_announce_all() {}
void NullCore::force_announce_torrent(const std::string&) {}
std::vector<TrackerRecord> NullCore::get_trackers(const std::string&) { return {}; }
std::vector<TrackerRecord> NullCore::set_trackers(const std::string&, const std::vector<std::string>&) {
  return {};
}
std::vector<TrackerRecord> NullCore::append_trackers(const std::string&, const std::vector<std::string>&) {
  return {};
}
std::vector<PeerRecord> NullCore::get_peers(const std::string&, int) { return {}; }
std::vector<PieceRecord> NullCore::get_pieces(const std::string&, int) { return {}; }

void NullCore::save_resume_data_all() {}
// Both return false because no cache or memory was released.
bool NullCore::reset_disk_cache() { return false; }
bool NullCore::trim_memory() { return false; }
void NullCore::shutdown() {}

// No torrent is ever held, so the handle set is always empty.
std::set<std::string> NullCore::handles() const { return {}; }

}  // namespace qm
