/*
 * Presents the engine, which runs in a separate process, as a set of typed calls. Each call
 * becomes one request record with a rising id and the command's name, sent over a MessageChannel;
 * the caller then waits for the response with the same id. exchange_lock_ serialises exchanges
 * and, with them, next_id_ and pending_, which holds answers that came in ahead of their caller.
 * request applies the failure policy of the command's CommandSpec: it either rethrows, or logs and
 * returns nothing, and the typed wrappers turn nothing into empty, false or default results. The
 * status snapshot and the session debug data are cached under cache_mutex_ and served again when a
 * refresh fails.
 */
#include "core/core_proxy.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "core/bridge_errors.h"
#include "core/child_process_channel.h"
#include "core/piece_wire.h"
#include "core/record_json.h"
#include "core/status_wire.h"
#include "core/worker_process.h"
#include "utils/app_log.h"
#include "utils/portable_paths.h"

namespace qm {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Responses kept for exchanges that have not read them; with serialised
// exchanges there is never more than a stray one.
constexpr std::size_t kMaxPendingResponses = 64;

// How often a blocking creation asks the engine how far it got.
constexpr milliseconds CREATION_POLL_INTERVAL{100};

// A missing result becomes null Json. When json_bool does not read ok as true, CoreCommandError
// carries the engine's error text, or a generic one when that text is empty.
Json result_of(const std::string& line) {
  const Json response = parse_json(line);
  if (!response.is_object()) throw CoreCommandError("Unreadable response from the engine process");
  if (json_bool(response, "ok")) {
    const auto it = response.find("result");
    return it == response.end() ? Json() : *it;
  }
  std::string error = json_text(response, "error");
  if (error.empty()) error = "Core command failed";
  throw CoreCommandError(error);
}

Json hash_args(const std::string& info_hash) { return Json{{"info_hash", info_hash}}; }

Json text_list(const std::vector<std::string>& items) {
  Json list = Json::array();
  for (const std::string& item : items) list.push_back(item);
  return list;
}

Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(); }

// Used when an answer has the wrong shape, including a request whose failure was swallowed.
[[noreturn]] void bad_result(std::string_view command) {
  throw CoreCommandError("Unexpected result of " + std::string(command));
}

// Starts this same executable with WORKER_ARGUMENT first, unless the options name another
// executable; extra arguments follow it.
std::unique_ptr<MessageChannel> start_engine_process(const CoreProxyOptions& options) {
  ChildProcessSpec launch;
  launch.executable = options.executable.empty() ? executable_path() : options.executable;
  launch.arguments.emplace_back(WORKER_ARGUMENT);
  launch.arguments.insert(launch.arguments.end(), options.extra_arguments.begin(), options.extra_arguments.end());
  launch.working_directory = options.working_directory;
  return std::make_unique<ChildProcessChannel>(launch);
}

}  // namespace

CoreProxy::CoreProxy(const Json& config, bool debug, CoreProxyOptions options)
    : CoreProxy(start_engine_process(options), config, debug, options.ready_timeout) {}

CoreProxy::CoreProxy(std::unique_ptr<MessageChannel> channel, const Json& config, bool debug,
                     milliseconds ready_timeout)
    : channel_(std::move(channel)) {
  // A null channel counts as a failed start.
  if (!channel_) throw CoreStartError(std::string(CORE_FAILED_TO_START_TEXT));
  Json start = Json::object();
  // A config that is not an object is sent as an empty object.
  start["config"] = config.is_object() ? config : Json::object();
  start["debug"] = debug;
  (void)channel_->send(start);  // a dead process shows in the ready wait
  // If this throws, the destructor does not run, but channel_ is still destroyed; for a
  // ChildProcessChannel that kills and reaps the process.
  wait_for_ready(ready_timeout);
}

CoreProxy::~CoreProxy() {
  // shut_down_ lets only the first of shutdown() and the destructor end the process.
  if (shut_down_.exchange(true)) return;
  try {
    end_process();
  } catch (...) {
  }
}

