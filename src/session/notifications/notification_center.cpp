/*
 * Turns notices into list records, a tray balloon and the completion sound. The switches are read
 * from the config on each call, and times come from the injected clock. load() fills the list from
 * the store. After that, each change (notify, mark_all_read, clear) saves the whole list and emits
 * changed(). Store failures are only logged, so the list in memory keeps working.
 */
#include "session/notifications/notification_center.h"

#include "utils/app_log.h"
#include "utils/config_readers.h"
#include "utils/i18n.h"
#include "utils/state_db.h"

#include <exception>

namespace qm {

NotificationCenter::NotificationCenter(const Json& config, StateStore* store, NotificationDisplay& display,
                                       SoundPlayer& sound, const LocalClock& clock, QObject* parent)
    : QObject(parent), config_(config), store_(store), display_(display), sound_(sound), clock_(clock) {}

void NotificationCenter::load() {
  Json stored = Json::array();
  if (store_ != nullptr) {
    try {
      // A failed read leaves the empty array, the same result as having no store.
      stored = store_->load_notifications(Json::array());
    } catch (const std::exception& e) {
      log_line(std::string("Notifications load failed: ") + e.what());
    }
  }
  list_.load(stored, clock_.now().date());
  emit changed();
}

void NotificationCenter::notify(const Notice& notice) {
  // suppressed_ starts true, so ordinary notices are dropped until set_suppressed(false). A notice
  // with respect_suppression false always passes this check.
  if (notice.respect_suppression && suppressed_) return;
  if (notice.kind == "complete" && !read_notifications_download_complete_enabled(config_)) return;
  NotificationRecord record;
  record.time = clock_.now().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")).toStdString();
  record.title = notice.title;
  record.message = notice.message;
  record.kind = notice.kind.empty() ? "general" : notice.kind;
  // A record made while the page is on screen starts read, so it never raises the unread count.
  record.read = display_.notifications_page_showing();
  list_.append(std::move(record));
  // Saving comes before the balloon, so the record is kept even when no balloon can be shown.
  save();
  emit changed();
  if (!display_.show_balloon(notice.title, notice.message)) {
    log_line("Toast fallback skipped (tray unavailable): " + notice.title + " | " + notice.message);
  }
  // An unset play_sound plays the sound, and play_completion_sound still checks the user's
  // setting.
  if (notice.play_sound.value_or(true)) play_completion_sound();
}

void NotificationCenter::notify_added_torrent(const std::string& name) {
  Notice notice;
  notice.title = t("notify_added_title", config_);
  notice.message = t("notify_added_text", config_, {{"name", name}});
  notice.respect_suppression = false;
  notice.kind = "added";
  notify(notice);
}

void NotificationCenter::play_completion_sound() {
  if (!read_notifications_sound_enabled(config_)) return;
  const std::string file = read_notifications_sound_file(config_);
  // An empty file setting means no sound. The player's result is ignored.
  if (file.empty()) return;
  (void)sound_.play(file, read_notifications_sound_volume_percent(config_));
}

void NotificationCenter::mark_all_read() {
  if (!list_.mark_all_read()) return;
  save();
  emit changed();
}

void NotificationCenter::clear() {
  (void)list_.clear();
  // Saves and signals even when the list was already empty.
  save();
  emit changed();
}

void NotificationCenter::save() const {
  if (store_ == nullptr) return;
  try {
    store_->save_notifications(list_.to_json());
  } catch (const std::exception& e) {
    // The list in memory stays as it is.
    log_line(std::string("Notifications save failed: ") + e.what());
  }
}

}  // namespace qm
