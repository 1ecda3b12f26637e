#pragma once
// Builds what the main window works with: the default save folder and the
// configured one (repaired when it is gone), the state database, the store
// of torrents' folders, the session store of the active profile with its
// background writer, the session persistence with the stored entries
// loaded, the engine host over the engine the launcher started, the torrent
// actions and the mover of completed downloads. A store that cannot open is
// logged and left out; the window then runs without it.
#include "session/window_services.h"
#include "utils/json.h"

#include <memory>
#include <optional>
#include <string>

namespace qm {

class EngineInterface;

struct WindowEngine {
  bool core_enabled = false;
  // Why the engine could not start, shown as the core error.
  std::optional<std::string> failure_reason;
  // The ready engine the launcher started (not owned), or null: the null engine serves.
  EngineInterface* handed = nullptr;
};

[[nodiscard]] std::unique_ptr<WindowServices> compose_window_services(const Json& config, bool debug,
                                                                      WindowEngine engine);

}  // namespace qm