void CoreProxy::wait_for_ready(milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const auto now = Clock::now();
    if (now >= deadline) break;
    // Waits in slices of at most 350 ms, so a process that dies during the wait is noticed at the
    // next slice.
    const bool alive = channel_->peer_alive();
    // A process that already ended may still have left its ready record.
    const auto wait_until = alive ? std::min(now + milliseconds(350), deadline) : now;
    ReceivedRecord received = channel_->receive(wait_until);
    if (!received.line) {
      // A dead process with nothing left, or a closed stream, ends the wait as a start failure.
      if (!alive || received.closed) break;
      continue;
    }
    const Json message = parse_json(*received.line);
    // The first record must be the ready answer with id 0; anything else counts as a start
    // failure.
    if (!message.is_object() || message.empty() || json_optional_int(message, "id") != 0) break;
    if (json_bool(message, "ok")) return;
    const std::string error = json_text(message, "error");
    // An ok false answer gives the engine's own error text, or the fixed initialise text when it
    // sent none.
    throw CoreStartError(error.empty() ? std::string(CORE_FAILED_TO_INITIALIZE_TEXT) : error);
  }
  throw CoreStartError(std::string(CORE_FAILED_TO_START_TEXT));
}

Json CoreProxy::exchange(const CommandSpec& row, const Json& arguments,
                         std::optional<milliseconds> timeout) {
  return result_of(exchange_line(row, arguments, timeout));
}

std::string CoreProxy::exchange_line(const CommandSpec& row, const Json& arguments,
                                     std::optional<milliseconds> timeout) {
  // Checked before taking the lock, so a dead engine fails at once instead of waiting behind
  // another exchange.
  if (!channel_->peer_alive()) throw CoreProcessNotRunning();
  std::unique_lock<std::timed_mutex> lock(exchange_lock_, std::defer_lock);
  // Commands with a lock_wait give up with CoreTimeoutError when another exchange holds the lock
  // that long; the others wait without limit.
  if (row.lock_wait) {
    // A system_clock deadline: the wait goes through pthread_mutex_timedlock.
    // The steady_clock form uses pthread_mutex_clocklock, which
    // ThreadSanitizer (GCC 12) does not intercept: it missed the lock, saw
    // the unlock as one of an unlocked mutex and lost the ordering the lock
    // gives pending_ and next_id_. The waits are 10-50 milliseconds.
    const auto deadline = std::chrono::system_clock::now() + *row.lock_wait;
    if (!lock.try_lock_until(deadline)) throw CoreTimeoutError(std::string(CORE_BUSY_LOCK_TIMEOUT_TEXT));
  } else {
    lock.lock();
  }
  // Ids rise by one per exchange, which lets await_response drop answers to any smaller id.
  const std::int64_t id = next_id_++;
  Json request = Json::object();
  request["id"] = id;
  request["cmd"] = row.name;
  if (arguments.is_object()) {
    // Arguments are copied in except id and cmd, so they cannot override the envelope.
    for (const auto& [key, value] : arguments.items()) {
      if (key != "id" && key != "cmd") request[key] = value;
    }
  }
  // A failed write means the process's input is gone.
  if (!channel_->send(request)) throw CoreProcessNotRunning();
  // The lock is held through the wait, so only one exchange reads from the channel at a time.
  return await_response(id, timeout.value_or(row.timeout));
}

std::string CoreProxy::await_response(std::int64_t id, milliseconds timeout) {
  // Answers to earlier ids belong to callers that gave up; they never come
  // back for them.
  pending_.erase(pending_.begin(), pending_.lower_bound(id));
  // An answer that an earlier exchange stored for this id is returned without touching the
  // channel.
  if (auto it = pending_.find(id); it != pending_.end()) {
    std::string response = std::move(it->second);
    pending_.erase(it);
    pending_size_ = pending_.size();
    return response;
  }
  // pending_size_ mirrors pending_ so that pending_count can read it without the lock.
  pending_size_ = pending_.size();
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // One deadline covers the whole wait, so skipped records do not extend the timeout.
    ReceivedRecord received = channel_->receive(deadline);
    if (!received.line) {
      if (received.closed) throw CoreProcessNotRunning();
      // When the answer comes after the timeout, it is later dropped, because the next exchange's
      // id is larger.
      throw CoreTimeoutError(std::string(CORE_RESPONSE_TIMEOUT_TEXT));
    }
    const std::optional<std::int64_t> response_id = response_id_of(*received.line);
    // Records without a readable id are dropped.
    if (!response_id) continue;
    if (*response_id == id) return std::move(*received.line);
    // A larger id is kept for its own caller. A smaller one is dropped as an answer no one waits
    // for.
    if (*response_id > id) {
      // Past 64 stored answers, the smallest ids are removed first.
      pending_[*response_id] = std::move(*received.line);
      while (pending_.size() > kMaxPendingResponses) pending_.erase(pending_.begin());
      pending_size_ = pending_.size();
    }
  }
}

