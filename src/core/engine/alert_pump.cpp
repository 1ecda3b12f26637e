#include "core/engine/alert_pump.h"

#include "core/engine/library_convert.h"
#include "core/engine/resume_store.h"
#include "core/engine/status_derivation.h"
#include "core/engine/torrent_control.h"
#include "utils/app_log.h"

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>
#include <libtorrent/write_resume_data.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <filesystem>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

namespace qm::engine {

namespace lt = libtorrent;
using Clock = std::chrono::steady_clock;

namespace {

// What the snapshot needs of a torrent: exact byte counters, the name, and
// the metadata for the size and the file an error concerns.
lt::status_flags_t snapshot_query_flags() {
  return lt::torrent_handle::query_accurate_download_counters | lt::torrent_handle::query_name |
         lt::torrent_handle::query_torrent_file;
}

// A resume save is never waited on in steps longer than this, so a failed
// wait cannot hold the loop.
constexpr auto RESUME_WAIT_STEP = std::chrono::milliseconds(200);
// Resume-data answers waiting at most at once (see State::resume_to_ask).
// Their files are written when the answers are read, often inside a status
// request: a few at a time keep that request within its time-out.
constexpr std::size_t RESUME_ASKS_AT_ONCE = 16;
// A save of every torrent at the engine's end is in a hurry and leaves no
// queue behind to keep.
constexpr std::size_t RESUME_ASKS_AT_EXIT = 256;

// The library reports a torrent while it transfers, but not the second its
// rates fall back to zero, and not every change of its peers and counters;
// while checking it reports no progress. Such a torrent is read directly
// until a record shows it quiet again.
bool is_live(const TorrentStatus& status) {
  return status.download_rate > 0 || status.upload_rate > 0 || status.payload_download_rate > 0 ||
         status.num_peers > 0 || status.checking;
}

// How often the files of a running download are looked at.
constexpr auto FILE_CHECK_INTERVAL = std::chrono::seconds(1);

// Which file a path names; another identity under the same path is another file.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
};

struct WatchedFiles {
  Clock::time_point checked_at{};
  std::unordered_map<int, FileIdentity> seen;  // by file index
};

std::chrono::milliseconds left_until(Clock::time_point deadline) {
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

}  // namespace

struct AlertPump::State {
  State(lt::session& s, const HandleRegistry& r) : session(s), registry(r) {}

  lt::session& session;
  const HandleRegistry& registry;
  // The last report of every registered torrent.
  std::unordered_map<std::string, TorrentStatus> statuses;
  // Reports asked for and received; a report is in once they are equal.
  std::uint64_t reports_asked = 0;
  std::uint64_t reports_answered = 0;
  // A report was lost (the library's queue overflowed): every torrent is read again.
  bool read_all_again = false;
  // Torrents an operation has touched since the last snapshot: read directly.
  std::unordered_set<std::string> touched;
  // Resume-data answers still to come, by info hash.
  std::unordered_map<std::string, int> saves_pending;
  // Torrents whose resume data could not be written: the library counts them
  // as saved, so they are asked again without its "changed only" test.
  std::unordered_set<std::string> resume_unwritten;
  // Torrents of the current save round not asked yet, with what to ask for.
  // A few are asked at a time: each answer carries a copy of the torrent's
  // resume data, and the library's alert queue keeps the room that the most
  // answers ever waiting at once took, for the life of the process.
  std::deque<std::string> resume_to_ask;
  std::unordered_map<std::string, AlertPump::ResumeSaves> resume_queued;
  std::size_t resume_asks_at_once = RESUME_ASKS_AT_ONCE;

  void ask_for_resume_data() {
    while (saves_pending.size() < resume_asks_at_once && !resume_to_ask.empty()) {
      const std::string hash = std::move(resume_to_ask.front());
      resume_to_ask.pop_front();
      const auto queued = resume_queued.find(hash);
      if (queued == resume_queued.end()) continue;
      const AlertPump::ResumeSaves which = queued->second;
      resume_queued.erase(queued);
      const auto handle = registry.find(hash);
      if (!handle) continue;  // removed meanwhile: nothing to save
      try {
        // A torrent that has not changed since its last write answers with
        // a small "not modified" failure, so a periodic save of thousands of
        // idle torrents writes nothing.
        lt::resume_data_flags_t flags = lt::torrent_handle::save_info_dict;
        if (which == AlertPump::ResumeSaves::changed && resume_unwritten.count(hash) == 0) {
          flags |= lt::torrent_handle::only_if_modified;
        }
        handle->save_resume_data(flags);
        ++saves_pending[hash];
      } catch (const std::exception&) {
        // A torrent removed meanwhile has nothing to save.
      }
    }
  }
  // Storage failures the library reported only by an alert (a failed write
  // or move leaves its own error unset), by info hash.
  std::unordered_map<std::string, std::string> storage_errors;
  // Torrents held for a storage error, so each is paused once per error.
  std::unordered_set<std::string> held;
  // The files each running download has on disk, and the torrents whose
  // storage is being moved (their files change place on purpose).
  std::unordered_map<std::string, WatchedFiles> watched;
  std::unordered_set<std::string> moving;

