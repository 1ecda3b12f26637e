#pragma once
// What the user does to torrents: pause, start, stop and remove (adding is
// the opener's, session/targets). The one place the left menu calls today, and the row
// menu, the tray, the add dialog, the import and the search will call: each
// action changes the holds, asks the engine once and records the session
// entry; the caller redraws and shows what the outcome reports.
#include <optional>
#include <string>
#include <vector>

namespace qm {

class EngineHost;
class SessionPersistence;
struct ListRuntimeState;

// What an action leaves for the window to show.
struct ActionOutcome {
  std::vector<std::string> errors;     // engine failures, in order (one per skipped torrent)
  std::vector<std::string> unmounted;  // save folders on a drive that is not mounted
  bool pins_changed = false;           // the pins are to be saved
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

// The message of an outcome's engine failures in `language`: the first
// failure, with their count when there were several. Nothing without failures.
[[nodiscard]] std::optional<std::string> outcome_error_text(const ActionOutcome& outcome, const std::string& language);

class TorrentActions final {
 public:
  // `session` may be null (the session store could not open).
  TorrentActions(ListRuntimeState& runtime, EngineHost& engines, SessionPersistence* session);

  void pause(const std::vector<std::string>& hashes);
  // Starts each torrent: out of every hold and mark; one that was missing is
  // rechecked. One whose save folder is on a drive that is not mounted stays held.
  ActionOutcome resume(const std::vector<std::string>& hashes);
  void stop(const std::vector<std::string>& hashes);
  // Removes each torrent from the engine, keeping its data, and forgets it:
  // holds, pin, marks and session entry. A torrent the engine refuses stays.
  // `now`: seconds of wall-clock time (the removal mark lasts 4 s).
  ActionOutcome remove(const std::vector<std::string>& hashes, double now);

 private:
  ListRuntimeState& runtime_;
  EngineHost& engines_;
  SessionPersistence* session_;
};

}  // namespace qm
