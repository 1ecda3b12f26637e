#pragma once
// The orderly shutdown as a list of named steps run in order; a failing step
// is logged and the next one still runs.
#include <functional>
#include <string>
#include <vector>

namespace qm {

class ShutdownSequence final {
 public:
  // Step names of the window's orderly shutdown, in their order.
  static constexpr const char* RELEASE_SLEEP = "release_sleep_prevention";
  static constexpr const char* TELEMETRY = "telemetry_session_summary";
  static constexpr const char* PERSIST = "persist_session";
  static constexpr const char* FLUSH = "flush_session_writer";
  static constexpr const char* EXIT_BACKUP = "exit_backup";
  static constexpr const char* STOP_WORKERS = "stop_worker_threads";
  static constexpr const char* ENGINE = "shutdown_engine";
  static constexpr const char* STOP_REFRESH = "stop_refresh_timer";
  static constexpr const char* CLOSE_WRITER = "close_session_writer";

  void add(std::string name, std::function<void()> step);
  // Runs every step once; a second call does nothing. Returns the names of
  // the steps that ran, in order.
  std::vector<std::string> run();
  [[nodiscard]] bool has_run() const { return ran_; }
  [[nodiscard]] const std::vector<std::string>& ran_steps() const { return ran_steps_; }

 private:
  std::vector<std::pair<std::string, std::function<void()>>> steps_;
  std::vector<std::string> ran_steps_;
  bool ran_ = false;
};

}  // namespace qm
