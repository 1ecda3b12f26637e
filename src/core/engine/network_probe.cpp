/*
 * Asks the routing table about connectivity without sending any traffic. A UDP socket connected to
 * a public resolver address on port 53 either gets a route and a local source address, or an
 * error. The IPv6 probe turns that into a yes or no for a default route, and the IPv4 probe reads
 * back the local address that was chosen. Each attempt uses its own socket.
 */
#include "core/engine/network_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace qm::engine {

namespace {

// Owns one datagram socket descriptor and closes it at scope exit. Copying is deleted so the
// descriptor is closed once only. A failed socket() call leaves fd_ negative, and callers check
// for that.
class UdpSocket final {
 public:
  explicit UdpSocket(int family) : fd_(::socket(family, SOCK_DGRAM, 0)) {}
  ~UdpSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  [[nodiscard]] int fd() const { return fd_; }

 private:
  int fd_;
};

// connect() on a UDP socket only selects a route; the sockaddr casts are the
// socket API's own calling convention.
int connect_v6(int fd, const sockaddr_in6& address) {
  const void* raw = &address;
  return ::connect(fd, static_cast<const sockaddr*>(raw), sizeof(address));
}

int connect_v4(int fd, const sockaddr_in& address) {
  const void* raw = &address;
  return ::connect(fd, static_cast<const sockaddr*>(raw), sizeof(address));
}

}  // namespace

bool has_ipv6_default_route() {
  constexpr std::array<const char*, 2> resolvers = {"2001:4860:4860::8888", "2606:4700:4700::1111"};
  // Set when a probe could not be carried out at all, as opposed to the network answering that
  // there is no route. If every attempt fails this way, the result is true.
  bool test_failed = false;
  for (const char* resolver : resolvers) {
    UdpSocket socket(AF_INET6);
    if (socket.fd() < 0) {
      test_failed = true;
      continue;
    }
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(53);
    if (::inet_pton(AF_INET6, resolver, &address.sin6_addr) != 1) {
      test_failed = true;
      continue;
    }
    if (connect_v6(socket.fd(), address) == 0) return true;
    // Only these three errors mean the kernel found no usable IPv6 route. Any other connect
    // failure marks the test itself as failed.
    if (errno != ENETUNREACH && errno != EHOSTUNREACH && errno != EADDRNOTAVAIL) test_failed = true;
  }
  return test_failed;
}

std::optional<std::string> primary_ipv4_address() {
  constexpr std::array<const char*, 3> resolvers = {"8.8.8.8", "1.1.1.1", "9.9.9.9"};
  for (const char* resolver : resolvers) {
    UdpSocket socket(AF_INET);
    if (socket.fd() < 0) continue;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    if (::inet_pton(AF_INET, resolver, &address.sin_addr) != 1) continue;
    if (connect_v4(socket.fd(), address) != 0) continue;
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    void* raw = &local;
    if (::getsockname(socket.fd(), static_cast<sockaddr*>(raw), &length) != 0) continue;
    std::array<char, INET_ADDRSTRLEN> text{};
    if (::inet_ntop(AF_INET, &local.sin_addr, text.data(), text.size()) == nullptr) continue;
    const std::string found(text.data());
    // Rejects an empty, unspecified or loopback result, so the next resolver is tried. When all
    // three give nothing usable, nothing is returned.
    if (!found.empty() && found != "0.0.0.0" && !found.starts_with("127.")) return found;
  }
  return std::nullopt;
}

}  // namespace qm::engine
