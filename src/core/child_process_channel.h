#pragma once
// The engine process and its two queues: a fresh process image started with
// fork/exec, its standard input and output connected to this process by
// socket pairs. A reader thread turns the response stream into records, so
// any thread of the window can wait for them. The child is tied to this
// process: it receives SIGKILL when the thread that started it ends (Linux
// parent-death signal), and it stops when its request stream ends. It
// ignores SIGINT and SIGTERM, which a terminal or a logout sends to the whole
// process group: only the window's shutdown, or SIGKILL, ends it.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/blocking_queue.h"
#include "core/message_channel.h"

namespace qm {

struct ChildProcessSpec {
  std::filesystem::path executable;
  std::vector<std::string> arguments;  // after the program name
  std::optional<std::filesystem::path> working_directory;
};

class ChildProcessChannel final : public MessageChannel {
 public:
  // Starts the process; throws CoreStartError when it cannot be started.
  explicit ChildProcessChannel(const ChildProcessSpec& launch);
  // Ends the process if it still runs (SIGKILL) and reaps it.
  ~ChildProcessChannel() override;

  bool send(const Json& record) override;
  ReceivedRecord receive(std::chrono::steady_clock::time_point deadline) override;
  // False once the process has ended or its response stream was closed.
  [[nodiscard]] bool peer_alive() override;
  [[nodiscard]] std::int64_t peer_id() const override { return pid_; }
  // After `grace` the process gets SIGKILL (it ignores SIGTERM) and is
  // waited for up to 2 s more.
  void end_peer(std::chrono::milliseconds grace) override;

  [[nodiscard]] std::int64_t pid() const { return pid_; }
  // Ends the request stream: the engine process sees end of input.
  void close_requests();
  // Waits (polling) for the process to end; true when it has.
  bool wait_for_exit(std::chrono::milliseconds timeout);
  void kill();  // SIGKILL

 private:
  [[nodiscard]] bool reaped();
  void read_responses();

  pid_t pid_ = -1;
  int request_fd_ = -1;
  int response_fd_ = -1;
  std::mutex send_mutex_;
  std::mutex wait_mutex_;
  bool exited_ = false;
  BlockingQueue<std::string> responses_;
  std::thread reader_;
};

}  // namespace qm
