#pragma once
// The end of a hard exit (the tray's Quit, the queue's exit action): once
// the orderly shutdown has saved the session, the process ends for sure a
// moment after the event loop was asked to quit, even when something in the
// teardown hangs. Only this program's own engine process is ended, by its
// process id, never anything found by its name.
#include <chrono>
#include <cstdint>
#include <optional>

namespace qm {

class ProcessEnd {
 public:
  virtual ~ProcessEnd() = default;
  // After `delay`: ends the engine process `engine_pid` (when given), then
  // this process with exit code 0.
  virtual void end_after(std::chrono::milliseconds delay, std::optional<std::int64_t> engine_pid) = 0;

 protected:
  ProcessEnd() = default;
  ProcessEnd(const ProcessEnd&) = default;
  ProcessEnd& operator=(const ProcessEnd&) = default;
};

// The real end: a detached thread waits, ends the engine process and calls _exit.
class SystemProcessEnd final : public ProcessEnd {
 public:
  void end_after(std::chrono::milliseconds delay, std::optional<std::int64_t> engine_pid) override;
};

}  // namespace qm
