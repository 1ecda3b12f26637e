#include "platform/process_info.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace qm {

std::int64_t current_process_id() { return static_cast<std::int64_t>(::getpid()); }

std::int64_t parent_process_id() { return static_cast<std::int64_t>(::getppid()); }

void ensure_standard_streams() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null_fd = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null_fd < 0) continue;
    // open() returns the lowest free descriptor, which is usually the missing
    // one already; otherwise move it there.
    if (null_fd != fd) {
      ::dup2(null_fd, fd);
      ::close(null_fd);
    }
  }
}

bool end_process_by_id(std::int64_t pid) {
  // 0 and negatives would mean a process group: never here.
  if (pid <= 0) return false;
  return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
}

void exit_process_now(int code) { ::_exit(code); }

}  // namespace qm