  void keep_status(const lt::torrent_status& status) {
    const std::string hash = status_info_hash(status);
    // Reports about a torrent that was removed meanwhile are dropped.
    if (hash.empty() || !registry.holds(hash, status.handle)) return;
    TorrentStatus record = derive_torrent_status(status_figures(status, hash));
    // The first failure is the cause; what the library reports after it
    // (a piece that cannot be read back) follows from it.
    if (const auto it = storage_errors.find(hash); it != storage_errors.end()) record.error = it->second;
    statuses[hash] = std::move(record);
  }

  // The info hash of a torrent an alert concerns; empty when it is gone.
  std::string alert_hash(const lt::torrent_handle& handle) const {
    try {
      const std::string hash = handle_info_hash(handle);
      return !hash.empty() && registry.holds(hash, handle) ? hash : std::string();
    } catch (const std::exception&) {
      return {};
    }
  }

  // A file of a running download that vanished or was replaced under it: the
  // library would write it anew and count the pieces it lost as present.
  // Each file is known by its identity once it exists; the look is taken
  // at most once a FILE_CHECK_INTERVAL. A file made and deleted again
  // between two looks is taken for the one that follows: what was written
  // into it in that second is found missing only by a recheck.
  void watch_files(const std::string& hash, const TorrentStatus& record) {
    if (record.paused || record.checking || record.is_seed || !record.error.empty() || moving.count(hash) != 0) {
      return;
    }
    WatchedFiles& watch = watched[hash];
    const auto now = Clock::now();
    if (now - watch.checked_at < FILE_CHECK_INTERVAL) return;
    watch.checked_at = now;
    const auto handle = registry.find(hash);
    if (!handle) return;
    std::shared_ptr<const lt::torrent_info> info;
    std::string save_path;
    try {
      info = handle->torrent_file();
      save_path = handle->status(lt::torrent_handle::query_save_path).save_path;
    } catch (const std::exception&) {
      return;
    }
    if (!info) return;
    const lt::file_storage& files = info->files();
    for (const lt::file_index_t index : files.file_range()) {
      if (files.pad_file_at(index)) continue;
      struct stat file_stat {};
      const bool present = ::stat(files.file_path(index, save_path).c_str(), &file_stat) == 0;
      const auto known = watch.seen.find(static_cast<int>(index));
      if (known == watch.seen.end()) {
        if (present) watch.seen[static_cast<int>(index)] = {file_stat.st_dev, file_stat.st_ino};
        continue;
      }
      if (present && known->second.device == file_stat.st_dev && known->second.inode == file_stat.st_ino) continue;
      const std::string file = files.file_path(index);
      log_core("file of a running download is gone: " + hash + " " + file);
      storage_errors.try_emplace(hash, storage_error_text(lt::error_code(ENOENT, lt::generic_category()), file));
      watched.erase(hash);
      return;
    }
  }

  // The torrent stops touching its storage; its record shows the hold at once.
  void hold(const std::string& hash, TorrentStatus& record) {
    if (held.insert(hash).second) {
      if (const auto handle = registry.find(hash)) {
        try {
          pause_handle(*handle);
        } catch (const std::exception& e) {
          log_core("storage error hold failed for " + hash + ": " + e.what());
        }
      }
      log_core("storage error, torrent held: " + hash + " " + record.error);
    }
    record.paused = true;
    record.download_rate = 0;
    record.payload_download_rate = 0;
    record.eta_seconds = -1;
    touched.insert(hash);
  }

  void on_storage_error(const lt::torrent_handle& handle, const lt::error_code& error, const std::string& file) {
    const std::string hash = alert_hash(handle);
    if (hash.empty()) return;
    storage_errors.try_emplace(hash, storage_error_text(error, file));
    touched.insert(hash);
  }

  // The torrent's files are where they are meant to be again: known anew.
  void files_relocated(const lt::torrent_handle& handle) {
    const std::string hash = alert_hash(handle);
    moving.erase(hash);
    watched.erase(hash);
  }

