#pragma once
// The window's runtime holds and marks that the torrent list reads when it
// decides a row's status, rank and figures. The main window owns one of
// these; every set and map is keyed by info hash. The list code reads it and
// changes only what the drawing step itself is responsible for (the removal
// mark of a torrent that is still there, the paced estimate of a path-change
// recheck, and forgetting torrents that are gone).
#include "core/records.h"
#include "session/list/status_index.h"
#include "session/torrent_holds.h"
#include "utils/json.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qm {

// Verification after the user pointed a removed torrent at new data.
struct PathChangeRecheck {
  std::string path;
  double ts = 0.0;                     // when the recheck was asked for
  std::optional<double> expected_sec;  // paced estimate, set on first use
  std::optional<int> visual_pct;       // last shown estimate
};

struct ListRuntimeState {
  // What the user and the queue hold each torrent to, the user's queues and the pins.
  TorrentHolds holds;

  // The waiting positions of this tick in the user's queues (1-based).
  std::unordered_map<std::string, int> _download_queue_positions;
  std::unordered_map<std::string, int> _seed_queue_positions;

  // Removal mark: the time (seconds) until which a removed torrent is kept.
  std::unordered_map<std::string, double> _removed_rows;

  // Missing data: files found missing, the missing mark and the import-missing mark.
  HashSet _missing_files;
  HashSet _missing_deleted_hashes;
  HashSet _import_missing_deleted_hashes;

  // Torrents in the recheck tracker (forced rechecks in progress), and those
  // held paused until their start-up recheck is over.
  HashSet _recheck_tracked;
  HashSet _startup_recheck_hold;
  // Torrents in the middle of being added: the tick hides them.
  HashSet _pending_add_info_hashes;
  // The latest snapshot by hash (the statuses live in the tick's snapshot).
  StatusIndex _status_by_hash;
  std::unordered_map<std::string, PathChangeRecheck> _path_change_recheck_pending;

  // Pause-all mode and what resume-all brings back; memory only.
  bool _pause_all_mode = false;
  HashSet _pause_all_restore_hashes;
  HashSet _pause_all_restore_queue_hashes;

  // File-scan state: being scanned, blocked and warned by the scan.
  HashSet _scan_running;
  HashSet _scan_blocked;
  HashSet _scan_warned;

  // The persisted per-torrent records of the active profile; the list reads
  // `total_size`, `downloaded_total`, `uploaded_total`, `was_complete` and
  // `custom_name`.
  std::unordered_map<std::string, Json> _session_entries;

  [[nodiscard]] bool is_held(const std::string& h) const { return holds.is_held(h); }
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
