#pragma once
// Which engine the window holds and what happens when the engine process
// dies: taking over the launcher's engine, installing a working engine or a
// null engine, the in-place restart of the engine process and the failure
// prompt. No widgets: the window plugs its label, timers and dialog in
// through the hooks, and tests drive it with fakes.
#include "core/engine_interface.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qm {

class CoreSupervisor final {
 public:
  struct Hooks {
    // Starts a new engine process and returns its bridge; throws on failure.
    std::function<std::unique_ptr<EngineInterface>()> start_bridge;
    // Builds an engine inside the window process; throws on failure. Empty:
    // this build has none.
    std::function<std::unique_ptr<EngineInterface>()> make_in_process_engine;
    // The engine object was replaced (download manager, about-to-quit hook).
    std::function<void(EngineInterface&)> engine_changed;
    // core_error() changed: update the status line.
    std::function<void()> status_changed;
    // Restore the session on the next event-loop turn.
    std::function<void()> schedule_restore;
    // Run _init_core on the next event-loop turn.
    std::function<void()> schedule_init;
    // After a successful in-place restart: filter counts and one refresh.
    std::function<void()> after_restart;
    // After a failed restart: filter counts, the filter bar and the empty guide.
    std::function<void()> after_failure;
    // The failure dialog with the message.
    std::function<void(const std::string&)> show_failure_dialog;
    // Whether the engine's process still runs; empty: bridges are asked
    // directly and every other engine counts as alive.
    std::function<bool(EngineInterface&)> process_alive;
    // The "Restarting torrent core..." text in the interface language.
    std::string restarting_text = "Restarting torrent core...";
  };

  // `handed`: the ready engine the launcher started (not owned), or nothing.
  CoreSupervisor(EngineInterface* handed, std::optional<std::string> reason, bool core_enabled,
                 const std::string& initializing_text);
  ~CoreSupervisor();
  CoreSupervisor(const CoreSupervisor&) = delete;
  CoreSupervisor& operator=(const CoreSupervisor&) = delete;

  void set_hooks(Hooks hooks) { hooks_ = std::move(hooks); }
  [[nodiscard]] Hooks& hooks() { return hooks_; }

  // The end of the window's construction: schedules the window's own
  // engine, or settles on the null engine (with the --no-core reason when
  // none was given), or schedules the restore for a handed engine.
  void finish_takeover(const std::string& disabled_flag_text);

  [[nodiscard]] EngineInterface& engine() const { return *engine_; }
  [[nodiscard]] bool is_null_engine() const;
  [[nodiscard]] const std::optional<std::string>& core_error() const { return core_error_; }
  [[nodiscard]] bool core_enabled() const { return core_enabled_; }
  [[nodiscard]] bool can_restart_process() const { return can_restart_process_; }
  [[nodiscard]] bool restart_in_progress() const { return restart_in_progress_; }
  [[nodiscard]] int restart_attempts() const { return restart_attempts_; }

  void _on_core_ready(std::unique_ptr<EngineInterface> engine);
  void _on_core_error(const std::string& message);
  void _init_core();
  void _handle_core_process_dead(const std::string& message);
  // Replaces the engine with a newly started bridge; throws on failure.
  void _restart_core_process_inplace();
  // Notices a dead engine process without waiting for a failing request and
  // handles it like an escaped failure. True when a death was noticed.
  bool check_process_alive();
  // Shuts the current engine down (failures ignored).
  void shutdown_engine();

 private:
  void install(EngineInterface* engine, std::unique_ptr<EngineInterface> owned);
  void status_changed();

  Hooks hooks_;
  EngineInterface* engine_ = nullptr;
  std::unique_ptr<EngineInterface> owned_;
  // Engines replaced during the run stay alive until the window goes: the
  // application's about-to-quit hook may still call their shutdown.
  std::vector<std::unique_ptr<EngineInterface>> retired_;
  bool handed_engine_ = false;
  std::optional<std::string> core_error_;
  bool core_enabled_ = false;
  bool can_restart_process_ = false;
  bool restart_in_progress_ = false;
  int restart_attempts_ = 0;
};

// True when `message` is the bridge's "Core process is not running." failure.
[[nodiscard]] bool is_core_not_running_message(std::string_view message);

}  // namespace qm
