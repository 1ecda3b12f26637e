#pragma once
// Entry of the engine process: `quillmere --quillmere-engine-worker`. The
// launcher checks is_worker_invocation() before anything else and returns
// worker_main()'s exit code.
#include <memory>

#include "core/engine_interface.h"
#include "core/worker_process.h"
#include "utils/json.h"

namespace qm {

// Builds the real engine (TorrentCore) for the engine process.
[[nodiscard]] std::unique_ptr<EngineInterface> make_torrent_core(const Json& config);

// Runs the engine process with the real engine; returns its exit code.
int worker_main(int argc, char** argv);

}  // namespace qm
