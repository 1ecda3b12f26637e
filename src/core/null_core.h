/*
 * Declares NullCore, an EngineInterface implementation whose only state is a reason string fixed
 * at construction. reason() exposes that string, and it also serves as the failure text. Callers
 * may hold it wherever an EngineInterface is expected and issue calls in any order, since none of
 * them changes state. The default arguments repeated here (delete_files false, enabled true, limit
 * 200) apply only when calling through a NullCore-typed expression, because C++ takes default
 * arguments from the static type.
 */
#pragma once
// The engine the window holds when no real engine runs: it accepts every
// request and does nothing. Adding a torrent fails with the reason; every
// other operation returns the neutral value the bridge returns on failure.
#include <string>

#include "core/engine_interface.h"

namespace qm {

// Used when no reason is given. Passing other text replaces it in every thrown message and every
// debug answer.
inline constexpr const char* NULL_CORE_DEFAULT_REASON = "Torrent core is disabled";

// final, so these stubs are the whole behavior and no subclass can change what a disabled core
// answers.
class NullCore final : public EngineInterface {
 public:
  // explicit keeps a plain string from converting silently into an engine object.
  explicit NullCore(std::string reason = NULL_CORE_DEFAULT_REASON);

  // The reference is tied to this object's lifetime, so copy it if the core may be destroyed
  // before the text is used.
  [[nodiscard]] const std::string& reason() const { return reason_; }

  void set_global_limits(int dl_kb, int ul_kb) override;
  void restore_global_limits() override;
  void update_config(const Json& config) override;
  void apply_updated_settings() override;

  // Both add calls throw std::runtime_error(reason_) instead of returning a hash.
  std::string add_torrent_file(const std::string& path, const AddTorrentFileOptions& options = {}) override;
  std::string add_magnet(const std::string& magnet, const AddMagnetOptions& options = {}) override;
  [[nodiscard]] std::optional<TorrentInspection> inspect_torrent_file(const std::string& path) override;
  [[nodiscard]] std::optional<TorrentInspection> inspect_torrent_runtime_security(
      const std::string& info_hash) override;
  bool export_torrent_file(const std::string& info_hash, const std::string& output_path) override;
  std::string create_torrent(const CreateTorrentOptions& options) override;
  std::int64_t begin_create_torrent(const CreateTorrentOptions& options) override;
  // Returns a default record with only the job filled in.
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
  // Engine-only operation kept for callers that hold a NullCore directly.
  void force_recheck_all();
  // Not a neutral value: reports DHT as enabled for any hash, known or not.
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
  // The limit is ignored by both list calls, and the list is always empty.
  [[nodiscard]] std::vector<PeerRecord> get_peers(const std::string& info_hash, int limit = 200) override;
  [[nodiscard]] std::vector<PieceRecord> get_pieces(const std::string& info_hash, int limit = 200) override;

  void save_resume_data_all() override;
  bool reset_disk_cache() override;
  bool trim_memory() override;
  void shutdown() override;

  // Stays const and always returns an empty set.
  [[nodiscard]] std::set<std::string> handles() const override;

 private:
  // Set only by the constructor and never changed afterwards.
  std::string reason_;
};

}  // namespace qm
