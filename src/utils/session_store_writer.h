#pragma once
// Saves the session map off the GUI thread. One pending slot: a newer map
// replaces a pending one, so a burst of changes costs one database write.
// The thread never keeps the process alive; close() with flushing is what
// guarantees that the last map reached the database.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "utils/json.h"

namespace qm {

class SessionStore;

// One session entry frozen for the writer. While a save is pending, the next
// one shares its unchanged entries instead of copying them again; the writer
// builds the document on its own thread. A frozen entry is never modified,
// so sharing it is safe.
struct FrozenSessionEntry {
  std::string info_hash;
  Json entry;
};
using FrozenSessionEntries = std::vector<std::shared_ptr<const FrozenSessionEntry>>;

// The session document of frozen entries, in their order; a repeated hash
// keeps its first place and value, an empty slot is skipped.
[[nodiscard]] Json session_document_of(const FrozenSessionEntries& entries);

class SessionStoreAsyncWriter final {
 public:
  // Writes one payload; a failure is swallowed by the writer.
  using SaveFunction = std::function<void(const Json& entries, const std::string& profile)>;

  // Writes through a copy of `store`'s database settings; `store` itself is
  // only asked for its active profile and must outlive the writer.
  explicit SessionStoreAsyncWriter(SessionStore& store);
  // Writes through `save` (tests observe or slow down the writes).
  SessionStoreAsyncWriter(SessionStore& store, SaveFunction save);
  // Closes with flushing and the default time-out.
  ~SessionStoreAsyncWriter();
  SessionStoreAsyncWriter(const SessionStoreAsyncWriter&) = delete;
  SessionStoreAsyncWriter& operator=(const SessionStoreAsyncWriter&) = delete;

  // Queues a deep copy of `entries` (a non-object queues {}) for the profile
  // (default: the store's active one). False once the writer is closed.
  bool enqueue(const Json& entries, const std::optional<std::string>& profile = std::nullopt);
  // Queues frozen entries; the document is built on the writer's thread.
  bool enqueue(FrozenSessionEntries entries, const std::optional<std::string>& profile = std::nullopt);
  // Waits until nothing is pending or being written; false on time-out
  // (at least 0.1 s).
  bool flush(double timeout_seconds = 4.0);
  // Optionally flushes, then stops the thread and waits for it at most the
  // time-out (at least 0.2 s). Later enqueues are refused.
  void close(bool flush_first = true, double timeout_seconds = 4.0);

 private:
  struct Shared;
  SessionStore& store_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace qm
