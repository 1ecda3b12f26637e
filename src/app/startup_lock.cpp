/*
 * Takes the installation's start-up lock file and chooses how long to wait for it, waiting longer
 * when this process was started as a restart copy.
 */
#include "app/startup_lock.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "utils/portable_paths.h"

namespace qm {

StartupLock _acquire_startup_lock(std::chrono::milliseconds timeout, const std::function<bool()>& stop_waiting) {
  std::error_code ec;
  // Errors are ignored here. A folder that could not be created shows up as a lock that could not
  // be taken.
  fs::create_directories(data_path(), ec);
  const auto deadline_after = std::max(std::chrono::milliseconds(500), timeout);
  return ExclusiveFileLock::try_acquire(data_path({"startup.lock"}), deadline_after, std::chrono::milliseconds(120),
                                        stop_waiting);
}

std::chrono::milliseconds take_startup_lock_timeout() {
  const char* marker = std::getenv(RESTART_ENV_VARIABLE);
  if (marker == nullptr) return STARTUP_LOCK_TIMEOUT;
  ::unsetenv(RESTART_ENV_VARIABLE);
  return RESTART_LOCK_TIMEOUT;
}

}  // namespace qm
