/*
 * Keeps a torrent's save folder in two places, the store's torrent record and the in-memory
 * session entry, and reads it back with the session entry first. Either store or session may be
 * null, and each step that needs one is then skipped on its own.
 */
#include "session/locations/saved_paths.h"

#include "session/list_runtime_state.h"
#include "session/locations/save_paths.h"
#include "session/persistence/session_entry.h"
#include "session/persistence/session_persistence.h"
#include "utils/app_log.h"
#include "utils/storage.h"
#include "utils/text.h"

namespace qm {

void SavedPaths::update_saved_torrent_path(const std::string& info_hash, const std::string& save_path,
                                           const std::string& name_hint) {
  // A blank hash or blank path changes nothing anywhere.
  if (trim(info_hash).empty() || trim(save_path).empty()) return;
  std::string path = save_path;
  try {
    path = normalize_save_path(save_path);
  } catch (const std::exception&) {
    path = save_path;
  }
  if (store_ != nullptr) {
    // A store failure is logged and does not stop the session entry from being updated.
    try {
      store_->record_torrent(info_hash, trim(name_hint), path);
    } catch (const std::exception& e) {
      log_line("Saved path not recorded for " + info_hash + ": " + e.what());
    }
  }
  const auto entry = runtime_._session_entries.find(info_hash);
  // A torrent without an object session entry is recorded in the store only, and no session save
  // is scheduled.
  if (entry == runtime_._session_entries.end() || !entry->second.is_object()) return;
  entry_set(entry->second, "save_path", path);
  if (session_ != nullptr) session_->_schedule_session_save();
}

std::string SavedPaths::recorded_save_path(const std::string& info_hash) const {
  if (const Json* entry = runtime_.session_entry(info_hash)) {
    const std::string path = entry_text(*entry, "save_path");
    if (!path.empty()) return path;
  }
  if (store_ != nullptr) return store_->get_torrent_path(info_hash).value_or(std::string());
  return {};
}

}  // namespace qm
