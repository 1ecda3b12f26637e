#pragma once
// A message channel whose other side is a script instead of an engine
// process: every record the bridge sends is kept, the script answers it with
// lines that arrive at once, and the test adds lines of its own, ends the
// other side or lets the bridge wait for nothing, whenever it chooses. The
// bridge's own rules (ids, pending answers, junk, time-outs) are then tested
// without a process in the way.
#include "core/message_channel.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace qm::test {

class ScriptedChannel final : public MessageChannel {
 public:
  using Lines = std::vector<std::string>;
  // The lines the other side writes back for one record it receives.
  using Script = std::function<Lines(const Json& record)>;

  // Answers the start record with `on_start` and every request with
  // `script` (none: no answer).
  explicit ScriptedChannel(Script script = {}, Lines on_start = {ready_line()});

  bool send(const Json& record) override;
  ReceivedRecord receive(std::chrono::steady_clock::time_point deadline) override;
  [[nodiscard]] bool peer_alive() override;
  [[nodiscard]] std::int64_t peer_id() const override { return 0; }
  void end_peer(std::chrono::milliseconds grace) override;

  // --- The test's side; callable from any thread ---
  // A line arrives now, after everything already waiting.
  void push(std::string line);
  // The other side ends: what it wrote can still be read, then the stream is closed.
  void end();
  // The requests the bridge sent ({"id", "cmd", ...}), in order; the start record is not among them.
  [[nodiscard]] std::vector<Json> requests() const;
  // The start record the bridge sent first.
  [[nodiscard]] Json start_record() const;
  [[nodiscard]] int end_peer_calls() const;
  // Called on every end_peer(), also when the channel's owner is going away.
  void set_end_peer_observer(std::function<void()> observer);

  // Lines of the wire format.
  [[nodiscard]] static std::string ready_line();
  [[nodiscard]] static std::string answer_line(std::int64_t id, const Json& result);
  [[nodiscard]] static std::string error_line(std::int64_t id, const std::string& error);

 private:
  Script script_;
  Lines on_start_;
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::string> lines_;
  std::vector<Json> requests_;
  Json start_;
  bool ended_ = false;
  int end_peer_calls_ = 0;
  std::function<void()> end_peer_observer_;
};

}  // namespace qm::test
