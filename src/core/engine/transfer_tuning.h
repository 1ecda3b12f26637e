#pragma once
// Library settings that only shape throughput and CPU cost. They are fixed
// values, not configuration, and join the session plan after the configured
// settings.
#include <vector>

#include "core/engine/session_settings_plan.h"

namespace qm::engine {

// Kernel socket buffers for peer sockets and the uTP socket. The system
// default receive buffer of a UDP socket (about 200 KiB on Linux) overflows
// at a few MiB/s of uTP traffic; every dropped datagram halves the uTP
// window, which kept uTP transfers near 7 MiB/s even on a local network.
inline constexpr int SOCKET_BUFFER_BYTES = 2 * 1024 * 1024;

[[nodiscard]] std::vector<NamedSetting> transfer_tuning_settings();

}  // namespace qm::engine
