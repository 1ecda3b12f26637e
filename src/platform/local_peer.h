#pragma once
// Checks on the other end of a connected local (Unix domain) socket.
#include <cstdint>

namespace qm {

// Whether the process at the other end of the connected local socket
// `socket_descriptor` runs as the same user as this process. False when it
// cannot be determined.
[[nodiscard]] bool local_peer_is_current_user(std::intptr_t socket_descriptor);

}  // namespace qm
