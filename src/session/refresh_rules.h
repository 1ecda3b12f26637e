#pragma once
// The rules of the refresh tick that need no widget: re-applying the user's
// holds to what the engine reports, the zero-activity watch and the slow-tick
// log line. The main window feeds them the snapshot and the engine requests.
#include "core/engine_interface.h"
#include "core/records.h"
#include "session/list_runtime_state.h"

#include <optional>
#include <string>
#include <vector>

namespace qm {

// The engine requests the hold enforcement may send. Each may throw; a
// failing pause is left to the next tick, a failing stop falls back to a pause.
class HoldRequests {
 public:
  virtual ~HoldRequests() = default;
  virtual void pause(const std::string& info_hash) = 0;
  virtual void stop(const std::string& info_hash) = 0;

 protected:
  HoldRequests() = default;
  HoldRequests(const HoldRequests&) = default;
  HoldRequests& operator=(const HoldRequests&) = default;
};

// The requests sent straight to an engine.
class EngineHoldRequests final : public HoldRequests {
 public:
  explicit EngineHoldRequests(EngineInterface& engine) : engine_(engine) {}
  void pause(const std::string& info_hash) override;
  void stop(const std::string& info_hash) override;

 private:
  EngineInterface& engine_;
};

// What other parts of the window decide about one torrent before its holds
// apply. The defaults decide nothing; the recheck tracker and the
// path-change judgement override them.
class HoldExceptions {
 public:
  virtual ~HoldExceptions() = default;
  // The recheck pass keeps this torrent waiting: no hold is enforced.
  [[nodiscard]] virtual bool recheck_waiting(const std::string& /*info_hash*/) const { return false; }
  // A torrent with a path-change record is judged by its own rules; true
  // when the judgement took the torrent (nothing else happens to it this tick).
  virtual bool judge_path_change(const TorrentStatus& /*status*/) { return false; }
};

// One request the enforcement sent, in order (for the log and for tests).
struct HoldAction {
  enum class Kind { pause, stop, stop_failed_paused } kind = Kind::pause;
  std::string info_hash;
  bool operator==(const HoldAction& other) const = default;
};

// Whether the engine reports the torrent as running (not paused).
[[nodiscard]] bool reported_running(const TorrentStatus& status);

// Re-applies the holds torrent by torrent in snapshot order. A torrent in
// `_startup_recheck_hold` is kept paused until its start-up recheck is over.
std::vector<HoldAction> enforce_holds(const std::vector<TorrentStatus>& snapshot, ListRuntimeState& runtime,
                                      HoldRequests& requests, HoldExceptions* exceptions = nullptr);

// Counts ticks in which nothing moves: a non-empty snapshot where every
// torrent downloads at 0 B/s and has no peers.
class ZeroActivityWatch final {
 public:
  static constexpr int IDLE_TICKS_BEFORE_ACTION = 5;
  static constexpr double DIAG_INTERVAL_SEC = 10.0;
  static constexpr double ANNOUNCE_INTERVAL_SEC = 30.0;

  struct Decision {
    bool log_diagnostics = false;  // debug mode only
    bool announce_all = false;
  };

  // One tick at `now` (seconds).
  Decision observe(const std::vector<TorrentStatus>& snapshot, double now, bool debug);
  [[nodiscard]] int idle_ticks() const { return idle_ticks_; }

 private:
  int idle_ticks_ = 0;
  std::optional<double> last_diag_;
  std::optional<double> last_announce_;
};

// Milliseconds spent in each phase of one tick.
struct TickPhases {
  double snapshot_ms = 0.0;  // table check, maintenance, scheduler, snapshot and sort
  double queue_ms = 0.0;     // verification clean-up and the queue step
  double table_ms = 0.0;     // sorting again, idle watch, rechecks, holds and drawing
  double library_ms = 0.0;   // the missing-data banner
  double tail_ms = 0.0;      // the rest
  [[nodiscard]] double total_ms() const { return snapshot_ms + queue_ms + table_ms + library_ms + tail_ms; }
};

inline constexpr double SLOW_TICK_MS = 700.0;

// The log line of a slow tick, or nothing for a tick under SLOW_TICK_MS.
[[nodiscard]] std::optional<std::string> slow_tick_line(const TickPhases& phases, std::size_t torrents);

}  // namespace qm
