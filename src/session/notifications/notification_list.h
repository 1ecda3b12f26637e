#pragma once
// The notification list: the newest 200 records, oldest first, as stored
// under the state key `notifications`; and how the Notifications page reads
// a record (its source and type for the filters, the text search, the badge).
#include "utils/json.h"

#include <QDate>

#include <cstddef>
#include <string>
#include <vector>

namespace qm {

struct NotificationRecord {
  std::string time;  // local time, "dd.MM.yyyy HH:mm:ss"
  std::string title;
  std::string message;
  bool read = true;
  std::string kind = "general";

  bool operator==(const NotificationRecord&) const = default;
};

class NotificationList final {
 public:
  static constexpr std::size_t MAX_NOTIFICATIONS = 200;

  // The stored value: anything but an array loads as empty; entries that are
  // not objects are skipped; a time without a date gets `today` in front.
  void load(const Json& stored, const QDate& today);
  [[nodiscard]] Json to_json() const;

  // Appends and drops the oldest beyond 200.
  void append(NotificationRecord record);
  // True when some record was unread.
  bool mark_all_read();
  // True when there was something to clear.
  bool clear();

  [[nodiscard]] const std::vector<NotificationRecord>& records() const { return records_; }
  [[nodiscard]] int unread_count() const;

 private:
  void keep_newest();
  std::vector<NotificationRecord> records_;
};

// "virustotal", "quillmere" or "system".
[[nodiscard]] std::string notification_source(const NotificationRecord& record);
// "virus_scan", "complete", "update", "added", "news" or "general".
[[nodiscard]] std::string notification_type(const NotificationRecord& record);
// The lower-cased query occurs in title, message and time joined by line breaks.
[[nodiscard]] bool notification_matches(const NotificationRecord& record, const std::string& query);
// The badge's text: empty at 0, "99+" above 99.
[[nodiscard]] std::string unread_badge_text(int unread);

}  // namespace qm
