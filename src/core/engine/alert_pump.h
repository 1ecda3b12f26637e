#pragma once
// The one reader of the session's alerts. Every wait on the library goes
// through it and every alert it reads is dispatched: status reports feed the
// status records of the snapshot, resume-data answers are written to the
// resume folder whenever they arrive, file and storage-move errors reach the
// torrent's record. Nothing that other work waits for is read and thrown away.
//
// A torrent whose storage fails is held: the engine pauses it, so it stops
// writing to a disk that refuses (the library only stops it downloading on a
// full or read-only disk, and lets it run on after a missing file; a file
// deleted under a running download is noticed here, since the library would
// silently write it anew), and its
// record says paused with the error until the user starts it again.
#include "core/engine/handle_registry.h"
#include "core/engine/library_fwd.h"
#include "core/records.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace qm::engine {

class AlertPump final {
 public:
  AlertPump(libtorrent::session& session, const HandleRegistry& registry);
  ~AlertPump();
  AlertPump(const AlertPump&) = delete;
  AlertPump& operator=(const AlertPump&) = delete;

  // Asks the library for the torrents that changed since its last report and
  // reads alerts until that report is in (at most `wait`). Torrents without
  // a report yet, torrents that are transferring, have peers or are checking,
  // and torrents touched since the last snapshot are read directly. The
  // records come in registration order.
  [[nodiscard]] std::vector<TorrentStatus> status_snapshot(std::chrono::milliseconds wait);

  // Which torrents write their resume data: those that changed since their
  // last write (and those whose last write failed), or every one.
  enum class ResumeSaves { changed, all };

  // Asks the torrents for their resume data and reads alerts until each has
  // answered or `window` has passed. Answers that come later are still
  // written when alerts are next read.
  void save_resume_data(std::chrono::milliseconds window, ResumeSaves which);

  // Reads the pending alerts, waiting at most `wait` for the first one;
  // false when the library could not be asked.
  bool read_alerts(std::chrono::milliseconds wait);

  // An operation acted on the torrent: its next record is read directly, so
  // the snapshot shows the change whether or not the library reports it.
  void touch(const std::string& info_hash);

  // A removed torrent: its record is dropped and a late answer is not written.
  void forget(const std::string& info_hash);

  // The torrent's storage is being moved: its files leave their place on
  // purpose until the library reports the move done or failed.
  void storage_moving(const std::string& info_hash);

  // The user starts the torrent again: the storage error it was held for is
  // dropped. True when it had one.
  bool clear_storage_error(const std::string& info_hash);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qm::engine