Json CoreProxy::call(std::string_view command, const Json& arguments, std::optional<milliseconds> timeout) {
  if (const CommandSpec* row = find_command(command)) return exchange(*row, arguments, timeout);
  // A command without a spec gets 3 s, no lock wait, and raised failures.
  const CommandSpec unlisted{command, milliseconds(3000), std::nullopt, FailureResult::raised};
  return exchange(unlisted, arguments, timeout);
}

std::optional<Json> CoreProxy::request(std::string_view command, const Json& arguments, std::string* error) {
  const CommandSpec& row = command_spec(command);
  try {
    return exchange(row, arguments);
  } catch (const std::exception& e) {
    // Raised commands rethrow. The others log when logging is on, pass the text out through error,
    // and return nothing.
    if (row.on_failure == FailureResult::raised) throw;
    if (logging_enabled()) log_core(std::string(command) + " failed: " + e.what());
    if (error != nullptr) *error = e.what();
    return std::nullopt;
  }
}

// --- Session settings and global limits ------------------------------------

void CoreProxy::set_global_limits(int dl_kb, int ul_kb) {
  (void)request("set_global_limits", Json{{"dl_kb", dl_kb}, {"ul_kb", ul_kb}});
}

void CoreProxy::restore_global_limits() { (void)request("restore_global_limits", Json::object()); }

void CoreProxy::update_config(const Json& config) {
  (void)request("update_config", Json{{"config", config}});
}

void CoreProxy::apply_updated_settings() { (void)request("apply_updated_settings", Json::object()); }

// --- Adding and inspecting --------------------------------------------------

std::string CoreProxy::add_torrent_file(const std::string& path, const AddTorrentFileOptions& options) {
  // Unset optional options are sent as null, while empty priority and piece lists are left out.
  Json args = Json::object();
  args["path"] = path;
  args["save_path"] = optional_text(options.save_path);
  args["seed_if_exists"] = options.seed_if_exists;
  args["force_recheck"] = options.force_recheck;
  args["security_check_enabled"] =
      options.security_check_enabled ? Json(*options.security_check_enabled) : Json();
  if (!options.file_priorities.empty()) args["file_priorities"] = options.file_priorities;
  if (!options.have_pieces.empty()) args["have_pieces"] = options.have_pieces;
  const std::optional<Json> result = request("add_torrent_file", args);
  // Any result other than a string, including a swallowed failure, throws CoreCommandError.
  if (!result || !result->is_string()) bad_result("add_torrent_file");
  return result->get<std::string>();
}

std::string CoreProxy::add_magnet(const std::string& magnet, const AddMagnetOptions& options) {
  Json args = Json::object();
  args["magnet"] = magnet;
  args["save_path"] = optional_text(options.save_path);
  args["info_hash_hint"] = optional_text(options.info_hash_hint);
  const std::optional<Json> result = request("add_magnet", args);
  if (!result || !result->is_string()) bad_result("add_magnet");
  return result->get<std::string>();
}

std::vector<RestoreAnswer> CoreProxy::restore_torrents(const std::vector<RestoreRequest>& requests) {
  // An empty batch makes no exchange.
  if (requests.empty()) return {};
  const std::optional<Json> result = request("restore_torrents", Json{{"requests", to_json_list(requests)}});
  // The answer must be a list with one entry per request: three requests need exactly three
  // answers.
  if (!result || !result->is_array() || result->size() != requests.size()) bad_result("restore_torrents");
  return list_from_json(*result, restore_answer_from_json);
}

std::optional<TorrentInspection> CoreProxy::inspect_torrent_file(const std::string& path) {
  const std::optional<Json> result = request("inspect_torrent_file", Json{{"path", path}});
  // A failure and a result that is not an object both give nothing.
  if (!result || !result->is_object()) return std::nullopt;
  return inspection_from_json(*result);
}

