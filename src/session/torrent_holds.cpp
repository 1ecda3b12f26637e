/*
 * Carries out each change to a torrent's holds, queue places and pin as a few set and vector
 * edits, so the rules the header states hold after every call. Pausing clears a user stop and
 * stopping clears a user pause, while stop, release and forget also take the torrent out of the
 * queue hold and both user queues. Repeating any operation changes nothing more.
 */
#include "session/torrent_holds.h"

#include <algorithm>

namespace qm {

void TorrentHolds::pause(const std::string& h) {
  _paused_user.insert(h);
  // A pause replaces a stop; the queue hold and queue places stay as they were.
  _stopped_user.erase(h);
}

void TorrentHolds::stop(const std::string& h) {
  _stopped_user.insert(h);
  _paused_user.erase(h);
  leave_queues(h);
}

void TorrentHolds::release(const std::string& h) {
  clear_user_holds(h);
  leave_queues(h);
}

void TorrentHolds::hold_missing(const std::string& h) {
  _paused_user.insert(h);
  _stopped_user.erase(h);
  // Unlike pause, the queue hold goes too, so only the missing mark keeps the torrent paused.
  _paused_queue.erase(h);
}

void TorrentHolds::clear_user_holds(const std::string& h) {
  _paused_user.erase(h);
  _stopped_user.erase(h);
}

bool TorrentHolds::forget(const std::string& h, bool unpin) {
  release(h);
  // The pin stays unless `unpin` is set; true only when a pin was actually removed.
  return unpin && _pinned_hashes.erase(h) != 0;
}

void TorrentHolds::leave_queues(const std::string& h) {
  _paused_queue.erase(h);
  std::erase(_download_user_queue, h);
  std::erase(_seed_user_queue, h);
}

void TorrentHolds::set_queues(std::vector<std::string> download, std::vector<std::string> seed) {
  _download_user_queue = std::move(download);
  _seed_user_queue = std::move(seed);
}

void TorrentHolds::add_to_download_queue(const std::string& h) {
  // A hash already in the queue keeps its place.
  if (std::find(_download_user_queue.begin(), _download_user_queue.end(), h) == _download_user_queue.end()) {
    _download_user_queue.push_back(h);
  }
}

void TorrentHolds::move_to_queue_end(const std::string& h, bool seed) {
  std::erase(_download_user_queue, h);
  // Erasing from both queues first means a torrent ends up in exactly one.
  std::erase(_seed_user_queue, h);
  (seed ? _seed_user_queue : _download_user_queue).push_back(h);
}

bool TorrentHolds::set_pinned(const std::string& h, bool pinned) {
  // insert(...).second is false when already pinned and erase returns 0 when not pinned, so true
  // only when the set changed.
  return pinned ? _pinned_hashes.insert(h).second : _pinned_hashes.erase(h) != 0;
}

}  // namespace qm
