#pragma once
// Session persistence of the main window: one session entry per torrent the
// user added, saved as one document of the active profile through the
// background writer, refreshed by a periodic pass and fed back to the engine
// at start-up (and after an in-place engine restart).
//
// Everything runs on the user-interface thread. The engine is reached through
// an accessor on every call, because the window replaces its engine on an
// in-place restart; no engine pointer is kept between calls.
#include "core/records.h"
#include "session/list_runtime_state.h"
#include "session/persistence/session_entry.h"
#include "utils/json.h"
#include "utils/session_store_writer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace qm {

class EngineInterface;
class SessionStore;

// The passes run at most every 4 s and ask the engine for resume data at
// most every 25 s; a pass of 600 ms or more is logged.
inline constexpr double SESSION_PERSIST_MIN_INTERVAL_SEC = 4.0;
inline constexpr double SESSION_RESUME_SAVE_INTERVAL_SEC = 25.0;
inline constexpr double SESSION_PERSIST_SLOW_MS = 600.0;
inline constexpr double SESSION_FLUSH_TIMEOUT_SEC = 4.0;
inline constexpr const char* LOADING_METADATA_NAME = "(loading metadata)";

// What the persistence needs from the window. `engine` and `config` are
// required; every other hook may be left empty (then nothing happens, or the
// neutral value described is used).
struct SessionPersistenceHooks {
  // The engine the window holds right now.
  std::function<EngineInterface&()> engine;
  // The configuration document (`save_path`, `dht`,
  // `security.block_unsafe_torrent_paths`).
  std::function<const Json&()> config;
  // Seconds for the 4 s and 25 s rules (monotonic); empty: the steady clock.
  std::function<double()> clock;

  // A profile switch is in progress: the periodic pass is skipped.
  std::function<bool()> profile_switch_in_progress;
  // The user has added a torrent (the empty-list guide stops showing).
  std::function<void()> mark_torrents_used;
  // The window's all-time counters of a torrent (per-torrent display state);
  // nothing when it has none.
  std::function<std::optional<std::int64_t>(const std::string& info_hash)> window_uploaded_total;
  std::function<std::optional<std::int64_t>(const std::string& info_hash)> window_downloaded_total;
  // The save folder the small store recorded for a torrent.
  std::function<std::optional<std::string>(const std::string& info_hash)> stored_save_path;

  // Save-path normalisation; empty: the path as it is.
  std::function<std::string(const std::string& path)> normalize_save_path;
  // A recorded path moved with the portable folder: the same path below the
  // current portable root, or nothing.
  std::function<std::optional<std::string>(const std::string& path)> remap_portable_path;
  // Existing-data search for a torrent being restored: the folder that holds
  // its data, or nothing.
  std::function<std::optional<std::string>(const TorrentInspection& metadata, const std::string& save_path,
                                           const std::string& torrent_file)>
      find_existing_data;

  // Restore start: empty the recheck tracker, and stop the scan time-out
  // timers (the scan sets of the runtime state are emptied here).
  std::function<void()> clear_recheck_tracker;
  std::function<void()> clear_scan_state;
  // A restored torrent leaves `_startup_recheck_hold` and `_startup_recheck_completed`.
  std::function<void(const std::string& info_hash)> leave_startup_recheck;
  // A tracker list was applied at restore: drop the properties dialog's cached trackers.
  std::function<void(const std::string& info_hash)> drop_tracker_cache;
  // The queue step, run once at the end of a restore that installed queues.
  std::function<void()> run_queue_step;
};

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

class SessionPersistence final {
 public:
  // `runtime` and `store` must outlive this object. `writer` may be null
  // (the writer could not start): every save is then synchronous.
  SessionPersistence(ListRuntimeState& runtime, SessionStore& store,
                     std::unique_ptr<SessionStoreAsyncWriter> writer, SessionPersistenceHooks hooks);
  // Closes the writer with a final flush when the window did not.
  ~SessionPersistence();
  SessionPersistence(const SessionPersistence&) = delete;
  SessionPersistence& operator=(const SessionPersistence&) = delete;

  // Replaces `_session_entries` with the stored entries of the profile
  // (default: the store's active one), keeping their stored order; forgets
  // the cached display names. A stored list that cannot be read loads empty;
  // the store backs it up before it is first written over.
  void _load_session_entries(const std::optional<std::string>& profile = std::nullopt);
  // After a load that found the stored list unreadable: the notice for the
  // user, with the way back, handed out once. Nothing otherwise.
  [[nodiscard]] std::optional<std::string> take_unreadable_session_notice();

