/*
 * Runs one queue step per tick over a snapshot of torrent statuses. The step cleans the user's
 * download and seed queues, retires seed-queue heads that reached their upload target, and then
 * decides which torrents may run, sending pause or resume requests through QueueRequests.
 * held_this_step_ records each hash the step holds back, so the last pass can drop queue holds
 * that are no longer wanted. _queue_add_user_request and _queue_remove_user_request edit the
 * queues in runtime_.holds and the seed target maps shared with persistence. A request that throws
 * is swallowed, and the next tick decides again.
 */
#include "session/queue/download_queue.h"

#include "session/list/torrent_presentation.h"
#include "session/list_runtime_state.h"
#include "session/persistence/session_entry.h"
#include "utils/app_log.h"
#include "utils/config_access.h"
#include "utils/config_readers.h"

#include <algorithm>
#include <unordered_set>

namespace qm {

namespace {

bool contains(const HashSet& set, const std::string& h) { return set.count(h) != 0; }

// The first occurrence of each hash, in order.
std::vector<std::string> unique_in_order(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const std::string& h : list) {
    if (seen.insert(h).second) out.push_back(h);
  }
  return out;
}

}  // namespace

// A negative value is clamped to 0. With 0 and no user download queue, every download candidate in
// the step is held back.
int DownloadQueue::max_active_downloads() const {
  return static_cast<int>(std::max<std::int64_t>(0, config_whole(config_, "queue.max_active")));
}

// Unlike the download limit, zero or a negative value does not mean "none": it falls back to 50
// running seeds.
int DownloadQueue::max_active_seeds() const {
  const std::int64_t seeds = config_whole(config_, "active_seeds");
  return static_cast<int>(seeds <= 0 ? 50 : seeds);
}

// A torrent counts as checking when the engine says so or when the runtime state has a scan
// running for it. The step never holds back a checking torrent.
bool DownloadQueue::is_checking(const TorrentStatus& status) const {
  return status.checking || contains(runtime_._scan_running, status.info_hash);
}

// Prefers the live counter from the snapshot. A zero or absent status falls back to the stored
// session entry, then to 0. For example, status 0 with an entry of 5000 gives 5000.
std::int64_t DownloadQueue::uploaded_total(const std::string& info_hash, const TorrentStatus* status) const {
  if (status != nullptr && status->total_uploaded > 0) return status->total_uploaded;
  if (const Json* entry = runtime_.session_entry(info_hash)) return entry_integer(*entry, "uploaded_total");
  return 0;
}

// A checking torrent is let run instead. A user-paused or user-stopped torrent is left alone and
// is not marked as held, so the final pass may release its queue hold. Otherwise the hash is
// marked before the pause request, so the hold survives a pause that throws.
void DownloadQueue::hold_back(const std::string& h, const TorrentStatus* status, QueueRequests& requests,
                              QueueStepResult& result) {
  if (status != nullptr && is_checking(*status)) {
    let_run(h, status, requests, result);
    return;
  }
  if (runtime_.holds.is_paused_user(h) || runtime_.holds.is_stopped_user(h)) return;
  held_this_step_[h] = true;
  if (status == nullptr || !status->paused) {
    try {
      requests.pause(h);
      result.paused.push_back(h);
    } catch (...) {
      // Asked again at the next tick.
    }
  }
  runtime_.holds.hold_for_queue(h);
}

// A resume is sent when the torrent is paused or has no status. Both the queue hold and the user
// holds are cleared, so letting a torrent run overrides an earlier user pause.
void DownloadQueue::let_run(const std::string& h, const TorrentStatus* status, QueueRequests& requests,
                            QueueStepResult& result) {
  if (status == nullptr || status->paused) {
    try {
      requests.resume(h);
      result.resumed.push_back(h);
    } catch (...) {
    }
  }
  runtime_.holds.release_queue_hold(h);
  runtime_.holds.clear_user_holds(h);
}