std::optional<TorrentInspection> CoreProxy::inspect_torrent_runtime_security(const std::string& info_hash) {
  const std::optional<Json> result = request("inspect_torrent_runtime_security", hash_args(info_hash));
  if (!result || !result->is_object()) return std::nullopt;
  return inspection_from_json(*result);
}

bool CoreProxy::export_torrent_file(const std::string& info_hash, const std::string& output_path) {
  const std::optional<Json> result =
      request("export_torrent_file", Json{{"info_hash", info_hash}, {"output_path", output_path}});
  // Only a boolean true counts as success; a failure or any other value gives false.
  return result && result->is_boolean() && result->get<bool>();
}

// The calling thread blocks for the whole creation, asking for progress every 100 ms until the job
// ends.
std::string CoreProxy::create_torrent(const CreateTorrentOptions& options) {
  const std::int64_t job = begin_create_torrent(options);
  for (;;) {
    std::this_thread::sleep_for(CREATION_POLL_INTERVAL);
    const TorrentCreationProgress progress = create_torrent_progress(job);
    switch (progress.state) {
      case CreationState::running:
        continue;
      case CreationState::done:
        return progress.output_path;
      // unknown means the engine no longer has the job.
      case CreationState::unknown:
        throw CoreCommandError("The engine lost the torrent creation");
      case CreationState::failed:
      case CreationState::cancelled:
        throw CoreCommandError(progress.error);
    }
  }
}

std::int64_t CoreProxy::begin_create_torrent(const CreateTorrentOptions& options) {
  const std::optional<Json> result = request("begin_create_torrent", to_json(options));
  if (!result || !result->is_number_integer()) bad_result("begin_create_torrent");
  return result->get<std::int64_t>();
}

TorrentCreationProgress CoreProxy::create_torrent_progress(std::int64_t job) {
  const std::optional<Json> result = request("create_torrent_progress", Json{{"job", job}});
  if (!result || !result->is_object()) bad_result("create_torrent_progress");
  return creation_progress_from_json(*result);
}

void CoreProxy::cancel_create_torrent(std::int64_t job) { (void)request("cancel_create_torrent", Json{{"job", job}}); }

// --- Per-torrent control ------------------------------------------------------

void CoreProxy::remove_torrent(const std::string& info_hash, bool delete_files) {
  (void)request("remove_torrent", Json{{"info_hash", info_hash}, {"delete_files", delete_files}});
}

void CoreProxy::pause_torrent(const std::string& info_hash) {
  (void)request("pause_torrent", hash_args(info_hash));
}

void CoreProxy::stop_torrent(const std::string& info_hash) {
  (void)request("stop_torrent", hash_args(info_hash));
}

void CoreProxy::resume_torrent(const std::string& info_hash) {
  (void)request("resume_torrent", hash_args(info_hash));
}

void CoreProxy::set_torrent_limits(const std::string& info_hash, int dl_kb, int ul_kb) {
  (void)request("set_torrent_limits", Json{{"info_hash", info_hash}, {"dl_kb", dl_kb}, {"ul_kb", ul_kb}});
}

void CoreProxy::set_sequential(const std::string& info_hash, bool enabled) {
  (void)request("set_sequential", Json{{"info_hash", info_hash}, {"enabled", enabled}});
}

void CoreProxy::set_file_priorities(const std::string& info_hash, const std::vector<int>& priorities) {
  Json list = Json::array();
  for (int priority : priorities) list.push_back(priority);
  (void)request("set_file_priorities", Json{{"info_hash", info_hash}, {"priorities", list}});
}

bool CoreProxy::rename_torrent_content(const std::string& info_hash, const std::string& new_name) {
  const std::optional<Json> result =
      request("rename_torrent_content", Json{{"info_hash", info_hash}, {"new_name", new_name}});
  return result && result->is_boolean() && result->get<bool>();
}

std::optional<std::string> CoreProxy::get_torrent_save_path(const std::string& info_hash) {
  const std::optional<Json> result = request("get_torrent_save_path", hash_args(info_hash));
  // An empty path is treated the same as no answer.
  if (!result || !result->is_string() || result->get_ref<const std::string&>().empty()) return std::nullopt;
  return result->get<std::string>();
}

bool CoreProxy::set_torrent_save_path(const std::string& info_hash, const std::string& save_path) {
  const std::optional<Json> result =
      request("set_torrent_save_path", Json{{"info_hash", info_hash}, {"save_path", save_path}});
  return result && result->is_boolean() && result->get<bool>();
}

