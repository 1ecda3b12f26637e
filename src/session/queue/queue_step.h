#pragma once
// The queue as a step of the refresh tick: runs the queue over the sorted
// snapshot with the engine's pause and resume, records changed queue places
// in the session entries and runs the completion actions.
#include "session/queue/download_queue.h"
#include "session/refresh_tick.h"

#include <string_view>

namespace qm {

class EngineHost;
class QueueCompletion;
class SessionPersistence;

// Pause and resume sent to the host's current engine.
class EngineQueueRequests final : public QueueRequests {
 public:
  explicit EngineQueueRequests(EngineHost& engines) : engines_(engines) {}
  void pause(const std::string& info_hash) override;
  void resume(const std::string& info_hash) override;

 private:
  EngineHost& engines_;
};

class QueueStep final : public TickStep {
 public:
  // `session` and `completion` may be null.
  QueueStep(DownloadQueue& queue, QueueRequests& requests, ListRuntimeState& runtime, SessionPersistence* session,
            QueueCompletion* completion)
      : queue_(queue), requests_(requests), runtime_(runtime), session_(session), completion_(completion) {}
  [[nodiscard]] std::string_view name() const override { return "queue"; }
  void run(TickState& state) override;
  [[nodiscard]] const QueueStepResult& last_result() const { return last_; }

 private:
  DownloadQueue& queue_;
  QueueRequests& requests_;
  ListRuntimeState& runtime_;
  SessionPersistence* session_;
  QueueCompletion* completion_;
  QueueStepResult last_;
};

}  // namespace qm
