/*
 * Builds the telemetry messages and the keys they count. Tracker and source addresses are reduced
 * to bounded keys, and usage maps are capped at MAX_USAGE_KEYS entries by count.
 * session_end_message combines one run's statistics with running totals that add_run_to_totals
 * accumulates in telemetry.local_stats. Every number taken from the document or the run is clamped
 * into a non-negative int64.
 */
#include "session/telemetry/telemetry_messages.h"

#include <QRegularExpression>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace qm {

namespace {

std::int64_t whole_at_least_zero(const Json* value) {
  if (value == nullptr) return 0;
  if (value->is_number_integer()) return std::max<std::int64_t>(0, value->get<std::int64_t>());
  if (value->is_number_unsigned()) {
    const auto v = value->get<std::uint64_t>();
    return v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(v);
  }
  if (value->is_number_float()) {
    const double v = value->get<double>();
    if (!std::isfinite(v) || v <= 0) return 0;
    return v >= 9.2e18 ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(v);
  }
  if (value->is_string()) {
    bool ok = false;
    const qlonglong v = QString::fromStdString(value->get<std::string>()).trimmed().toLongLong(&ok);
    return ok && v > 0 ? v : 0;
  }
  return 0;
}

// Truncates a non-negative byte amount; NaN, infinities and values of 0 or less give 0.
std::int64_t bytes(double value) {
  if (!std::isfinite(value) || value <= 0) return 0;
  return value >= 9.2e18 ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(value);
}

Json counts_object(const UsageCounts& counts) {
  Json out = Json::object();
  for (const auto& [key, count] : counts) {
    // Counts of zero or less are left out of the message.
    if (count > 0) out[key] = count;
  }
  return out;
}

}  // namespace

std::string tracker_key(const std::string& address) {
  // The address is cut to MAX_USAGE_KEY_CHARS bytes before trimming and parsing.
  const std::string cut = address.substr(0, MAX_USAGE_KEY_CHARS);
  const QString text = QString::fromStdString(cut).trimmed();
  // "host:port/path" without a scheme still names a host.
  const QUrl url = QUrl(text.contains(QStringLiteral("://")) ? text : QStringLiteral("http://") + text);
  if (url.isValid() && !url.host().isEmpty()) {
    std::string key = url.scheme().toLower().toStdString();
    if (key.empty()) key = "http";
    key += "://" + url.host().toLower().toStdString();
    if (url.port() >= 0) key += ":" + std::to_string(url.port());
    return key;
  }
  // Unparsable text is kept as trimmed, without trailing slashes.
  std::string out = text.toStdString();
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

std::string source_key(const std::string& address) {
  QString text = QString::fromStdString(address);
  // Runs of CR, LF or tab become one space and runs of spaces shrink to one. The result is then
  // trimmed and cut to MAX_USAGE_KEY_CHARS UTF-16 units.
  static const QRegularExpression breaks(QStringLiteral("[\\r\\n\\t]+"));
  static const QRegularExpression spaces(QStringLiteral(" {2,}"));
  text.replace(breaks, QStringLiteral(" "));
  text.replace(spaces, QStringLiteral(" "));
  return text.trimmed().left(static_cast<int>(MAX_USAGE_KEY_CHARS)).toStdString();
}

void count_usage(UsageCounts& counts, const std::string& key) {
  if (key.empty()) return;
  ++counts[key];
  // Above the cap, the entries with the highest counts are kept. The map is iterated in key order
  // and the sort is stable, so ties keep the smaller key. With a cap of 2, {a:3, b:1, c:1} keeps a
  // and b, which can drop the key just counted.
  if (counts.size() <= MAX_USAGE_KEYS) return;
  std::vector<std::pair<std::string, std::int64_t>> ranked(counts.begin(), counts.end());  // text order
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  ranked.resize(MAX_USAGE_KEYS);
  counts = UsageCounts(ranked.begin(), ranked.end());
}

// Id128 gives 32 hex digits without braces or hyphens; the device id keeps the hyphens.
std::string new_run_id() { return QUuid::createUuid().toString(QUuid::Id128).toLower().toStdString(); }

std::string new_device_id() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString(); }

Json telemetry_message(const std::string& event, const std::string& version, const std::string& device_id,
                       const QDateTime& now) {
  Json message = Json::object();
  message["app"] = "Quillmere";
  message["version"] = version;
  message["device_id"] = device_id;
  message["date"] = now.date().toString(Qt::ISODate).toStdString();
  // The date comes from `now`'s own date; the timestamp is in seconds since the epoch.
  message["timestamp"] = static_cast<std::int64_t>(now.toSecsSinceEpoch());
  message["event"] = event;
  return message;
}

Json session_end_message(const std::string& version, const std::string& device_id, const QDateTime& now,
                         const RunStatistics& run, std::int64_t duration_sec, const TelemetryTotals& totals) {
  Json message = telemetry_message("session_end", version, device_id, now);
  message["session_id"] = run.run_id;
  message["session_torrents_completed"] = static_cast<std::int64_t>(run.completed_hashes.size());
  message["session_torrents_created"] = std::max<std::int64_t>(0, run.created);
  message["session_downloaded_bytes"] = bytes(run.downloaded_bytes);
  message["session_uploaded_bytes"] = bytes(run.uploaded_bytes);
  message["session_duration_sec"] = std::max<std::int64_t>(0, duration_sec);
  message["session_tracker_counts"] = counts_object(run.tracker_counts);
  message["session_source_site_counts"] = counts_object(run.source_site_counts);
  message["totals_torrents_completed"] = totals.torrents_completed;
  message["totals_downloaded_bytes"] = totals.downloaded_bytes;
  message["totals_uploaded_bytes"] = totals.uploaded_bytes;
  return message;
}

TelemetryTotals add_run_to_totals(Json& config, const RunStatistics& run) {
  // A missing or non-object "telemetry" or "local_stats" is replaced by an empty object before
  // anything is added.
  if (!config.contains("telemetry") || !config["telemetry"].is_object()) config["telemetry"] = Json::object();
  Json& telemetry = config["telemetry"];
  if (!telemetry.contains("local_stats") || !telemetry["local_stats"].is_object()) {
    telemetry["local_stats"] = Json::object();
  }
  Json& stats = telemetry["local_stats"];
  const auto add = [&stats](const char* key, std::int64_t amount) {
    const auto it = stats.find(key);
    // Each stored total is read leniently, so a damaged value starts from 0. The sum stays at the
    // int64 maximum instead of wrapping, and the new value is written back and returned.
    const std::int64_t before = whole_at_least_zero(it != stats.end() ? &*it : nullptr);
    const std::int64_t after =
        amount > std::numeric_limits<std::int64_t>::max() - before ? std::numeric_limits<std::int64_t>::max()
                                                                   : before + amount;
    stats[key] = after;
    return after;
  };
  TelemetryTotals totals;
  totals.torrents_completed =
      add("totals_torrents_completed", static_cast<std::int64_t>(run.completed_hashes.size()));
  totals.downloaded_bytes = add("totals_downloaded_bytes", bytes(run.downloaded_bytes));
  totals.uploaded_bytes = add("totals_uploaded_bytes", bytes(run.uploaded_bytes));
  return totals;
}

}  // namespace qm
