/*
 * Implements the bounded waits in three ways. A condition is polled with sleeps in between. The Qt
 * event loop is pumped in short passes separated by a short sleep. A process's end is checked
 * through kill() and /proc.
 */
#include "support/wait.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <signal.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <algorithm>
#include <string>
#include <thread>

namespace qm::test {

void ensure_core_application() {
  if (QCoreApplication::instance() != nullptr) return;
  // Qt keeps argc and argv by reference, so they are static and outlive the application, which is
  // never deleted.
  static int argc = 1;
  static char name[] = "quillmere_tests";
  static char* argv[] = {name, nullptr};
  static auto* app = new QCoreApplication(argc, argv);
  (void)app;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                std::chrono::milliseconds poll) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(poll);
  }
  // One last check catches a condition that came true during the final sleep.
  return condition();
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (done()) return true;
    // processEvents returns at once when nothing is queued: yield the core
    // to the processes the test is waiting for instead of spinning.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void pump_for(std::chrono::milliseconds duration) {
  pump_until([] { return false; }, duration);
}

bool pump_queued(int rounds, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (int round = 0; round < rounds; ++round) {
    // The flag is shared so that it outlives this round if the call is only delivered after a
    // timed-out wait has returned.
    auto delivered = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [delivered] { *delivered = true; }, Qt::QueuedConnection);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Queued calls are delivered in posting order, so once this one has run, everything queued
    // before it has run. A spent deadline gives a zero timeout and a false result.
    if (!pump_until([&] { return *delivered; }, std::max(left, std::chrono::milliseconds(0)))) return false;
  }
  return true;
}

bool process_ended(pid_t pid) {
  // Signal 0 only checks for the process, and any failure counts as ended.
  if (::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  const std::string text{std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>()};
  // The name in parentheses may itself hold ')', so the last one is searched. The state letter
  // follows it after one space: in "12 (a b) S ..." it gives 'S'.
  const std::size_t name_end = text.rfind(')');
  if (name_end == std::string::npos || name_end + 2 >= text.size()) return true;
  const char state = text[name_end + 2];
  return state == 'Z' || state == 'X';
}

bool wait_until_ended(pid_t pid, std::chrono::milliseconds timeout) {
  return wait_until([pid] { return process_ended(pid); }, timeout, std::chrono::milliseconds(20));
}

}  // namespace qm::test
