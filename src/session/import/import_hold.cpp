/*
 * Pauses every torrent already in the list for the length of an import and later puts each back as
 * it was held. hold_existing records each torrent's user pause, user stop and queue hold, plus the
 * pause-all state, into an ImportSnapshot, then pauses each one through hold_paused.
 * restore_existing must later get that same snapshot to reapply the holds and tell the engine to
 * pause or resume. All paths share the runtime's TorrentHolds and refresh session entries when a
 * session is present.
 */
#include "session/import/import_hold.h"

#include "core/engine_interface.h"
#include "session/engine_host.h"
#include "session/list_runtime_state.h"
#include "session/persistence/session_persistence.h"
#include "session/torrent_actions.h"
#include "utils/app_log.h"

#include <unordered_set>

namespace qm {

ImportHold::ImportHold(ListRuntimeState& runtime, EngineHost& engines, SessionPersistence* session)
    : runtime_(runtime), engines_(engines), session_(session) {}

ImportSnapshot ImportHold::hold_existing() {
  ImportSnapshot snapshot;
  snapshot.pause_all_mode = runtime_._pause_all_mode;
  snapshot.pause_all_restore = runtime_._pause_all_restore_hashes;
  snapshot.pause_all_restore_queue = runtime_._pause_all_restore_queue_hashes;
  const TorrentHolds& holds = runtime_.holds;
  // Hashes come from a TorrentActions built on the same state; rows marked removed are skipped, so
  // they are neither recorded nor paused.
  for (const std::string& h : TorrentActions(runtime_, engines_, session_).all_known_hashes()) {
    if (runtime_._removed_rows.count(h) != 0) continue;
    snapshot.torrents.push_back({h, holds.is_paused_user(h), holds.is_stopped_user(h), holds.is_paused_queue(h)});
  }
  // Pausing starts only after every hold is recorded, so each Earlier entry keeps the state from
  // before the import touched it.
  for (const ImportSnapshot::Earlier& earlier : snapshot.torrents) hold_paused(earlier.info_hash);
  return snapshot;
}

void ImportHold::hold_paused(const std::string& info_hash) {
  // An engine failure is only logged; the hold below is still recorded in the list.
  if (const auto error = engines_.request([&info_hash](EngineInterface& engine) { engine.pause_torrent(info_hash); })) {
    log_line("Engine request failed: " + *error);
  }
  runtime_.holds.pause(info_hash);
  // The queue hold is dropped so only the user pause holds the torrent; restore_existing rebuilds
  // queue holds from the snapshot.
  runtime_.holds.release_queue_hold(info_hash);
  if (session_ != nullptr) session_->_update_session_state(info_hash, false);
}

void ImportHold::restore_existing(const ImportSnapshot& snapshot) {
  TorrentHolds& holds = runtime_.holds;
  for (const ImportSnapshot::Earlier& earlier : snapshot.torrents) {
    const std::string& h = earlier.info_hash;
    // A torrent removed while the import ran is not restored.
    if (runtime_._removed_rows.count(h) != 0) continue;
    holds.clear_user_holds(h);
    holds.release_queue_hold(h);
    if (earlier.stopped_user) {
      holds.stop(h);
    } else if (earlier.paused_user) {
      holds.pause(h);
    }
    // A user stop wins over a queue hold: stopped and queued gets only the stop, while paused and
    // queued gets both holds.
    if (earlier.paused_queue && !earlier.stopped_user) holds.hold_for_queue(h);
    // Example: paused_queue alone gives held true, so the engine pauses it; all three false
    // resumes it.
    const bool held = earlier.stopped_user || earlier.paused_user || earlier.paused_queue;
    if (const auto error = engines_.request([&h, held](EngineInterface& engine) {
          if (held) {
            engine.pause_torrent(h);
          } else {
            engine.resume_torrent(h);
          }
        })) {
      log_line("Engine request failed: " + *error);
    }
    if (session_ != nullptr) session_->_update_session_state(h, false);
  }
  runtime_._pause_all_mode = snapshot.pause_all_mode;
  runtime_._pause_all_restore_hashes = snapshot.pause_all_restore;
  runtime_._pause_all_restore_queue_hashes = snapshot.pause_all_restore_queue;
  if (session_ != nullptr) session_->_schedule_session_save();
}

std::vector<std::string> ImportHold::still_checking(const std::vector<std::string>& hashes) {
  std::unordered_set<std::string> checking;
  if (const auto error = engines_.request([&checking](EngineInterface& engine) {
        for (const TorrentStatus& status : engine.get_status_snapshot()) {
          if (status.checking) checking.insert(status.info_hash);
        }
      })) {
    log_line("Engine request failed: " + *error);
    // When the engine cannot be asked, every input hash counts as still checking.
    return hashes;
  }
  std::vector<std::string> waiting;
  for (const std::string& h : hashes) {
    if (checking.count(h) != 0) waiting.push_back(h);
  }
  return waiting;
}

}  // namespace qm
