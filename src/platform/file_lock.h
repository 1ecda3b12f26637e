#pragma once
// An exclusive advisory lock on a file, held by an open descriptor. The
// operating system drops it when the descriptor closes or the process ends,
// so a crashed instance never leaves a stale lock behind.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

namespace qm {

class ExclusiveFileLock final {
 public:
  // Opens (creating if missing) `file` for appending and tries a non-blocking
  // exclusive lock every `retry_interval` until `deadline_after` has passed,
  // or until `stop_waiting` (asked after each failed try) says more waiting
  // is pointless. Nothing when the file cannot be opened or the lock stays taken.
  [[nodiscard]] static std::unique_ptr<ExclusiveFileLock> try_acquire(
      const std::filesystem::path& file, std::chrono::milliseconds deadline_after,
      std::chrono::milliseconds retry_interval = std::chrono::milliseconds(120),
      const std::function<bool()>& stop_waiting = {});

  ~ExclusiveFileLock();
  ExclusiveFileLock(const ExclusiveFileLock&) = delete;
  ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;

  // Unlocks and closes; later calls do nothing.
  void release();
  [[nodiscard]] bool held() const { return fd_ >= 0; }

 private:
  explicit ExclusiveFileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace qm
