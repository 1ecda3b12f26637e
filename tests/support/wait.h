#pragma once
// Bounded waiting, the one way tests wait for something: a condition polled
// until it holds or the time is up, the Qt event loop run until a condition
// holds, and the end of a process. Every wait is bounded; the callers assert
// on what they waited for, never on the time it took.
#include <sys/types.h>

#include <chrono>
#include <functional>

namespace qm::test {

// Makes the process's QCoreApplication when there is none yet (a window test
// makes its QApplication first). The event-loop helpers below, QProcess and
// local sockets need one. It is kept for the whole run: destroying it during
// static destruction is unsafe.
void ensure_core_application();

// Checks `condition` every `poll` until it holds or `timeout` has passed; it
// is checked once more at the end. True when it held.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                std::chrono::milliseconds poll = std::chrono::milliseconds(50));

// Runs this thread's Qt event loop until `done` holds or `timeout` has
// passed, checking `done` after every pass (about every 5-25 ms). Needs a
// QCoreApplication or QApplication. True when it held.
bool pump_until(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Runs the event loop for `duration`, so that queued work (zero-delay timers,
// pending reads) gets its turn.
void pump_for(std::chrono::milliseconds duration);

// Runs the event loop until everything queued so far has been delivered:
// a queued call is posted behind it and waited for, `rounds` times over, so
// that what queued work queues in turn (a zero-delay timer that starts
// another) is delivered too. This is what a test waits on before it asserts
// that something did not happen. True when every round came back in time.
bool pump_queued(int rounds = 3, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Whether `pid` has ended: gone, or a zombie nobody has reaped yet.
[[nodiscard]] bool process_ended(pid_t pid);

// Waits until `pid` has ended; false when it is still running at the end.
bool wait_until_ended(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace qm::test