QueueStepResult DownloadQueue::_apply_download_queue(const std::vector<TorrentStatus>& statuses,
                                                     QueueRequests& requests) {
  QueueStepResult result;
  held_this_step_.clear();
  // 1. Limits.
  const int max_active = max_active_downloads();
  const int active_seeds = max_active_seeds();
  // 2. The snapshot by hash; the queues as they were.
  std::unordered_map<std::string, const TorrentStatus*> by_hash;
  // emplace keeps the first status for a repeated hash. The pointers are valid only while
  // `statuses` lives, which is this call.
  for (const TorrentStatus& s : statuses) by_hash.emplace(s.info_hash, &s);
  const auto record = [&by_hash](const std::string& h) -> const TorrentStatus* {
    const auto it = by_hash.find(h);
    return it == by_hash.end() ? nullptr : it->second;
  };
  const std::vector<std::string> download_before = runtime_.holds.download_queue();
  const std::vector<std::string> seed_before = runtime_.holds.seed_queue();
  const auto removed = [this](const std::string& h) { return runtime_._removed_rows.count(h) != 0; };

  // 3-5. Clean and narrow the queues.
  HashSet hold_set;
  // Start-up recheck holds count only for hashes present in this snapshot.
  for (const std::string& h : runtime_._startup_recheck_hold) {
    if (by_hash.count(h) != 0) hold_set.insert(h);
  }
  std::vector<std::string> download;
  // Duplicates keep their first place. Members that are gone, removed, missing, complete,
  // recheck-held or checking drop out of the download queue.
  for (const std::string& h : unique_in_order(download_before)) {
    const TorrentStatus* s = record(h);
    if (s == nullptr || removed(h) || runtime_.is_missing(h) || _is_status_complete(*s) || contains(hold_set, h) ||
        is_checking(*s)) {
      continue;
    }
    download.push_back(h);
  }
  std::vector<std::string> seed;
  for (const std::string& h : unique_in_order(seed_before)) {
    const TorrentStatus* s = record(h);
    if (s == nullptr || removed(h) || runtime_.is_missing(h) || !_is_status_complete(*s) || contains(hold_set, h) ||
        is_checking(*s)) {
      continue;
    }
    // A hash that is in both queues stays only in the download queue.
    if (std::find(download.begin(), download.end(), h) != download.end()) continue;
    seed.push_back(h);
  }
  const auto drop_target = [this](const std::string& h) {
    seeds_.target_bytes.erase(h);
    seeds_.uploaded_start.erase(h);
  };
  // Every former seed member that left the cleaned seed queue loses its target and start counter.
  for (const std::string& h : seed_before) {
    if (std::find(seed.begin(), seed.end(), h) == seed.end()) drop_target(h);
  }
  // Positions are rebuilt below, only for members behind each queue's head.
  runtime_._download_queue_positions.clear();
  runtime_._seed_queue_positions.clear();

  // 6. Did the download queue just finish?
  const bool download_completed =
      !download_before.empty() && download.empty() && std::any_of(download_before.begin(), download_before.end(), [&](const std::string& h) {
        // The download queue counts as just finished only if it was non-empty, is empty now, and
        // at least one former member is complete. A queue emptied only by removals does not count.
        const TorrentStatus* s = record(h);
        return s != nullptr && _is_status_complete(*s);
      });

  // 7. Pause-all mode holds everything that is not user-stopped.
  if (runtime_._pause_all_mode) {
    // The cleaned queues are saved, but no run decisions are made. Each torrent that is not
    // removed or user-stopped moves from a queue hold to a pause hold. The early return leaves
    // both completion flags false.
    runtime_.holds.set_queues(std::move(download), std::move(seed));
    for (const TorrentStatus& s : statuses) {
      const std::string& h = s.info_hash;
      if (removed(h) || runtime_.holds.is_stopped_user(h)) continue;
      if (!s.paused) {
        try {
          requests.pause(h);
          result.paused.push_back(h);
        } catch (...) {
        }
      }
      runtime_.holds.pause(h);
      runtime_.holds.release_queue_hold(h);
    }
    return result;
  }

  // 8. Seed targets.
  bool seed_target_reached = false;
  // Retires heads one after another within the same step. The loop stops at the first head that
  // has no positive target or has not yet reached it.
  while (!seed.empty()) {
    const std::string head = seed.front();
    const auto target = seeds_.target_bytes.find(head);
    if (target == seeds_.target_bytes.end() || target->second <= 0) break;
    const std::int64_t uploaded = uploaded_total(head, record(head));
    auto start = seeds_.uploaded_start.find(head);
    if (start == seeds_.uploaded_start.end()) {
      // The first sight of a head records its current counter as the start. A counter below the
      // start, as after a reset, moves the start down so that `sent` is never negative. For
      // example, start 1000 and uploaded 400 give start 400 and sent 0.
      start = seeds_.uploaded_start.emplace(head, uploaded).first;
    } else if (start->second > uploaded) {
      start->second = uploaded;
    }
    // For example, a 1 GB target with start 200 MB and uploaded 1.3 GB gives sent 1.1 GB, so the
    // head leaves the queue.
    const std::int64_t sent = uploaded - start->second;
    if (sent < target->second) break;
    log_line("Seed queue target reached: hash=" + head + " sent=" + std::to_string(sent) +
             " target=" + std::to_string(target->second));
    // The retired head is paused unless the user already holds it. It is queue-held either way and
    // marked, so the final pass keeps the hold.
    seed.erase(seed.begin());
    drop_target(head);
    if (!runtime_.holds.is_stopped_user(head) && !runtime_.holds.is_paused_user(head)) {
      const TorrentStatus* s = record(head);
      if (s == nullptr || !s->paused) {
        try {
          requests.pause(head);
          result.paused.push_back(head);
        } catch (...) {
        }
      }
    }
    runtime_.holds.hold_for_queue(head);
    held_this_step_[head] = true;
    seed_target_reached = true;
  }
  // Seed completion needs the queue to have emptied because a target was reached in this step, not
  // merely through removals.
  const bool seed_completed = !seed_before.empty() && seed.empty() && seed_target_reached;
  runtime_.holds.set_queues(download, seed);

  // A torrent whose data is missing is held by its own mark: resuming it
  // would download it again wherever its folder now points.
  const auto candidate = [&](const TorrentStatus& s) {
    const std::string& h = s.info_hash;
    return !removed(h) && !runtime_.is_missing(h) && !contains(runtime_._recheck_tracked, h) &&
           !contains(hold_set, h) && !is_checking(s) && !runtime_.holds.is_paused_user(h) &&
           !runtime_.holds.is_stopped_user(h);
  };
  // 9-10. Downloads, then seeds.
  for (const bool seeding : {false, true}) {
    // With a non-empty user queue, only its head runs. The members behind it are held and numbered
    // from 1 (the head has no position), and every other candidate of the same kind is held too.
    // With an empty queue, the first `allowed` candidates in snapshot order run. For example, a
    // limit of 2 with incomplete candidates A, B and C lets A and B run and holds C.
    const std::vector<std::string>& queue = seeding ? seed : download;
    auto& positions = seeding ? runtime_._seed_queue_positions : runtime_._download_queue_positions;
    const auto of_kind = [seeding](const TorrentStatus& s) { return _is_status_complete(s) == seeding; };
    if (!queue.empty()) {
      let_run(queue.front(), record(queue.front()), requests, result);
      for (std::size_t i = 1; i < queue.size(); ++i) {
        positions[queue[i]] = static_cast<int>(i);
        hold_back(queue[i], record(queue[i]), requests, result);
      }
      for (const TorrentStatus& s : statuses) {
        if (!of_kind(s) || !candidate(s)) continue;
        if (std::find(queue.begin(), queue.end(), s.info_hash) != queue.end()) continue;
        hold_back(s.info_hash, &s, requests, result);
      }
      continue;
    }
    const int allowed = seeding ? active_seeds : max_active;
    int running = 0;
    for (const TorrentStatus& s : statuses) {
      if (!of_kind(s) || !candidate(s)) continue;
      if (running < allowed) {
        ++running;
        let_run(s.info_hash, &s, requests, result);
      } else {
        hold_back(s.info_hash, &s, requests, result);
      }
    }
  }
  // 11. The start-up recheck holds.
  for (const std::string& h : hold_set) hold_back(h, record(h), requests, result);
  // 12. Whatever the queue did not hold back this step is free again.
  std::vector<std::string> released;
  // Hashes still queue-paused but not marked this step are collected, then their queue hold is
  // released.
  for (const std::string& h : runtime_.holds.paused_queue()) {
    if (held_this_step_.count(h) == 0) released.push_back(h);
  }
  for (const std::string& h : released) runtime_.holds.release_queue_hold(h);
  // 13. Completion is reported; the caller runs the actions in this order.
  result.download_completed = download_completed;
  result.seed_completed = seed_completed;
  return result;
}

