/*
 * Lists the fixed socket buffer settings, receive and send both at SOCKET_BUFFER_BYTES.
 */
#include "core/engine/transfer_tuning.h"

namespace qm::engine {

std::vector<NamedSetting> transfer_tuning_settings() {
  return {
      {"recv_socket_buffer_size", SOCKET_BUFFER_BYTES},
      {"send_socket_buffer_size", SOCKET_BUFFER_BYTES},
  };
}

}  // namespace qm::engine
