/*
 * Keeps per-hash bookkeeping for forced rechecks across ticks. track() opens an entry with a
 * deadline, first_pass() rebuilds the in-flight count from the snapshot, and second_pass() asks
 * again or settles each torrent. _cleanup_startup_verify_state() drops torrents that were removed
 * or that the engine no longer knows. The pending, started, last-try, attempts and accepted maps
 * describe one hash together, and drop() erases all of them. The completed map and the settled_
 * list keep outcomes after tracking ends. first_pass must run before second_pass on each tick,
 * because second_pass reads snapshot_at_, in_flight_ and in_flight_hashes_, which first_pass
 * resets.
 */
#include "session/missing/recheck_tracker.h"

#include "utils/app_log.h"

#include <algorithm>

namespace qm {

const char* recheck_result_name(RecheckResult result) {
  switch (result) {
    case RecheckResult::complete: return "complete";
    case RecheckResult::partial: return "partial";
    case RecheckResult::missing: return "missing";
    case RecheckResult::gave_up: return "gave_up";
    case RecheckResult::timed_out: return "timed_out";
    case RecheckResult::gone: return "gone";
  }
  // A value outside the listed enumerators falls through the switch and is named "gone".
  return "gone";
}

RecheckResult checked_data_result(const TorrentStatus& status) {
  // A seed counts as complete even when its progress is below 1.0. Missing needs both zero
  // progress and no wanted bytes done, so progress 0.0 with total_wanted_done 512 is partial.
  if (status.progress >= 1.0 || status.is_seed) return RecheckResult::complete;
  if (status.progress <= 0.0 && status.total_wanted_done <= 0) return RecheckResult::missing;
  return RecheckResult::partial;
}

void RecheckTracker::track(const std::string& info_hash, double now, bool accepted) {
  // try_emplace keeps an existing entry, and max never shortens its deadline. Tracking again at
  // now=100 with a stored deadline of 400 keeps 400, because 100+240=340.
  auto [it, fresh] = _startup_recheck_pending.try_emplace(info_hash, now + DEADLINE_SEC);
  if (!fresh) it->second = std::max(it->second, now + DEADLINE_SEC);
  // Tracking again resets started, attempts and the last outcome, so the new recheck is judged
  // from scratch. Setting last_try to now makes second_pass wait RETRY_SEC before asking again.
  _startup_recheck_started.erase(info_hash);
  _startup_recheck_last_try[info_hash] = now;
  _startup_recheck_attempts[info_hash] = 0;
  _startup_recheck_completed.erase(info_hash);
  // accepted_at_ is what lets second_pass settle a recheck that ran unseen between snapshots. A
  // refused request leaves no entry, so that torrent is asked again instead.
  if (accepted) {
    accepted_at_[info_hash] = now;
  } else {
    accepted_at_.erase(info_hash);
  }
  // first_pass drops any pending hash that is no longer in this runtime set.
  runtime_._recheck_tracked.insert(info_hash);
}

void RecheckTracker::drop(const std::string& info_hash, bool clear_hold) {
  // Erases every per-hash tracking entry except the recorded outcome in
  // _startup_recheck_completed. clear_hold decides whether the runtime hold survives.
  _startup_recheck_pending.erase(info_hash);
  _startup_recheck_started.erase(info_hash);
  _startup_recheck_last_try.erase(info_hash);
  _startup_recheck_attempts.erase(info_hash);
  accepted_at_.erase(info_hash);
  in_flight_hashes_.erase(info_hash);
  runtime_._recheck_tracked.erase(info_hash);
  if (clear_hold) runtime_._startup_recheck_hold.erase(info_hash);
}

void RecheckTracker::_clear_startup_verify_state(const std::string& info_hash, bool clear_hold) {
  drop(info_hash, clear_hold);
  // Unlike drop, this also forgets the last recorded outcome.
  _startup_recheck_completed.erase(info_hash);
}

void RecheckTracker::settle(const std::string& info_hash, RecheckResult result, bool release_hold) {
  // Drops first so the hash is no longer pending, then records the outcome in both the lookup map
  // and the ordered list.
  drop(info_hash, release_hold);
  _startup_recheck_completed[info_hash] = result;
  settled_.push_back({info_hash, result});
  log_line(std::string("Recheck settled: hash=") + info_hash + " result=" + recheck_result_name(result));
}

std::vector<RecheckTracker::Settled> RecheckTracker::take_settled() {
  std::vector<Settled> out;
  // Swapping leaves settled_ empty, so each outcome is handed out only once.
  out.swap(settled_);
  return out;
}

bool RecheckTracker::known_to_engine(const std::string& info_hash, const std::vector<TorrentStatus>& snapshot) {
  // Checks the cheapest sources first. The engine's handle list is fetched at most once per tick,
  // because first_pass resets handles_. If fetching it throws, an empty set is cached, and every
  // later hash asked on this tick counts as unknown.
  if (runtime_._status_by_hash.contains(info_hash)) return true;
  if (std::any_of(snapshot.begin(), snapshot.end(), [&](const TorrentStatus& s) { return s.info_hash == info_hash; })) {
    return true;
  }
  if (!handles_) {
    try {
      handles_ = engines_.engine().handles();
    } catch (const std::exception&) {
      handles_ = std::set<std::string>{};
    }
  }
  return handles_->count(info_hash) != 0;
}

void RecheckTracker::first_pass(const std::vector<TorrentStatus>& snapshot, double now) {
  // Per-tick state is reset before the early return, so an empty tracker still shows zero in
  // flight.
  snapshot_at_ = now;
  handles_.reset();
  in_flight_ = 0;
  in_flight_hashes_.clear();
  if (_startup_recheck_pending.empty()) return;
  std::vector<std::string> hashes;
  hashes.reserve(_startup_recheck_pending.size());
  // Hashes are copied because drop and settle erase from _startup_recheck_pending inside the loop.
  // Sorting makes the order of settling and logging stable.
  for (const auto& [h, deadline] : _startup_recheck_pending) hashes.push_back(h);
  std::sort(hashes.begin(), hashes.end());
  for (const std::string& h : hashes) {
    // A user action (start, stop, remove) took the torrent out of the tracker.
    if (runtime_._recheck_tracked.count(h) == 0) {
      drop(h, false);
      continue;
    }
    const TorrentStatus* status = runtime_._status_by_hash.find(h);
    // Without a status there are three cases. A hash the engine does not know is dropped and its
    // hold released. A known hash whose deadline has passed settles as gone. Otherwise it waits
    // for a later tick.
    if (status == nullptr) {
      if (!known_to_engine(h, snapshot)) {
        drop(h, true);
        continue;
      }
      if (now > _startup_recheck_pending[h]) {
        log_line("Startup verify skip missing status: hash=" + h);
        settle(h, RecheckResult::gone, true);
      }
      continue;
    }
    bool flying = false;
    // Seeing it checking marks it started, releases any hold and resets the refusal count.
    if (status->checking) {
      _startup_recheck_started.insert(h);
      runtime_._startup_recheck_hold.erase(h);
      _startup_recheck_attempts[h] = 0;
      flying = true;
    } else if (_startup_recheck_started.count(h) != 0) {
      flying = true;
    } else if (const auto last = _startup_recheck_last_try.find(h);
               last != _startup_recheck_last_try.end() && now - last->second < IN_FLIGHT_SEC) {
      // A recent request counts as in flight even before it is seen checking. With a last try at
      // 100 and now=106, 6 is below 8 and it counts; at 108 it no longer does.
      flying = true;
    }
    if (flying) {
      in_flight_hashes_.insert(h);
      ++in_flight_;
    }
  }
}

void RecheckTracker::request(const std::string& info_hash, double now) {
  // The slot is counted before the engine answers, so a refused request still takes one of the
  // MAX_IN_FLIGHT places on this tick. A thrown exception is treated as a refusal.
  _startup_recheck_last_try[info_hash] = now;
  if (in_flight_hashes_.insert(info_hash).second) ++in_flight_;
  bool accepted = false;
  try {
    accepted = engines_.engine().force_recheck_torrent(info_hash);
  } catch (const std::exception& e) {
    log_line(std::string("Recheck request failed: hash=") + info_hash + " " + e.what());
  }
  if (accepted) {
    _startup_recheck_attempts[info_hash] = 0;
    double& deadline = _startup_recheck_pending[info_hash];
    // An accepted request resets the refusal count and can only push the deadline later, never
    // earlier.
    deadline = std::max(deadline, now + DEADLINE_SEC);
    accepted_at_[info_hash] = now;
    return;
  }
  // Refusals are counted consecutively, since any acceptance resets the count. The third refusal
  // in a row settles as gave_up and releases the hold.
  const int attempts = ++_startup_recheck_attempts[info_hash];
  if (attempts >= MAX_ATTEMPTS) {
    log_line("Startup verify skip after retries: hash=" + info_hash + " attempts=" + std::to_string(attempts));
    settle(info_hash, RecheckResult::gave_up, true);
  }
}

bool RecheckTracker::second_pass(const TorrentStatus& status, double now) {
  const std::string& h = status.info_hash;
  const auto pending = _startup_recheck_pending.find(h);
  // False for a torrent that is not tracked, so the hold enforcement handles it as usual.
  if (pending == _startup_recheck_pending.end()) return false;
  if (status.checking) {
    _startup_recheck_started.insert(h);
    runtime_._startup_recheck_hold.erase(h);
    if (in_flight_hashes_.insert(h).second) ++in_flight_;
    return true;
  }
  const bool started = _startup_recheck_started.count(h) != 0;
  // Accepted in an earlier tick and not checking now: it ran between two snapshots.
  const auto accepted = accepted_at_.find(h);
  // The torrent settles if it was seen checking earlier and is idle now. It also settles if its
  // request was accepted before this snapshot: accepted at 100 with a snapshot at 103 that is not
  // checking means the check already ended.
  if (started || (accepted != accepted_at_.end() && accepted->second < snapshot_at_)) {
    settle(h, checked_data_result(status), true);
    return false;
  }
  if (accepted != accepted_at_.end()) return true;  // accepted after this snapshot: the next one tells
  const auto last = _startup_recheck_last_try.find(h);
  const bool requested_before = last != _startup_recheck_last_try.end();
  // Only a torrent that was asked at least once can time out; one never asked is requested first.
  // The outcome is recorded here by hand, with the hold kept and a log line of its own.
  if (requested_before && now > pending->second) {
    // Never started within its deadline: held paused until the user starts it.
    drop(h, false);
    runtime_._startup_recheck_hold.insert(h);
    runtime_.holds.pause(h);
    runtime_.holds.hold_for_queue(h);
    try {
      engines_.engine().pause_torrent(h);
    } catch (const std::exception&) {
      // The hold enforcement pauses it on the next tick.
    }
    _startup_recheck_completed[h] = RecheckResult::timed_out;
    settled_.push_back({h, RecheckResult::timed_out});
    log_line("Startup verify timed out, held: hash=" + h);
    return true;
  }
  const bool flying = in_flight_hashes_.count(h) != 0;
  // A request goes out only if the torrent already holds an in-flight slot or fewer than 3 are in
  // flight. It must also never have been asked, or have been asked at least RETRY_SEC ago. With a
  // last try at 100, now=104 waits, since 4 is below 5.
  if ((flying || in_flight_ < MAX_IN_FLIGHT) && (!requested_before || now - last->second >= RETRY_SEC)) {
    request(h, now);
  }
  return true;
}

void RecheckTracker::_cleanup_startup_verify_state(const std::vector<TorrentStatus>& statuses, double now) {
  // Gathers hashes from both the pending map and the hold set, so a held torrent that is no longer
  // pending is also checked.
  if (_startup_recheck_pending.empty() && runtime_._startup_recheck_hold.empty()) return;
  std::vector<std::string> hashes;
  for (const auto& [h, deadline] : _startup_recheck_pending) hashes.push_back(h);
  for (const std::string& h : runtime_._startup_recheck_hold) hashes.push_back(h);
  const bool engine_knows_any = !statuses.empty();
  for (const std::string& h : hashes) {
    const auto removal = runtime_._removed_rows.find(h);
    // The removal mark counts only while its stored time is later than now.
    const bool removed = removal != runtime_._removed_rows.end() && removal->second > now;
    // An empty status list drops nothing as unknown. The check may fetch the engine's handles,
    // which are cached for this tick.
    const bool unknown = engine_knows_any && !known_to_engine(h, statuses);
    if (removed || unknown) {
      _clear_startup_verify_state(h, true);
      runtime_.holds.leave_queues(h);
    }
  }
}

}  // namespace qm
