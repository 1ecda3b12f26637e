/*
 * Carries out the action configured for a finished user queue and keeps one repeating reminder per
 * queue kind for the "notify" action. "pause_all" runs at once. "exit" and "shutdown" are deferred
 * by a zero-delay timer to a later event-loop pass, and "notify" starts a reminder timer. timers_
 * holds the reminders by kind; starting, stopping and the banner text all go through it, and each
 * change emits notifications_changed. The free functions build the translated queue titles, action
 * labels, banners and period texts.
 */
#include "session/queue/queue_completion.h"

#include "session/queue/download_queue.h"
#include "utils/app_log.h"
#include "utils/config_access.h"
#include "utils/config_readers.h"
#include "utils/i18n.h"

#include <QTimer>

#include <algorithm>

namespace qm {

QueueCompletion::QueueCompletion(const Json& config, CompletionTarget& target, QObject* parent)
    : QObject(parent), config_(config), target_(target) {}

// Any other action, such as "default" or "unset", does nothing here.
void QueueCompletion::_run_queue_completion_action(const std::string& kind) {
  const std::string action = read_queue_finished_action(config_, kind);
  log_line("Queue completed: kind=" + kind + " action=" + action);
  if (action == "pause_all") {
    target_.pause_all();
  } else if (action == "exit") {
    // With `this` as context, the call is dropped if this object is destroyed before the timer
    // fires.
    QTimer::singleShot(0, this, [this] { target_.exit_application(); });
  } else if (action == "shutdown") {
    QTimer::singleShot(0, this, [this] { target_.power_off(); });
  } else if (action == "notify") {
    start_notifications(kind);
  }
}

void QueueCompletion::start_notifications(const std::string& kind) {
  // A running reminder of the same kind is replaced. The delay is at least 1 s, so a configured 0
  // gives 1 s. The behaviour is read once here, so later config changes reach it only on a
  // restart.
  stop(kind);
  Repeat repeat;
  repeat.delay_sec = std::max(1, read_queue_completion_notify_delay_sec(config_));
  repeat.behavior = read_queue_completion_notify_behavior(config_);
  repeat.timer = new QTimer(this);
  repeat.timer->setInterval(repeat.delay_sec * 1000);
  connect(repeat.timer, &QTimer::timeout, this, [this, kind] {
    // Each tick looks its kind up again and rebuilds the texts in the current language.
    const auto it = timers_.find(kind);
    if (it == timers_.end()) return;
    const std::string language = get_language(config_);
    const std::string title = queue_title(kind, language);
    target_.notify(t_in(language, "queue_notify_title", {{"queue", title}}),
                   t_in(language, "queue_notify_text", {{"queue", title}}));
    if (it->second.behavior == "pause_all") target_.pause_all();
  });
  repeat.timer->start();
  timers_[kind] = repeat;
  emit notifications_changed();
}

void QueueCompletion::stop(const std::string& kind) {
  const auto it = timers_.find(kind);
  // An unknown kind does nothing and emits no signal.
  if (it == timers_.end()) return;
  it->second.timer->stop();
  it->second.timer->deleteLater();
  timers_.erase(it);
  emit notifications_changed();
}

void QueueCompletion::_stop_queue_completion_notifications() {
  for (const char* kind : {QUEUE_DOWNLOAD, QUEUE_SEED}) stop(kind);
}

void QueueCompletion::_sync_queue_notify_runtime_with_config() {
  for (const char* kind : {QUEUE_DOWNLOAD, QUEUE_SEED}) {
    // Only reminders whose action is no longer "notify" stop. Matching ones keep their running
    // timer.
    if (read_queue_finished_action(config_, kind) != "notify") stop(kind);
  }
}

std::string QueueCompletion::banner_text(const std::string& language) const {
  if (timers_.empty()) return {};
  std::string parts;
  // Download comes before seed. For example, delays of 300 and 90 give parts with "5 min" and "1
  // min 30 sec" in the language's unit words.
  for (const char* kind : {QUEUE_DOWNLOAD, QUEUE_SEED}) {
    const auto it = timers_.find(kind);
    if (it == timers_.end()) continue;
    if (!parts.empty()) parts += "; ";
    parts += queue_title(kind, language) + ": " + notify_period_text(it->second.delay_sec, language);
  }
  return t_in(language, "queue_notify_banner", {{"parts", parts}});
}

std::string queue_title(const std::string& kind, const std::string& language) {
  return t_in(language, kind == QUEUE_SEED ? "queue_title_seed" : "queue_title_download");
}

std::string queue_action_label(const std::string& action, const std::string& language) {
  for (const char* known : {"default", "pause_all", "notify", "shutdown", "exit"}) {
    if (action == known) return t_in(language, std::string("queue_action_") + known);
  }
  // Any action that is not listed, including an empty one, gets the "unset" label.
  return t_in(language, "queue_action_unset");
}

std::string queue_action_banner_text(const Json& config, const std::string& language) {
  if (!config_bool(config, "notifications.queue_action_notifications_enabled", TruthReading::strict)) return {};
  std::string parts;
  for (const std::string& kind : {std::string(QUEUE_DOWNLOAD), std::string(QUEUE_SEED)}) {
    const std::string action = read_queue_finished_action(config, kind);
    // Only the actions that will notify, shut down or exit are shown. The whole banner is empty
    // when the setting is off or no queue has such an action.
    if (action != "notify" && action != "shutdown" && action != "exit") continue;
    parts += (parts.empty() ? "" : "; ") + queue_title(kind, language) + ": " + queue_action_label(action, language);
  }
  if (parts.empty()) return {};
  return t_in(language, "queue_action_banner", {{"parts", parts}});
}

std::string notify_period_text(int seconds, const std::string& language) {
  const std::string sec = t_in(language, "unit_sec");
  const std::string min = t_in(language, "unit_min");
  // For example, 45 gives "45 sec", 120 gives "2 min" and 90 gives "1 min 30 sec".
  if (seconds < 60) return std::to_string(seconds) + " " + sec;
  if (seconds % 60 == 0) return std::to_string(seconds / 60) + " " + min;
  return std::to_string(seconds / 60) + " " + min + " " + std::to_string(seconds % 60) + " " + sec;
}

}  // namespace qm
