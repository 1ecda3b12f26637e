#pragma once
// The one set of engine operations. The in-process engine (TorrentCore), the
// bridge to the engine process (CoreProxy) and the null engine (NullCore) all
// implement it; the main window holds exactly one of them.
//
// Conventions: an info hash is 40 lower-case hex characters. Operations on a
// torrent the engine does not hold do nothing and return their neutral value.
// Operations documented as failing with an error throw an exception derived
// from std::exception whose what() is the message shown to the user.
// Default arguments are the engine's defaults and are repeated by every
// implementation.
#include "core/records.h"
#include "utils/json.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qm {

class EngineInterface {
 public:
  virtual ~EngineInterface() = default;
  EngineInterface(const EngineInterface&) = delete;
  EngineInterface& operator=(const EngineInterface&) = delete;

  // --- Session settings and global limits ---------------------------------
  // KiB/s; 0 or less = unlimited.
  virtual void set_global_limits(int dl_kb, int ul_kb) = 0;
  virtual void restore_global_limits() = 0;
  // Replaces the configuration document (a non-object is ignored); applies nothing.
  virtual void update_config(const Json& config) = 0;
  virtual void apply_updated_settings() = 0;

  // --- Adding and inspecting torrents -------------------------------------
  // Returns the info hash; throws on failure (including blocked metadata).
  virtual std::string add_torrent_file(const std::string& path, const AddTorrentFileOptions& options = {}) = 0;
  // Returns the info hash; throws on failure.
  virtual std::string add_magnet(const std::string& magnet, const AddMagnetOptions& options = {}) = 0;
  // Brings stored torrents back in one call, each straight into its final
  // state (added paused when held), with one answer per request in their
  // order: one refused request never stops the others. This default goes
  // through the single operations above; the engine and the bridge do it in
  // one pass.
  [[nodiscard]] virtual std::vector<RestoreAnswer> restore_torrents(const std::vector<RestoreRequest>& requests);
  // Nothing when the file cannot be read as a torrent.
  [[nodiscard]] virtual std::optional<TorrentInspection> inspect_torrent_file(const std::string& path) = 0;
  // Nothing for an unknown torrent or a failure; the reduced record while a
  // magnet has no metadata.
  [[nodiscard]] virtual std::optional<TorrentInspection> inspect_torrent_runtime_security(
      const std::string& info_hash) = 0;
  // Writes the torrent's metadata as a .torrent file; false when not possible.
  virtual bool export_torrent_file(const std::string& info_hash, const std::string& output_path) = 0;
  // Hashes the source and writes the .torrent; returns the output path; throws on failure.
  virtual std::string create_torrent(const CreateTorrentOptions& options) = 0;
  // The same in the background: returns the job's number at once (a
  // failure found before hashing, such as a missing path or another
  // creation still running, throws). The job is then asked about until it
  // is no longer running; a cancel leaves no output file. These defaults run
  // the creation inside begin_create_torrent and remember its outcome; the
  // engine hashes on its own threads and the bridge polls it.
  virtual std::int64_t begin_create_torrent(const CreateTorrentOptions& options);
  [[nodiscard]] virtual TorrentCreationProgress create_torrent_progress(std::int64_t job);
  virtual void cancel_create_torrent(std::int64_t job);

  // --- Per-torrent control ---------------------------------------------------
  virtual void remove_torrent(const std::string& info_hash, bool delete_files = false) = 0;
  virtual void pause_torrent(const std::string& info_hash) = 0;
  virtual void stop_torrent(const std::string& info_hash) = 0;
  virtual void resume_torrent(const std::string& info_hash) = 0;
  // KiB/s; 0 = unlimited.
  virtual void set_torrent_limits(const std::string& info_hash, int dl_kb, int ul_kb) = 0;
  virtual void set_sequential(const std::string& info_hash, bool enabled = true) = 0;
  // One priority (0-7) per file.
  virtual void set_file_priorities(const std::string& info_hash, const std::vector<int>& priorities) = 0;
  virtual bool rename_torrent_content(const std::string& info_hash, const std::string& new_name) = 0;
  [[nodiscard]] virtual std::optional<std::string> get_torrent_save_path(const std::string& info_hash) = 0;
  virtual bool set_torrent_save_path(const std::string& info_hash, const std::string& save_path) = 0;
  virtual bool set_upload_mode(const std::string& info_hash, bool enabled = true) = 0;
  [[nodiscard]] virtual std::vector<FileRecord> get_files(const std::string& info_hash) = 0;
  virtual bool force_recheck_torrent(const std::string& info_hash) = 0;
  [[nodiscard]] virtual TorrentOptions get_torrent_options(const std::string& info_hash) = 0;
  virtual TorrentOptions set_torrent_dht(const std::string& info_hash, bool enabled = true) = 0;
  [[nodiscard]] virtual std::optional<std::string> make_magnet(const std::string& info_hash) = 0;

  // --- Snapshots and diagnostics ------------------------------------------
  // In registration order.
  [[nodiscard]] virtual std::vector<TorrentStatus> get_status_snapshot() = 0;
  // One JSON object per torrent (fields vary with what the library can report).
  [[nodiscard]] virtual std::vector<Json> get_debug_snapshot() = 0;
  // One JSON object describing the session.
  [[nodiscard]] virtual Json get_session_debug() = 0;

  // --- Trackers, peers, pieces ----------------------------------------------
  virtual void force_announce_all() = 0;
  virtual void force_announce_torrent(const std::string& info_hash) = 0;
  [[nodiscard]] virtual std::vector<TrackerRecord> get_trackers(const std::string& info_hash) = 0;
  virtual std::vector<TrackerRecord> set_trackers(const std::string& info_hash,
                                                  const std::vector<std::string>& trackers) = 0;
  virtual std::vector<TrackerRecord> append_trackers(const std::string& info_hash,
                                                     const std::vector<std::string>& trackers) = 0;
  [[nodiscard]] virtual std::vector<PeerRecord> get_peers(const std::string& info_hash, int limit = 200) = 0;
  [[nodiscard]] virtual std::vector<PieceRecord> get_pieces(const std::string& info_hash, int limit = 200) = 0;

  // --- Maintenance and lifetime ---------------------------------------------
  virtual void save_resume_data_all() = 0;
  // Whether anything was flushed or re-applied.
  virtual bool reset_disk_cache() = 0;
  // Hands the engine process's free heap pages back to the system (the
  // periodic maintenance); true when the process could do so.
  virtual bool trim_memory() = 0;
  // Saves resume data; torrents keep running until the engine ends.
  virtual void shutdown() = 0;

  // Info hashes of the torrents the engine holds.
  [[nodiscard]] virtual std::set<std::string> handles() const = 0;

 protected:
  EngineInterface() = default;

 private:
  TorrentCreationProgress last_creation_;
};

}  // namespace qm
