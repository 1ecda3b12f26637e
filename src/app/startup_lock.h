#pragma once
// The start-up lock, Data/startup.lock: held by the primary instance of an
// installation from start-up until its event loop ends, so that two launches
// at the same moment never both start as the primary.
#include <chrono>
#include <functional>
#include <memory>

#include "platform/file_lock.h"
#include "utils/app_restart.h"

namespace qm {

using StartupLock = std::unique_ptr<ExclusiveFileLock>;

inline constexpr std::chrono::milliseconds STARTUP_LOCK_TIMEOUT{2200};
// A copy started by _restart_app, or a launch that a shutting-down instance
// turned away, waits this long for its predecessor, whose orderly shutdown
// (saving the engine's resume data) may outlast the usual time-out.
inline constexpr std::chrono::milliseconds RESTART_LOCK_TIMEOUT{30000};

// Creates Data and tries the lock until max(0.5 s, timeout) has passed, or
// until `stop_waiting` says the holder is ready to take a hand-off. Nothing
// when it stays taken or the file cannot be opened.
[[nodiscard]] StartupLock _acquire_startup_lock(std::chrono::milliseconds timeout,
                                                const std::function<bool()>& stop_waiting = {});

// STARTUP_LOCK_TIMEOUT, or RESTART_LOCK_TIMEOUT for a copy started by
// _restart_app; the marker is removed from the environment so that it
// reaches neither the engine process nor a later restart.
[[nodiscard]] std::chrono::milliseconds take_startup_lock_timeout();

}  // namespace qm