bool CoreProxy::set_upload_mode(const std::string& info_hash, bool enabled) {
  const std::optional<Json> result =
      request("set_upload_mode", Json{{"info_hash", info_hash}, {"enabled", enabled}});
  return result && result->is_boolean() && result->get<bool>();
}

std::vector<FileRecord> CoreProxy::get_files(const std::string& info_hash) {
  const std::optional<Json> result = request("get_files", hash_args(info_hash));
  // A failed request gives an empty list.
  return result ? list_from_json(*result, &file_record_from_json) : std::vector<FileRecord>{};
}

bool CoreProxy::force_recheck_torrent(const std::string& info_hash) {
  const std::optional<Json> result = request("force_recheck_torrent", hash_args(info_hash));
  return result && result->is_boolean() && result->get<bool>();
}

TorrentOptions CoreProxy::get_torrent_options(const std::string& info_hash) {
  const std::optional<Json> result = request("get_torrent_options", hash_args(info_hash));
  return result ? options_from_json(*result) : TorrentOptions{};
}

TorrentOptions CoreProxy::set_torrent_dht(const std::string& info_hash, bool enabled) {
  const std::optional<Json> result =
      request("set_torrent_dht", Json{{"info_hash", info_hash}, {"enabled", enabled}});
  return result ? options_from_json(*result) : TorrentOptions{};
}

std::optional<std::string> CoreProxy::make_magnet(const std::string& info_hash) {
  const std::optional<Json> result = request("make_magnet", hash_args(info_hash));
  if (!result || !result->is_string()) return std::nullopt;
  return result->get<std::string>();
}

// --- Snapshots and diagnostics --------------------------------------------------

// Read without building a document: this is the large response of every
// refresh tick.
std::vector<TorrentStatus> CoreProxy::get_status_snapshot() {
  std::optional<std::vector<TorrentStatus>> fresh;
  try {
    // The raw line is decoded directly, with no Json document built for this large response.
    const std::string line = exchange_line(command_spec("get_status_snapshot"), Json::object());
    std::optional<StatusSnapshotResponse> response = decode_status_snapshot_response(line);
    if (!response) throw CoreCommandError("Unreadable response from the engine process");
    if (!response->ok)
      throw CoreCommandError(response->error.empty() ? "Core command failed" : response->error);
    if (!response->result_is_list) bad_result("get_status_snapshot");
    fresh = std::move(response->statuses);
  } catch (const std::exception& e) {
    if (logging_enabled()) log_core(std::string("get_status_snapshot failed: ") + e.what());
  }
  // The cache lock is taken only after the exchange, so readers of the cache never wait on the
  // engine.
  std::lock_guard lock(cache_mutex_);
  if (fresh) {
    // The cache keeps a copy; the fresh records go to the caller as they are.
    last_snapshot_ = *fresh;
    return std::move(*fresh);
  }
  // Before the first successful snapshot this is an empty list.
  return last_snapshot_;
}

std::vector<Json> CoreProxy::get_debug_snapshot() {
  std::string error;
  const std::optional<Json> result = request("get_debug_snapshot", Json::object(), &error);
  // A failure gives a one-element list holding an error object, such as [{"error": "..."}].
  if (!result || !result->is_array()) {
    if (error.empty()) error = "Unexpected result of get_debug_snapshot";
    return {Json{{"error", error}}};
  }
  return std::vector<Json>(result->begin(), result->end());
}

Json CoreProxy::get_session_debug() {
  std::string error;
  const std::optional<Json> result = request("get_session_debug", Json::object(), &error);
  std::lock_guard lock(cache_mutex_);
  // A fresh object replaces the cache. On failure the last good one is returned, and the caller
  // sees the error object only when there has never been one.
  if (result && result->is_object()) {
    last_session_debug_ = *result;
    return last_session_debug_;
  }
  if (!last_session_debug_.empty()) return last_session_debug_;
  if (error.empty()) error = "Unexpected result of get_session_debug";
  return Json{{"error", error}};
}

// --- Trackers, peers, pieces -----------------------------------------------------

void CoreProxy::force_announce_all() { (void)request("force_announce_all", Json::object()); }