// When the queue's completion action is "unset", the request is refused with a notice and nothing
// changes. Otherwise the hash moves to the end of the chosen queue. A positive target records the
// target and its start counter, while zero clears any old target. The pause is requested whatever
// the current state, and the user holds are replaced by a queue hold, so the next step decides.
QueueAddResult DownloadQueue::_queue_add_user_request(const std::string& info_hash, const std::string& kind,
                                                      std::int64_t seed_target_bytes, std::int64_t uploaded_now,
                                                      QueueRequests& requests) {
  QueueAddResult result;
  const bool seed = kind == QUEUE_SEED;
  if (read_queue_finished_action(config_, seed ? QUEUE_SEED : QUEUE_DOWNLOAD) == "unset") {
    result.notice_key = seed ? "queue_add_needs_action_seed" : "queue_add_needs_action_download";
    return result;
  }
  runtime_.holds.move_to_queue_end(info_hash, seed);
  if (seed && seed_target_bytes > 0) {
    seeds_.target_bytes[info_hash] = seed_target_bytes;
    seeds_.uploaded_start[info_hash] = uploaded_now;
  } else {
    seeds_.target_bytes.erase(info_hash);
    seeds_.uploaded_start.erase(info_hash);
  }
  try {
    requests.pause(info_hash);
  } catch (...) {
  }
  runtime_.holds.clear_user_holds(info_hash);
  runtime_.holds.hold_for_queue(info_hash);
  result.added = true;
  result.notice_key = seed ? "queue_added_seed" : "queue_added_download";
  return result;
}

