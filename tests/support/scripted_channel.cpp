/*
 * Plays the engine side of a MessageChannel from a script. send() records what the bridge writes
 * and queues the script's answer lines. receive() hands those lines out in order, with both
 * guarded by one mutex and woken through one condition variable. end() and end_peer() mark the
 * other side ended and wake any waiting reader. Lines queued before the end are still read, and
 * only then does receive() report the stream closed.
 */
#include "support/scripted_channel.h"

#include <utility>

namespace qm::test {

ScriptedChannel::ScriptedChannel(Script script, Lines on_start)
    : script_(std::move(script)), on_start_(std::move(on_start)) {}

bool ScriptedChannel::send(const Json& record) {
  Lines answer;
  {
    std::lock_guard lock(mutex_);
    // Once the other side has ended, nothing more is recorded or answered.
    if (ended_) return false;
    // A record without "cmd" is the start record: it is kept apart from the requests and answered
    // with on_start_.
    if (!record.contains("cmd")) {
      start_ = record;
      answer = on_start_;
    } else {
      requests_.push_back(record);
    }
  }
  // The script runs outside the lock, so it may call push() or end() on this channel without
  // deadlocking on the non-recursive mutex.
  if (record.contains("cmd") && script_) answer = script_(record);
  for (std::string& line : answer) push(std::move(line));
  return true;
}

ReceivedRecord ScriptedChannel::receive(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  // If the deadline passes with nothing queued and no end, the result is an empty record that is
  // not marked closed.
  arrived_.wait_until(lock, deadline, [this] { return !lines_.empty() || ended_; });
  ReceivedRecord received;
  if (!lines_.empty()) {
    received.line = std::move(lines_.front());
    lines_.pop_front();
  } else {
    received.closed = ended_;
  }
  return received;
}

bool ScriptedChannel::peer_alive() {
  std::lock_guard lock(mutex_);
  return !ended_;
}

void ScriptedChannel::end_peer(std::chrono::milliseconds) {
  std::function<void()> observer;
  {
    std::lock_guard lock(mutex_);
    ++end_peer_calls_;
    ended_ = true;
    observer = end_peer_observer_;
    arrived_.notify_all();
  }
  if (observer) observer();
}

void ScriptedChannel::set_end_peer_observer(std::function<void()> observer) {
  std::lock_guard lock(mutex_);
  end_peer_observer_ = std::move(observer);
}

void ScriptedChannel::push(std::string line) {
  std::lock_guard lock(mutex_);
  lines_.push_back(std::move(line));
  arrived_.notify_all();
}

void ScriptedChannel::end() {
  std::lock_guard lock(mutex_);
  ended_ = true;
  arrived_.notify_all();
}

std::vector<Json> ScriptedChannel::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

Json ScriptedChannel::start_record() const {
  std::lock_guard lock(mutex_);
  return start_;
}

int ScriptedChannel::end_peer_calls() const {
  std::lock_guard lock(mutex_);
  return end_peer_calls_;
}

std::string ScriptedChannel::ready_line() { return R"({"id":0,"ok":true})"; }

std::string ScriptedChannel::answer_line(std::int64_t id, const Json& result) {
  return dump_compact(Json{{"id", id}, {"ok", true}, {"result", result}});
}

std::string ScriptedChannel::error_line(std::int64_t id, const std::string& error) {
  return dump_compact(Json{{"id", id}, {"ok", false}, {"error", error}});
}

}  // namespace qm::test
