#pragma once
// The user's download and seed queues hold an import back: a queue would
// start its torrents between the batches. They can be cleared for the run,
// and brought back as they were once it is over.
#include "session/torrent_holds.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace qm {

class EngineHost;
class SessionPersistence;
struct ListRuntimeState;

struct UserQueueCounts {
  std::size_t download = 0;
  std::size_t seed = 0;
  std::size_t total = 0;  // torrents in either queue, each once
};

class ImportQueues final {
 public:
  // Every reference must outlive this object; `session` (which keeps the
  // seed targets) may be null.
  ImportQueues(ListRuntimeState& runtime, EngineHost& engines, SessionPersistence* session);

  [[nodiscard]] UserQueueCounts counts() const;
  [[nodiscard]] bool blocking() const { return counts().total != 0; }
  [[nodiscard]] bool restore_pending() const { return saved_.has_value(); }

  // Empties both queues: their seed targets go, and a torrent that only the
  // queue held back runs again. With `restore_after` the queues are noted
  // first, to come back with restore(). Returns how many torrents left them.
  std::size_t clear(bool restore_after);
  // Brings noted queues back (once); returns how many torrents came back,
  // nothing when none were noted.
  std::optional<std::size_t> restore();

 private:
  struct Saved {
    std::vector<std::string> download;
    std::vector<std::string> seed;
    std::unordered_map<std::string, std::int64_t> target_bytes;
    std::unordered_map<std::string, std::int64_t> uploaded_start;
    HashSet paused_queue;
  };

  ListRuntimeState& runtime_;
  EngineHost& engines_;
  SessionPersistence* session_;
  std::optional<Saved> saved_;
};

}  // namespace qm
