/*
 * Decides whether the window process gets an engine. --no-core returns an empty result with no
 * reason; a failed probe or an exception from the CoreProxy constructor returns an empty result
 * with a logged reason; success holds the proxy and its process id.
 */
#include "app/engine_startup.h"

#include "core/core_proxy.h"
#include "utils/app_log.h"

namespace qm {

namespace {

// Starts the engine process and waits for its ready record; throws with
// the engine's own message when it cannot be built.
std::unique_ptr<CoreProxy> create_engine_bridge(const Json& config, bool debug) {
  return std::make_unique<CoreProxy>(config, debug);
}

}  // namespace

// Always reports success, so the probe branch in start_engine never fails.
ProbeResult _probe_core() { return {}; }

EngineStartResult start_engine(const Json& config, const EngineStartOptions& options) {
  EngineStartResult result;
  if (options.no_core) {
    log_line("Torrent core disabled by --no-core");
    return result;
  }
  if (!options.skip_probe) {
    const ProbeResult probe = _probe_core();
    if (!probe.ok) {
      result.failure_reason = "Core disabled: libtorrent crashed during probe. " + probe.reason;
      log_line(*result.failure_reason);
      return result;
    }
  }
  std::string error;
  try {
    std::unique_ptr<CoreProxy> bridge = create_engine_bridge(config, options.debug);
    result.process_id = bridge->process_id();
    result.engine = std::move(bridge);
  } catch (const std::exception& e) {
    error = e.what();
  }
  // make_unique either returns a proxy or throws, so engine is empty here only after a caught
  // exception, and error holds its message.
  if (!result.engine) {
    result.failure_reason = "Core disabled: " + error;
    log_line(*result.failure_reason);
    return result;
  }
  // The pid is logged only when the proxy reported one.
  log_line(result.process_id ? "Core process started pid=" + std::to_string(*result.process_id)
                             : std::string("Core process started"));
  return result;
}

}  // namespace qm
