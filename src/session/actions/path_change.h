#pragma once
// Points removed torrents at a folder the user chose: the engine is asked to
// use it, the torrent is released from its marks and holds, a recheck is
// forced and handed to the recheck tracker, and a path-change record stands
// until the tick has judged the recheck: data found (the torrent runs) or
// not found (the torrent goes back to "Removed", paused).
#include "core/records.h"
#include "session/refresh_tick.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qm {

class EngineHost;
class MissingFileProbe;
class MissingMarks;
class RecheckTracker;
class SavedPaths;
class SessionPersistence;
struct ListRuntimeState;

// What a path change reports.
struct PathChangeOutcome {
  int changed = 0;
  int failed = 0;
};

// The notice for the torrents that took the folder ("Path updated. ..."),
// empty when none did; and the warning for those that refused it, empty
// when none did.
[[nodiscard]] std::string path_change_notice(const PathChangeOutcome& outcome, const std::string& language);
[[nodiscard]] std::string path_change_warning(const PathChangeOutcome& outcome, const std::string& language);

// The outcome of a judged record.
struct PathChangeVerdict {
  std::string info_hash;
  std::string path;  // the folder the user chose
  bool found = false;
};

class PathChange final {
 public:
  // `saved_paths` and `session` may be null (no store); the session entry's
  // folder is set either way.
  PathChange(ListRuntimeState& runtime, EngineHost& engines, SavedPaths* saved_paths, SessionPersistence* session,
             RecheckTracker& tracker, MissingFileProbe& probe, MissingMarks& marks);

  // Each torrent once, in order; `folder` exists and is normalised.
  PathChangeOutcome change(const std::vector<std::string>& hashes, const std::string& folder, double now);

  // Judges every record whose torrent is neither tracked nor checking; a
  // record of a torrent missing from `snapshot` waits (the tick forgets a
  // torrent that left the engine).
  std::vector<PathChangeVerdict> judge(const std::vector<TorrentStatus>& snapshot, double now);

 private:
  void release(const std::string& info_hash);

  ListRuntimeState& runtime_;
  EngineHost& engines_;
  SavedPaths* saved_paths_;
  SessionPersistence* session_;
  RecheckTracker& tracker_;
  MissingFileProbe& probe_;
  MissingMarks& marks_;
};

// The judge as a step of the tick, right after the recheck pass; the
// verdicts of the last tick wait for the window to show them.
class PathChangeStep final : public TickStep {
 public:
  explicit PathChangeStep(PathChange& change) : change_(change) {}
  [[nodiscard]] std::string_view name() const override { return "path_change"; }
  void run(TickState& state) override;
  std::vector<PathChangeVerdict> take_verdicts() { return std::exchange(verdicts_, {}); }

 private:
  PathChange& change_;
  std::vector<PathChangeVerdict> verdicts_;
};

}  // namespace qm
