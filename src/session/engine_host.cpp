/*
 * Holds the current engine behind EngineInterface and replaces it as the core starts, fails, dies
 * or restarts. engine_ is set from construction on: a handed engine, a bridge, or a NullCore
 * carrying the reason. install swaps engines, keeps the replaced owned one alive in retired_, and
 * emits engine_replaced. A dead process reported through request or check_process_alive goes to
 * _handle_core_process_dead. That handler tries an in-place restart and falls back to a NullCore,
 * and its signals tell the window what changed.
 */
#include "session/engine_host.h"

#include "core/bridge_errors.h"
#include "core/core_proxy.h"
#include "core/null_core.h"
#include "utils/app_log.h"
#include "utils/text.h"

#include <QCoreApplication>
#include <QTimer>

#include <exception>
#include <stdexcept>

namespace qm {

// _init_core turns this exception into a NullCore carrying the message.
std::unique_ptr<EngineInterface> EngineStarter::make_in_process_engine() {
  throw std::runtime_error("In-process engine is not available.");
}

std::unique_ptr<EngineInterface> BridgeStarter::start_engine_process() {
  return std::make_unique<CoreProxy>(config_, debug_);
}

// A handed engine is not owned, disables the core start and allows process restarts. Otherwise a
// NullCore with the initializing text stands in until finish_takeover.
EngineHost::EngineHost(EngineInterface* handed, std::optional<std::string> reason, bool core_enabled,
                       std::unique_ptr<EngineStarter> starter, Texts texts, QObject* parent)
    : QObject(parent), starter_(std::move(starter)), texts_(std::move(texts)), core_error_(std::move(reason)) {
  if (handed != nullptr) {
    engine_ = handed;
    handed_engine_ = true;
    core_enabled_ = false;
    core_error_.reset();
    can_restart_process_ = true;
  } else {
    owned_ = std::make_unique<NullCore>(texts_.initializing);
    engine_ = owned_.get();
    core_enabled_ = core_enabled;
  }
}

EngineHost::~EngineHost() = default;

bool EngineHost::is_null_engine() const { return dynamic_cast<NullCore*>(engine_) != nullptr; }

void EngineHost::install(EngineInterface* engine, std::unique_ptr<EngineInterface> owned) {
  // The replaced engine goes to retired_ instead of being destroyed, so a worker still holding a
  // reference to it keeps a live object.
  if (owned_) retired_.push_back(std::move(owned_));
  owned_ = std::move(owned);
  engine_ = engine;
  // A second shutdown of a bridge returns at once, so the about-to-quit hook
  // is safe beside the window's own orderly shutdown.
  if (auto* bridge = dynamic_cast<CoreProxy*>(engine_); bridge != nullptr && QCoreApplication::instance() != nullptr) {
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [bridge] {
      try {
        bridge->shutdown();
      } catch (...) {
      }
    });
  }
  emit engine_replaced();
}

void EngineHost::finish_takeover() {
  if (core_enabled_) {
    // Deferred to the event loop, so the core starts after the caller has returned.
    QTimer::singleShot(0, this, [this] { _init_core(); });
    return;
  }
  if (!core_error_ && !handed_engine_) core_error_ = texts_.disabled_flag;
  if (!handed_engine_) {
    auto null_core = std::make_unique<NullCore>(core_error_.value_or(NULL_CORE_DEFAULT_REASON));
    EngineInterface* raw = null_core.get();
    install(raw, std::move(null_core));
  }
  emit status_changed();
  if (handed_engine_) QTimer::singleShot(0, this, [this] { emit restore_wanted(); });
}

