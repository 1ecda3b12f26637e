#include "app/launcher.h"

#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/build_kind.h"
#include "app/command_line.h"
#include "app/crash_log.h"
#include "app/diag_block.h"
#include "app/engine_startup.h"
#include "app/failure_hook.h"
#include "app/handoff_client.h"
#include "app/icon_search.h"
#include "app/initial_show.h"
#include "app/instance_identity.h"
#include "app/instance_server.h"
#include "app/port_policy.h"
#include "app/startup_lock.h"
#include "app/window_composition.h"
#include "core/engine/worker_main.h"
#include "platform/free_memory.h"
#include "platform/process_info.h"
#include "platform/window_shell.h"
#include "session/hard_exit.h"
#include "ui/window/main_window.h"
#include "utils/app_log.h"
#include "utils/event_loop_lag.h"
#include "utils/config.h"
#include "utils/config_readers.h"
#include "utils/config_reading.h"
#include "utils/i18n.h"
#include "utils/json.h"
#include "utils/portable_paths.h"
#include "utils/text.h"

namespace qm {

namespace {

using SteadyClock = std::chrono::steady_clock;

std::string argv_text(int argc, char** argv) {
  Json list = Json::array();
  for (int i = 0; i < argc; ++i) list.push_back(argv[i] != nullptr ? argv[i] : "");
  return dump_compact(list);
}

std::string pid_text() { return std::to_string(current_process_id()); }

bool starts_maximized(const Json& config) {
  const Json* maximized = find_dotted(config, "ui.window.maximized");
  return maximized != nullptr && strict_bool_or(*maximized, false);
}

void release_lock(StartupLock& lock) {
  if (lock) lock->release();
}

// After the running instance turned the targets away (it is shutting down,
// or too stuck in its shutdown to answer): waits for its start-up lock, so
// that this launch takes its place.
// Should another launch take it first (a new hand-off server appears), the
// targets go to that one. True when they were handed over; otherwise `lock`
// holds the lock, or nothing when the wait ran out.
bool outwait_departing_instance(const std::vector<std::string>& paths, StartupLock& lock) {
  const auto deadline = SteadyClock::now() + RESTART_LOCK_TIMEOUT;
  std::optional<ServerSocketId> departing = instance_server_socket_id();
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (left.count() <= 0) return false;
    lock = _acquire_startup_lock(left, [&departing] {
      const std::optional<ServerSocketId> current = instance_server_socket_id();
      return current && current != departing;
    });
    if (lock || SteadyClock::now() >= deadline) return false;
    if (_send_to_existing_instance(paths, 28, 180) == HandoffOutcome::accepted) return true;
    departing = instance_server_socket_id();
  }
}

// Steps 15-21 of a full run: the GUI application, the main window, the
// hand-off server, the first show and the event loop.
int run_window_process(int argc, char** argv, const LaunchOptions& options, const Json& config,
                       EngineStartResult& engine, StartupLock& lock) {
  // Qt 6 windows have no title-bar help button, so there is nothing to turn
  // off before the application exists.
  QuillmereApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromLatin1(APP_DISPLAY_NAME));
  QApplication::setApplicationDisplayName(QString::fromLatin1(APP_DISPLAY_NAME));
  try {
    const QIcon icon = find_app_icon(icon_asset_folders());
    if (!icon.isNull()) QApplication::setWindowIcon(icon);
  } catch (...) {
  }
  log_line("QApplication created");
  if (env_switch_on("QUILLMERE_LAG_LOG")) {
    auto* probe = new EventLoopLagProbe(20, &app);
    QObject::connect(probe, &EventLoopLagProbe::held,
                     [](qint64 ms) { log_line("Window thread held: " + std::to_string(ms) + " ms"); });
  }
  QApplication::setQuitOnLastWindowClosed(false);
  EngineInterface* const engine_instance = engine.engine.get();
  QObject::connect(&app, &QCoreApplication::aboutToQuit, [engine_instance] {
    log_line("App about to quit");
    if (engine_instance == nullptr) return;
    try {
      engine_instance->shutdown();
    } catch (const std::exception& e) {
      log_line(std::string("Engine shutdown failed: ") + e.what());
    }
  });

  log_line("Creating MainWindow");
  std::unique_ptr<MainWindow> window;
  try {
    std::unique_ptr<WindowServices> services = compose_window_services(
        config, options.debug, WindowEngine{engine.enabled(), engine.failure_reason, engine_instance});
    // The start message goes out in the background; nothing waits for it.
    (void)services->telemetry->send_usage_ping_async();
    window = std::make_unique<MainWindow>(std::move(services));
    window->set_process_end(std::make_unique<SystemProcessEnd>());
  } catch (const std::runtime_error& e) {
    log_line(std::string("Startup Error: ") + e.what());
    QMessageBox::critical(nullptr, qs(t("startup_error", config)), qs(e.what()));
    release_lock(lock);
    return 1;
  } catch (const std::exception& e) {
    log_line("Startup Exception: " + exception_type_name(e) + ": " + e.what());
    QMessageBox::critical(nullptr, qs(t("startup_error", config)), qs(t("startup_error_details", config)));
    release_lock(lock);
    return 1;
  } catch (...) {
    log_line("Startup Exception: unknown exception");
    QMessageBox::critical(nullptr, qs(t("startup_error", config)), qs(t("startup_error_details", config)));
    release_lock(lock);
    return 1;
  }
  set_failure_hook_window(window.get());
  log_line("MainWindow created");

  try {
    window->apply_theme(read_ui_theme(config));
  } catch (const std::exception& e) {
    log_line(std::string("Theme apply failed: ") + e.what());
  }
  log_line("Theme applied");

