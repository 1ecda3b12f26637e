/*
 * Starts the opentracker executable as a child process on a free loopback port, with its own
 * temporary folder holding a whitelist of allowed info hashes, and talks to it over plain sockets.
 * The constructor forks and execs, then polls the port until it accepts connections, which sets
 * ready_; http_get and everything built on it, scrape counts and announces, return nothing until
 * then. allow rewrites the whitelist and signals a reload, and the destructor stops the process,
 * escalating from SIGTERM to SIGKILL, and removes the folder.
 */
#include "support/opentracker.h"

#include "support/temp_root.h"
#include "support/wait.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace qm::test {

namespace {

int connect_loopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  // Two-second send and receive timeouts bound each blocking call, so a tracker that stops
  // answering cannot hang http_get.
  timeval timeout{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Casts through const void* to pass the IPv4 address as a generic sockaddr.
  const void* raw = &address;
  if (::connect(fd, static_cast<const sockaddr*>(raw), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Any non-hex character counts as 0.
  return 0;
}

std::string bytes_of_hex(const std::string& hex) {
  std::string out;
  // Two hex characters per byte: 40 characters give 20 bytes, and a trailing odd character is
  // dropped.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(hex_digit(hex[i]) * 16 + hex_digit(hex[i + 1])));
  }
  return out;
}

}  // namespace

std::string url_encode_bytes(const std::string& bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    // Unreserved characters pass; every other byte becomes % and two upper-case hex digits, so a
    // space becomes %20 and byte 0xAB becomes %AB.
    if (std::isalnum(byte) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(digits[byte >> 4]);
      out.push_back(digits[byte & 0x0F]);
    }
  }
  return out;
}

OpenTracker::OpenTracker(const std::vector<std::string>& info_hashes) : hashes_(info_hashes) {
  char pattern[] = "/tmp/qm-tracker-XXXXXX";
  // Without a folder nothing starts: pid_ stays -1 and ready_ false, so running() reports failure
  // and the destructor has nothing to end.
  if (::mkdtemp(pattern) == nullptr) return;
  folder_ = pattern;
  // The tracker drops to `nobody` inside the folder: it must be able to read it.
  ::chmod(folder_.c_str(), 0755);
  write_whitelist();

  port_ = free_loopback_port();
  // No usable port: the process is not started, and the destructor still removes the folder.
  if (port_ <= 0) return;
  const std::string port_text = std::to_string(port_);
  pid_ = ::fork();
  if (pid_ == 0) {
    // Child: quiet, then exec; nothing else runs here.
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      ::dup2(null_fd, STDOUT_FILENO);
      ::dup2(null_fd, STDERR_FILENO);
    }
    ::execl("/usr/bin/opentracker", "opentracker", "-i", "127.0.0.1", "-p", port_text.c_str(), "-P",
            port_text.c_str(), "-d", folder_.c_str(), "-w", "whitelist", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // fork failed; the folder is still removed by the destructor.
  if (pid_ < 0) return;
  // Until it answers on its port, or has ended.
  (void)wait_until(
      [this] {
        int status = 0;
        // The child has already ended, for example when exec failed: pid_ is cleared so the
        // destructor sends no signal, and ready_ stays false. If 5 s pass with neither outcome,
        // ready_ stays false but pid_ is kept, so the destructor still ends the process.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
          pid_ = -1;
          return true;
        }
        // A successful connect shows the tracker is listening; the probe connection is closed at
        // once.
        const int fd = connect_loopback(port_);
        if (fd < 0) return false;
        ::close(fd);
        ready_ = true;
        return true;
      },
      std::chrono::seconds(5));
}

OpenTracker::~OpenTracker() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    // Polls every 20 ms for up to 2 s; waitpid returns non-zero both when the child is reaped and
    // on error, and either ends the wait.
    const bool ended = wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) != 0; }, std::chrono::seconds(2),
                                  std::chrono::milliseconds(20));
    // Still running after SIGTERM: SIGKILL, then a blocking waitpid reaps it.
    if (!ended) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }
  if (!folder_.empty()) {
    std::error_code ec;
    // The error_code overload does not throw; a folder that cannot be removed is left behind.
    std::filesystem::remove_all(folder_, ec);
  }
}

std::string OpenTracker::announce_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/announce"; }

std::string OpenTracker::udp_announce_url() const {
  return "udp://127.0.0.1:" + std::to_string(port_) + "/announce";
}

void OpenTracker::write_whitelist() const {
  const std::string file = folder_ + "/whitelist";
  {
    // Rewritten whole, one hash per line; the stream closes at the end of the block, so the file
    // is complete before its mode changes.
    std::ofstream out(file, std::ios::trunc);
    for (const std::string& hash : hashes_) out << hash << "\n";
  }
  ::chmod(file.c_str(), 0644);
}

void OpenTracker::allow(const std::vector<std::string>& info_hashes) {
  // Hashes are kept even without a folder or process, duplicates included.
  hashes_.insert(hashes_.end(), info_hashes.begin(), info_hashes.end());
  if (folder_.empty()) return;
  write_whitelist();
  // SIGHUP asks the tracker to reload; without a running process the file is only rewritten.
  if (pid_ > 0) ::kill(pid_, SIGHUP);
}

std::string OpenTracker::announce_until_accepted(const std::string& path_and_query) const {
  std::string reply;
  (void)wait_until(
      [&] {
        reply = http_get(path_and_query);
        // An accepted announce reply carries an interval key, so its presence ends the retries,
        // which come every 100 ms.
        return reply.find("interval") != std::string::npos;
      },
      std::chrono::seconds(5), std::chrono::milliseconds(100));
  // The last reply, which may be empty or a refusal once 5 s have passed.
  return reply;
}

std::string OpenTracker::http_get(const std::string& path_and_query) const {
  // Nothing is sent before the constructor saw the port answer.
  if (!ready_) return {};
  const int fd = connect_loopback(port_);
  if (fd < 0) return {};
  // HTTP/1.0 lets the tracker close the connection after its reply, which ends the read loop
  // below.
  const std::string request = "GET " + path_and_query + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  std::string reply;
  // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE in the test process; a partial send
  // yields an empty reply.
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    // Reads until close, error or the 2 s receive timeout, at most 1000 reads of 4096 bytes.
    for (int rounds = 0; rounds < 1000; ++rounds) {
      const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
      if (got <= 0) break;
      reply.append(buffer, static_cast<std::size_t>(got));
    }
  }
  ::close(fd);
  // The raw reply, status line and headers included.
  return reply;
}

int OpenTracker::seeders(const std::string& info_hash) const {
  const std::string reply = http_get("/scrape?info_hash=" + url_encode_bytes(bytes_of_hex(info_hash)));
  // The scrape reply is bencoded: the key complete is written 8:complete and its integer follows
  // as i, digits, e, so the number starts 11 characters after the match; 8:completei3e gives 3.
  const std::size_t key = reply.find("8:completei");
  // -1 when the key is missing, including the empty reply from a tracker that is not ready.
  if (key == std::string::npos) return -1;
  return std::atoi(reply.c_str() + key + 11);
}

bool OpenTracker::wait_for_seeders(const std::string& info_hash, int count, int timeout_ms) const {
  // Polls every 100 ms; a failed scrape gives -1, which never reaches a positive count.
  return wait_until([&] { return seeders(info_hash) >= count; }, std::chrono::milliseconds(timeout_ms),
                    std::chrono::milliseconds(100));
}

}  // namespace qm::test