  void settle_save(const std::string& hash) {
    const auto it = saves_pending.find(hash);
    if (it != saves_pending.end() && --it->second <= 0) saves_pending.erase(it);
  }

  void on_saved(const lt::save_resume_data_alert& saved) {
    const std::string hash = params_info_hash(saved.params);
    settle_save(hash);
    // A torrent removed meanwhile keeps no resume file.
    if (hash.empty() || !registry.holds(hash, saved.handle)) return;
    try {
      const std::vector<char> buffer = lt::write_resume_data_buf(saved.params);
      if (store_resume_data(hash, std::string_view(buffer.data(), buffer.size()))) {
        resume_unwritten.erase(hash);
        return;
      }
      log_core("resume data not written for " + hash);
    } catch (const std::exception& e) {
      log_core("resume data not written for " + hash + ": " + e.what());
    }
    resume_unwritten.insert(hash);
  }

  void on_dropped(const lt::alerts_dropped_alert& dropped) {
    if (dropped.dropped_alerts.test(static_cast<std::size_t>(lt::state_update_alert::alert_type))) {
      reports_answered = reports_asked;
      read_all_again = true;
    }
    if (dropped.dropped_alerts.test(static_cast<std::size_t>(lt::save_resume_data_alert::alert_type)) ||
        dropped.dropped_alerts.test(static_cast<std::size_t>(lt::save_resume_data_failed_alert::alert_type))) {
      // Which torrents answered is unknown now; nobody waits for them any longer.
      saves_pending.clear();
      log_core("resume data answers were lost: the alert queue overflowed");
    }
  }

  void dispatch(lt::alert* alert) {
    if (const auto* update = lt::alert_cast<lt::state_update_alert>(alert)) {
      ++reports_answered;
      for (const lt::torrent_status& status : update->status) keep_status(status);
    } else if (const auto* saved = lt::alert_cast<lt::save_resume_data_alert>(alert)) {
      on_saved(*saved);
    } else if (const auto* failed = lt::alert_cast<lt::save_resume_data_failed_alert>(alert)) {
      std::string hash;
      try {
        hash = handle_info_hash(failed->handle);
      } catch (const std::exception&) {
        // A torrent removed meanwhile: forget() has dropped its pending save.
      }
      settle_save(hash);
    } else if (const auto* failed_piece = lt::alert_cast<lt::hash_failed_alert>(alert)) {
      // The peers that sent a failed piece are distrusted, banned when they
      // sent it alone: worth knowing when a download stops finding peers.
      log_core("piece failed its hash check: " + failed_piece->message());
    } else if (const auto* file_error = lt::alert_cast<lt::file_error_alert>(alert)) {
      log_core("file error: " + file_error->message());
      on_storage_error(file_error->handle, file_error->error, file_error->filename());
    } else if (const auto* move_failed = lt::alert_cast<lt::storage_moved_failed_alert>(alert)) {
      log_core("storage move failed: " + move_failed->message());
      files_relocated(move_failed->handle);
      on_storage_error(move_failed->handle, move_failed->error, move_failed->file_path());
    } else if (const auto* moved = lt::alert_cast<lt::storage_moved_alert>(alert)) {
      files_relocated(moved->handle);
    } else if (const auto* renamed = lt::alert_cast<lt::file_renamed_alert>(alert)) {
      files_relocated(renamed->handle);
    } else if (const auto* dropped = lt::alert_cast<lt::alerts_dropped_alert>(alert)) {
      on_dropped(*dropped);
    }
  }

