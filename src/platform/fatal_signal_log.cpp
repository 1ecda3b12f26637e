#include "platform/fatal_signal_log.h"

#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstring>
#include <ctime>

namespace qm {

namespace {

volatile int g_log_fd = -1;

constexpr std::array<int, 5> kFatalSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Everything below runs inside a signal handler: only async-signal-safe
// calls (write, backtrace_symbols_fd, raise), no allocation.
void write_text(int fd, const char* text) {
  std::size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = ::write(fd, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<std::size_t>(n);
  }
}

void write_number(int fd, long long value) {
  char digits[24];
  int pos = static_cast<int>(sizeof digits) - 1;
  digits[pos] = '\0';
  const bool negative = value < 0;
  unsigned long long v =
      negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
  do {
    digits[--pos] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0 && pos > 1);
  if (negative) digits[--pos] = '-';
  write_text(fd, digits + pos);
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV (invalid memory access)";
    case SIGBUS:
      return "SIGBUS (bus error)";
    case SIGFPE:
      return "SIGFPE (arithmetic fault)";
    case SIGILL:
      return "SIGILL (illegal instruction)";
    case SIGABRT:
      return "SIGABRT (abort)";
    default:
      return "fatal signal";
  }
}

void on_fatal_signal(int sig) {
  const int fd = g_log_fd;
  if (fd >= 0) {
    write_text(fd, "Fatal fault: ");
    write_text(fd, signal_name(sig));
    write_text(fd, " pid=");
    write_number(fd, static_cast<long long>(::getpid()));
    write_text(fd, " time=");
    write_number(fd, static_cast<long long>(std::time(nullptr)));
    write_text(fd, "\nCurrent thread stack (most recent call first):\n");
    void* frames[128];
    const int count = ::backtrace(frames, 128);
    ::backtrace_symbols_fd(frames, count, fd);
    write_text(fd, "\n");
  }
  // SA_RESETHAND restored the default action: raising again ends the process
  // the way the fault would have (core dump, exit status).
  ::raise(sig);
}

}  // namespace

bool install_fatal_signal_log(const std::filesystem::path& log_file) {
  const int fd = ::open(log_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const int previous = g_log_fd;
  g_log_fd = fd;
  if (previous >= 0) ::close(previous);

  // backtrace() loads its unwinder lazily, which may allocate: do it now,
  // outside any handler.
  void* warm_up[2];
  (void)::backtrace(warm_up, 2);

  // A separate stack lets the handler run after a stack overflow.
  static std::array<char, 64 * 1024> alternate_stack;
  stack_t ss{};
  ss.ss_sp = alternate_stack.data();
  ss.ss_size = alternate_stack.size();
  ss.ss_flags = 0;
  ::sigaltstack(&ss, nullptr);

  struct sigaction action {};
  action.sa_handler = on_fatal_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND | SA_ONSTACK;
  for (int sig : kFatalSignals) ::sigaction(sig, &action, nullptr);
  return true;
}

}  // namespace qm
