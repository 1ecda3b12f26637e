#pragma once
// The two one-way queues between the window and the engine process, as the
// bridge sees them: send a record, receive one with a deadline, ask whether
// the other side still lives, end the conversation. Records arrive as their
// text (one line of core/wire_format.h); the receiver parses them. The
// engine process's channel is core/child_process_channel.h; tests give the
// bridge a scripted one.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "utils/json.h"

namespace qm {

struct ReceivedRecord {
  std::optional<std::string> line;  // one record's text; nothing: deadline passed, or the stream ended
  bool closed = false;              // the stream ended and everything in it was taken
};

class MessageChannel {
 public:
  virtual ~MessageChannel() = default;
  MessageChannel(const MessageChannel&) = delete;
  MessageChannel& operator=(const MessageChannel&) = delete;

  // False when the record could not be written (the peer is gone).
  virtual bool send(const Json& record) = 0;
  virtual ReceivedRecord receive(std::chrono::steady_clock::time_point deadline) = 0;
  [[nodiscard]] virtual bool peer_alive() = 0;
  // The other side's process id; 0 when it is not a process of its own.
  [[nodiscard]] virtual std::int64_t peer_id() const = 0;
  // Ends the request stream, which tells the other side to stop; one that
  // is still there after `grace` is ended by force. Waits until it is gone.
  virtual void end_peer(std::chrono::milliseconds grace) = 0;

 protected:
  MessageChannel() = default;
};

}  // namespace qm
