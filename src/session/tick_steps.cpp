/*
 * Implements the tick's engine-side steps, which share one TickState in turn. SnapshotStep
 * replaces state.snapshot with the engine's statuses. SortStep fills state.names and reorders the
 * snapshot. StatusRecordStep indexes the sorted snapshot into runtime_._status_by_hash.
 * IdleWatchStep and HoldsStep then act on it. Because the index is cleared in the first step and
 * rebuilt in the third, it is empty in between.
 */
#include "session/tick_steps.h"

#include "core/engine_interface.h"
#include "session/engine_host.h"
#include "session/list/torrent_presentation.h"
#include "session/list_runtime_state.h"
#include "session/persistence/session_persistence.h"
#include "utils/app_log.h"
#include "utils/json.h"

#include <algorithm>

namespace qm {

void SnapshotStep::run(TickState& state) {
  // A dead engine process is noticed here even when nobody touches anything.
  engines_.check_process_alive();
  std::vector<TorrentStatus> fresh = engines_.engine().get_status_snapshot();
  // The index points into the snapshot that is about to go; a failed
  // request above leaves both as they were.
  runtime_._status_by_hash.clear();
  state.snapshot = std::move(fresh);
  // Torrents still being added are removed here, so no later step sees them.
  if (!runtime_._pending_add_info_hashes.empty()) {
    std::erase_if(state.snapshot,
                  [this](const TorrentStatus& s) { return runtime_._pending_add_info_hashes.count(s.info_hash) != 0; });
  }
}

void SortStep::run(TickState& state) {
  state.names.clear();
  state.names.reserve(state.snapshot.size());
  for (const TorrentStatus& status : state.snapshot) {
    // Each name is resolved once into the map, so the sort's key lookups below never call
    // _resolve_display_name.
    state.names[status.info_hash] =
        session_ != nullptr ? session_->_resolve_display_name(status.name, status.info_hash) : status.name;
  }
  state.snapshot = sort_statuses(std::move(state.snapshot), runtime_, [&state](const TorrentStatus& s) {
    const auto it = state.names.find(s.info_hash);
    // Falls back to the engine's name for any hash missing from the map.
    return it != state.names.end() ? it->second : s.name;
  });
}

void StatusRecordStep::run(TickState& state) {
  runtime_._status_by_hash.index(state.snapshot);
}

void IdleWatchStep::run(TickState& state) {
  const ZeroActivityWatch::Decision idle = watch_.observe(state.snapshot, state.now, debug_);
  EngineInterface& engine = engines_.engine();
  if (idle.log_diagnostics) {
    // A diagnostics failure is logged and swallowed, so the announce below and the later steps
    // still run.
    try {
      for (const Json& record : engine.get_debug_snapshot()) log_line("Core zero-speed diag: " + dump_compact(record));
      log_line("Core session debug: " + dump_compact(engine.get_session_debug()));
    } catch (const std::exception& e) {
      log_line(std::string("Core zero-speed diag failed: ") + e.what());
    }
  }
  if (idle.announce_all) {
    // A failure is asked again at the next interval.
    if (const auto error = engines_.request([](EngineInterface& e) { e.force_announce_all(); })) {
      log_line("Announce to all failed: " + *error);
    }
  }
}

void HoldsStep::run(TickState& state) {
  EngineHoldRequests requests(engines_.engine());
  enforce_holds(state.snapshot, runtime_, requests, exceptions_);
}

}  // namespace qm
