#pragma once
// The bridge to the engine process. It offers the engine's operations and
// turns each call into one request/response exchange with the engine
// process; exchanges are serialised by one lock. Every operation follows the
// protocol table (core/protocol_table.h): its time-out, its lock wait and
// what the caller gets when the exchange fails (an error, the neutral value
// or the last good answer).
//
// Callable from any thread. The engine process ends with the thread that
// constructed the bridge (parent-death signal) and with the end of its
// request stream, so construct it on a thread that lives as long as the
// bridge (the GUI thread).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine_interface.h"
#include "core/protocol_table.h"

namespace qm {

class MessageChannel;

struct CoreProxyOptions {
  // The program to start; empty: this executable. It is started with
  // WORKER_ARGUMENT followed by `extra_arguments`.
  std::filesystem::path executable;
  std::vector<std::string> extra_arguments;
  // Where the engine process runs; nothing: this process's current folder.
  std::optional<std::filesystem::path> working_directory;
  std::chrono::milliseconds ready_timeout{20000};
};

class CoreProxy final : public EngineInterface {
 public:
  // Starts the engine process, hands it the configuration and waits for its
  // ready record. Throws CoreStartError with the engine's own message when
  // the engine could not be built, or "Core process failed to start.".
  CoreProxy(const Json& config, bool debug, CoreProxyOptions options = {});
  // The same over a channel already open to an engine: the start record goes
  // out on it and the ready record is awaited for at most `ready_timeout`.
  CoreProxy(std::unique_ptr<MessageChannel> channel, const Json& config, bool debug,
            std::chrono::milliseconds ready_timeout);
  // Ends the engine process if shutdown() was not called.
  ~CoreProxy() override;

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
  // Runs the creation in the background form and asks for its progress
  // until it ends, so the bridge is free between the questions.
  std::string create_torrent(const CreateTorrentOptions& options) override;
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
  [[nodiscard]] TorrentOptions get_torrent_options(const std::string& info_hash) override;
  TorrentOptions set_torrent_dht(const std::string& info_hash, bool enabled = true) override;
  [[nodiscard]] std::optional<std::string> make_magnet(const std::string& info_hash) override;

  // The last good snapshot when the exchange fails (busy lock, slow engine).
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
  // Asks the engine to shut down (10 s), then waits 1.2 s for the process to
  // end, then kills it and waits (up to 2 s) until it has ended. A second
  // call returns at once.
  void shutdown() override;

  // The info hashes of the last good snapshot.
  [[nodiscard]] std::set<std::string> handles() const override;

  [[nodiscard]] std::int64_t process_id() const;
  [[nodiscard]] bool process_alive() const;
  // Responses parked for exchanges that have not read them yet.
  [[nodiscard]] std::size_t pending_count() const;

  // One exchange by command name: the result value, or a CoreBridgeError
  // whatever the table's failure column says. The table's time-out and lock
  // wait apply (a name outside the table gets 3 s and no lock wait) unless
  // `timeout` replaces the time-out.
  Json call(std::string_view command, const Json& arguments = Json::object(),
            std::optional<std::chrono::milliseconds> timeout = std::nullopt);

 private:
  // The result, or nothing after a failure whose table row does not raise;
  // `error` receives the failure's message.
  std::optional<Json> request(std::string_view command, const Json& arguments, std::string* error = nullptr);
  // The response line of one exchange.
  std::string exchange_line(const CommandSpec& row, const Json& arguments,
                            std::optional<std::chrono::milliseconds> timeout = std::nullopt);
  Json exchange(const CommandSpec& row, const Json& arguments,
                std::optional<std::chrono::milliseconds> timeout = std::nullopt);
  std::string await_response(std::int64_t id, std::chrono::milliseconds timeout);
  void wait_for_ready(std::chrono::milliseconds timeout);
  void end_process();

  std::unique_ptr<MessageChannel> channel_;
  std::timed_mutex exchange_lock_;
  std::int64_t next_id_ = 1;                     // guarded by exchange_lock_
  std::map<std::int64_t, std::string> pending_;  // guarded by exchange_lock_
  std::atomic<std::size_t> pending_size_{0};
  std::atomic<bool> shut_down_{false};

  mutable std::mutex cache_mutex_;
  std::vector<TorrentStatus> last_snapshot_;
  Json last_session_debug_ = Json::object();
};

}  // namespace qm
