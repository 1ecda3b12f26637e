#pragma once
// Where the window records a torrent's save folder whenever it changes: the
// small store's torrent record and the session entry's `save_path`, with a
// session save scheduled.
#include <string>

namespace qm {

class SessionPersistence;
class Storage;
struct ListRuntimeState;

class SavedPaths final {
 public:
  // `session` and `store` may be null (not open); `runtime` must outlive this.
  SavedPaths(ListRuntimeState& runtime, SessionPersistence* session, Storage* store)
      : runtime_(runtime), session_(session), store_(store) {}

  // `_update_saved_torrent_path`: the path normalised (as given when that
  // fails), the store's record written, the entry's save_path set.
  void update_saved_torrent_path(const std::string& info_hash, const std::string& save_path,
                                 const std::string& name_hint);
  // The session entry's save_path, else the store's record; empty when neither.
  [[nodiscard]] std::string recorded_save_path(const std::string& info_hash) const;

 private:
  ListRuntimeState& runtime_;
  SessionPersistence* session_;
  Storage* store_;
};

}  // namespace qm
