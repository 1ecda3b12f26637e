#pragma once
// Route probes: a UDP socket is connected to a public resolver address, which
// asks the routing table for a route and a source address. No datagram is sent.
#include <optional>
#include <string>

namespace qm::engine {

// Whether an IPv6 default route exists. A failure of the test itself counts as a route.
[[nodiscard]] bool has_ipv6_default_route();
// The local IPv4 address used for public destinations (not 0.0.0.0, not 127.x).
[[nodiscard]] std::optional<std::string> primary_ipv4_address();

}  // namespace qm::engine
