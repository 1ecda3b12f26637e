#pragma once
// Session persistence of the main window: one session entry per torrent the
// user added, saved as one document of the active profile through the
// background writer, refreshed by a periodic pass and fed back to the engine
// at start-up (and after an in-place engine restart).
//
// The work is shared out: SessionEntries keeps the map and its order,
// SessionSaver freezes, batches and writes, SessionRestorer adds the stored
// torrents again, DisplayNameResolver names rows. This class holds them
// together and runs the passes that touch several of them.
//
// Everything runs on the user-interface thread. The engine is asked of its
// source on every call, because the window replaces its engine on an
// in-place restart.
#include "core/records.h"
#include "session/list_runtime_state.h"
#include "session/persistence/display_names.h"
#include "session/persistence/session_entries.h"
#include "session/persistence/session_entry.h"
#include "session/persistence/session_restorer.h"
#include "session/persistence/session_saver.h"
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
class EngineSource;
class SessionStore;
class TransferCounters;

// The passes run at most every 4 s and ask the engine for resume data at
// most every 25 s; a pass of 600 ms or more is logged.
inline constexpr double SESSION_PERSIST_MIN_INTERVAL_SEC = 4.0;
inline constexpr double SESSION_RESUME_SAVE_INTERVAL_SEC = 25.0;
inline constexpr double SESSION_PERSIST_SLOW_MS = 600.0;

class SessionPersistence final {
 public:
  // `runtime`, `store`, `engines` and `config` must outlive this object;
  // `config` is read for `save_path`, `dht` and
  // `security.block_unsafe_torrent_paths`. `writer` may be null (the writer
  // could not start): every save is then synchronous.
  SessionPersistence(ListRuntimeState& runtime, SessionStore& store, std::unique_ptr<SessionStoreAsyncWriter> writer,
                     const EngineSource& engines, const Json& config);
  SessionPersistence(const SessionPersistence&) = delete;
  SessionPersistence& operator=(const SessionPersistence&) = delete;

  // Seconds for the 4 s and 25 s rules (monotonic); empty: the steady clock.
  void set_clock(std::function<double()> clock) { clock_ = std::move(clock); }
  // The window's counters, which run ahead of the engine's after a restart
  // (null: the engine's figures alone).
  void set_transfer_counters(const TransferCounters* counters) { counters_ = counters; }
  // Hears of queues a restore installed (null: nobody).
  void set_queue_listener(RestoredQueueListener* listener) { queue_listener_ = listener; }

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

  // The periodic pass (session timer, close paths, shutdown). Skipped while
  // a restore runs: restored entries get their queues only at its end.
  void _persist_current_session();
  // The start-up pass: adds every stored torrent to the engine again.
  void _restore_session();
  // The same pass a batch at a time, so that the window draws between
  // batches: begin, then continue while it returns true. A begin while a
  // restore runs starts it over; a load of the entries ends it.
  void _begin_session_restore();
  bool _continue_session_restore();
  [[nodiscard]] bool restore_running() const { return restorer_ != nullptr; }

  [[nodiscard]] std::string _resolve_display_name(const std::string& status_name, const std::string& info_hash);

  // --- State the window and tests read -------------------------------------
  // The stored order of the entries (restore walks it; saves keep it).
  [[nodiscard]] const std::vector<std::string>& entry_order() const { return entries_.order(); }
  // The whole map as the stored document, in stored order.
  [[nodiscard]] Json session_document() const { return entries_.document(); }
  [[nodiscard]] bool writer_closed() const { return saver_.writer_closed(); }
  [[nodiscard]] const SessionRestoreReport& last_restore() const { return last_restore_; }
  [[nodiscard]] int saves_scheduled() const { return saver_.saves_scheduled(); }
  [[nodiscard]] int synchronous_saves() const { return saver_.synchronous_saves(); }
  // Upload targets and starting counters of seed-queue members.
  [[nodiscard]] std::unordered_map<std::string, std::int64_t>& _seed_queue_targets_bytes() {
    return seeds_.target_bytes;
  }
  [[nodiscard]] std::unordered_map<std::string, std::int64_t>& _seed_queue_uploaded_start() {
    return seeds_.uploaded_start;
  }
  [[nodiscard]] std::unordered_map<std::string, std::string>& _name_cache() { return names_.cache(); }
  // When the engine was last asked for resume data (clock seconds), if ever.
  [[nodiscard]] std::optional<double> last_resume_save() const { return last_resume_save_; }

 private:
  [[nodiscard]] EngineInterface& engine() const;
  [[nodiscard]] double now() const;
  bool apply_counters(Json& entry, const TorrentStatus& status);
  // `_update_session_state` on an entry already looked up; never saves.
  bool copy_user_state(const std::string& info_hash, Json& entry, const SessionQueueSnapshot& snapshot);

  ListRuntimeState& runtime_;
  SessionStore& store_;
  const EngineSource& engines_;
  const Json& config_;
  std::function<double()> clock_;
  const TransferCounters* counters_ = nullptr;
  RestoredQueueListener* queue_listener_ = nullptr;

  SessionEntries entries_;
  SessionSaver saver_;
  DisplayNameResolver names_;
  SeedQueueTargets seeds_;
  bool unreadable_notice_pending_ = false;  // the last load found the list unreadable; the user was not told yet
  std::optional<double> last_persist_;
  std::optional<double> last_resume_save_;
  SessionRestoreReport last_restore_;
  std::unique_ptr<SessionRestorer> restorer_;  // while a restore runs
};

}  // namespace qm
