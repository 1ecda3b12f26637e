#pragma once
// What the user and the queue hold each torrent to, and the pins: the sets
// the refresh tick re-applies to whatever the engine reports. Every change
// goes through an operation that keeps the sets consistent (a torrent is
// never held both paused and stopped by the user, a stopped or released
// torrent leaves the queue), so no caller keeps those rules by hand.
#include <string>
#include <unordered_set>
#include <vector>

namespace qm {

using HashSet = std::unordered_set<std::string>;

class TorrentHolds final {
 public:
  [[nodiscard]] bool is_paused_user(const std::string& h) const { return _paused_user.count(h) != 0; }
  [[nodiscard]] bool is_stopped_user(const std::string& h) const { return _stopped_user.count(h) != 0; }
  [[nodiscard]] bool is_paused_queue(const std::string& h) const { return _paused_queue.count(h) != 0; }
  [[nodiscard]] bool is_pinned(const std::string& h) const { return _pinned_hashes.count(h) != 0; }
  [[nodiscard]] bool is_held(const std::string& h) const {
    return is_paused_user(h) || is_stopped_user(h) || is_paused_queue(h);
  }
  [[nodiscard]] const HashSet& paused_user() const { return _paused_user; }
  [[nodiscard]] const HashSet& stopped_user() const { return _stopped_user; }
  [[nodiscard]] const HashSet& paused_queue() const { return _paused_queue; }
  [[nodiscard]] const HashSet& pinned() const { return _pinned_hashes; }
  // The user's queues in order.
  [[nodiscard]] const std::vector<std::string>& download_queue() const { return _download_user_queue; }
  [[nodiscard]] const std::vector<std::string>& seed_queue() const { return _seed_user_queue; }

  // Held paused (by the user, pause-all or a blocking scan verdict); no longer stopped.
  void pause(const std::string& h);
  // Held stopped; out of the pause holds and both queues.
  void stop(const std::string& h);
  // Started by the user: out of every hold and both queues.
  void release(const std::string& h);
  // Held paused by a missing mark: paused, neither stopped nor waiting for the queue.
  void hold_missing(const std::string& h);
  // Runs as it likes: out of the user's pause and stop (the queue keeps its say).
  void clear_user_holds(const std::string& h);
  // A torrent that is removed or gone: out of every hold and both queues;
  // with `unpin` its pin goes too. True when a pin went.
  bool forget(const std::string& h, bool unpin);
  // A torrent that is gone from the engine: the queue no longer knows it.
  void leave_queues(const std::string& h);

  // The queue's own hold.
  void hold_for_queue(const std::string& h) { _paused_queue.insert(h); }
  void release_queue_hold(const std::string& h) { _paused_queue.erase(h); }
  // Moves the torrent to the end of the user's download or seed queue, out of the other one.
  void move_to_queue_end(const std::string& h, bool seed);
  void set_queues(std::vector<std::string> download, std::vector<std::string> seed);
  // Appends to the user's download queue (once).
  void add_to_download_queue(const std::string& h);

  // True when the pin changed.
  bool set_pinned(const std::string& h, bool pinned);
  void set_pins(HashSet pins) { _pinned_hashes = std::move(pins); }

 private:
  HashSet _paused_user;   // user, pause-all, missing mark, blocking scan
  HashSet _stopped_user;  // the user
  HashSet _paused_queue;  // the download queue
  HashSet _pinned_hashes;
  std::vector<std::string> _download_user_queue;
  std::vector<std::string> _seed_user_queue;
};

}  // namespace qm
