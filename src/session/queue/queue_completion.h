#pragma once
// What runs when a user queue finishes: nothing, pause all, exit through the
// orderly shutdown, power the computer off, or a notification repeated every
// `queue.completion_notify_delay_sec` until the user stops it. Exit and
// power-off wait for the next event-loop turn, so the tick that noticed the
// completion finishes first.
#include "utils/json.h"

#include <QObject>

#include <map>
#include <string>

class QTimer;

namespace qm {

// Where the completion actions land.
class CompletionTarget {
 public:
  virtual ~CompletionTarget() = default;
  virtual void pause_all() = 0;
  // The orderly shutdown, then the program ends.
  virtual void exit_application() = 0;
  virtual void power_off() = 0;
  // One repeated notification (texts already in the user's language).
  virtual void notify(const std::string& title, const std::string& text) = 0;

 protected:
  CompletionTarget() = default;
  CompletionTarget(const CompletionTarget&) = default;
  CompletionTarget& operator=(const CompletionTarget&) = default;
};

class QueueCompletion final : public QObject {
  Q_OBJECT

 public:
  QueueCompletion(const Json& config, CompletionTarget& target, QObject* parent = nullptr);

  // `kind` "download" or "seed".
  void _run_queue_completion_action(const std::string& kind);
  // Cancels every repeated notification.
  void _stop_queue_completion_notifications();
  // After the settings are saved: stops the notification of a queue whose
  // action is no longer `notify`.
  void _sync_queue_notify_runtime_with_config();

  [[nodiscard]] bool notifying(const std::string& kind) const { return timers_.count(kind) != 0; }
  // "Queue completed. Repeat notifications: ..." or empty when none runs.
  [[nodiscard]] std::string banner_text(const std::string& language) const;

 signals:
  void notifications_changed();

 private:
  struct Repeat {
    QTimer* timer = nullptr;
    int delay_sec = 60;
    std::string behavior;
  };
  void start_notifications(const std::string& kind);
  void stop(const std::string& kind);

  const Json& config_;
  CompletionTarget& target_;
  std::map<std::string, Repeat> timers_;  // "download" before "seed"
};

// The queue's title in texts ("download queue" / "seed queue").
[[nodiscard]] std::string queue_title(const std::string& kind, const std::string& language);
// The label of a completion action ("Not selected", "Pause all torrents", ...).
[[nodiscard]] std::string queue_action_label(const std::string& action, const std::string& language);
// "Queue completion actions enabled — download queue: Shut down PC; ...",
// naming the queues whose action is notify, shutdown or exit; empty when
// `notifications.queue_action_notifications_enabled` is off or none is.
[[nodiscard]] std::string queue_action_banner_text(const Json& config, const std::string& language);
// "45 sec", "2 min", "1 min 30 sec".
[[nodiscard]] std::string notify_period_text(int seconds, const std::string& language);

}  // namespace qm
