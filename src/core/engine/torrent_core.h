/*
 * Declares the concrete engine that implements EngineInterface, and nothing in it is shared
 * outside the class. Its state sits behind a pointer to a private Impl, so this header needs only
 * the option and interface headers. Most calls identify a torrent by its info-hash string.
 * Construction takes the Json config and a TorrentCoreOptions value, and update_config,
 * apply_updated_settings and the global-limit calls reconfigure it later. A few public members are
 * not part of EngineInterface and are reachable only through a TorrentCore.
 */
#pragma once
// TorrentCore: the engine over one BitTorrent session. It owns every torrent
// handle; callers see only the records of core/records.h. The work is done by
// its parts (handle registry, session configurator, adder, alert pump,
// diagnostics, per-torrent control); this class only routes each operation.
#include "core/engine/engine_options.h"
#include "core/engine_interface.h"

#include <memory>

namespace qm {

// Marked final, so no subclass can override the engine calls further.
class TorrentCore final : public EngineInterface {
 public:
  // Creates and configures the session; throws std::runtime_error when the
  // engine library cannot be used.
  explicit TorrentCore(const Json& config, const TorrentCoreOptions& options = {});
  // Declared here and not defaulted inline because a std::unique_ptr<Impl> can only destroy Impl
  // where that struct is a complete type.
  ~TorrentCore() override;

  void set_global_limits(int dl_kb, int ul_kb) override;
  void restore_global_limits() override;
  void update_config(const Json& config) override;
  void apply_updated_settings() override;

  std::string add_torrent_file(const std::string& path, const AddTorrentFileOptions& options = {}) override;
  std::string add_magnet(const std::string& magnet, const AddMagnetOptions& options = {}) override;
  [[nodiscard]] std::vector<RestoreAnswer> restore_torrents(const std::vector<RestoreRequest>& requests) override;
  [[nodiscard]] std::optional<TorrentInspection> inspect_torrent_file(const std::string& path) override;
  [[nodiscard]] std::optional<TorrentInspection> inspect_torrent_runtime_security(
      const std::string& info_hash) override;
  bool export_torrent_file(const std::string& info_hash, const std::string& output_path) override;
  std::string create_torrent(const CreateTorrentOptions& options) override;
  // The number returned is the key that create_torrent_progress and cancel_create_torrent take.
  // create_torrent, by contrast, returns a string.
  std::int64_t begin_create_torrent(const CreateTorrentOptions& options) override;
  [[nodiscard]] TorrentCreationProgress create_torrent_progress(std::int64_t job) override;
  void cancel_create_torrent(std::int64_t job) override;

  void remove_torrent(const std::string& info_hash, bool delete_files = false) override;
  void pause_torrent(const std::string& info_hash) override;
  void stop_torrent(const std::string& info_hash) override;
  void resume_torrent(const std::string& info_hash) override;
  void set_torrent_limits(const std::string& info_hash, int dl_kb, int ul_kb) override;
  void set_sequential(const std::string& info_hash, bool enabled = true) override;
  void set_file_priorities(const std::string& info_hash, const std::vector<int>& priorities) override;
  bool rename_torrent_content(const std::string& info_hash, const std::string& new_name) override;
  [[nodiscard]] std::optional<std::string> get_torrent_save_path(const std::string& info_hash) override;
  bool set_torrent_save_path(const std::string& info_hash, const std::string& save_path) override;
  bool set_upload_mode(const std::string& info_hash, bool enabled = true) override;
  [[nodiscard]] std::vector<FileRecord> get_files(const std::string& info_hash) override;
  bool force_recheck_torrent(const std::string& info_hash) override;
  // Not an override: it is not part of EngineInterface and can be called only through a
  // TorrentCore.
  void force_recheck_all();
  [[nodiscard]] TorrentOptions get_torrent_options(const std::string& info_hash) override;
  TorrentOptions set_torrent_dht(const std::string& info_hash, bool enabled = true) override;
  [[nodiscard]] std::optional<std::string> make_magnet(const std::string& info_hash) override;

  [[nodiscard]] std::vector<TorrentStatus> get_status_snapshot() override;
  [[nodiscard]] std::vector<Json> get_debug_snapshot() override;
  [[nodiscard]] Json get_session_debug() override;

  void force_announce_all() override;
  void force_announce_torrent(const std::string& info_hash) override;
  [[nodiscard]] std::vector<TrackerRecord> get_trackers(const std::string& info_hash) override;
  std::vector<TrackerRecord> set_trackers(const std::string& info_hash,
                                          const std::vector<std::string>& trackers) override;
  std::vector<TrackerRecord> append_trackers(const std::string& info_hash,
                                             const std::vector<std::string>& trackers) override;
  [[nodiscard]] std::vector<PeerRecord> get_peers(const std::string& info_hash, int limit = 200) override;
  [[nodiscard]] std::vector<PieceRecord> get_pieces(const std::string& info_hash, int limit = 200) override;

  void save_resume_data_all() override;
  bool reset_disk_cache() override;
  bool trim_memory() override;
  void shutdown() override;

  // Const, unlike the other queries, and returns a sorted set of strings with no duplicates.
  [[nodiscard]] std::set<std::string> handles() const override;

  // The port the session listens on (0 when not listening).
  [[nodiscard]] int listen_port() const;
  // Set when the session was not listening after construction.
  [[nodiscard]] std::optional<std::string> listen_error() const;

 private:
  struct Impl;
  // The only data member, so the object's layout does not change when the engine's internals do.
  std::unique_ptr<Impl> impl_;
};

}  // namespace qm
