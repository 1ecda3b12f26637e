#include "app/handoff_client.h"

#include <QLocalSocket>
#include <algorithm>
#include <chrono>
#include <thread>

#include "app/handoff_message.h"
#include "app/instance_identity.h"
#include "platform/window_shell.h"
#include "utils/text.h"

namespace qm {

bool _send_to_existing_instance(const std::vector<std::string>& paths, int attempts, int wait_ms) {
  allow_any_process_foreground();
  const QString address = qs(instance_server_address());
  const int connect_wait_ms = std::max(120, wait_ms);
  const auto retry_sleep = std::chrono::milliseconds(std::clamp(wait_ms, 50, 350));
  const int total_attempts = std::max(1, attempts);

  for (int attempt = 1; attempt <= total_attempts; ++attempt) {
    QLocalSocket socket;
    socket.connectToServer(address);
    if (!socket.waitForConnected(connect_wait_ms)) {
      socket.abort();
      if (attempt < total_attempts) std::this_thread::sleep_for(retry_sleep);
      continue;
    }
    const std::string message = build_handoff_message(paths);
    // The receiver is there and has the connection: a failure while writing
    // is not worth a retry that could deliver the targets twice.
    socket.write(message.data(), static_cast<qint64>(message.size()));
    socket.flush();
    socket.waitForBytesWritten(connect_wait_ms);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(connect_wait_ms);
    return true;
  }
  return false;
}

}  // namespace qm
