#pragma once
// What the missing-data banner counts and what its buttons do, without the
// widget. The banner counts the torrents that carry a missing mark and that
// the engine knows; its buttons start them all again, drop them from the
// list (their files stay), or look for their data in the folders a moved or
// renamed download folder most likely went to (a folder is taken only when
// a sample of piece hashes confirms the files) and recheck what was found.
#include "core/records.h"
#include "session/engine_source.h"

#include <string>
#include <vector>

namespace qm {

class MissingDetectionStep;
class MissingFileProbe;
class MissingMarks;
class RecheckTracker;
class SessionPersistence;
struct ListRuntimeState;

// Where the data search looks besides a torrent's recorded folder.
struct RelinkFolders {
  std::string default_save_path;
  std::string configured_save_path;
};

struct BannerOutcome {
  std::vector<std::string> errors;  // engine failures, in order
  bool pins_changed = false;        // the pins are to be saved
  int found = 0;                    // the data search: torrents whose data was found
  int not_found = 0;                // ... and torrents whose data was not
};

class MissingDataBanner final {
 public:
  MissingDataBanner(ListRuntimeState& runtime, const EngineSource& engines, MissingFileProbe& probe,
                    MissingMarks& marks, RecheckTracker& tracker, MissingDetectionStep& detection,
                    SessionPersistence* session, RelinkFolders folders);

  // The torrents the banner counts after this tick, sorted; the
  // import-missing set becomes exactly its members the engine knows.
  const std::vector<std::string>& count(const std::vector<TorrentStatus>& snapshot);
  [[nodiscard]] const std::vector<std::string>& counted() const { return counted_; }

  // "Start download": each counted torrent leaves every hold and mark and
  // runs; one whose files were missing is rechecked (and tracked).
  BannerOutcome start_all(double now);
  // "Remove from list": each counted torrent leaves the engine (files kept) and the list.
  BannerOutcome remove_all(double now);
  // "Find data": the data search for each counted torrent; a torrent whose
  // data is found is pointed at it and rechecked (and tracked), the others stay marked.
  BannerOutcome find_data(double now);

 private:
  void start_one(const std::string& info_hash, double now, BannerOutcome& outcome);
  // Out of every hold and mark, running again; with `recheck` the engine
  // checks its data first and the recheck is followed.
  void release_and_run(const std::string& info_hash, bool recheck, double now, BannerOutcome& outcome);

  ListRuntimeState& runtime_;
  const EngineSource& engines_;
  MissingFileProbe& probe_;
  MissingMarks& marks_;
  RecheckTracker& tracker_;
  MissingDetectionStep& detection_;
  SessionPersistence* session_;
  RelinkFolders folders_;
  std::vector<std::string> counted_;
};

}  // namespace qm
