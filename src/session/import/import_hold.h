#pragma once
// What an import does to the torrents already in the list: they are all
// paused for the run, so that the disk serves the checks of the imported
// ones, and each is put back afterwards exactly as it was held; and the
// engine's word on which imported torrents are still being checked.
#include "session/torrent_holds.h"

#include <string>
#include <vector>

namespace qm {

class EngineHost;
class SessionPersistence;
struct ListRuntimeState;

// How the torrents in the list were held when the import began.
struct ImportSnapshot {
  struct Earlier {
    std::string info_hash;
    bool paused_user = false;
    bool stopped_user = false;
    bool paused_queue = false;
  };
  std::vector<Earlier> torrents;
  bool pause_all_mode = false;
  HashSet pause_all_restore;
  HashSet pause_all_restore_queue;
};

class ImportHold final {
 public:
  // Every reference must outlive this object; `session` may be null.
  ImportHold(ListRuntimeState& runtime, EngineHost& engines, SessionPersistence* session);

  // Notes how every known torrent is held, then pauses each (a torrent
  // being removed is left alone): paused by the user, neither stopped nor
  // waiting for the queue. The session entries follow; nothing is saved yet.
  ImportSnapshot hold_existing();
  // Puts every torrent of `snapshot` back into exactly the holds it had and
  // lets it run or keeps it paused accordingly; pause-all mode comes back as
  // it was; a session save is scheduled.
  void restore_existing(const ImportSnapshot& snapshot);
  // Holds one torrent paused as the hold above does.
  void hold_paused(const std::string& info_hash);
  // Of `hashes`, those the engine is checking now. One the engine does not
  // list is not being checked; when the engine cannot be asked, all are.
  [[nodiscard]] std::vector<std::string> still_checking(const std::vector<std::string>& hashes);

 private:
  ListRuntimeState& runtime_;
  EngineHost& engines_;
  SessionPersistence* session_;
};

}  // namespace qm
