#pragma once
// Starting the engine for the window process.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/engine_interface.h"
#include "utils/json.h"

namespace qm {

struct ProbeResult {
  bool ok = true;
  std::string reason;  // why the engine library cannot be used, when !ok
};

// Checks that the engine library can be used. The packaged program links
// it, so there is nothing to check and the answer is success.
[[nodiscard]] ProbeResult _probe_core();

struct EngineStartOptions {
  bool no_core = false;
  bool skip_probe = false;
  bool debug = false;
};

struct EngineStartResult {
  std::unique_ptr<EngineInterface> engine;  // nothing: the window uses the null engine
  // Why the engine is not running; nothing with --no-core, for which the
  // window shows its own text.
  std::optional<std::string> failure_reason;
  std::optional<std::int64_t> process_id;  // of the engine process, when known
  [[nodiscard]] bool enabled() const { return engine != nullptr; }
};

// Probes (unless skipped) and starts the engine process through the bridge,
// logging the outcome. Never throws.
[[nodiscard]] EngineStartResult start_engine(const Json& config, const EngineStartOptions& options);

}  // namespace qm
