#pragma once
// The window's runtime holds and marks that the torrent list reads when it
// decides a row's status, rank and figures. The main window owns one of
// these; every set and map is keyed by info hash. The list code reads it and
// changes only what the drawing step itself is responsible for (the removal
// mark of a torrent that is still there, the paced estimate of a path-change
// recheck, and forgetting torrents that are gone).
#include "utils/json.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qm {

using HashSet = std::unordered_set<std::string>;

// Verification after the user pointed a removed torrent at new data.
struct PathChangeRecheck {
  std::string path;
  double ts = 0.0;                     // when the recheck was asked for
  std::optional<double> expected_sec;  // paced estimate, set on first use
  std::optional<int> visual_pct;       // last shown estimate
};

struct ListRuntimeState {
  // User holds.
  HashSet _paused_user;   // held paused (user, pause-all, missing mark, blocking scan)
  HashSet _stopped_user;  // held stopped by the user
  HashSet _paused_queue;  // held back by the download queue

  // The user's queues, in order, and the waiting positions of this tick (1-based).
  std::vector<std::string> _download_user_queue;
  std::vector<std::string> _seed_user_queue;
  std::unordered_map<std::string, int> _download_queue_positions;
  std::unordered_map<std::string, int> _seed_queue_positions;

  // Removal mark: the time (seconds) until which a removed torrent is kept.
  std::unordered_map<std::string, double> _removed_rows;

  HashSet _pinned_hashes;

  // Missing data: files found missing, the missing mark and the import-missing mark.
  HashSet _missing_files;
  HashSet _missing_deleted_hashes;
  HashSet _import_missing_deleted_hashes;

  // Torrents in the recheck tracker (forced rechecks in progress).
  HashSet _recheck_tracked;
  std::unordered_map<std::string, PathChangeRecheck> _path_change_recheck_pending;

  // File-scan state: being scanned, blocked and warned by the scan.
  HashSet _scan_running;
  HashSet _scan_blocked;
  HashSet _scan_warned;

  // The persisted per-torrent records of the active profile; the list reads
  // `total_size`, `downloaded_total`, `uploaded_total`, `was_complete` and
  // `custom_name`.
  std::unordered_map<std::string, Json> _session_entries;

  [[nodiscard]] bool is_held(const std::string& h) const {
    return _paused_user.count(h) != 0 || _stopped_user.count(h) != 0 || _paused_queue.count(h) != 0;
  }
  [[nodiscard]] bool has_missing_mark(const std::string& h) const {
    return _missing_deleted_hashes.count(h) != 0 || _import_missing_deleted_hashes.count(h) != 0;
  }
  [[nodiscard]] bool is_missing(const std::string& h) const {
    return has_missing_mark(h) || _missing_files.count(h) != 0;
  }
  [[nodiscard]] const Json* session_entry(const std::string& h) const {
    const auto it = _session_entries.find(h);
    return it == _session_entries.end() || !it->second.is_object() ? nullptr : &it->second;
  }
};

}  // namespace qm
