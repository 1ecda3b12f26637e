/*
 * Asks the engine to move a just-completed torrent into the completed-downloads folder, then
 * settles that request against later snapshots. move_completed_torrent_if_needed keeps each
 * accepted request in pending_ as the name, target and previous path. settle then reports it as
 * moved once the engine's save path is the target, or as failed once the status carries an error,
 * and drops it from pending_ in both cases. The saved path is updated only after a finished move,
 * or at once when the torrent already sits in the target.
 */
#include "session/locations/completed_mover.h"

#include "session/engine_error_text.h"
#include "session/engine_source.h"
#include "session/locations/save_locations.h"
#include "session/locations/save_paths.h"
#include "session/locations/saved_paths.h"
#include "utils/app_log.h"
#include "utils/i18n.h"
#include "utils/portable_paths.h"
#include "utils/text.h"

#include <filesystem>
#include <system_error>

namespace qm {

bool CompletedMover::move_completed_torrent_if_needed(const std::string& info_hash, const std::string& display_name) {
  if (trim(info_hash).empty() || !locations_.move_completed_enabled()) return false;
  const std::string target = locations_.move_completed_target();
  // A torrent whose move is still pending is not asked to move a second time.
  if (target.empty() || pending_.count(info_hash) != 0) return false;
  EngineInterface& engine = engines_.engine();
  std::string current = engine.get_torrent_save_path(info_hash).value_or(std::string());
  // The engine may report no save path, so the recorded path stands in as the source folder.
  if (current.empty()) current = paths_.recorded_save_path(info_hash);
  // No move is needed here, so the path is recorded and false tells the caller that the engine was
  // not asked.
  if (same_folder(normalize_save_path(current), target)) {
    paths_.update_saved_torrent_path(info_hash, target, display_name);
    return false;
  }
  std::error_code ec;
  // The error code keeps a failed folder creation from throwing. Whether the move happens is left
  // to the engine's answer below.
  std::filesystem::create_directories(path_from_text(target), ec);
  bool asked = false;
  // This reason is logged when the engine returns false without throwing. A thrown exception
  // replaces it with its own text.
  std::string failure = "the engine refused the move";
  try {
    asked = engine.set_torrent_save_path(info_hash, target);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!asked) {
    log_line("Move completed torrent failed: hash=" + info_hash + " target=" + target + " error=" + failure);
    return false;
  }
  // The old path is kept so that a later failure message can say where the data stayed.
  pending_[info_hash] = Pending{display_name, target, current};
  return true;
}

std::vector<CompletedMove> CompletedMover::settle(const std::vector<TorrentStatus>& snapshot) {
  std::vector<CompletedMove> out;
  if (pending_.empty()) return out;
  for (const TorrentStatus& status : snapshot) {
    const auto it = pending_.find(status.info_hash);
    if (it == pending_.end()) continue;
    const Pending& move = it->second;
    // An error on a pending torrent counts as a failed move, which ends the wait for it.
    if (!status.error.empty()) {
      CompletedMove failed{CompletedMove::Result::failed, status.info_hash, move.name, move.target, move.old_path, {}};
      const std::string reason = torrent_error_reason(status.error, get_language(config_));
      failed.message = t("move_completed_failed", config_,
                         {{"name", move.name}, {"path", move.target}, {"reason", reason}, {"old_path", move.old_path}});
      log_line("Move completed torrent failed: hash=" + status.info_hash + " target=" + move.target +
               " error=" + status.error);
      out.push_back(std::move(failed));
      pending_.erase(it);
      continue;
    }
    const std::string now_at = engines_.engine().get_torrent_save_path(status.info_hash).value_or(std::string());
    // The engine is not at the target yet, so the entry stays pending and is checked again next
    // tick. A pending hash missing from the snapshot also stays pending.
    if (now_at.empty() || !same_folder(now_at, move.target)) continue;
    paths_.update_saved_torrent_path(status.info_hash, move.target, move.name);
    out.push_back({CompletedMove::Result::moved, status.info_hash, move.name, move.target, move.old_path, {}});
    pending_.erase(it);
  }
  return out;
}

}  // namespace qm