  // Reads the torrents given directly, in one call to the library.
  void read_directly(const std::vector<std::pair<std::string, lt::torrent_handle>>& torrents) {
    if (torrents.empty()) return;
    std::vector<lt::torrent_status> read(torrents.size());
    for (std::size_t i = 0; i < torrents.size(); ++i) read[i].handle = torrents[i].second;
    try {
      session.refresh_torrent_status(&read, snapshot_query_flags());
    } catch (const std::exception& e) {
      log_core(std::string("status read failed: ") + e.what());
      return;
    }
    // A torrent whose status cannot be read keeps no record and is left out.
    for (std::size_t i = 0; i < read.size(); ++i) {
      if (status_info_hash(read[i]) == torrents[i].first) keep_status(read[i]);
    }
  }
};

AlertPump::AlertPump(lt::session& session, const HandleRegistry& registry)
    : state_(std::make_unique<State>(session, registry)) {}

AlertPump::~AlertPump() = default;

bool AlertPump::read_alerts(std::chrono::milliseconds wait) {
  State& s = *state_;
  std::vector<lt::alert*> alerts;
  try {
    s.session.pop_alerts(&alerts);
    if (alerts.empty() && wait.count() > 0) {
      if (s.session.wait_for_alert(wait) == nullptr) return true;
      s.session.pop_alerts(&alerts);
    }
  } catch (const std::exception& e) {
    log_core(std::string("alerts could not be read: ") + e.what());
    return false;
  }
  // The alerts stay valid until the next pop; each is handled before that.
  for (lt::alert* alert : alerts) {
    try {
      s.dispatch(alert);
    } catch (const std::exception& e) {
      log_core(std::string("alert not handled: ") + e.what());
    }
  }
  s.ask_for_resume_data();
  return true;
}

std::vector<TorrentStatus> AlertPump::status_snapshot(std::chrono::milliseconds wait) {
  State& s = *state_;
  const auto deadline = Clock::now() + wait;
  try {
    s.session.post_torrent_updates(snapshot_query_flags());
    ++s.reports_asked;
  } catch (const std::exception& e) {
    log_core(std::string("status report not asked for: ") + e.what());
    s.read_all_again = true;
  }
  while (s.reports_answered < s.reports_asked) {
    const auto left = left_until(deadline);
    if (left.count() == 0 || !read_alerts(left)) break;
  }

  const std::vector<std::pair<std::string, lt::torrent_handle>> torrents = s.registry.all();
  std::vector<std::pair<std::string, lt::torrent_handle>> unreported;
  for (const auto& torrent : torrents) {
    const auto it = s.statuses.find(torrent.first);
    if (s.read_all_again || it == s.statuses.end() || is_live(it->second) || s.touched.count(torrent.first) != 0) {
      unreported.push_back(torrent);
    }
  }
  s.read_all_again = false;
  s.touched.clear();
  s.read_directly(unreported);

  std::vector<TorrentStatus> snapshot;
  snapshot.reserve(torrents.size());
  for (const auto& torrent : torrents) {
    const auto it = s.statuses.find(torrent.first);
    if (it == s.statuses.end()) continue;
    TorrentStatus& record = it->second;
    s.watch_files(torrent.first, record);
    if (const auto error = s.storage_errors.find(torrent.first); error != s.storage_errors.end()) {
      record.error = error->second;
    }
    if (!record.error.empty()) s.hold(torrent.first, record);
    snapshot.push_back(record);
  }
  return snapshot;
}

void AlertPump::save_resume_data(std::chrono::milliseconds window, ResumeSaves which) {
  State& s = *state_;
  std::error_code ec;
  std::filesystem::create_directories(resume_folder(), ec);
  for (const auto& [hash, handle] : s.registry.all()) {
    const auto [queued, fresh] = s.resume_queued.try_emplace(hash, which);
    if (fresh) {
      s.resume_to_ask.push_back(hash);
    } else if (which == ResumeSaves::all) {
      // Still waiting from an earlier round: it is asked for everything now.
      queued->second = ResumeSaves::all;
    }
  }
  s.resume_asks_at_once = which == ResumeSaves::all ? RESUME_ASKS_AT_EXIT : RESUME_ASKS_AT_ONCE;
  s.ask_for_resume_data();
  // Every torrent answers with a saved or a failed alert; waiting stops once
  // all have. What is left when the window closes goes on with later reads.
  const auto deadline = Clock::now() + window;
  while (!s.saves_pending.empty() || !s.resume_to_ask.empty()) {
    const auto left = left_until(deadline);
    if (left.count() == 0 || !read_alerts(std::min(left, RESUME_WAIT_STEP))) break;
  }
}

void AlertPump::touch(const std::string& info_hash) { state_->touched.insert(info_hash); }

void AlertPump::forget(const std::string& info_hash) {
  state_->statuses.erase(info_hash);
  state_->saves_pending.erase(info_hash);
  state_->storage_errors.erase(info_hash);
  state_->resume_unwritten.erase(info_hash);
  state_->resume_queued.erase(info_hash);
  state_->held.erase(info_hash);
  state_->watched.erase(info_hash);
  state_->moving.erase(info_hash);
}

void AlertPump::storage_moving(const std::string& info_hash) {
  state_->moving.insert(info_hash);
  state_->watched.erase(info_hash);
}

bool AlertPump::clear_storage_error(const std::string& info_hash) {
  State& s = *state_;
  s.touched.insert(info_hash);
  const bool had = s.storage_errors.erase(info_hash) != 0;
  const bool was_held = s.held.erase(info_hash) != 0;
  s.watched.erase(info_hash);
  if (const auto it = s.statuses.find(info_hash); it != s.statuses.end()) it->second.error.clear();
  return had || was_held;
}

}  // namespace qm::engine
