#pragma once
// The two missing marks: the missing mark (the probe found a wanted file
// gone) and the import-missing mark (the data was not found when the
// torrent came in). Either makes the row read "Removed" and keeps the
// torrent paused. Both live in the runtime sets and in the session entry
// (`missing_deleted`; `import_missing_source_deleted` and
// `import_missing_source`), so they survive a restart.
#include <string>

namespace qm {

class SessionPersistence;
struct ListRuntimeState;

class MissingMarks final {
 public:
  // `session` may be null (the session store could not open): the marks then live for this run only.
  MissingMarks(ListRuntimeState& runtime, SessionPersistence* session) : runtime_(runtime), session_(session) {}

  // A hash in the set, or an entry with the flag (the lookup adds it to the set).
  bool _is_import_missing_deleted(const std::string& info_hash);
  bool _is_missing_deleted(const std::string& info_hash);
  // Each returns whether something changed; `persist` saves at once when it did.
  bool _mark_import_missing_deleted(const std::string& info_hash, bool persist = true);
  bool _clear_import_missing_deleted(const std::string& info_hash, bool persist = true);
  bool _mark_missing_deleted(const std::string& info_hash, bool persist = true);
  bool _clear_missing_deleted(const std::string& info_hash, bool persist = true);

 private:
  bool entry_flag_set(const std::string& info_hash, bool import_flags, bool on);
  void saved(bool persist);

  ListRuntimeState& runtime_;
  SessionPersistence* session_;
};

}  // namespace qm