// The hash is erased only from the named queue, and only a seed removal drops the target. The
// queue hold and both position entries are cleared whatever the kind.
void DownloadQueue::_queue_remove_user_request(const std::string& info_hash, const std::string& kind) {
  const bool seed = kind == QUEUE_SEED;
  std::vector<std::string> download = runtime_.holds.download_queue();
  std::vector<std::string> seeds = runtime_.holds.seed_queue();
  std::erase(seed ? seeds : download, info_hash);
  if (seed) {
    seeds_.target_bytes.erase(info_hash);
    seeds_.uploaded_start.erase(info_hash);
  }
  runtime_.holds.set_queues(std::move(download), std::move(seeds));
  runtime_.holds.release_queue_hold(info_hash);
  runtime_._download_queue_positions.erase(info_hash);
  runtime_._seed_queue_positions.erase(info_hash);
}

void DownloadQueue::_drop_from_user_queues(const std::string& info_hash) {
  _queue_remove_user_request(info_hash, QUEUE_DOWNLOAD);
  _queue_remove_user_request(info_hash, QUEUE_SEED);
}

// Picks the largest unit that divides the bytes exactly, else whole MB, at least 1. For example, 2
// TB gives {2, TB}, and 1,610,612,736 bytes gives {1536, MB}. An absent or non-positive value
// gives {1, GB}.
SeedTargetDisplay seed_target_display(std::optional<std::int64_t> stored_bytes) {
  if (!stored_bytes || *stored_bytes <= 0) return {1, BYTES_GB};
  const std::int64_t bytes = *stored_bytes;
  if (bytes % BYTES_TB == 0) return {bytes / BYTES_TB, BYTES_TB};
  if (bytes % BYTES_GB == 0) return {bytes / BYTES_GB, BYTES_GB};
  return {std::max<std::int64_t>(1, bytes / BYTES_MB), BYTES_MB};
}

}  // namespace qm
