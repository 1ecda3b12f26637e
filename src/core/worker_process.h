#pragma once
// The engine process: the same executable started with a hidden first
// argument. It reads its start record and requests from standard input and
// answers on standard output (core/wire_format.h), executing one request at a
// time on the engine a factory builds.
#include <functional>
#include <memory>
#include <string_view>

#include "core/engine_interface.h"
#include "utils/json.h"

namespace qm {

inline constexpr std::string_view WORKER_ARGUMENT = "--quillmere-engine-worker";

// Whether this process was started as the engine process.
[[nodiscard]] bool is_worker_invocation(int argc, char** argv);

// Builds the engine from the configuration document; throws with the
// reason when it cannot.
using EngineFactory = std::function<std::unique_ptr<EngineInterface>(const Json& config)>;

// Runs the engine process to its end and returns its exit code. Lines go to
// core_worker.log in Data; fatal faults to data/core_worker_crash.log under
// the current folder.
int run_engine_process(const EngineFactory& factory);

// The serving part over explicit descriptors: start record, engine, ready
// record, then requests until `shutdown` or the end of the request stream.
int serve_engine(int request_fd, int response_fd, const EngineFactory& factory);

// "[2026-01-31 23:59:01] text" appended to core_worker.log; failures ignored.
void log_worker(std::string_view text);

}  // namespace qm