  _install_instance_server(*window);

  const bool start_maximized = starts_maximized(config) || window->was_maximized_before_hide();
  if (start_maximized) window->setWindowState(window->windowState() | Qt::WindowMaximized);

  try {
    _show_initial_window(*window, start_maximized, options.paths);
  } catch (const std::exception& e) {
    log_line(std::string("Initial window show failed: ") + e.what() + "; retrying");
    QPointer<MainWindow> target(window.get());
    const std::vector<std::string> targets = options.paths;
    QTimer::singleShot(0, window.get(), [target, start_maximized, targets] {
      if (target.isNull()) return;
      try {
        _show_initial_window(*target, start_maximized, targets);
      } catch (const std::exception& retry_error) {
        log_line(std::string("Initial window show failed again: ") + retry_error.what());
      }
    });
  }

  const int code = QApplication::exec();
  log_line("App exited with code " + std::to_string(code));
  // The window owns the hand-off server: it goes first, so that a launch
  // which gets the lock next finds no stale server to hand off to.
  set_failure_hook_window(nullptr);
  window.reset();
  log_line("Releasing startup lock: app-exit");
  release_lock(lock);
  return code;
}

}  // namespace

int launcher_main(int argc, char** argv) {
  // The engine process is this executable with a hidden first argument; it
  // never touches the window's start-up. It keeps the C library's own
  // allocator bounds: with fixed low ones, the blocks a download passes
  // through would be handed back and faulted in again without end. Its free
  // memory goes back at the periodic maintenance instead.
  if (is_worker_invocation(argc, argv)) return worker_main(argc, argv);
  tune_memory_allocator();
  set_app_user_model_id(INSTANCE_NAME);
  ensure_standard_streams();

  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const CommandLineResult parsed = parse_command_line(args);
  if (!parsed.options) {
    (parsed.exit_code == 0 ? std::cout : std::cerr) << parsed.output << std::flush;
    return parsed.exit_code;
  }
  const LaunchOptions& options = *parsed.options;
  if (options.debug || options.diag || env_switch_on("QUILLMERE_LOG")) ::setenv("QUILLMERE_LOG", "1", 1);

  log_line("Launcher: pid=" + pid_text() + " ppid=" + std::to_string(parent_process_id()) +
           " argv=" + argv_text(argc, argv));

  const auto lock_started = SteadyClock::now();
  const std::chrono::milliseconds lock_timeout = take_startup_lock_timeout();
  // A launch beside a running instance stops waiting as soon as that
  // instance's hand-off server is there, so a second launch hands its targets
  // over at once; an instance that is shutting down turns them away, and the
  // launch then waits for the lock after all. A restarted copy must outwait
  // its predecessor, whose server lives on while it shuts down.
  std::function<bool()> holder_listening;
  if (lock_timeout != RESTART_LOCK_TIMEOUT) holder_listening = instance_server_present;
  StartupLock lock = _acquire_startup_lock(lock_timeout, holder_listening);
  if (!lock) {
    log_line("Startup lock busy; trying handoff to existing instance");
    const HandoffOutcome outcome = _send_to_existing_instance(options.paths, 28, 180);
    bool handed_off = outcome == HandoffOutcome::accepted;
    if (outcome == HandoffOutcome::declined) {
      // The instance is shutting down, or too stuck in its shutdown to answer.
      log_line("Startup handoff declined; waiting for the startup lock");
      handed_off = outwait_departing_instance(options.paths, lock);
    } else if (outcome == HandoffOutcome::no_instance) {
      // An instance whose hand-off server has already gone is about to
      // release the lock.
      lock = _acquire_startup_lock(std::chrono::milliseconds(0));
    }
    if (handed_off) {
      log_line("Startup handoff success (lock busy)");
      return 0;
    }
    if (!lock) {
      log_line("Startup handoff failed while lock busy; aborting duplicate launch");
      return 0;
    }
  }
  if (_send_to_existing_instance(options.paths, 2, 150) == HandoffOutcome::accepted) {
    release_lock(lock);
    log_line("Startup handoff success (primary lock owner)");
    return 0;
  }
  const auto elapsed_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - lock_started).count();
  log_line("Startup lock acquire elapsed_ms=" + std::to_string(elapsed_ms));

  if (options.diag) {
    write_diag_block();
    release_lock(lock);
    std::cout << "Diag written to " << path_text(data_path({"app.log"})) << std::endl;
    return 0;
  }

  _install_crash_log();
  log_line("App starting");
  log_line(std::string("Frozen=") + (IS_PACKAGED_BUILD ? "1" : "0") + " exe=" + path_text(executable_path()) +
           " argv=" + argv_text(argc, argv) + " pid=" + pid_text());

  Json config;
  try {
    config = load_config();
  } catch (const std::exception& e) {
    // Without Data/ or a database the program cannot keep anything.
    log_line(std::string("Startup Error: configuration could not be loaded: ") + e.what());
    std::cerr << "Quillmere: the configuration could not be loaded: " << e.what() << std::endl;
    release_lock(lock);
    return 1;
  }
  _apply_startup_port_policy(config);
  log_line("Config loaded");

  EngineStartOptions engine_options;
  engine_options.no_core = options.no_core;
  engine_options.skip_probe = options.skip_probe;
  engine_options.debug = options.debug;
  EngineStartResult engine = start_engine(config, engine_options);

  if (options.debug) install_qt_message_log();
  const int code = run_window_process(argc, argv, options, config, engine, lock);
  release_lock(lock);
  return code;
}

}  // namespace qm
