#include "core/engine/alert_pump.h"

#include "core/engine/library_convert.h"
#include "core/engine/resume_store.h"
#include "core/engine/status_derivation.h"
#include "utils/app_log.h"

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_status.hpp>
#include <libtorrent/write_resume_data.hpp>

#include <algorithm>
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

// The library reports a torrent while it transfers, but not the second its
// rates fall back to zero, and not every change of its peers and counters;
// while checking it reports no progress. Such a torrent is read directly
// until a record shows it quiet again.
bool is_live(const TorrentStatus& status) {
  return status.download_rate > 0 || status.upload_rate > 0 || status.payload_download_rate > 0 ||
         status.num_peers > 0 || status.checking;
}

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

  void keep_status(const lt::torrent_status& status) {
    const std::string hash = status_info_hash(status);
    // Reports about a torrent that was removed meanwhile are dropped.
    if (hash.empty() || !registry.holds(hash, status.handle)) return;
    statuses[hash] = derive_torrent_status(status_figures(status, hash));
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
      if (!store_resume_data(hash, std::string_view(buffer.data(), buffer.size()))) {
        log_core("resume data not written for " + hash);
      }
    } catch (const std::exception& e) {
      log_core("resume data not written for " + hash + ": " + e.what());
    }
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
    } else if (const auto* file_error = lt::alert_cast<lt::file_error_alert>(alert)) {
      log_core("file error: " + file_error->message());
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
    if (const auto it = s.statuses.find(torrent.first); it != s.statuses.end()) snapshot.push_back(it->second);
  }
  return snapshot;
}

void AlertPump::save_resume_data(std::chrono::milliseconds window) {
  State& s = *state_;
  std::error_code ec;
  std::filesystem::create_directories(resume_folder(), ec);
  for (const auto& [hash, handle] : s.registry.all()) {
    try {
      handle.save_resume_data(lt::torrent_handle::save_info_dict);
      ++s.saves_pending[hash];
    } catch (const std::exception&) {
      // A torrent removed meanwhile has nothing to save.
    }
  }
  // Every torrent answers with a saved or a failed alert; waiting stops once all have.
  const auto deadline = Clock::now() + window;
  while (!s.saves_pending.empty()) {
    const auto left = left_until(deadline);
    if (left.count() == 0 || !read_alerts(std::min(left, RESUME_WAIT_STEP))) break;
  }
}

void AlertPump::touch(const std::string& info_hash) { state_->touched.insert(info_hash); }

void AlertPump::forget(const std::string& info_hash) {
  state_->statuses.erase(info_hash);
  state_->saves_pending.erase(info_hash);
}

}  // namespace qm::engine
