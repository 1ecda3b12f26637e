#pragma once
// Saving the session entries: each save freezes the entries and hands them
// to the background writer (or saves at once when there is none); a pass
// that changes many entries asks for one save at its end; a flush waits for
// the writer, and the close stops it. A stored list that could not be read
// is never written over before the store has backed it up.
#include "utils/json.h"
#include "utils/session_store_writer.h"

#include <memory>
#include <unordered_map>

namespace qm {

class SessionEntries;
class SessionStore;

inline constexpr double SESSION_FLUSH_TIMEOUT_SEC = 4.0;

class SessionSaver final {
 public:
  // `entries` and `store` must outlive this object. `writer` may be null
  // (the writer could not start): every save is then synchronous.
  SessionSaver(const SessionEntries& entries, SessionStore& store, std::unique_ptr<SessionStoreAsyncWriter> writer);
  // Closes the writer with a final flush when nobody did.
  ~SessionSaver();
  SessionSaver(const SessionSaver&) = delete;
  SessionSaver& operator=(const SessionSaver&) = delete;

  // The entries were loaded again; `unreadable`: the stored list could not be read.
  void loaded(bool unreadable);
  // The last load found the stored list unreadable.
  [[nodiscard]] bool loaded_unreadable() const { return unreadable_loaded_; }

  void schedule();
  // Waits for the writer to become idle; saves synchronously when it does
  // not, or when a save over an unreadable stored list is still refused for
  // want of a backup. False only when the synchronous save failed as well.
  bool flush(double timeout_sec = SESSION_FLUSH_TIMEOUT_SEC);
  // Flushes, stops the writer; later saves are synchronous.
  void close();

  // While a pass runs, saves wait for its end; the end says whether one was asked for.
  void begin_batch();
  [[nodiscard]] bool end_batch();

  [[nodiscard]] bool writer_closed() const { return writer_closed_; }
  [[nodiscard]] int saves_scheduled() const { return saves_scheduled_; }
  [[nodiscard]] int synchronous_saves() const { return synchronous_saves_; }
  // Frozen entry copies still alive (held by a pending or running write).
  [[nodiscard]] std::size_t frozen_copies_held() const;

 private:
  bool save_synchronously(const Json& document);
  // Every entry frozen for the writer: an unchanged entry reuses its frozen
  // copy while an earlier save still holds it (a burst of saves copies each
  // entry once); otherwise it is frozen again.
  FrozenSessionEntries freeze_entries();

  const SessionEntries& entries_;
  SessionStore& store_;
  std::unique_ptr<SessionStoreAsyncWriter> writer_;
  bool writer_closed_ = false;
  bool unreadable_loaded_ = false;      // the last load found the stored list unreadable
  bool saved_over_unreadable_ = false;  // a save was asked for since that load
  bool batching_ = false;
  bool batched_save_ = false;
  // The frozen copies the writer still holds, by the entry's address. Only
  // the writer owns them: once it has written, nothing keeps a second copy
  // of the session alive.
  std::unordered_map<const Json*, std::weak_ptr<const FrozenSessionEntry>> frozen_;
  int saves_scheduled_ = 0;
  int synchronous_saves_ = 0;
};

}  // namespace qm
