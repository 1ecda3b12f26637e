/*
 * Keeps the two missing marks in two places: the runtime hash sets and flags in the torrent's
 * session entry. A lookup checks the set first, then falls back to the entry and adds a hit to the
 * set. Mark and clear update both places, report a change when either one changed, and schedule a
 * session save only when `persist` is set.
 */
#include "session/missing/missing_marks.h"

#include "session/list_runtime_state.h"
#include "session/persistence/session_entry.h"
#include "session/persistence/session_persistence.h"

namespace qm {

// Returns false when the torrent has no session entry or the entry is not an object; the runtime
// set is still updated by the caller.
bool MissingMarks::entry_flag_set(const std::string& info_hash, bool import_flags, bool on) {
  const auto it = runtime_._session_entries.find(info_hash);
  if (it == runtime_._session_entries.end() || !it->second.is_object()) return false;
  Json& entry = it->second;
  if (!import_flags) return on ? entry_set(entry, "missing_deleted", true) : entry_erase(entry, "missing_deleted");
  if (on) return entry_set(entry, "import_missing_source_deleted", true);
  // Clearing the import mark erases both import keys, and the result is true if either key was
  // present.
  const bool a = entry_erase(entry, "import_missing_source_deleted");
  const bool b = entry_erase(entry, "import_missing_source");
  return a || b;
}

void MissingMarks::saved(bool persist) {
  // Nothing is saved when persist is off or there is no session store.
  if (persist && session_ != nullptr) session_->_schedule_session_save();
}

bool MissingMarks::_is_import_missing_deleted(const std::string& info_hash) {
  if (runtime_._import_missing_deleted_hashes.count(info_hash) != 0) return true;
  const Json* entry = runtime_.session_entry(info_hash);
  if (entry == nullptr ||
      !(entry_flag(*entry, "import_missing_source_deleted") || entry_flag(*entry, "import_missing_source"))) {
    return false;
  }
  runtime_._import_missing_deleted_hashes.insert(info_hash);
  return true;
}

bool MissingMarks::_is_missing_deleted(const std::string& info_hash) {
  if (runtime_._missing_deleted_hashes.count(info_hash) != 0) return true;
  const Json* entry = runtime_.session_entry(info_hash);
  if (entry == nullptr || !entry_flag(*entry, "missing_deleted")) return false;
  runtime_._missing_deleted_hashes.insert(info_hash);
  return true;
}

bool MissingMarks::_mark_import_missing_deleted(const std::string& info_hash, bool persist) {
  bool changed = runtime_._import_missing_deleted_hashes.insert(info_hash).second;
  // entry_flag_set is placed before `||` so that it always runs, even when the set already
  // reported a change.
  changed = entry_flag_set(info_hash, true, true) || changed;
  if (changed) saved(persist);
  return changed;
}

bool MissingMarks::_clear_import_missing_deleted(const std::string& info_hash, bool persist) {
  bool changed = runtime_._import_missing_deleted_hashes.erase(info_hash) != 0;
  // Same order as when marking: the entry is cleared whether or not the set held the hash.
  changed = entry_flag_set(info_hash, true, false) || changed;
  if (changed) saved(persist);
  return changed;
}

bool MissingMarks::_mark_missing_deleted(const std::string& info_hash, bool persist) {
  bool changed = runtime_._missing_deleted_hashes.insert(info_hash).second;
  changed = entry_flag_set(info_hash, false, true) || changed;
  if (changed) saved(persist);
  return changed;
}

bool MissingMarks::_clear_missing_deleted(const std::string& info_hash, bool persist) {
  bool changed = runtime_._missing_deleted_hashes.erase(info_hash) != 0;
  // The entry flag is erased even when the runtime set did not hold the hash.
  changed = entry_flag_set(info_hash, false, false) || changed;
  if (changed) saved(persist);
  return changed;
}

}  // namespace qm