  // Creates or replaces the entry of a torrent that was just added. Empty
  // `source_path` / `magnet` mean none; `trackers` is a JSON array of texts
  // or tracker records (nothing: keep the previous entry's list).
  void _remember_torrent(const std::string& info_hash, const std::string& source_path, const std::string& magnet,
                         const std::string& save_path, const std::optional<Json>& trackers = std::nullopt);
  // Copies the holds, the missing mark, the scan verdict and the queue place
  // into the entry; a snapshot is built when none is given. Returns whether
  // the entry changed.
  bool _update_session_state(const std::string& info_hash, bool persist = true,
                             const SessionQueueSnapshot* queue_snapshot = nullptr);
  [[nodiscard]] SessionQueueSnapshot _build_session_queue_snapshot() const;
  // Stores the normalised list (nothing: the engine's current trackers).
  bool _persist_session_trackers(const std::string& info_hash, const std::optional<Json>& trackers = std::nullopt,
                                 bool persist = true);
  // A magnet entry whose metadata the engine can export becomes a torrent
  // entry pointing at the exported copy. Returns whether it did.
  bool _promote_magnet_entry_if_metadata(const std::string& info_hash);
  // Forgets a torrent and deletes its stored .torrent copy.
  void _remove_session(const std::string& info_hash);

  void _schedule_session_save();
  // Waits for the writer to become idle; saves synchronously when it does
  // not, or when a save over an unreadable stored list is still refused for
  // want of a backup. False only when the synchronous save failed as well.
  bool _flush_session_save(double timeout_sec = SESSION_FLUSH_TIMEOUT_SEC);
  // Flushes (4 s), stops the writer; later saves are synchronous.
  void _close_session_writer();

  // The periodic pass (session timer, close paths, shutdown).
  void _persist_current_session();
  // The start-up pass: adds every stored torrent to the engine again.
  void _restore_session();

  [[nodiscard]] std::string _resolve_display_name(const std::string& status_name, const std::string& info_hash);

  // --- State the window and tests read -------------------------------------
  // The stored order of the entries (restore walks it; saves keep it).
  [[nodiscard]] const std::vector<std::string>& entry_order() const { return order_; }
  // The whole map as the stored document, in stored order.
  [[nodiscard]] Json session_document() const;
  [[nodiscard]] bool writer_closed() const { return writer_closed_; }
  [[nodiscard]] const SessionRestoreReport& last_restore() const { return last_restore_; }
  [[nodiscard]] int saves_scheduled() const { return saves_scheduled_; }
  [[nodiscard]] int synchronous_saves() const { return synchronous_saves_; }
  // Upload targets and starting counters of seed-queue members.
  [[nodiscard]] std::unordered_map<std::string, std::int64_t>& _seed_queue_targets_bytes() { return seed_targets_; }
  [[nodiscard]] std::unordered_map<std::string, std::int64_t>& _seed_queue_uploaded_start() {
    return seed_uploaded_start_;
  }
  [[nodiscard]] std::unordered_map<std::string, std::string>& _name_cache() { return name_cache_; }
  // When the engine was last asked for resume data (clock seconds), if ever.
  [[nodiscard]] std::optional<double> last_resume_save() const { return last_resume_save_; }

 private:
  struct RestoreWalk;

  [[nodiscard]] EngineInterface& engine() const;
  [[nodiscard]] const Json& config() const;
  [[nodiscard]] double now() const;
  [[nodiscard]] std::string normalized_save_path(const std::string& path) const;
  [[nodiscard]] std::string configured_save_path() const;
  Json* entry_of(const std::string& info_hash);
  void store_entry(const std::string& info_hash, Json entry);
  void move_entry(const std::string& from, const std::string& to);
  bool apply_counters(Json& entry, const TorrentStatus& status);
  // `_update_session_state` on an entry already looked up; never saves.
  bool copy_user_state(const std::string& info_hash, Json& entry, const SessionQueueSnapshot& snapshot);
  bool save_synchronously(const Json& document);
  // Calls `visit(hash, entry)` for every entry, in stored order.
  template <typename Visit>
  void for_each_entry(Visit&& visit) const;
  // Every entry frozen for the writer: unchanged entries reuse their frozen
  // copy of the previous save, changed ones are frozen again.
  FrozenSessionEntries freeze_entries();
  void restore_entry(const std::string& info_hash, RestoreWalk& walk);
  void install_restored_queues(RestoreWalk& walk);

  ListRuntimeState& runtime_;
  SessionStore& store_;
  std::unique_ptr<SessionStoreAsyncWriter> writer_;
  SessionPersistenceHooks hooks_;
  bool writer_closed_ = false;
  bool unreadable_loaded_ = false;         // the last load found the stored list unreadable
  bool unreadable_notice_pending_ = false;  // ... and the user has not been told yet
  bool saved_over_unreadable_ = false;      // a save was asked for since that load
  bool batching_ = false;      // a pass is running: saves wait for its end
  bool batched_save_ = false;  // a save was asked for during the pass

  std::vector<std::string> order_;
  std::unordered_map<std::string, std::int64_t> seed_targets_;
  std::unordered_map<std::string, std::int64_t> seed_uploaded_start_;
  std::unordered_map<std::string, std::string> name_cache_;
  // The frozen copy of every entry from the last save, by the entry's address.
  std::unordered_map<const Json*, std::shared_ptr<const FrozenSessionEntry>> frozen_;
  std::optional<double> last_persist_;
  std::optional<double> last_resume_save_;
  SessionRestoreReport last_restore_;
  int saves_scheduled_ = 0;
  int synchronous_saves_ = 0;
};

}  // namespace qm
