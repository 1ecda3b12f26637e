/*
 * Parses the stored notification array into records and writes them back under the same five keys.
 * The list is capped at MAX_NOTIFICATIONS by dropping records from the front. The free functions
 * classify a record for the page's filters, using its kind and its lower-cased joined text, and
 * build the search match and the badge text.
 */
#include "session/notifications/notification_list.h"

#include <QRegularExpression>
#include <QString>

#include <algorithm>

namespace qm {

namespace {

std::string text_member(const Json& object, const char* key, const std::string& fallback = {}) {
  const auto it = object.find(key);
  // A missing key or a non-string value gives the fallback.
  if (it == object.end() || !it->is_string()) return fallback;
  return it->get<std::string>();
}

QString lower(const std::string& text) { return QString::fromStdString(text).toLower(); }

QString joined_text(const NotificationRecord& record) {
  // Source, type and search all test this single lower-cased string of title, message and time.
  return lower(record.title + "\n" + record.message + "\n" + record.time);
}

}  // namespace

void NotificationList::load(const Json& stored, const QDate& today) {
  records_.clear();
  if (!stored.is_array()) return;
  static const QRegularExpression time_only(QStringLiteral("^\\d{2}:\\d{2}:\\d{2}$"));
  const std::string date = today.toString(QStringLiteral("dd.MM.yyyy")).toStdString();
  for (const Json& entry : stored) {
    if (!entry.is_object()) continue;
    NotificationRecord record;
    record.time = text_member(entry, "time");
    // Only an exact "HH:MM:SS" of two digits each gets the date: "09:05:00" becomes the load day's
    // "dd.MM.yyyy" followed by " 09:05:00". Any other shape is kept as stored.
    if (time_only.match(QString::fromStdString(record.time)).hasMatch()) record.time = date + " " + record.time;
    record.title = text_member(entry, "title");
    record.message = text_member(entry, "message");
    const auto read = entry.find("read");
    // Only an explicit false loads unread; a missing or non-boolean value counts as read.
    record.read = read == entry.end() || !read->is_boolean() || read->get<bool>();
    record.kind = text_member(entry, "kind", "general");
    // An empty kind string is treated the same as a missing one.
    if (record.kind.empty()) record.kind = "general";
    records_.push_back(std::move(record));
  }
  // Trimming after the load keeps only the newest 200 entries of an oversized stored list.
  keep_newest();
}

Json NotificationList::to_json() const {
  Json out = Json::array();
  for (const NotificationRecord& record : records_) {
    Json entry = Json::object();
    entry["time"] = record.time;
    entry["title"] = record.title;
    entry["message"] = record.message;
    entry["read"] = record.read;
    entry["kind"] = record.kind;
    out.push_back(std::move(entry));
  }
  return out;
}

void NotificationList::append(NotificationRecord record) {
  records_.push_back(std::move(record));
  keep_newest();
}

bool NotificationList::mark_all_read() {
  bool changed = false;
  for (NotificationRecord& record : records_) {
    // Once any record is found unread the result stays true, and every record is still marked.
    changed = changed || !record.read;
    record.read = true;
  }
  return changed;
}

bool NotificationList::clear() {
  const bool had = !records_.empty();
  records_.clear();
  return had;
}

int NotificationList::unread_count() const {
  return static_cast<int>(std::count_if(records_.begin(), records_.end(), [](const auto& r) { return !r.read; }));
}

void NotificationList::keep_newest() {
  if (records_.size() <= MAX_NOTIFICATIONS) return;
  // With 201 records the first one is erased, keeping the last 200 in their order.
  records_.erase(records_.begin(), records_.end() - static_cast<std::ptrdiff_t>(MAX_NOTIFICATIONS));
}

std::string notification_source(const NotificationRecord& record) {
  const QString text = joined_text(record);
  const std::string kind = lower(record.kind).toStdString();
  // The kind is compared case-insensitively here, while the text match looks for the word anywhere
  // in title, message or time.
  if (text.contains(QStringLiteral("virustotal")) || kind == "virus" || kind == "virustotal" || kind == "vt" ||
      kind == "antivirus") {
    return "virustotal";
  }
  if (text.contains(QStringLiteral("quillmere"))) return "quillmere";
  return "system";
}

std::string notification_type(const NotificationRecord& record) {
  if (notification_source(record) == "virustotal") return "virus_scan";
  // The source is checked first, so a scan record with kind "complete" still gives virus_scan.
  // These kinds match only in exact case.
  if (record.kind == "complete" || record.kind == "update" || record.kind == "added") return record.kind;
  const QString text = joined_text(record);
  if (text.contains(QStringLiteral("news")) || text.contains(QString::fromUtf8("\u043d\u043e\u0432\u043e\u0441\u0442"))) {
    return "news";
  }
  return "general";
}

bool notification_matches(const NotificationRecord& record, const std::string& query) {
  const QString needle = lower(query);
  // An empty query matches every record.
  return needle.isEmpty() || joined_text(record).contains(needle);
}

std::string unread_badge_text(int unread) {
  if (unread <= 0) return {};
  // 100 gives "99+"; 99 gives "99"; 0 and negative counts give an empty badge.
  return unread > 99 ? "99+" : std::to_string(unread);
}

}  // namespace qm
