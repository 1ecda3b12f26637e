/*
 * Runs the engine process with a factory that builds a TorrentCore from each configuration
 * document it is given.
 */
#include "core/engine/worker_main.h"

#include "core/engine/torrent_core.h"

namespace qm {

std::unique_ptr<EngineInterface> make_torrent_core(const Json& config) {
  return std::make_unique<TorrentCore>(config);
}

int worker_main(int /*argc*/, char** /*argv*/) { return run_engine_process(&make_torrent_core); }

}  // namespace qm
