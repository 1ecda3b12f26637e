#pragma once
// The import's way into the list: the window's opener in its silent form
// (no dialog, no notice, no warning box; a torrent without data is paused
// and marked), the holds for a torrent the other client had paused, the
// user's name for it from the other client, the maintenance switch that
// keeps the disk-cache reset off while it runs, and the hold on the torrents
// already in the list.
#include "session/import/import_batch.h"

namespace qm {

class DiskCacheMaintenance;
class EngineHost;
class SessionPersistence;
class TorrentOpener;
struct ListRuntimeState;

class OpenerImportTarget final : public ImportTarget {
 public:
  // Every reference must outlive this object; `session` and `maintenance` may be null.
  OpenerImportTarget(TorrentOpener& opener, EngineHost& engines, ListRuntimeState& runtime,
                     SessionPersistence* session, DiskCacheMaintenance* maintenance);

  Added add_imported(const std::string& path, const std::string& save_path,
                     const std::string& have_pieces) override;
  void keep_paused(const std::string& info_hash) override;
  void keep_name(const std::string& info_hash, const std::string& name) override;
  void set_import_running(bool running) override;
  ImportSnapshot hold_existing() override;
  void restore_existing(const ImportSnapshot& snapshot) override;
  std::vector<std::string> still_checking(const std::vector<std::string>& hashes) override;

 private:
  TorrentOpener& opener_;
  EngineHost& engines_;
  ListRuntimeState& runtime_;
  SessionPersistence* session_;
  DiskCacheMaintenance* maintenance_;
  ImportHold hold_;
};

}  // namespace qm
