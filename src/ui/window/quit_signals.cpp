/*
 * Routes quit signals into the Qt event loop through a socket pair. The constructor creates the
 * pair, makes both ends non-blocking, watches the reading end with a QSocketNotifier, and installs
 * one handler for all three signals while saving the earlier handlers. The handler writes the
 * signal number as one byte; on_readable drains the socket and emits quit_requested once for the
 * last number read. Only the first watcher installs anything; later ones stay with installed()
 * false.
 */
#include "ui/window/quit_signals.h"

#include "utils/app_log.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qm {

namespace {

// One watcher per process: the handler can only reach plain globals.
int g_signal_fds[2] = {-1, -1};
struct sigaction g_previous_term {};
struct sigaction g_previous_int {};
struct sigaction g_previous_hup {};

extern "C" void quit_signal_handler(int signal_number) {
  // write() may change errno, and the interrupted code must see its own value again.
  const int saved_errno = errno;
  const unsigned char byte = static_cast<unsigned char>(signal_number);
  // A full pipe means a quit is already pending; nothing more to do.
  [[maybe_unused]] const ssize_t written = ::write(g_signal_fds[0], &byte, 1);
  errno = saved_errno;
}

}  // namespace

QuitSignalWatcher::QuitSignalWatcher(QObject* parent) : QObject(parent) {
  if (g_signal_fds[0] >= 0) return;  // another watcher already listens
  // On failure the fds go back to −1, so a later watcher may try again.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signal_fds) != 0) {
    g_signal_fds[0] = g_signal_fds[1] = -1;
    log_line("Quit signal watcher: socketpair failed");
    return;
  }
  // Non-blocking ends keep the handler's write from stalling when the buffer is full and let the
  // drain loop stop on an empty socket.
  for (int fd : g_signal_fds) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  notifier_ = new QSocketNotifier(g_signal_fds[1], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &QuitSignalWatcher::on_readable);

  struct sigaction action {};
  action.sa_handler = quit_signal_handler;
  sigemptyset(&action.sa_mask);
  // SA_RESTART lets system calls interrupted by the signal carry on instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, &g_previous_term);
  ::sigaction(SIGINT, &action, &g_previous_int);
  ::sigaction(SIGHUP, &action, &g_previous_hup);
  installed_ = true;
}

QuitSignalWatcher::~QuitSignalWatcher() {
  if (!installed_) return;
  ::sigaction(SIGTERM, &g_previous_term, nullptr);
  ::sigaction(SIGINT, &g_previous_int, nullptr);
  ::sigaction(SIGHUP, &g_previous_hup, nullptr);
  delete notifier_;
  notifier_ = nullptr;
  for (int& fd : g_signal_fds) {
    ::close(fd);
    fd = -1;
  }
}

void QuitSignalWatcher::on_readable() {
  unsigned char byte = 0;
  int last = 0;
  while (::read(g_signal_fds[1], &byte, 1) == 1) last = byte;
  // A byte of 0 is never emitted.
  if (last != 0) {
    log_line("Quit signal received: " + std::to_string(last));
    emit quit_requested(last);
  }
}

}  // namespace qm
