/*
 * Asks the kernel for the peer's credentials with SO_PEERCRED and compares its user id with this
 * process's real user id.
 */
#include "platform/local_peer.h"

#include <sys/socket.h>
#include <unistd.h>

namespace qm {

bool local_peer_is_current_user(std::intptr_t socket_descriptor) {
  if (socket_descriptor < 0) return false;
  struct ucred credentials {};
  socklen_t length = sizeof credentials;
  if (::getsockopt(static_cast<int>(socket_descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) !=
      0) {
    return false;
  }
  return length == sizeof credentials && credentials.uid == ::getuid();
}

}  // namespace qm
