#include "session/torrent_actions.h"

#include "core/engine_interface.h"
#include "platform/mount_state.h"
#include "session/engine_error_text.h"
#include "session/engine_host.h"
#include "session/list_runtime_state.h"
#include "session/persistence/session_entry.h"
#include "session/persistence/session_persistence.h"
#include "utils/app_log.h"
#include "utils/i18n.h"
#include "utils/text.h"

namespace qm {

TorrentActions::TorrentActions(ListRuntimeState& runtime, EngineHost& engines, SessionPersistence* session)
    : runtime_(runtime), engines_(engines), session_(session) {}

void TorrentActions::pause(const std::vector<std::string>& hashes) {
  for (const std::string& h : hashes) {
    runtime_.holds.pause(h);
    // A failed pause is repaired by the next tick's holds.
    if (const auto error = engines_.request([&h](EngineInterface& engine) { engine.pause_torrent(h); })) {
      log_line("Engine request failed: " + *error);
    }
    if (session_ != nullptr) session_->_update_session_state(h);
  }
}

ActionOutcome TorrentActions::resume(const std::vector<std::string>& hashes) {
  ActionOutcome outcome;
  for (const std::string& h : hashes) {
    // A torrent whose folder is on a drive that is not mounted would be
    // downloaded again onto the system disk: it stays held.
    const Json* entry = runtime_.session_entry(h);
    const std::string save_path = entry != nullptr ? entry_text(*entry, "save_path") : std::string();
    if (!save_path.empty() && folder_on_missing_mount(save_path)) {
      outcome.unmounted.push_back(save_path);
      continue;
    }
    runtime_._startup_recheck_hold.erase(h);
    runtime_._recheck_tracked.erase(h);
    const bool was_missing = runtime_.is_missing(h);
    runtime_._missing_deleted_hashes.erase(h);
    runtime_._import_missing_deleted_hashes.erase(h);
    runtime_._missing_files.erase(h);
    if (const auto error = engines_.request([&h, was_missing](EngineInterface& engine) {
          engine.resume_torrent(h);
          if (was_missing) (void)engine.force_recheck_torrent(h);
        })) {
      log_line("Engine request failed: " + *error);
    }
    runtime_.holds.release(h);
    if (session_ != nullptr) session_->_update_session_state(h, false);
  }
  if (session_ != nullptr) session_->_schedule_session_save();
  return outcome;
}

void TorrentActions::stop(const std::vector<std::string>& hashes) {
  for (const std::string& h : hashes) {
    runtime_._startup_recheck_hold.erase(h);
    runtime_._recheck_tracked.erase(h);
    runtime_.holds.stop(h);
    if (const auto error = engines_.request([&h](EngineInterface& engine) {
          try {
            engine.stop_torrent(h);
          } catch (const std::exception&) {
            engine.pause_torrent(h);
          }
        })) {
      log_line("Engine request failed: " + *error);
    }
    if (session_ != nullptr) session_->_update_session_state(h);
  }
}

ActionOutcome TorrentActions::remove(const std::vector<std::string>& hashes, double now) {
  ActionOutcome outcome;
  for (auto it = hashes.rbegin(); it != hashes.rend(); ++it) {
    const std::string& h = *it;
    if (const auto error = engines_.request([&h](EngineInterface& engine) { engine.remove_torrent(h, false); })) {
      // The torrent stays; after an engine restart its entry brings it back.
      log_line("Remove failed: " + *error);
      outcome.errors.push_back(*error);
      continue;
    }
    outcome.pins_changed = runtime_.holds.forget(h, true) || outcome.pins_changed;
    runtime_._removed_rows[h] = now + 4.0;
    runtime_._startup_recheck_hold.erase(h);
    runtime_._recheck_tracked.erase(h);
    runtime_._path_change_recheck_pending.erase(h);
    if (session_ != nullptr) session_->_remove_session(h);
  }
  return outcome;
}

ActionAvailability action_availability(const std::vector<std::string>& selected, const ListRuntimeState& runtime) {
  ActionAvailability available;
  if (selected.empty()) return available;
  bool any_removed = false;
  for (const std::string& hash : selected) any_removed = any_removed || runtime._removed_rows.count(hash) != 0;
  available.resume = true;
  available.remove = true;
  available.pause = !any_removed;
  available.stop = !any_removed;
  return available;
}

std::optional<std::string> outcome_error_text(const ActionOutcome& outcome, const std::string& language) {
  if (outcome.errors.empty()) return std::nullopt;
  const std::string first = engine_error_text(outcome.errors.front(), language);
  std::string text = first.empty() ? t_in(language, "dialog_error") : first;
  if (outcome.errors.size() > 1) text += "\n(" + std::to_string(outcome.errors.size()) + ")";
  return text;
}

}  // namespace qm
