/*
 * Keeps the window's current engine, owned unless the launcher handed it over, and swaps it only
 * through install, which retires the old owned engine and reports the change. Startup ends in
 * finish_takeover; _init_core, _on_core_ready and _on_core_error install a real engine or a
 * NullCore carrying the error text. A dead engine process gets one in-place restart; if that
 * fails, the core is disabled, a NullCore installed and the failure dialog shown.
 */
#include "session/core_supervisor.h"

#include "core/bridge_errors.h"
#include "core/core_proxy.h"
#include "core/null_core.h"
#include "utils/app_log.h"
#include "utils/text.h"

#include <exception>

namespace qm {

bool is_core_not_running_message(std::string_view message) {
  // Trimmed, so the message still matches with surrounding whitespace.
  return trim(std::string(message)) == CORE_NOT_RUNNING_TEXT;
}

CoreSupervisor::CoreSupervisor(EngineInterface* handed, std::optional<std::string> reason, bool core_enabled,
                               const std::string& initializing_text)
    : core_error_(std::move(reason)) {
  // A handed engine is not owned and is not re-initialised by finish_takeover; it is the only case
  // that allows a process restart.
  if (handed != nullptr) {
    engine_ = handed;
    handed_engine_ = true;
    core_enabled_ = false;
    core_error_.reset();
    can_restart_process_ = true;
  } else {
    // Until finish_takeover or _init_core runs, a NullCore showing the initializing text stands
    // in.
    owned_ = std::make_unique<NullCore>(initializing_text);
    engine_ = owned_.get();
    core_enabled_ = core_enabled;
  }
}

CoreSupervisor::~CoreSupervisor() = default;

bool CoreSupervisor::is_null_engine() const { return dynamic_cast<NullCore*>(engine_) != nullptr; }

void CoreSupervisor::status_changed() {
  if (hooks_.status_changed) hooks_.status_changed();
}

void CoreSupervisor::install(EngineInterface* engine, std::unique_ptr<EngineInterface> owned) {
  // The replaced owned engine moves to retired_ rather than being destroyed; a handed engine has
  // no owner here and is only dropped from engine_.
  if (owned_) retired_.push_back(std::move(owned_));
  owned_ = std::move(owned);
  engine_ = engine;
  if (hooks_.engine_changed) hooks_.engine_changed(*engine_);
}

void CoreSupervisor::finish_takeover(const std::string& disabled_flag_text) {
  if (core_enabled_) {
    if (hooks_.schedule_init) hooks_.schedule_init();
    return;
  }
  // A disabled own engine without a reason gets the flag text; a handed engine keeps no error.
  if (!core_error_ && !handed_engine_) core_error_ = disabled_flag_text;
  if (!handed_engine_) {
    auto null_core = std::make_unique<NullCore>(core_error_.value_or(NULL_CORE_DEFAULT_REASON));
    EngineInterface* raw = null_core.get();
    install(raw, std::move(null_core));
  }
  status_changed();
  if (handed_engine_ && hooks_.schedule_restore) hooks_.schedule_restore();
}

void CoreSupervisor::_on_core_ready(std::unique_ptr<EngineInterface> engine) {
  if (!engine) return;
  EngineInterface* raw = engine.get();
  install(raw, std::move(engine));
  core_error_.reset();
  log_line("Core init ok");
  status_changed();
  if (hooks_.schedule_restore) hooks_.schedule_restore();
}

void CoreSupervisor::_on_core_error(const std::string& message) {
  core_error_ = message;
  auto null_core = std::make_unique<NullCore>(message);
  EngineInterface* raw = null_core.get();
  install(raw, std::move(null_core));
  log_line("Core init failed: " + message);
  status_changed();
}

void CoreSupervisor::_init_core() {
  log_line("Core init start");
  try {
    // A build without the hook takes the error path, with this message as the NullCore's text.
    if (!hooks_.make_in_process_engine) throw std::runtime_error("In-process engine is not available.");
    _on_core_ready(hooks_.make_in_process_engine());
  } catch (const std::exception& e) {
    _on_core_error(e.what());
  }
}

void CoreSupervisor::_handle_core_process_dead(const std::string& message) {
  std::string text = trim(message);
  if (text.empty()) text = std::string(CORE_NOT_RUNNING_TEXT);
  // Deaths reported while a restart runs are ignored; the flag is raised below before restarting,
  // so reports from inside the restart stop here.
  if (restart_in_progress_) return;
  // Already on the null engine: nothing to restart, only the status and, in handed mode, the
  // dialog.
  if (is_null_engine()) {
    core_error_ = text;
    status_changed();
    if (can_restart_process_ && hooks_.show_failure_dialog) hooks_.show_failure_dialog(text);
    return;
  }
  restart_in_progress_ = true;
  ++restart_attempts_;
  core_error_ = hooks_.restarting_text;
  status_changed();
  std::string failure;
  try {
    _restart_core_process_inplace();
    log_line("Core process restarted in-place after runtime failure");
    restart_in_progress_ = false;
    return;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown error";
  }
  log_line("Core process restart failed: " + failure);
  core_enabled_ = false;
  // The NullCore carries the death text; the restart's own error goes to the dialog.
  _on_core_error(text);
  restart_in_progress_ = false;
  // after_failure errors are logged so that the dialog still shows.
  try {
    if (hooks_.after_failure) hooks_.after_failure();
  } catch (const std::exception& e) {
    log_line(std::string("Core failure view update failed: ") + e.what());
  }
  if (hooks_.show_failure_dialog) hooks_.show_failure_dialog(failure.empty() ? text : failure);
}

void CoreSupervisor::_restart_core_process_inplace() {
  if (!can_restart_process_) throw std::runtime_error("Core process restart is not available in this mode.");
  shutdown_engine();
  if (!hooks_.start_bridge) throw std::runtime_error(std::string(CORE_FAILED_TO_START_TEXT));
  std::unique_ptr<EngineInterface> bridge = hooks_.start_bridge();
  if (!bridge) throw std::runtime_error(std::string(CORE_FAILED_TO_START_TEXT));
  _on_core_ready(std::move(bridge));
  if (hooks_.after_restart) hooks_.after_restart();
}

bool CoreSupervisor::check_process_alive() {
  // No check while restarting or on the null engine, so a NullCore never counts as dead.
  if (restart_in_progress_ || is_null_engine()) return false;
  bool alive = true;
  if (hooks_.process_alive) {
    alive = hooks_.process_alive(*engine_);
  } else if (const auto* bridge = dynamic_cast<const CoreProxy*>(engine_)) {
    alive = bridge->process_alive();
  }
  if (alive) return false;
  log_line("Core process exit noticed");
  _handle_core_process_dead(std::string(CORE_NOT_RUNNING_TEXT));
  return true;
}

void CoreSupervisor::shutdown_engine() {
  try {
    // Every exception is swallowed; non-standard ones leave no log line.
    engine_->shutdown();
  } catch (const std::exception& e) {
    log_line(std::string("Engine shutdown failed: ") + e.what());
  } catch (...) {
  }
}

}  // namespace qm
