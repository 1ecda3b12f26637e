#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace qm {

std::unique_ptr<ExclusiveFileLock> ExclusiveFileLock::try_acquire(const std::filesystem::path& file,
                                                                  std::chrono::milliseconds deadline_after,
                                                                  std::chrono::milliseconds retry_interval,
                                                                  const std::function<bool()>& stop_waiting) {
  // O_CLOEXEC keeps the lock out of child processes (the engine process, a
  // restarted instance): only this process may hold it.
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;

  // flock locks belong to the open file description, so two opens inside one
  // process exclude each other just like two processes do.
  const auto deadline = std::chrono::steady_clock::now() + deadline_after;
  while (true) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
      return std::unique_ptr<ExclusiveFileLock>(new ExclusiveFileLock(fd));
    const int error = errno;
    if (error == EINTR) continue;
    if (error != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) break;
    if (stop_waiting && stop_waiting()) break;
    std::this_thread::sleep_for(retry_interval);
  }
  ::close(fd);
  return nullptr;
}

ExclusiveFileLock::~ExclusiveFileLock() { release(); }

void ExclusiveFileLock::release() {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace qm
