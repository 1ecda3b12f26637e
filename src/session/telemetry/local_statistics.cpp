/*
 * Keeps the user_stats counters in step with the configuration document. load reads them
 * leniently, then each counting call rolls the day, adds with saturation and calls changed.
 * changed writes the whole object back into the document and saves through the writer only when
 * forced or when the throttle allows.
 */
#include "session/telemetry/local_statistics.h"

#include "session/window_settings.h"

#include <QString>

#include <cmath>
#include <limits>

namespace qm {

namespace {

// Reads one stored counter leniently: missing or non-numeric values and negatives give 0, unsigned
// values are clamped to the int64 maximum, and floats are truncated. Strings are parsed after
// trimming, so " 42 " gives 42.
std::int64_t counter(const Json& stats, const char* key) {
  const auto it = stats.find(key);
  if (it == stats.end()) return 0;
  const Json& value = *it;
  if (value.is_number_integer()) return std::max<std::int64_t>(0, value.get<std::int64_t>());
  if (value.is_number_unsigned()) {
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(value.get<std::uint64_t>(), std::numeric_limits<std::int64_t>::max()));
  }
  if (value.is_number_float()) {
    const double v = value.get<double>();
    // 9.2e18 stays below 2^63 (about 9.22e18), so the cast cannot overflow.
    return std::isfinite(v) && v > 0 && v < 9.2e18 ? static_cast<std::int64_t>(v) : 0;
  }
  if (value.is_string()) {
    bool ok = false;
    const qlonglong v = QString::fromStdString(value.get<std::string>()).trimmed().toLongLong(&ok);
    return ok && v > 0 ? v : 0;
  }
  return 0;
}

// Adds and stays at the int64 maximum instead of wrapping; both operands are non-negative here.
void add_to(std::int64_t& target, std::int64_t amount) {
  target = amount > std::numeric_limits<std::int64_t>::max() - target ? std::numeric_limits<std::int64_t>::max()
                                                                       : target + amount;
}

// Adds the whole bytes of `amount` plus what was carried; keeps the rest.
std::int64_t whole_bytes(double amount, double& carried) {
  // Example: amount 0.6 with 0.7 carried sums to 1.3, so 1 is returned and about 0.3 is carried to
  // the next call.
  if (!std::isfinite(amount) || amount <= 0) return 0;
  const double sum = amount + carried;
  const double whole = std::floor(sum);
  carried = sum - whole;
  return whole >= 9.2e18 ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(whole);
}

}  // namespace

LocalStatistics::LocalStatistics(Json& config, WindowSettings& writer, const LocalClock& clock)
    : config_(config), writer_(writer), clock_(clock) {}

void LocalStatistics::load() {
  const auto it = config_.find("user_stats");
  const Json stored = it != config_.end() && it->is_object() ? *it : Json::object();
  stats_ = UserStats{};
  const auto day = stored.find("day");
  stats_.day = day != stored.end() && day->is_string() ? day->get<std::string>() : std::string();
  stats_.download_bytes_today = counter(stored, "download_bytes_today");
  stats_.upload_bytes_today = counter(stored, "upload_bytes_today");
  stats_.download_bytes_total = counter(stored, "download_bytes_total");
  stats_.upload_bytes_total = counter(stored, "upload_bytes_total");
  stats_.completed_today = counter(stored, "completed_today");
  stats_.completed_total = counter(stored, "completed_total");
  stats_.created_today = counter(stored, "created_today");
  stats_.created_total = counter(stored, "created_total");
  // A stored day other than today zeroes the day counters right after loading.
  roll_day();
}

void LocalStatistics::roll_day() {
  const std::string today = clock_.now().date().toString(Qt::ISODate).toStdString();
  if (stats_.day == today) return;
  stats_.day = today;
  stats_.download_bytes_today = 0;
  stats_.upload_bytes_today = 0;
  stats_.completed_today = 0;
  stats_.created_today = 0;
}

void LocalStatistics::add_traffic(double downloaded, double uploaded) {
  roll_day();
  const std::int64_t down = whole_bytes(downloaded, download_fraction_);
  const std::int64_t up = whole_bytes(uploaded, upload_fraction_);
  // Sub-byte amounts only grow the carried fractions; nothing is written until a whole byte
  // accumulates.
  if (down <= 0 && up <= 0) return;
  add_to(stats_.download_bytes_today, down);
  add_to(stats_.download_bytes_total, down);
  add_to(stats_.upload_bytes_today, up);
  add_to(stats_.upload_bytes_total, up);
  changed(false);
}

void LocalStatistics::increment_completed() {
  roll_day();
  add_to(stats_.completed_today, 1);
  add_to(stats_.completed_total, 1);
  changed(false);
}

void LocalStatistics::increment_created() {
  roll_day();
  add_to(stats_.created_today, 1);
  add_to(stats_.created_total, 1);
  changed(false);
}

void LocalStatistics::reset() {
  stats_ = UserStats{};
  roll_day();
  changed(true);
}

void LocalStatistics::save_now() { changed(true); }

void LocalStatistics::changed(bool force) {
  roll_day();
  Json stored = Json::object();
  stored["day"] = stats_.day;
  stored["download_bytes_today"] = stats_.download_bytes_today;
  stored["upload_bytes_today"] = stats_.upload_bytes_today;
  stored["download_bytes_total"] = stats_.download_bytes_total;
  stored["upload_bytes_total"] = stats_.upload_bytes_total;
  stored["completed_today"] = stats_.completed_today;
  stored["completed_total"] = stats_.completed_total;
  stored["created_today"] = stats_.created_today;
  stored["created_total"] = stats_.created_total;
  // The document always gets the current values, even when the save below is skipped; they reach
  // disk with the next save that passes the throttle.
  config_["user_stats"] = std::move(stored);
  const QDateTime now = clock_.now();
  // A save is skipped only when the previous save was less than SAVE_INTERVAL_MS ago. A clock that
  // went backwards (negative msecsTo) always saves.
  if (!force && last_save_.isValid() && last_save_.msecsTo(now) >= 0 && last_save_.msecsTo(now) < SAVE_INTERVAL_MS) {
    return;
  }
  last_save_ = now;
  writer_.save("Local statistics");
}

}  // namespace qm
