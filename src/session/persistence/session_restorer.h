#pragma once
// The start-up pass (and the one after an in-place engine restart): every
// stored torrent is added to the engine again with its save folder,
// trackers, DHT switch, marks, holds, limits and queue place. One entry's
// restore is cut into its steps below; a failure inside one entry skips
// that entry only.
#include "session/list_runtime_state.h"
#include "utils/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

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

class SessionRestorer final {
 public:
  // Every reference must outlive this object. `config` is read for
  // `save_path` and `security.block_unsafe_torrent_paths`.
  SessionRestorer(SessionEntries& entries, ListRuntimeState& runtime, SessionStore& store,
                  const EngineSource& engines, const Json& config, DisplayNameResolver& names,
                  SeedQueueTargets& seeds);

  // Adds every stored torrent again. `queues`, when given, hears of restored queues.
  SessionRestoreReport run(RestoredQueueListener* queues);

 private:
  struct Walk;
  // Where an entry's data goes: the stored folder or the configured one.
  struct Placement {
    std::string save_path;
    bool relocated = false;
    bool unmounted = false;  // on a drive that is not mounted
  };

  void restore_entry(const std::string& stored_hash, Walk& walk);
  [[nodiscard]] Placement place(const Json& entry) const;
  // The .torrent file: the stored path, else the stored copy. Nothing: none is left.
  [[nodiscard]] std::optional<std::string> locate_torrent_file(const std::string& info_hash, Json& entry,
                                                               Placement& placement) const;
  void prepare_save_folder(Placement& placement, Walk& walk) const;
  // Each returns the hash the engine knows the torrent by, or nothing when
  // the entry was not added.
  std::optional<std::string> add_torrent_entry(const std::string& info_hash, Placement& placement, Walk& walk);
  std::optional<std::string> add_magnet_entry(const std::string& info_hash, const Placement& placement);
  // The engine's hash replaces the stored one.
  void adopt_engine_hash(std::string& info_hash, const std::string& engine_hash);
  void apply_trackers_and_dht(const std::string& info_hash);
  // Missing marks, the scan verdict and the unmounted-drive mark; returns
  // whether the torrent is held back (missing or blocked).
  bool apply_marks(const std::string& info_hash, bool unmounted);
  void apply_holds(const std::string& info_hash, bool held_back, bool unmounted);
  void apply_limits(const std::string& info_hash);
  void note_queue_place(const std::string& info_hash, Walk& walk);
  void install_queues(Walk& walk, RestoredQueueListener* queues);
  [[nodiscard]] std::string configured_save_path() const;

  SessionEntries& entries_;
  ListRuntimeState& runtime_;
  SessionStore& store_;
  const EngineSource& engines_;
  const Json& config_;
  DisplayNameResolver& names_;
  SeedQueueTargets& seeds_;
  SessionRestoreReport report_;
};

// The configured save folder (`save_path`), or the default Downloads folder.
[[nodiscard]] std::string configured_save_path(const Json& config);

}  // namespace qm
