/*
 * Runs the registered named steps once, in the order they were added, logging any step that throws
 * and continuing with the next.
 */
#include "session/shutdown_sequence.h"

#include "utils/app_log.h"

#include <exception>

namespace qm {

void ShutdownSequence::add(std::string name, std::function<void()> step) {
  steps_.emplace_back(std::move(name), std::move(step));
}

std::vector<std::string> ShutdownSequence::run() {
  // A repeated call returns an empty list; ran_steps() still holds the names from the first run.
  if (ran_) return {};
  ran_ = true;
  for (auto& [name, step] : steps_) {
    // The name is recorded before the call, so a step that throws still counts as having run.
    ran_steps_.push_back(name);
    try {
      if (step) step();
    } catch (const std::exception& e) {
      log_line("Shutdown step " + name + " failed: " + e.what());
    } catch (...) {
      log_line("Shutdown step " + name + " failed");
    }
  }
  return ran_steps_;
}

}  // namespace qm
