/*
 * Carries out the ImportTarget calls against the list. Adds go through the torrent opener's
 * auto-add path with every prompt and notice off, and the opener's result is turned into an Added.
 * Keeping a torrent paused or keeping its name writes straight into the runtime holds and session
 * entries. The hold on existing torrents and the checking query go to an owned ImportHold built
 * from the same runtime, engines and session.
 */
#include "session/import/opener_import_target.h"

#include "session/actions/edit_rules.h"
#include "session/capacity/cache_maintenance.h"
#include "session/engine_host.h"
#include "session/list_runtime_state.h"
#include "session/persistence/session_persistence.h"
#include "session/targets/torrent_opener.h"

namespace qm {

OpenerImportTarget::OpenerImportTarget(TorrentOpener& opener, EngineHost& engines, ListRuntimeState& runtime,
                                       SessionPersistence* session, DiskCacheMaintenance* maintenance)
    : opener_(opener),
      engines_(engines),
      runtime_(runtime),
      session_(session),
      maintenance_(maintenance),
      hold_(runtime, engines, session) {}

ImportTarget::Added OpenerImportTarget::add_imported(const std::string& path, const std::string& save_path,
                                                     const std::string& have_pieces) {
  AutoAddOptions options;
  // An empty save_path leaves the option at its default.
  if (!save_path.empty()) options.save_path = save_path;
  options.interactive = false;
  options.notify = false;
  options.show_errors = false;
  options.show_limit_warning = false;
  options.pause_if_missing = true;
  options.have_pieces = have_pieces;
  const AutoAddResult result = opener_._auto_add_torrent(path, options);
  Added added;
  added.info_hash = result.info_hash;
  added.save_path = result.save_path;
  added.data_found = result.path_found;
  // Each opener status maps onto the Added status of the same name.
  switch (result.status) {
    case AutoAddStatus::added: added.status = Added::Status::added; break;
    case AutoAddStatus::duplicate: added.status = Added::Status::duplicate; break;
    case AutoAddStatus::limit: added.status = Added::Status::limit; break;
    case AutoAddStatus::invalid: added.status = Added::Status::invalid; break;
    case AutoAddStatus::error: added.status = Added::Status::error; break;
  }
  return added;
}

void OpenerImportTarget::keep_paused(const std::string& info_hash) {
  (void)engines_.request([&info_hash](EngineInterface& engine) { engine.pause_torrent(info_hash); });
  // The user pause is recorded whatever the engine request returns.
  runtime_.holds.pause(info_hash);
  if (session_ != nullptr) {
    // The session entry is refreshed and a save is scheduled right away for this one torrent.
    session_->_update_session_state(info_hash);
    session_->_schedule_session_save();
  }
}

// Kept as a rename here keeps it: the entry's custom name, under the same
// rules. The content is not renamed on disk as a rename here does: the
// other client only renamed its list entry, and its files stay where and
// as it left them.
void OpenerImportTarget::keep_name(const std::string& info_hash, const std::string& name) {
  // A name the check rejects or does not set leaves the entry untouched; the checked name, not the
  // raw one, is stored.
  const NameCheck check = check_torrent_name(name);
  if (check.result != NameCheck::Result::set) return;
  const auto it = runtime_._session_entries.find(info_hash);
  // Only an existing entry that is an object gets the name; an unknown hash does nothing.
  if (it == runtime_._session_entries.end() || !it->second.is_object()) return;
  it->second["custom_name"] = check.name;
  if (session_ != nullptr) {
    // The name cache gets the same checked name as the entry.
    session_->_name_cache()[info_hash] = check.name;
    session_->_schedule_session_save();
  }
}

void OpenerImportTarget::set_import_running(bool running) {
  // Without maintenance the call does nothing.
  if (maintenance_ != nullptr) maintenance_->set_import_running(running);
}

ImportSnapshot OpenerImportTarget::hold_existing() { return hold_.hold_existing(); }

void OpenerImportTarget::restore_existing(const ImportSnapshot& snapshot) { hold_.restore_existing(snapshot); }

std::vector<std::string> OpenerImportTarget::still_checking(const std::vector<std::string>& hashes) {
  return hold_.still_checking(hashes);
}

}  // namespace qm
