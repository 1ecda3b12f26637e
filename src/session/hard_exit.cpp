#include "session/hard_exit.h"

#include "platform/process_info.h"

#include <thread>

namespace qm {

// A detached thread sleeps for `delay`, ends the given engine process ignoring failure, then exits
// with code 0.
void SystemProcessEnd::end_after(std::chrono::milliseconds delay, std::optional<std::int64_t> engine_pid) {
  std::thread([delay, engine_pid] {
    std::this_thread::sleep_for(delay);
    if (engine_pid) (void)end_process_by_id(*engine_pid);
    exit_process_now(0);
  }).detach();
}

}  // namespace qm
