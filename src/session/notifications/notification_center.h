#pragma once
// The notification entry point of the window: drops notices while the window
// is being built and completion notices the user turned off, records the
// rest in the list (saved at once), shows a tray balloon and plays the
// completion sound. Runs on the window thread only; other threads reach it
// through their workers' signals.
#include "session/notifications/local_clock.h"
#include "session/notifications/notification_list.h"
#include "session/notifications/notifier.h"
#include "utils/json.h"

#include <QObject>

#include <string>

namespace qm {

class StateStore;

// Where notices show: the window answers whether the Notifications page is
// on screen and shows the balloon when it has a tray icon.
class NotificationDisplay {
 public:
  virtual ~NotificationDisplay() = default;
  [[nodiscard]] virtual bool notifications_page_showing() const = 0;
  // False when there is no tray icon to show it from.
  virtual bool show_balloon(const std::string& title, const std::string& message) = 0;

 protected:
  NotificationDisplay() = default;
  NotificationDisplay(const NotificationDisplay&) = default;
  NotificationDisplay& operator=(const NotificationDisplay&) = default;
};

// Plays a sound file at a volume of 0..100; false when it cannot.
class SoundPlayer {
 public:
  virtual ~SoundPlayer() = default;
  virtual bool play(const std::string& path, int volume_percent) = 0;

 protected:
  SoundPlayer() = default;
  SoundPlayer(const SoundPlayer&) = default;
  SoundPlayer& operator=(const SoundPlayer&) = default;
};

class NotificationCenter final : public QObject, public Notifier {
  Q_OBJECT

 public:
  // `store` may be null (the list then lives in memory only). Everything
  // must outlive the center.
  NotificationCenter(const Json& config, StateStore* store, NotificationDisplay& display, SoundPlayer& sound,
                     const LocalClock& clock, QObject* parent = nullptr);

  // Reads the stored list; a value of the wrong shape loads as empty.
  void load();

  void notify(const Notice& notice) override;
  // "Torrent added" with the display name; never suppressed.
  void notify_added_torrent(const std::string& name);
  // The sound of a completed download, when the user turned it on.
  void play_completion_sound();

  // Lifted at the end of the window's first tick.
  void set_suppressed(bool suppressed) { suppressed_ = suppressed; }
  [[nodiscard]] bool suppressed() const { return suppressed_; }

  [[nodiscard]] const NotificationList& list() const { return list_; }
  // Opening the page: every record read, saved only when something changed.
  void mark_all_read();
  void clear();

 signals:
  // The list changed (a record, read marks, clearing).
  void changed();

 private:
  void save() const;

  const Json& config_;
  StateStore* store_;
  NotificationDisplay& display_;
  SoundPlayer& sound_;
  const LocalClock& clock_;
  NotificationList list_;
  bool suppressed_ = true;
};

}  // namespace qm
