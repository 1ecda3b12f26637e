/*
 * Implements the tick rules that need no widget. enforce_holds walks the snapshot and sends pause
 * or stop requests according to the holds kept in ListRuntimeState, returning every request it
 * tried. ZeroActivityWatch counts consecutive idle ticks and spaces out its diagnostics and
 * announce decisions. slow_tick_line formats the phase timings of a long tick.
 */
#include "session/refresh_rules.h"

#include <cmath>

namespace qm {

namespace {

// Rounds to the nearest whole millisecond; llround sends halves away from zero, so 12.5 gives
// "13".
std::string whole_ms(double ms) { return std::to_string(static_cast<long long>(std::llround(ms))); }

}  // namespace

bool reported_running(const TorrentStatus& status) { return !status.paused; }

void EngineHoldRequests::pause(const std::string& info_hash) { engine_.pause_torrent(info_hash); }

void EngineHoldRequests::stop(const std::string& info_hash) { engine_.stop_torrent(info_hash); }

std::vector<HoldAction> enforce_holds(const std::vector<TorrentStatus>& snapshot, ListRuntimeState& runtime,
                                      HoldRequests& requests, HoldExceptions* exceptions) {
  std::vector<HoldAction> actions;
  // The action is recorded before the request, so a pause that throws still appears in the
  // returned list.
  const auto try_pause = [&](const std::string& h, HoldAction::Kind kind) {
    actions.push_back({kind, h});
    try {
      requests.pause(h);
    } catch (...) {
      // The next tick pauses it again.
    }
  };
  for (const TorrentStatus& status : snapshot) {
    const std::string& h = status.info_hash;
    if (h.empty()) continue;
    // The checks below are tried in order and the first match ends the torrent's turn. A torrent
    // the recheck pass keeps waiting gets no hold at all.
    if (exceptions != nullptr && exceptions->recheck_waiting(h)) continue;
    if (!runtime._startup_recheck_hold.empty() && runtime._startup_recheck_hold.count(h) != 0) {
      // A torrent the engine already reports as paused needs no request and records no action.
      if (reported_running(status)) try_pause(h, HoldAction::Kind::pause);
      continue;
    }
    // The judgement is only asked about torrents with a pending path-change record; when it
    // returns false, the usual holds below still apply.
    if (exceptions != nullptr && runtime._path_change_recheck_pending.count(h) != 0 &&
        exceptions->judge_path_change(status)) {
      continue;
    }
    if (runtime.has_missing_mark(h)) {
      // The missing hold is recorded again on every tick the mark exists, even if the torrent is
      // already paused.
      runtime.holds.hold_missing(h);
      if (reported_running(status)) try_pause(h, HoldAction::Kind::pause);
      continue;
    }
    if (runtime.holds.is_stopped_user(h)) {
      // A user-stopped torrent that reports paused but still moves data is stopped too: paused
      // with upload_rate 5 sends a stop.
      const bool moving = status.download_rate > 0 || status.upload_rate > 0;
      if (reported_running(status) || moving) {
        bool stopped = false;
        try {
          requests.stop(h);
          stopped = true;
        } catch (...) {
        }
        if (stopped) {
          actions.push_back({HoldAction::Kind::stop, h});
        } else {
          // Stop failed: a pause is tried instead and recorded as stop_failed_paused, whether or
          // not that pause succeeds.
          try_pause(h, HoldAction::Kind::stop_failed_paused);
        }
      }
      continue;
    }
    if (runtime.holds.is_paused_user(h) && reported_running(status)) try_pause(h, HoldAction::Kind::pause);
  }
  return actions;
}

ZeroActivityWatch::Decision ZeroActivityWatch::observe(const std::vector<TorrentStatus>& snapshot, double now,
                                                       bool debug) {
  // An empty snapshot never counts as idle, so it resets the counter.
  bool idle = !snapshot.empty();
  for (const TorrentStatus& status : snapshot) {
    // Only download rate and peers count; a torrent that only uploads still counts as idle.
    if (status.download_rate > 0 || status.num_peers > 0) {
      idle = false;
      break;
    }
  }
  Decision decision;
  if (!idle) {
    idle_ticks_ = 0;
    return decision;
  }
  ++idle_ticks_;
  // Ticks one to four of an idle run decide nothing. From the fifth on, every idle tick may act,
  // because the counter keeps growing.
  if (idle_ticks_ < IDLE_TICKS_BEFORE_ACTION) return decision;
  // Both timers start at the first eligible tick. Diagnostics then repeat at most every 10 s and
  // only in debug mode; announces repeat at most every 30 s, on the caller's `now` clock.
  if (debug && (!last_diag_ || now - *last_diag_ >= DIAG_INTERVAL_SEC)) {
    last_diag_ = now;
    decision.log_diagnostics = true;
  }
  if (!last_announce_ || now - *last_announce_ >= ANNOUNCE_INTERVAL_SEC) {
    last_announce_ = now;
    decision.announce_all = true;
  }
  return decision;
}

std::optional<std::string> slow_tick_line(const TickPhases& phases, std::size_t torrents) {
  const double total = phases.total_ms();
  // The sum of the five phases is compared: 300+200+150+40+20 = 710 ms gives a line, and 699 ms
  // gives none.
  if (total < SLOW_TICK_MS) return std::nullopt;
  return "Slow UI refresh: " + whole_ms(total) + " ms; torrents=" + std::to_string(torrents) +
         "; phases snapshot=" + whole_ms(phases.snapshot_ms) + "ms queue=" + whole_ms(phases.queue_ms) +
         "ms table=" + whole_ms(phases.table_ms) + "ms library=" + whole_ms(phases.library_ms) +
         "ms tail=" + whole_ms(phases.tail_ms) + "ms";
}

}  // namespace qm
