/*
 * Assembles the main window's services in a fixed order: the engine host, telemetry, the stores,
 * the session persistence, then the objects that hold references or pointers to those. The session
 * store, storage and session reach later objects as raw pointers that may be null. For that reason
 * open_stores and open_session log their exceptions instead of letting them stop composition.
 * Last, the settings are seeded from the runtime state that the session load produced.
 */
#include "app/window_composition.h"

#include "utils/app_log.h"
#include "utils/i18n.h"
#include "utils/portable_paths.h"
#include "utils/session_store_writer.h"

#include <exception>
#include <filesystem>

namespace qm {

namespace {

std::unique_ptr<EngineHost> make_engine_host(const WindowServices& services, WindowEngine engine) {
  // The status texts are looked up once, in the configured language, and handed to the host as
  // fixed strings.
  const std::string language = get_language(services.config);
  EngineHost::Texts texts;
  texts.initializing = t_in(language, "core_initializing");
  texts.disabled_flag = t_in(language, "core_disabled_flag");
  texts.restarting = t_in(language, "core_restarting");
  return std::make_unique<EngineHost>(engine.handed, std::move(engine.failure_reason), engine.core_enabled,
                                      std::make_unique<BridgeStarter>(services.config, services.debug), texts);
}

void open_stores(WindowServices& services) {
  try {
    // A default save folder that cannot be created does not stop start-up; a log line is the only
    // trace.
    std::filesystem::create_directories(downloads_path());
  } catch (const std::exception& e) {
    log_line(std::string("Default save folder could not be created: ") + e.what());
  }
  // A configured folder that is gone falls back before anything is added to it.
  services.locations.ensure_save_path();
  try {
    services.state_store = std::make_unique<StateStore>();
  } catch (const std::exception& e) {
    log_line(std::string("State store open failed: ") + e.what());
  }
  try {
    services.storage = std::make_unique<Storage>();
  } catch (const std::exception& e) {
    log_line(std::string("Torrent folder store open failed: ") + e.what());
  }
  try {
    services.session_store = std::make_unique<SessionStore>();
    services.session_store->set_active_profile(services.settings.active_profile());
  } catch (const std::exception& e) {
    log_line(std::string("Session store open failed: ") + e.what());
    // When setting the profile throws, the store is dropped, so later steps see no session store
    // at all.
    services.session_store.reset();
  }
}

void open_session(WindowServices& services) {
  // Without a session store no session persistence is built, and services.session stays null.
  if (!services.session_store) return;
  std::unique_ptr<SessionStoreAsyncWriter> writer;
  try {
    writer = std::make_unique<SessionStoreAsyncWriter>(*services.session_store);
  } catch (const std::exception& e) {
    // Saves then go straight to the store.
    log_line(std::string("Session writer failed to start: ") + e.what());
  }
  // A null writer is still passed on when the writer failed to start.
  try {
    services.session = std::make_unique<SessionPersistence>(services.runtime, *services.session_store,
                                                            std::move(writer), *services.engines, services.config);
    // If loading throws, the persistence built above is kept, so the window still has a session
    // object.
    services.session->_load_session_entries();
  } catch (const std::exception& e) {
    log_line(std::string("Session load failed: ") + e.what());
  }
}

}  // namespace

std::unique_ptr<WindowServices> compose_window_services(const Json& config, bool debug, WindowEngine engine) {
  auto services = std::make_unique<WindowServices>(config, debug);
  // The engine host comes first, because the torrent actions and the completed-download mover take
  // *services->engines.
  services->engines = make_engine_host(*services, std::move(engine));
  services->telemetry = std::make_unique<TelemetryService>(services->config, services->settings, services->clock);
  open_stores(*services);
  open_session(*services);
  // services->session.get() and services->storage.get() are null here when their stores failed to
  // open.
  services->actions = std::make_unique<TorrentActions>(services->runtime, *services->engines, services->session.get());
  services->saved_paths =
      std::make_unique<SavedPaths>(services->runtime, services->session.get(), services->storage.get());
  services->completed_mover = std::make_unique<CompletedMover>(*services->engines, services->locations,
                                                               *services->saved_paths, services->config);
  // The runtime state starts empty but for the pins.
  services->settings.load_pins(services->runtime.holds);
  // Whether any session entries were loaded decides whether torrents count as already used.
  services->settings.load_has_used_torrents(!services->runtime._session_entries.empty());
  return services;
}

}  // namespace qm
