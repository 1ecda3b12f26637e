/*
 * Runs the engine as a child process and exchanges records with it over two Unix socket pairs, one
 * per direction. The constructor forks and execs the child, keeps the parent's ends, and starts a
 * reader thread; that thread decodes the response stream into a BlockingQueue, and receive pops
 * from the queue with a deadline. send_mutex_ serialises writes and the closing of the request
 * end. wait_mutex_ guards reaping, and exited_ records that the child has been collected, so kill
 * does not signal a pid that was already reaped. Ending the child closes the requests, waits, and
 * sends SIGKILL only if the child is still running.
 */
#include "core/child_process_channel.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "core/bridge_errors.h"
#include "core/wire_format.h"
#include "utils/portable_paths.h"

namespace qm {

namespace {

// The descriptor is set to -1 afterwards, so a second call does nothing.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Everything below runs in the forked child before exec and only uses
// async-signal-safe calls.
[[noreturn]] void exec_child(const char* program, char* const* argv, const char* working_directory,
                             int request_fd, int response_fd, pid_t parent) {
  // Ctrl+C in a terminal, a closed terminal's SIGHUP and a logout's SIGTERM
  // reach the whole process group. The window quits on them through its orderly shutdown, which asks
  // the engine to save resume data; the engine leaves its end to that
  // shutdown, so it ignores them (the setting survives exec). It still ends
  // with the window: the parent-death signal below, and the end of its
  // request stream.
  ::signal(SIGINT, SIG_IGN);
  ::signal(SIGTERM, SIG_IGN);
  ::signal(SIGHUP, SIG_IGN);
  // If the parent-death signal cannot be armed, the child exits with 127 rather than run without
  // it.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) _exit(127);
  // This check runs after arming: a parent that had already ended would never trigger the signal.
  if (::getppid() != parent) _exit(127);  // the window ended before the signal was armed
  // The child's ends of the socket pairs become stdin and stdout. dup2 clears close-on-exec on the
  // new descriptors, so these copies survive exec.
  if (::dup2(request_fd, STDIN_FILENO) < 0 || ::dup2(response_fd, STDOUT_FILENO) < 0) _exit(127);
  // fork copies the calling thread's signal mask and exec keeps it, so the mask is cleared for the
  // engine.
  sigset_t all;
  sigemptyset(&all);
  ::sigprocmask(SIG_SETMASK, &all, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  // A working directory that cannot be entered ends the child the same way as a failed exec.
  if (working_directory != nullptr && ::chdir(working_directory) != 0) _exit(127);
  ::close_range(3, ~0U, 0);
  ::execv(program, argv);
  // Reached only when execv fails. _exit skips the atexit handlers and the stdio buffers that fork
  // copied from the parent.
  _exit(127);
}

}  // namespace

ChildProcessChannel::ChildProcessChannel(const ChildProcessSpec& launch) {
  std::array<int, 2> requests{-1, -1};
  std::array<int, 2> responses{-1, -1};
  // SOCK_CLOEXEC keeps these descriptors from leaking into any program exec'd later; only the dup2
  // copies in the child outlive its exec.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, requests.data()) != 0 ||
      ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, responses.data()) != 0) {
    const std::string reason = std::strerror(errno);
    // Only requests can be open here. If the first call failed, both pairs are still -1, and if
    // the second failed, responses was never filled.
    for (int& fd : requests) close_fd(fd);
    throw CoreStartError("Cannot create the engine queues: " + reason);
  }