void CoreProxy::force_announce_torrent(const std::string& info_hash) {
  (void)request("force_announce_torrent", hash_args(info_hash));
}

std::vector<TrackerRecord> CoreProxy::get_trackers(const std::string& info_hash) {
  const std::optional<Json> result = request("get_trackers", hash_args(info_hash));
  return result ? list_from_json(*result, &tracker_from_json) : std::vector<TrackerRecord>{};
}

std::vector<TrackerRecord> CoreProxy::set_trackers(const std::string& info_hash,
                                                   const std::vector<std::string>& trackers) {
  const std::optional<Json> result =
      request("set_trackers", Json{{"info_hash", info_hash}, {"trackers", text_list(trackers)}});
  return result ? list_from_json(*result, &tracker_from_json) : std::vector<TrackerRecord>{};
}

std::vector<TrackerRecord> CoreProxy::append_trackers(const std::string& info_hash,
                                                      const std::vector<std::string>& trackers) {
  const std::optional<Json> result =
      request("append_trackers", Json{{"info_hash", info_hash}, {"trackers", text_list(trackers)}});
  return result ? list_from_json(*result, &tracker_from_json) : std::vector<TrackerRecord>{};
}

std::vector<PeerRecord> CoreProxy::get_peers(const std::string& info_hash, int limit) {
  const std::optional<Json> result = request("get_peers", Json{{"info_hash", info_hash}, {"limit", limit}});
  return result ? list_from_json(*result, &peer_from_json) : std::vector<PeerRecord>{};
}

// Read without building a document where the engine wrote the usual form:
// 40,000 pieces are two megabytes of text on every dialog refresh.
std::vector<PieceRecord> CoreProxy::get_pieces(const std::string& info_hash, int limit) {
  const CommandSpec& row = command_spec("get_pieces");
  try {
    const std::string line = exchange_line(row, Json{{"info_hash", info_hash}, {"limit", limit}});
    // When the fast decoder does not accept the line, full parsing through result_of takes over,
    // which also raises ok false answers.
    if (std::optional<std::vector<PieceRecord>> pieces = decode_piece_list_response(line)) return std::move(*pieces);
    return list_from_json(result_of(line), &piece_from_json);
  } catch (const std::exception& e) {
    // The same failure policy as request: raised commands rethrow, and the others log and return
    // an empty list.
    if (row.on_failure == FailureResult::raised) throw;
    if (logging_enabled()) log_core(std::string("get_pieces failed: ") + e.what());
    return {};
  }
}

// --- Maintenance and lifetime ------------------------------------------------------

void CoreProxy::save_resume_data_all() { (void)request("save_resume_data_all", Json::object()); }

bool CoreProxy::reset_disk_cache() {
  const std::optional<Json> result = request("reset_disk_cache", Json::object());
  return result && result->is_boolean() && result->get<bool>();
}

bool CoreProxy::trim_memory() {
  const std::optional<Json> result = request("trim_memory", Json::object());
  return result && result->is_boolean() && result->get<bool>();
}

void CoreProxy::shutdown() {
  if (shut_down_.exchange(true)) return;
  // A failure of the shutdown request is ignored, since the process is ended either way.
  try {
    (void)request("shutdown", Json::object());
  } catch (...) {
  }
  end_process();
}

// Waits up to 1.2 s for the process to end before the channel kills it.
void CoreProxy::end_process() {
  // After `shutdown` the engine process ends by itself; without it, the end
  // of the request stream tells it to stop.
  channel_->end_peer(milliseconds(1200));
}

std::set<std::string> CoreProxy::handles() const {
  // Built on demand: the snapshot of every tick does not pay for it.
  std::set<std::string> hashes;
  // Built from the last cached snapshot, so it lists the torrents as of the last successful
  // refresh.
  std::lock_guard lock(cache_mutex_);
  for (const TorrentStatus& status : last_snapshot_) hashes.insert(status.info_hash);
  return hashes;
}

std::int64_t CoreProxy::process_id() const { return channel_->peer_id(); }

// Asked of the channel each time; a ChildProcessChannel may reap its child during this check.
bool CoreProxy::process_alive() const { return channel_->peer_alive(); }

// An atomic read that needs no exchange lock; it can lag behind an exchange in progress.
std::size_t CoreProxy::pending_count() const { return pending_size_.load(); }

}  // namespace qm
