#pragma once
// The download queue: on every tick it pauses and resumes torrents so that
// at most `queue.max_active` download and `active_seeds` seed, or, while the
// user has built a download or seed queue, exactly its head runs and the
// others wait in the user's order. A seed-queue head with an upload target
// gives way once it has sent that much. When a user queue runs empty
// because its last torrents finished, the step reports it; what then runs
// is QueueCompletion's.
#include "core/records.h"
#include "utils/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace qm {

struct ListRuntimeState;

inline constexpr const char* QUEUE_DOWNLOAD = "download";
inline constexpr const char* QUEUE_SEED = "seed";

// The engine requests the queue sends; each may throw (the next tick decides again).
class QueueRequests {
 public:
  virtual ~QueueRequests() = default;
  virtual void pause(const std::string& info_hash) = 0;
  virtual void resume(const std::string& info_hash) = 0;

 protected:
  QueueRequests() = default;
  QueueRequests(const QueueRequests&) = default;
  QueueRequests& operator=(const QueueRequests&) = default;
};

// Upload targets of seed-queue members and their uploaded counters when
// the target was set (kept by the session persistence, which stores them).
struct SeedTargetMaps {
  std::unordered_map<std::string, std::int64_t>& target_bytes;
  std::unordered_map<std::string, std::int64_t>& uploaded_start;
};

struct QueueStepResult {
  bool download_completed = false;
  bool seed_completed = false;
  std::vector<std::string> resumed;  // let run with a resume request, in order
  std::vector<std::string> paused;   // held back with a pause request, in order
};

// What adding to a user queue did.
struct QueueAddResult {
  bool added = false;
  std::string notice_key;  // the notice banner's text key
};

class DownloadQueue final {
 public:
  // Every reference must outlive this object.
  DownloadQueue(ListRuntimeState& runtime, const Json& config, SeedTargetMaps seeds)
      : runtime_(runtime), config_(config), seeds_(seeds) {}

  // The queue step over the tick's sorted snapshot.
  QueueStepResult _apply_download_queue(const std::vector<TorrentStatus>& statuses, QueueRequests& requests);

  // `kind` "seed" or anything else for the download queue. Refused while
  // the queue's completion action is `unset`. `uploaded_now`: the
  // torrent's uploaded counter, the start of a positive seed target.
  QueueAddResult _queue_add_user_request(const std::string& info_hash, const std::string& kind,
                                         std::int64_t seed_target_bytes, std::int64_t uploaded_now,
                                         QueueRequests& requests);
  void _queue_remove_user_request(const std::string& info_hash, const std::string& kind);
  void _drop_from_user_queues(const std::string& info_hash);

  // `queue.max_active` and `active_seeds` as the step reads them.
  [[nodiscard]] int max_active_downloads() const;
  [[nodiscard]] int max_active_seeds() const;

 private:
  [[nodiscard]] bool is_checking(const TorrentStatus& status) const;
  [[nodiscard]] std::int64_t uploaded_total(const std::string& info_hash, const TorrentStatus* status) const;
  void hold_back(const std::string& h, const TorrentStatus* status, QueueRequests& requests, QueueStepResult& result);
  void let_run(const std::string& h, const TorrentStatus* status, QueueRequests& requests, QueueStepResult& result);

  ListRuntimeState& runtime_;
  const Json& config_;
  SeedTargetMaps seeds_;
  std::unordered_map<std::string, bool> held_this_step_;
};

// The seed target shown by the prompt: {amount, unit bytes}.
struct SeedTargetDisplay {
  std::int64_t amount = 1;
  std::int64_t unit = 0;
};
inline constexpr std::int64_t BYTES_MB = 1'048'576;
inline constexpr std::int64_t BYTES_GB = 1'073'741'824;
inline constexpr std::int64_t BYTES_TB = 1'099'511'627'776;
[[nodiscard]] SeedTargetDisplay seed_target_display(std::optional<std::int64_t> stored_bytes);

}  // namespace qm
