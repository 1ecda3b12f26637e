#include "app/handoff_client.h"

#include <QLocalSocket>
#include <algorithm>
#include <optional>
#include <string_view>
#include <thread>

#include "app/handoff_message.h"
#include "app/instance_identity.h"
#include "platform/window_shell.h"
#include "utils/text.h"

namespace qm {

namespace {

using SteadyClock = std::chrono::steady_clock;

// A reply is a few bytes; more than this is not one.
constexpr qsizetype MAX_REPLY_BYTES = 4096;

// The instance's answer, or nothing when it closes the connection or stays
// silent until the time is up.
std::optional<bool> await_reply(QLocalSocket& socket, std::chrono::milliseconds timeout) {
  const auto deadline = SteadyClock::now() + timeout;
  QByteArray received;
  while (true) {
    received += socket.read(MAX_REPLY_BYTES + 1 - received.size());
    const std::optional<bool> answer = parse_handoff_reply(
        std::string_view(received.constData(), static_cast<std::size_t>(received.size())));
    if (answer || received.size() > MAX_REPLY_BYTES) return answer;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (left.count() <= 0 || socket.state() != QLocalSocket::ConnectedState) return std::nullopt;
    socket.waitForReadyRead(static_cast<int>(left.count()));
  }
}

}  // namespace

HandoffOutcome _send_to_existing_instance(const std::vector<std::string>& paths, int attempts, int wait_ms) {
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
    // The message goes once: an instance that read it without answering may
    // still open the targets, so a second copy could open them twice.
    socket.write(message.data(), static_cast<qint64>(message.size()));
    socket.flush();
    socket.waitForBytesWritten(connect_wait_ms);
    const std::optional<bool> answer = await_reply(socket, HANDOFF_REPLY_TIMEOUT);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(connect_wait_ms);
    return answer.value_or(false) ? HandoffOutcome::accepted : HandoffOutcome::declined;
  }
  return HandoffOutcome::no_instance;
}

}  // namespace qm
