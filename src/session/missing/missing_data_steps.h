#pragma once
// The tick's missing-data steps and the hold exception of the recheck
// tracker:
// - RecheckPassStep (after the statuses are indexed): drops the tracker
//   state of removed or vanished torrents and finds which rechecks are in
//   flight;
// - MissingDetectionStep (before the holds): probes complete torrents for
//   missing files, marks the ones whose data is gone (the holds then keep
//   them paused) and clears the marks when the data is back;
// - RecheckHolds: the second pass of the tracker, run by the hold
//   enforcement for each torrent.
//
// Detection does not look at every torrent on every tick. A torrent the
// engine reports a missing file for (its storage error, raised by a file
// error of the library) is probed on that tick. The others are probed in
// turn: each tick takes the next torrents in the list whose verdict is older
// than the scan interval, as many as spread all complete torrents evenly
// over one interval (at 2,000 torrents, 60 s and a 1.2 s tick: 40), and at
// most MISSING_FILE_LISTS_PER_TICK of them may need their file list from
// the engine.
#include "session/missing/missing_marks.h"
#include "session/missing/missing_probe.h"
#include "session/missing/recheck_tracker.h"
#include "session/refresh_rules.h"
#include "session/refresh_tick.h"

#include <cstddef>
#include <string_view>

namespace qm {

class SessionPersistence;

inline constexpr int MISSING_FILE_LISTS_PER_TICK = 8;
inline constexpr int MISSING_PROBES_PER_TICK_MAX = 400;

class RecheckPassStep final : public TickStep {
 public:
  explicit RecheckPassStep(RecheckTracker& tracker) : tracker_(tracker) {}
  [[nodiscard]] std::string_view name() const override { return "recheck_pass"; }
  void run(TickState& state) override;

 private:
  RecheckTracker& tracker_;
};

// The tracker's second pass inside the hold enforcement.
class RecheckHolds final : public HoldExceptions {
 public:
  RecheckHolds(RecheckTracker& tracker, const ListRuntimeState& runtime) : tracker_(tracker), runtime_(runtime) {}
  [[nodiscard]] bool recheck_waiting(const std::string& info_hash) const override;

 private:
  RecheckTracker& tracker_;
  const ListRuntimeState& runtime_;
};

class MissingDetectionStep final : public TickStep {
 public:
  MissingDetectionStep(ListRuntimeState& runtime, const EngineSource& engines, MissingFileProbe& probe,
                       MissingMarks& marks, RecheckTracker& tracker, SessionPersistence* session)
      : runtime_(runtime), engines_(engines), probe_(probe), marks_(marks), tracker_(tracker), session_(session) {}
  [[nodiscard]] std::string_view name() const override { return "missing_data"; }
  void run(TickState& state) override;
  // Probes on the last tick (for the benchmark and the tests).
  [[nodiscard]] int last_probes() const { return last_probes_; }
  // Torrents this step paused by marking them: when their data comes back
  // they are rechecked and run again.
  [[nodiscard]] const HashSet& held_by_mark() const { return held_by_mark_; }
  void forget(const std::string& info_hash) { held_by_mark_.erase(info_hash); }
  // The configured `file_check_interval_sec`; the scan interval is the larger of it and the adaptive one.
  void set_file_check_interval(double sec) { file_check_sec_ = sec; }

 private:
  void probe(const TorrentStatus& status, double now);
  void data_back(const std::string& info_hash, double now);

  ListRuntimeState& runtime_;
  const EngineSource& engines_;
  MissingFileProbe& probe_;
  MissingMarks& marks_;
  RecheckTracker& tracker_;
  SessionPersistence* session_;
  std::size_t cursor_ = 0;
  double last_now_ = 0.0;
  double file_check_sec_ = MISSING_SCAN_DEFAULT_SEC;
  int last_probes_ = 0;
  HashSet alerted_;       // torrents whose missing-file error was acted on
  HashSet held_by_mark_;  // paused by the mark only, not by the user
};

}  // namespace qm
