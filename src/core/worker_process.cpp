/*
 * Runs the engine process. run_engine_process moves the request and response pipes off descriptors
 * 0 and 1 and hands them to serve_engine. serve_engine reads the start record, builds the engine,
 * and writes the ready or failure record with id 0. It then answers one request at a time until
 * shutdown, the end of the request stream or a failed write. A command that throws becomes an
 * error response and does not end the loop.
 */
#include "core/worker_process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/engine_dispatch.h"
#include "core/piece_wire.h"
#include "core/record_json.h"
#include "core/status_wire.h"
#include "core/wire_format.h"
#include "platform/fatal_signal_log.h"
#include "platform/process_info.h"
#include "utils/app_log.h"
#include "utils/portable_paths.h"
#include "utils/url_secrets.h"

namespace qm {

namespace {

std::string pid_text() { return std::to_string(current_process_id()); }

// The error member of a failed response: the message, then where it failed.
std::string error_text(const std::string& message, std::string_view command) {
  // Example: message "bad hash" for command "add_torrent" gives "bad hash", a line break, then
  // "Traceback: worker_main -> dispatch_command -> add_torrent".
  return message + "\nTraceback: worker_main -> dispatch_command -> " + std::string(command);
}

Json response(const Json& id, bool ok, Json payload) {
  Json record = Json::object();
  record["id"] = id;
  record["ok"] = ok;
  record[ok ? "result" : "error"] = std::move(payload);
  return record;
}

bool answer(int fd, const Json& record) { return write_all(fd, encode_wire_record(record)); }

void install_crash_log() {
  try {
    std::error_code ec;
    // Without a current folder nothing is installed, and any exception from the filesystem calls
    // is swallowed so that start-up goes on.
    const std::filesystem::path folder = std::filesystem::current_path(ec) / "data";
    if (ec) return;
    std::filesystem::create_directories(folder, ec);
    (void)install_fatal_signal_log(folder / "core_worker_crash.log");
  } catch (...) {
  }
}

// Moves a descriptor above the standard ones so that nothing printed to
// standard output can end up inside the response stream.
int keep_descriptor(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 3); }

}  // namespace

bool is_worker_invocation(int argc, char** argv) {
  return argc >= 2 && argv != nullptr && argv[1] != nullptr && std::string_view(argv[1]) == WORKER_ARGUMENT;
}

void log_worker(std::string_view text) {
  try {
    append_line_to_file(path_text(data_path({"core_worker.log"})),
                        "[" + log_time_stamp() + "] " + mask_secrets_in_text(text));
  } catch (...) {
  }
}

int serve_engine(int request_fd, int response_fd, const EngineFactory& factory) {
  WireReader requests(request_fd);
  const std::optional<Json> start = requests.next();
  if (!start) {
    log_worker("Worker ending: no start record");
    return 1;
  }
  Json config = Json::object();
  if (start->is_object()) {
    // A start record that is not an object, or has no object under config, still starts the engine
    // with an empty configuration.
    if (auto it = start->find("config"); it != start->end() && it->is_object()) config = *it;
    // The environment variable is set before the factory runs, so the engine sees it while it is
    // built.
    if (json_bool(*start, "debug")) ::setenv("QUILLMERE_LOG", "1", 1);
  }

  std::unique_ptr<EngineInterface> engine;
  try {
    engine = factory(config);
    if (!engine) throw std::runtime_error("Core failed to initialize");
  } catch (const std::exception& e) {
    log_worker(std::string("TorrentCore init failed: ") + e.what());
    (void)answer(response_fd, response(0, false, std::string(e.what())));
    return 1;
  }
  log_worker("TorrentCore initialized pid=" + pid_text());
  // If the ready record cannot be written the response stream is unusable, so the process ends
  // with 1.
  if (!answer(response_fd, response(0, true, "ready"))) return 1;

  for (;;) {
    const std::optional<Json> request = requests.next();
    if (!request) {
      // The window is gone: keep what can be kept and end.
      log_worker("Request stream ended; shutting down");
      try {
        engine->shutdown();
      } catch (...) {
      }
      return 0;
    }
    // Records that are not objects, and empty objects, get no response at all.
    if (!request->is_object() || request->empty()) continue;
    // A request without an id is answered with id 0, the same id as the ready record.
    const Json id = request->contains("id") ? (*request)["id"] : Json(0);
    const std::string command = json_text(*request, "cmd");
    if (command == "shutdown") {
      try {
        engine->shutdown();
      } catch (const std::exception& e) {
        log_worker(std::string("Engine shutdown failed: ") + e.what());
      }
      (void)answer(response_fd, response(id, true, Json()));
      log_worker("Worker shutdown pid=" + pid_text());
      return 0;
    }
    std::string reply;
    try {
      // The snapshot of every refresh tick and the dialog's piece list are
      // written without a document.
      if (command == "get_status_snapshot") {
        reply = encode_status_snapshot_response(id, engine->get_status_snapshot());
      } else if (command == "get_pieces") {
        reply = encode_piece_list_response(id, dispatch_get_pieces(*engine, *request));
      } else {
        reply = encode_wire_record(response(id, true, dispatch_command(*engine, command, *request)));
      }
    } catch (const std::exception& e) {
      log_worker("Command " + command + " failed: " + e.what());
      reply = encode_wire_record(response(id, false, error_text(e.what(), command)));
    } catch (...) {
      log_worker("Command " + command + " failed");
      reply = encode_wire_record(response(id, false, error_text("unknown failure", command)));
    }
    // A failed write ends the process with 0 without calling the engine's shutdown.
    if (!write_all(response_fd, reply)) {
      log_worker("Response stream closed; ending");
      return 0;
    }
  }
}

int run_engine_process(const EngineFactory& factory) {
  ::signal(SIGPIPE, SIG_IGN);
  // F_DUPFD_CLOEXEC copies each pipe to a descriptor of 3 or above that child processes do not
  // inherit; the original descriptors are then replaced.
  const int request_fd = keep_descriptor(STDIN_FILENO);
  const int response_fd = keep_descriptor(STDOUT_FILENO);
  // /dev/null takes over standard input so nothing else reads the request pipe through descriptor
  // 0; standard output is then pointed at standard error.
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd >= 0) {
    ::dup2(null_fd, STDIN_FILENO);
    ::close(null_fd);
  }
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
  install_crash_log();
  log_worker("Worker starting pid=" + pid_text() + " ppid=" + std::to_string(parent_process_id()));
  if (request_fd < 0 || response_fd < 0) {
    log_worker("Worker ending: no request or response stream");
    return 1;
  }
  const int code = serve_engine(request_fd, response_fd, factory);
  ::close(request_fd);
  ::close(response_fd);
  return code;
}

}  // namespace qm
