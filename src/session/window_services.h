#pragma once
// What the main window works with, built by the application's start-up
// before the window exists: the configuration, the list's runtime state, the
// window's settings and save folders, the engine host, the stores, the
// session persistence, the torrent actions and the mover of completed
// downloads. The window wires them to its widgets and opens nothing itself.
//
// Built once and never moved (the parts hold references to each other's
// members); members are destroyed in reverse order, so the persistence
// closes its writer before the stores and the engine host go.
#include "session/engine_host.h"
#include "session/list_runtime_state.h"
#include "session/locations/completed_mover.h"
#include "session/locations/save_locations.h"
#include "session/locations/saved_paths.h"
#include "session/notifications/local_clock.h"
#include "session/persistence/session_persistence.h"
#include "session/telemetry/telemetry_service.h"
#include "session/torrent_actions.h"
#include "session/window_settings.h"
#include "utils/json.h"
#include "utils/session_store.h"
#include "utils/state_db.h"
#include "utils/storage.h"

#include <memory>

namespace qm {

struct WindowServices {
  explicit WindowServices(Json initial_config, bool debug_logging)
      : config(initial_config.is_object() ? std::move(initial_config) : Json::object()), debug(debug_logging) {}
  WindowServices(const WindowServices&) = delete;
  WindowServices& operator=(const WindowServices&) = delete;

  Json config;
  bool debug = false;
  ListRuntimeState runtime;
  WindowSettings settings{config};
  SaveLocations locations{config, settings};
  SystemClock clock;
  std::unique_ptr<TelemetryService> telemetry;  // the run's counts, local statistics and telemetry
  std::unique_ptr<EngineHost> engines;
  std::unique_ptr<StateStore> state_store;      // null when the database could not open
  std::unique_ptr<SessionStore> session_store;  // null when the database could not open
  std::unique_ptr<SessionPersistence> session;  // null without a session store
  std::unique_ptr<TorrentActions> actions;
  std::unique_ptr<Storage> storage;  // torrents' save folders; null when it could not open
  std::unique_ptr<SavedPaths> saved_paths;
  std::unique_ptr<CompletedMover> completed_mover;
};

}  // namespace qm
