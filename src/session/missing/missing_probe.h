#pragma once
// Whether a complete torrent's wanted files are still where the engine
// expects them. One probe looks at each wanted file at most once and stops
// at the first absent one; its verdict is kept for the scan interval, so a
// torrent touches the file system at most once per interval. Which torrents
// are probed on a tick, and how many, is the detection step's decision.
#include "core/records.h"
#include "session/engine_source.h"
#include "session/list_runtime_state.h"

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace qm {

inline constexpr double MISSING_SCAN_MIN_SEC = 10.0;
inline constexpr double MISSING_SCAN_DEFAULT_SEC = 60.0;

// One probe's verdict: when it was taken, what it found and the engine's
// file list it used (asked once; later probes reuse it).
struct MissingProbeEntry {
  double ts = 0.0;
  bool missing = false;
  std::vector<FileRecord> files;
};

// The scan interval: the larger of the configured file check interval and
// the adaptive one, never under MISSING_SCAN_MIN_SEC.
[[nodiscard]] double missing_scan_interval(double file_check_interval_sec, double adaptive_interval_sec);
// The adaptive scan interval of the load profile for this many torrents:
// 60 s below 200, 90 s below 400, 120 s from 400.
[[nodiscard]] double adaptive_missing_scan_sec(std::size_t torrents);

// The places a wanted file may lie: the path itself when absolute; else
// below the save folder, below it without the path's first folder, and
// below a folder that resembles the first one (`similar_first`, used only
// when its name differs from the first folder in more than letter case).
[[nodiscard]] std::vector<std::string> missing_probe_candidates(const std::string& save_path,
                                                                const std::string& relative,
                                                                const std::string& similar_first);

class MissingFileProbe final {
 public:
  MissingFileProbe(ListRuntimeState& runtime, const EngineSource& engines) : runtime_(runtime), engines_(engines) {}

  void set_scan_interval(double sec) { scan_interval_ = sec < MISSING_SCAN_MIN_SEC ? MISSING_SCAN_MIN_SEC : sec; }
  [[nodiscard]] double scan_interval() const { return scan_interval_; }

  // Whether a wanted file is missing. A torrent below full progress is never
  // missing; a verdict younger than the scan interval answers directly.
  // Engine failures and an empty or unwanted file list count as present.
  bool _check_files_missing(const TorrentStatus& status, double now);
  // Whether the next call would look at the disk.
  [[nodiscard]] bool due(const std::string& info_hash, double now) const;
  // The next call looks at the disk whatever the age of the verdict.
  void expire(const std::string& info_hash);
  // Drops what is known of a torrent (removed, or its data pointed elsewhere).
  void forget(const std::string& info_hash);
  // File-system looks so far (for the benchmark and the step's budget).
  [[nodiscard]] std::size_t looks() const { return looks_; }
  [[nodiscard]] const std::unordered_map<std::string, MissingProbeEntry>& cache() const { return _missing_cache; }

 private:
  [[nodiscard]] std::string save_folder(const TorrentStatus& status) const;
  bool exists(const std::string& path);

  ListRuntimeState& runtime_;
  const EngineSource& engines_;
  double scan_interval_ = MISSING_SCAN_DEFAULT_SEC;
  std::unordered_map<std::string, MissingProbeEntry> _missing_cache;
  std::size_t looks_ = 0;
};

}  // namespace qm
