#pragma once
// The start-up pass (and the one after an in-place engine restart): every
// stored torrent is added to the engine again with its save folder,
// trackers, DHT switch, marks, holds, limits and queue place. Entries go to
// the engine in batches, one request per batch, each torrent added straight
// into its held or running state; the window can draw between batches. One
// entry's restore is cut into its steps below; a failure inside one entry
// skips that entry only.
#include "core/records.h"
#include "session/list_runtime_state.h"
#include "utils/json.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace qm {

class DisplayNameResolver;
class EngineSource;
class SessionEntries;
class SessionStore;

// What the last restore did (for the window's log and for tests).
struct SessionRestoreReport {
  int entries = 0;
  int loaded = 0;
  int skipped = 0;  // not loaded: bad type, no file, empty magnet, failure
  int failed = 0;   // a failure inside the entry (part of `skipped` when nothing was added)
  int relocated = 0;
  int trackers_applied = 0;
  int queued = 0;
};

// Told when a restore has installed the user's queues, so that the queue
// step can settle which of them run.
class RestoredQueueListener {
 public:
  virtual ~RestoredQueueListener() = default;
  virtual void queues_restored() = 0;

 protected:
  RestoredQueueListener() = default;
  RestoredQueueListener(const RestoredQueueListener&) = default;
  RestoredQueueListener& operator=(const RestoredQueueListener&) = default;
};

// Upload targets and starting counters of seed-queue members.
struct SeedQueueTargets {
  std::unordered_map<std::string, std::int64_t> target_bytes;
  std::unordered_map<std::string, std::int64_t> uploaded_start;
};

// Entries sent to the engine in one request: small enough that one batch
// keeps the window's thread well inside a tick, large enough that the round
// trips do not count.
inline constexpr std::size_t RESTORE_BATCH_SIZE = 200;

class SessionRestorer final {
 public:
  // Every reference must outlive this object. `config` is read for
  // `save_path` and `security.block_unsafe_torrent_paths`.
  SessionRestorer(SessionEntries& entries, ListRuntimeState& runtime, SessionStore& store,
                  const EngineSource& engines, const Json& config, DisplayNameResolver& names,
                  SeedQueueTargets& seeds);
  ~SessionRestorer();
  SessionRestorer(const SessionRestorer&) = delete;
  SessionRestorer& operator=(const SessionRestorer&) = delete;

  // Adds every stored torrent again. `queues`, when given, hears of restored queues.
  SessionRestoreReport run(RestoredQueueListener* queues);

  // The same, a batch at a time: begin(), restore_batch() until it returns
  // false, then finish().
  void begin();
  // Restores the next `size` entries of the stored order; false once every
  // entry has had its turn.
  bool restore_batch(std::size_t size = RESTORE_BATCH_SIZE);
  // Installs the user's queues and gives the report.
  SessionRestoreReport finish(RestoredQueueListener* queues);
  [[nodiscard]] const SessionRestoreReport& report() const { return report_; }

 private:
  struct Walk;
  // Where an entry's data goes: the stored folder or the configured one.
  struct Placement {
    std::string save_path;
    bool relocated = false;
    bool unmounted = false;  // on a drive that is not mounted
  };
  // An entry ready to go to the engine.
  struct Pending {
    std::string stored_hash;
    bool torrent = false;  // a .torrent entry (else a magnet)
    Placement placement;
    RestoreRequest request;
  };

  // Nothing when the entry cannot be sent (bad type, no file, empty magnet).
  std::optional<Pending> prepare_entry(const std::string& stored_hash);
  void settle_entry(Pending& pending, const RestoreAnswer& answer);
  // Data the engine did not find in the recorded folder: searched for where
  // a moved or renamed folder went, and the torrent added again there when
  // piece hashes confirm it.
  void relink(const std::string& info_hash, Pending& pending);
  [[nodiscard]] Placement place(const Json& entry) const;
  // The .torrent file: the stored path, else the stored copy. Nothing: none is left.
  [[nodiscard]] std::optional<std::string> locate_torrent_file(const std::string& info_hash, Json& entry,
                                                               Placement& placement) const;
  void prepare_save_folder(Placement& placement) const;
  // What the engine is asked to add for each kind of entry.
  std::optional<RestoreRequest> torrent_request(const std::string& info_hash, Placement& placement);
  std::optional<RestoreRequest> magnet_request(const std::string& info_hash, const Placement& placement);
  // Trackers, DHT switch, hold and limits the entry asks for.
  void add_entry_settings(const Json& entry, bool unmounted, RestoreRequest& request) const;
  // The engine's hash replaces the stored one.
  void adopt_engine_hash(std::string& info_hash, const std::string& engine_hash);
  // Missing marks, the scan verdict and the unmounted-drive mark.
  void apply_marks(const std::string& info_hash, bool unmounted);
  void apply_holds(const std::string& info_hash, RestoreHold hold);
  void note_queue_place(const std::string& info_hash);
  void install_queues(RestoredQueueListener* queues);
  [[nodiscard]] std::string configured_save_path() const;

  SessionEntries& entries_;
  ListRuntimeState& runtime_;
  SessionStore& store_;
  const EngineSource& engines_;
  const Json& config_;
  DisplayNameResolver& names_;
  SeedQueueTargets& seeds_;
  SessionRestoreReport report_;
  std::unique_ptr<Walk> walk_;
};

// The configured save folder (`save_path`), or the default Downloads folder.
[[nodiscard]] std::string configured_save_path(const Json& config);

}  // namespace qm
