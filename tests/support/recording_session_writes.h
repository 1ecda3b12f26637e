#pragma once
// A save function for the session writer that records every write; writes
// can be held until released, and the next one made to fail.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "utils/json.h"
#include "utils/session_store_writer.h"

namespace qm::test {

// Records every write; a write can be held until released.
class RecordingSaver {
 public:
  SessionStoreAsyncWriter::SaveFunction function() {
    return [this](const Json& entries, const std::string& profile) {
      std::unique_lock lock(mutex_);
      writes_.emplace_back(profile, entries);
      changed_.notify_all();
      changed_.wait_for(lock, std::chrono::seconds(10), [&] { return !hold_; });
      if (fail_next_) {
        fail_next_ = false;
        throw std::runtime_error("disk full");
      }
    };
  }
  void hold() {
    std::lock_guard lock(mutex_);
    hold_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      hold_ = false;
    }
    changed_.notify_all();
  }
  void fail_next() {
    std::lock_guard lock(mutex_);
    fail_next_ = true;
  }
  bool wait_for_writes(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return writes_.size() >= count; });
  }
  std::vector<std::pair<std::string, Json>> writes() {
    std::lock_guard lock(mutex_);
    return writes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool hold_ = false;
  bool fail_next_ = false;
  std::vector<std::pair<std::string, Json>> writes_;
};

}  // namespace qm::test
