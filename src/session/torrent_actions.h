#pragma once
// What the user does to torrents: pause, start, stop, remove with or without
// the data, pause all and resume all, pins, rename and per-torrent limits
// (adding is the opener's, session/targets). The left menu, the row menu,
// the tray and the queue's completion call these: each action changes the
// holds, asks the engine once and records the session entry; the caller
// redraws and shows what the outcome reports.
#include "session/actions/data_removal.h"
#include "session/actions/edit_rules.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qm {

class EngineHost;
class RecheckTracker;
class SessionPersistence;
struct ListRuntimeState;

// What an action leaves for the window to show.
struct ActionOutcome {
  std::vector<std::string> errors;     // engine failures, in order (one per skipped torrent)
  std::vector<std::string> unmounted;  // save folders on a drive that is not mounted
  bool pins_changed = false;           // the pins are to be saved
  // The action was refused as a whole (catalog key); nothing changed.
  std::string refused_key;
  // Per-torrent limits refused while these global limits are set.
  std::optional<GlobalLimits> limits_conflict;
  // Torrents the engine no longer holds and the window no longer knows; left alone.
  std::vector<std::string> gone;
  // Files of a removal with data that exist and could not be removed ("path: reason").
  std::vector<std::string> data_failures;
  bool changed = false;  // anything was applied
  // Torrents a resume left alone because their file check is running, and
  // the notice that says so (catalog key; empty when none was skipped).
  std::vector<std::string> scanning;
  std::string scanning_notice_key;
};

// Which of the menu's actions apply to the selected torrents: none without a
// selection; pause and stop not while a selected torrent is being removed.
struct ActionAvailability {
  bool resume = false;
  bool remove = false;
  bool pause = false;
  bool stop = false;
};
[[nodiscard]] ActionAvailability action_availability(const std::vector<std::string>& selected,
                                                     const ListRuntimeState& runtime);

// The message of an outcome's failures in `language`: the first engine
// failure with their count when there were several; else the refusal, the
// vanished torrents or the files that stayed. Nothing when all went well.
[[nodiscard]] std::optional<std::string> outcome_error_text(const ActionOutcome& outcome, const std::string& language);

// Seconds of wall-clock time: the clock of the tick and the marks.
[[nodiscard]] double wall_clock_sec();

class TorrentActions final {
 public:
  // `session` may be null (the session store could not open).
  TorrentActions(ListRuntimeState& runtime, EngineHost& engines, SessionPersistence* session);

  // Follows the rechecks resume forces to their end (not owned; null: none).
  void set_recheck_tracker(RecheckTracker* tracker) { tracker_ = tracker; }

  void pause(const std::vector<std::string>& hashes);
  // Starts each torrent: out of every hold and mark; one that was missing is
  // rechecked. One whose save folder is on a drive that is not mounted stays
  // held. Ends pause-all mode. `now`: seconds of wall-clock time, when the
  // recheck tracker starts following a forced recheck.
  ActionOutcome resume(const std::vector<std::string>& hashes, double now = wall_clock_sec());
  void stop(const std::vector<std::string>& hashes);
  // Removes each torrent from the engine, keeping its data, and forgets it:
  // holds, pin, marks and session entry. A torrent the engine refuses stays.
  // `now`: seconds of wall-clock time (the removal mark lasts 4 s).
  ActionOutcome remove(const std::vector<std::string>& hashes, double now);
  // As remove, then the torrent's own files go (see data_removal.h); the
  // file list and folder are asked before the engine lets the torrent go.
  ActionOutcome remove_with_files(const std::vector<std::string>& hashes, double now,
                                  DataDisposal disposal = DataDisposal::trash);

  // Every known torrent paused; what ran (or waited for the queue) is
  // remembered for resume_all.
  void pause_all();
  // Ends pause-all mode and starts what it paused; returns how many were resumed.
  int resume_all();

  // True when any pin changed (the caller saves the pins).
  bool set_pinned(const std::vector<std::string>& hashes, bool pinned);

  // The inline rename: an empty text brings back the torrent's own name; any
  // other becomes its custom name, and the engine renames the content's top
  // entry to match. Names with a folder separator are refused.
  ActionOutcome rename(const std::string& info_hash, const std::string& text);

  // Per-torrent limits in KB/s (0 = unlimited) for each torrent; refused out
  // of range and while a global limit of `config` is set.
  ActionOutcome set_limits(const std::vector<std::string>& hashes, long long dl_kb, long long ul_kb,
                           const Json& config);

  // Every torrent the window knows of: the last statuses, the session
  // entries and the engine's own list.
  [[nodiscard]] std::vector<std::string> all_known_hashes();

 private:
  // The engine's torrents, or nothing when the engine could not be asked.
  [[nodiscard]] std::optional<std::vector<std::string>> engine_hashes();
  // Out of the recheck tracker and its hold.
  void clear_recheck(const std::string& h);

  ListRuntimeState& runtime_;
  EngineHost& engines_;
  SessionPersistence* session_;
  RecheckTracker* tracker_ = nullptr;
};

}  // namespace qm