  const std::string program = path_text(launch.executable);
  // argv points into words. The child reads these strings only between fork and exec, while the
  // parent's copies are still alive.
  std::vector<std::string> words;
  words.push_back(program);
  words.insert(words.end(), launch.arguments.begin(), launch.arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string working_directory =
      launch.working_directory ? path_text(*launch.working_directory) : std::string();
  // Read before fork so the child can compare it with getppid().
  const pid_t parent = ::getpid();

  const pid_t pid = ::fork();
  if (pid == 0) {
    exec_child(program.c_str(), argv.data(), launch.working_directory ? working_directory.c_str() : nullptr,
               requests[1], responses[1], parent);
  }
  // errno is saved before the close calls below can change it.
  const int fork_error = errno;
  // The parent closes the child's ends, so the child's exit shows as end of stream on the response
  // socket instead of being held open by this process.
  close_fd(requests[1]);
  close_fd(responses[1]);
  if (pid < 0) {
    close_fd(requests[0]);
    close_fd(responses[0]);
    throw CoreStartError(std::string("Cannot start the engine process: ") + std::strerror(fork_error));
  }
  pid_ = pid;
  request_fd_ = requests[0];
  // The request end is then half-closed for reading and the response end for writing, the
  // directions this process never uses.
  response_fd_ = responses[0];
  ::shutdown(request_fd_, SHUT_RD);
  ::shutdown(response_fd_, SHUT_WR);
  // The reader starts last, once response_fd_ holds its final value.
  reader_ = std::thread([this] { read_responses(); });
}

ChildProcessChannel::~ChildProcessChannel() {
  // Ending the requests first lets an engine that is still running see end of input.
  close_requests();
  // A child not yet reaped is killed and then collected with a blocking waitpid that is retried on
  // EINTR.
  if (!reaped()) {
    kill();
    std::lock_guard lock(wait_mutex_);
    if (!exited_) {
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      exited_ = true;
    }
  }
  // Shutting the response socket down wakes a reader blocked in read, so the join below returns.
  if (response_fd_ >= 0) ::shutdown(response_fd_, SHUT_RDWR);
  if (reader_.joinable()) reader_.join();
  close_fd(response_fd_);
}

void ChildProcessChannel::read_responses() {
  WireDecoder decoder;
  std::vector<std::string> records;
  // Each read takes up to 1 << 16 = 65,536 bytes.
  std::string chunk(std::size_t{1} << 16, '\0');
  for (;;) {
    const ssize_t count = ::read(response_fd_, chunk.data(), chunk.size());
    if (count < 0 && errno == EINTR) continue;
    // 0 is end of stream, and a negative count other than EINTR is an error; both stop reading.
    if (count <= 0) break;
    records.clear();
    const bool healthy =
        decoder.feed(std::string_view(chunk.data(), static_cast<std::size_t>(count)), records);
    for (std::string& record : records) responses_.push(std::move(record));
    // The records decoded from this chunk are queued before a broken stream stops the loop.
    if (!healthy) break;
  }
  // Closing the queue lets waiters return once the remaining records have been drained.
  responses_.close();
}

bool ChildProcessChannel::send(const Json& record) {
  std::lock_guard lock(send_mutex_);
  // After close_requests the descriptor is -1, so sends return false instead of writing.
  if (request_fd_ < 0) return false;
  return write_all(request_fd_, encode_wire_record(record));
}

ReceivedRecord ChildProcessChannel::receive(std::chrono::steady_clock::time_point deadline) {
  ReceivedRecord received;
  received.line = responses_.pop_until(deadline);
  // closed is true only when nothing came back and the queue is closed; a plain timeout leaves it
  // false.
  received.closed = !received.line && responses_.closed();
  return received;
}

bool ChildProcessChannel::reaped() {
  std::lock_guard lock(wait_mutex_);
  if (exited_) return true;
  int status = 0;
  const pid_t result = ::waitpid(pid_, &status, WNOHANG);
  // ECHILD means there is no child left to wait for, so the child counts as exited.
  if (result == pid_ || (result < 0 && errno == ECHILD)) exited_ = true;
  return exited_;
}

bool ChildProcessChannel::peer_alive() {
  if (reaped()) return false;
  // The engine closes its response stream only when it ends.
  return !responses_.closed();
}

void ChildProcessChannel::close_requests() {
  std::lock_guard lock(send_mutex_);
  if (request_fd_ >= 0) ::shutdown(request_fd_, SHUT_RDWR);
  close_fd(request_fd_);
}

bool ChildProcessChannel::wait_for_exit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Polls every 10 ms; a 1200 ms grace, for example, allows about 120 checks.
  while (!reaped()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void ChildProcessChannel::end_peer(std::chrono::milliseconds grace) {
  close_requests();
  // A child that ends on its own after its input closes is never signalled.
  if (wait_for_exit(grace)) return;
  kill();
  (void)wait_for_exit(std::chrono::milliseconds(2000));
}

void ChildProcessChannel::kill() {
  std::lock_guard lock(wait_mutex_);
  // The exited_ check and the signal run under wait_mutex_, so a reap cannot come between them.
  if (!exited_) ::kill(pid_, SIGKILL);
}

}  // namespace qm
