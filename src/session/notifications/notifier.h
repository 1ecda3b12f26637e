#pragma once
// The one way any part of the program tells the user about an event (a
// download completed, a torrent added, a scan result, news, an update, a
// queue action): the event is recorded in the notification list, shown as a
// tray balloon and may play the completion sound. Parts depend on this
// interface only.
#include <optional>
#include <string>

namespace qm {

struct Notice {
  std::string title;
  std::string message;
  // Unset and true play the completion sound (when the user turned it on).
  std::optional<bool> play_sound;
  // Dropped while the window is still being built.
  bool respect_suppression = true;
  // "general", "complete", "added", "news" or "update".
  std::string kind = "general";
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual void notify(const Notice& notice) = 0;

 protected:
  Notifier() = default;
  Notifier(const Notifier&) = default;
  Notifier& operator=(const Notifier&) = default;
};

}  // namespace qm
