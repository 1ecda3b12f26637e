#pragma once
// Follows forced rechecks of the engine until they end. A part that forces
// a recheck and must know its outcome hands the torrent over with track();
// the tick then runs the two passes: the first finds which rechecks are in
// flight, the second (inside the hold enforcement) asks again for rechecks
// that did not start, at most three at a time, and settles each torrent:
// ended (with what the check found), given up after failed requests, or
// timed out, which holds the torrent paused until the user starts it.
//
// A recheck of a small torrent can start and end between two snapshots and
// is then never seen checking. The engine shows a recheck it accepted as
// checking in every snapshot taken after the request until the check is
// over, so an accepted request followed by a later snapshot that does not
// say checking is a recheck that ended unseen.
#include "core/records.h"
#include "session/engine_source.h"
#include "session/list_runtime_state.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace qm {

// How a tracked recheck ended.
enum class RecheckResult {
  complete,   // every wanted piece is there
  partial,    // some wanted pieces are there
  missing,    // none is there
  gave_up,    // the engine refused the request three times in a row
  timed_out,  // it never started before its deadline: held paused
  gone,       // the torrent left the engine, or its status never came
};
[[nodiscard]] const char* recheck_result_name(RecheckResult result);
// What the check found, from the status after it.
[[nodiscard]] RecheckResult checked_data_result(const TorrentStatus& status);

class RecheckTracker final {
 public:
  static constexpr int MAX_IN_FLIGHT = 3;
  static constexpr double IN_FLIGHT_SEC = 8.0;
  static constexpr double RETRY_SEC = 5.0;
  static constexpr int MAX_ATTEMPTS = 3;
  static constexpr double DEADLINE_SEC = 240.0;

  RecheckTracker(ListRuntimeState& runtime, const EngineSource& engines) : runtime_(runtime), engines_(engines) {}

  // The caller forced a recheck at `now`; `accepted` is the engine's answer.
  void track(const std::string& info_hash, double now, bool accepted);
  // Asked for every torrent on every tick: nothing tracked answers without hashing.
  [[nodiscard]] bool tracked(const std::string& info_hash) const {
    return !_startup_recheck_pending.empty() && _startup_recheck_pending.count(info_hash) != 0;
  }
  [[nodiscard]] std::size_t tracked_count() const { return _startup_recheck_pending.size(); }

  // The first pass over every tracked hash; `now` is the time the snapshot
  // was taken. The engine's handles are asked only when a tracked torrent
  // is not in the snapshot.
  void first_pass(const std::vector<TorrentStatus>& snapshot, double now);
  // The second pass for one torrent of the snapshot. True: the hold
  // enforcement leaves this torrent alone on this tick.
  bool second_pass(const TorrentStatus& status, double now);

  void _clear_startup_verify_state(const std::string& info_hash, bool clear_hold = true);
  // Drops the state of tracked torrents that carry the removal mark or that
  // the engine no longer knows (when it knows any torrent at all).
  void _cleanup_startup_verify_state(const std::vector<TorrentStatus>& statuses, double now);

  // Settled rechecks and their results, in the order they settled (the
  // window reads them and empties the list).
  struct Settled {
    std::string info_hash;
    RecheckResult result = RecheckResult::complete;
  };
  std::vector<Settled> take_settled();
  [[nodiscard]] const std::unordered_map<std::string, RecheckResult>& completed() const {
    return _startup_recheck_completed;
  }
  [[nodiscard]] int in_flight() const { return in_flight_; }
  // The time of this tick's snapshot (the first pass's `now`).
  [[nodiscard]] double snapshot_at() const { return snapshot_at_; }

 private:
  void settle(const std::string& info_hash, RecheckResult result, bool release_hold);
  void request(const std::string& info_hash, double now);
  void drop(const std::string& info_hash, bool clear_hold);
  [[nodiscard]] bool known_to_engine(const std::string& info_hash, const std::vector<TorrentStatus>& snapshot);

  ListRuntimeState& runtime_;
  const EngineSource& engines_;
  std::unordered_map<std::string, double> _startup_recheck_pending;  // hash -> deadline
  HashSet _startup_recheck_started;
  std::unordered_map<std::string, double> _startup_recheck_last_try;
  std::unordered_map<std::string, int> _startup_recheck_attempts;
  std::unordered_map<std::string, RecheckResult> _startup_recheck_completed;
  // When the engine accepted the last request; a snapshot taken later shows it.
  std::unordered_map<std::string, double> accepted_at_;
  std::vector<Settled> settled_;
  std::optional<std::set<std::string>> handles_;  // this tick's, asked once when needed
  double snapshot_at_ = 0.0;  // the time of this tick's snapshot
  int in_flight_ = 0;
  HashSet in_flight_hashes_;
};

}  // namespace qm
