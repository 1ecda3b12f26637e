#pragma once
// Which engine the window holds, and what happens when its process dies:
// taking over the engine the launcher started, the window's own engine or a
// null engine, the in-place restart of the engine process and the report
// that it failed. Nobody keeps the engine across calls: engine() is asked
// every time, and engine_replaced says when it changed.
#include "core/engine_interface.h"
#include "session/engine_source.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qm {

// Starts engines for the host: a new engine process (the in-place restart)
// and, where a build has one, an engine inside the window process.
class EngineStarter {
 public:
  virtual ~EngineStarter() = default;
  // A ready engine process; throws when it cannot start.
  [[nodiscard]] virtual std::unique_ptr<EngineInterface> start_engine_process() = 0;
  // Throws when this build has none (the default).
  [[nodiscard]] virtual std::unique_ptr<EngineInterface> make_in_process_engine();
};

// A bridge to this executable's engine process with the configuration.
class BridgeStarter final : public EngineStarter {
 public:
  BridgeStarter(const Json& config, bool debug) : config_(config), debug_(debug) {}
  [[nodiscard]] std::unique_ptr<EngineInterface> start_engine_process() override;

 private:
  Json config_;
  bool debug_ = false;
};

class EngineHost final : public QObject, public EngineSource {
  Q_OBJECT

 public:
  struct Texts {
    std::string initializing = "Initializing core...";
    std::string disabled_flag = "Torrent core disabled by --no-core";
    std::string restarting = "Restarting torrent core...";
  };

  // `handed`: the ready engine the launcher started (not owned), or nothing.
  // `reason`: why the engine could not start, shown as the core error.
  EngineHost(EngineInterface* handed, std::optional<std::string> reason, bool core_enabled,
             std::unique_ptr<EngineStarter> starter, Texts texts, QObject* parent = nullptr);
  ~EngineHost() override;

  [[nodiscard]] EngineInterface& engine() const override { return *engine_; }
  [[nodiscard]] bool is_null_engine() const;
  [[nodiscard]] const std::optional<std::string>& core_error() const { return core_error_; }
  [[nodiscard]] bool core_enabled() const { return core_enabled_; }
  [[nodiscard]] bool can_restart_process() const { return can_restart_process_; }
  [[nodiscard]] bool restart_in_progress() const { return restart_in_progress_; }
  [[nodiscard]] int restart_attempts() const { return restart_attempts_; }
  void set_starter(std::unique_ptr<EngineStarter> starter) { starter_ = std::move(starter); }

  // The end of the window's construction: starts the window's own engine on
  // the next event-loop turn, or settles on the null engine (with the
  // --no-core text when no reason was given), or asks for the restore of a
  // handed engine on the next turn.
  void finish_takeover();

  // One request of a user action. A dead engine process is restarted in
  // place (the request is not repeated) and reported as "Core process is not
  // running."; any other failure is returned as its text. Nothing: done.
  std::optional<std::string> request(const std::function<void(EngineInterface&)>& action);

  void _on_core_ready(std::unique_ptr<EngineInterface> engine);
  void _on_core_error(const std::string& message);
  void _init_core();
  void _handle_core_process_dead(const std::string& message);
  // Replaces the engine with a newly started engine process; throws on failure.
  void _restart_core_process_inplace();
  // Notices a dead engine process without waiting for a failing request and
  // handles it like a failed request. True when a death was noticed.
  bool check_process_alive();
  // Shuts the current engine down (failures ignored).
  void shutdown_engine();
  // The id of the engine process the window holds while that process is
  // still there; nothing for the null engine or an engine in this process.
  [[nodiscard]] std::optional<std::int64_t> engine_process_id() const;

 signals:
  void engine_replaced();
  // core_error() changed.
  void status_changed();
  // A working engine is in place: its torrents are to be restored.
  void restore_wanted();
  // The in-place restart worked (refresh once) or failed (the null engine serves).
  void restarted();
  void restart_failed();
  // The engine cannot be brought back: the user chooses to restart the program or to quit.
  void failure_prompt_wanted(const std::string& message);

 private:
  void install(EngineInterface* engine, std::unique_ptr<EngineInterface> owned);

  std::unique_ptr<EngineStarter> starter_;
  Texts texts_;
  EngineInterface* engine_ = nullptr;
  std::unique_ptr<EngineInterface> owned_;
  // Engines replaced during the run stay alive until the host goes: the
  // application's about-to-quit hook may still call their shutdown.
  std::vector<std::unique_ptr<EngineInterface>> retired_;
  bool handed_engine_ = false;
  std::optional<std::string> core_error_;
  bool core_enabled_ = false;
  bool can_restart_process_ = false;
  bool restart_in_progress_ = false;
  int restart_attempts_ = 0;
};

}  // namespace qm