// Returns nothing on success and the error text otherwise. A dead core process first triggers
// restart handling, so the engine may already be replaced when this returns.
std::optional<std::string> EngineHost::request(const std::function<void(EngineInterface&)>& action) {
  try {
    action(*engine_);
    return std::nullopt;
  } catch (const CoreProcessNotRunning& e) {
    _handle_core_process_dead(e.what());
    return std::string(e.what());
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (...) {
    return std::string("unknown error");
  }
}

void EngineHost::_on_core_ready(std::unique_ptr<EngineInterface> engine) {
  if (!engine) return;
  EngineInterface* raw = engine.get();
  install(raw, std::move(engine));
  core_error_.reset();
  log_line("Core init ok");
  emit status_changed();
  QTimer::singleShot(0, this, [this] { emit restore_wanted(); });
}

void EngineHost::_on_core_error(const std::string& message) {
  core_error_ = message;
  auto null_core = std::make_unique<NullCore>(message);
  EngineInterface* raw = null_core.get();
  install(raw, std::move(null_core));
  log_line("Core init failed: " + message);
  emit status_changed();
}

void EngineHost::_init_core() {
  log_line("Core init start");
  try {
    if (!starter_) throw std::runtime_error("In-process engine is not available.");
    _on_core_ready(starter_->make_in_process_engine());
  } catch (const std::exception& e) {
    _on_core_error(e.what());
  }
}

void EngineHost::_handle_core_process_dead(const std::string& message) {
  std::string text = trim(message);
  if (text.empty()) text = std::string(CORE_NOT_RUNNING_TEXT);
  // A failure reported while a restart is running is dropped, so restarts never nest.
  if (restart_in_progress_) return;
  // A NullCore has no process to restart, so only the status is updated. The user is prompted only
  // when a process restart is possible.
  if (is_null_engine()) {
    core_error_ = text;
    emit status_changed();
    if (can_restart_process_) emit failure_prompt_wanted(text);
    return;
  }
  restart_in_progress_ = true;
  ++restart_attempts_;
  core_error_ = texts_.restarting;
  emit status_changed();
  std::string failure;
  try {
    _restart_core_process_inplace();
    log_line("Core process restarted in-place after runtime failure");
    restart_in_progress_ = false;
    emit restarted();
    return;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown error";
  }
  log_line("Core process restart failed: " + failure);
  // After a failed restart the core stays disabled and a NullCore with the original text is
  // installed. The prompt shows the restart's own error when there is one.
  core_enabled_ = false;
  _on_core_error(text);
  restart_in_progress_ = false;
  emit restart_failed();
  emit failure_prompt_wanted(failure.empty() ? text : failure);
}

void EngineHost::_restart_core_process_inplace() {
  if (!can_restart_process_) throw std::runtime_error("Core process restart is not available in this mode.");
  // The old engine is shut down before the new process starts; shutdown errors are only logged.
  shutdown_engine();
  if (!starter_) throw std::runtime_error(std::string(CORE_FAILED_TO_START_TEXT));
  std::unique_ptr<EngineInterface> bridge = starter_->start_engine_process();
  if (!bridge) throw std::runtime_error(std::string(CORE_FAILED_TO_START_TEXT));
  _on_core_ready(std::move(bridge));
}

// Returns true only when it found the bridge's process gone and handled that. It returns false
// during a restart, for a NullCore and for a non-bridge engine.
bool EngineHost::check_process_alive() {
  if (restart_in_progress_ || is_null_engine()) return false;
  const auto* bridge = dynamic_cast<const CoreProxy*>(engine_);
  if (bridge == nullptr || bridge->process_alive()) return false;
  log_line("Core process exit noticed");
  _handle_core_process_dead(std::string(CORE_NOT_RUNNING_TEXT));
  return true;
}

std::optional<std::int64_t> EngineHost::engine_process_id() const {
  const auto* bridge = dynamic_cast<const CoreProxy*>(engine_);
  if (bridge == nullptr || !bridge->process_alive()) return std::nullopt;
  const std::int64_t pid = bridge->process_id();
  if (pid <= 0) return std::nullopt;
  return pid;
}

void EngineHost::shutdown_engine() {
  try {
    engine_->shutdown();
  } catch (const std::exception& e) {
    log_line(std::string("Engine shutdown failed: ") + e.what());
  } catch (...) {
  }
}

}  // namespace qm
