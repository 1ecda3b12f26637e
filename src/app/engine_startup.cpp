#include "app/engine_startup.h"

#include "utils/app_log.h"

namespace qm {

namespace {

// The engine process comes with the bridge to it; until that exists no
// engine can be started.
std::unique_ptr<EngineInterface> create_engine_bridge(const Json& /*config*/, bool /*debug*/,
                                                      std::string& error) {
  error = "engine process not available";
  return nullptr;
}

}  // namespace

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
    result.engine = create_engine_bridge(config, options.debug, error);
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!result.engine) {
    result.failure_reason = "Core disabled: " + error;
    log_line(*result.failure_reason);
    return result;
  }
  log_line(result.process_id ? "Core process started pid=" + std::to_string(*result.process_id)
                             : std::string("Core process started"));
  return result;
}

}  // namespace qm
