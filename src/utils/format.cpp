/*
 * Turns byte counts, transfer rates and remaining seconds into the short texts the window shows,
 * and reads numbers from JSON values or texts. Every decimal goes through one_decimal, which uses
 * to_chars so that the output never depends on the C locale. Missing, non-finite or negative
 * inputs fall back to a fixed "--" or zero form. The language chooses only the unit words and the
 * Russian plural forms.
 */
#include "utils/format.h"

#include "utils/text.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <charconv>
#include <system_error>

namespace qm {

namespace {

// to_chars, unlike printf, never takes the decimal comma of the C locale that
// Qt sets from the environment.
std::string one_decimal(double value) {
  std::array<char, 64> buffer{};
  const auto result =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, 1);
  return std::string(buffer.data(), result.ptr);
}

// An empty optional, NaN or infinity counts as missing.
bool usable(const std::optional<double>& value) { return value && std::isfinite(*value); }

struct RateUnits {
  std::string_view bytes;
  std::string_view kilobytes;
  std::string_view megabytes;
};

// Any language other than exactly "ru" gets the English units, so "ru_RU" reads English here.
RateUnits rate_units(std::string_view lang) {
  if (lang == "ru") return {" Б/с", " КБ/с", " МБ/с"};
  return {" B/s", " KB/s", " MB/s"};
}

// Picks the Russian plural: 1, 21 and 101 take the first form, 2-4 and 22-24 the second, and 5-20
// and the rest the third. For 12, the last digit is 2 but last_two is 12, so the third form is
// chosen.
std::string_view russian_hours_word(std::int64_t hours) {
  const std::int64_t last = hours % 10;
  const std::int64_t last_two = hours % 100;
  if (last == 1 && last_two != 11) return "час";
  if (last >= 2 && last <= 4 && (last_two < 12 || last_two > 14)) return "часа";
  return "часов";
}

}  // namespace

std::string format_bytes(std::optional<double> value) {
  if (!usable(value)) return "--";
  static constexpr std::array<std::string_view, 6> units{"B", "KB", "MB", "GB", "TB", "PB"};
  double amount = *value;
  std::size_t unit = 0;
  // Divides by 1024 until the amount is under 1024 or the unit is PB. For example 1536 becomes 1.5
  // KB, and anything beyond the PB range stays in PB.
  while (amount >= 1024.0 && unit + 1 < units.size()) {
    amount /= 1024.0;
    ++unit;
  }
  return one_decimal(amount) + " " + std::string(units[unit]);
}

std::string format_rate(double bytes_per_sec, std::string_view lang) {
  const RateUnits units = rate_units(lang);
  if (!std::isfinite(bytes_per_sec) || bytes_per_sec <= 0.0) {
    return "0" + std::string(units.kilobytes);
  }
  const double kb = bytes_per_sec / 1024.0;
  if (kb >= 1024.0) return one_decimal(kb / 1024.0) + std::string(units.megabytes);
  if (kb >= 1.0) return one_decimal(kb) + std::string(units.kilobytes);
  // Below 1 KB/s the rate is shown in whole bytes, truncated: 512.9 reads "512 B/s".
  return std::to_string(static_cast<std::int64_t>(bytes_per_sec)) + std::string(units.bytes);
}

std::string format_rate_compact(std::optional<double> bytes_per_sec, std::string_view lang) {
  const RateUnits units = rate_units(lang);
  // A rate of 512 gives kb = 0.5, shown as "0.5 KB/s" rather than in bytes.
  const double rate = usable(bytes_per_sec) && *bytes_per_sec > 0.0 ? *bytes_per_sec : 0.0;
  const double kb = rate / 1024.0;
  if (kb >= 1024.0) return one_decimal(kb / 1024.0) + std::string(units.megabytes);
  return one_decimal(kb) + std::string(units.kilobytes);
}

std::string format_eta(std::optional<double> seconds, std::string_view lang) {
  if (!usable(seconds) || *seconds < 0.0) return "--";
  // Only the first two characters are compared, so "ru_RU" counts as Russian here, unlike in
  // rate_units.
  const bool russian = lang.substr(0, 2) == "ru";
  // Beyond 99 hours the exact figure does not matter; checking before the
  // integer conversion also keeps huge values out of it.
  if (*seconds >= 100.0 * 3600.0) return russian ? ">99 ч" : ">99h";
  const auto total = static_cast<std::int64_t>(*seconds);
  const std::int64_t hours = total / 3600;
  const std::int64_t minutes = (total % 3600) / 60;
  const std::int64_t secs = total % 60;
  const auto num = [](std::int64_t n) { return std::to_string(n); };
  if (!russian) {
    if (hours > 0) return num(hours) + "h " + num(minutes) + "m";
    if (minutes > 0) return num(minutes) + "m " + num(secs) + "s";
    return num(secs) + "s";
  }
  // For 3900 s (1 h 5 min) the seconds are dropped. Whole hours alone use the plural word, and
  // minutes alone use the minute word.
  if (hours > 0 && minutes > 0) return num(hours) + " ч " + num(minutes) + " м";
  if (hours > 0) return num(hours) + " " + std::string(russian_hours_word(hours));
  if (minutes > 0) return num(minutes) + " мин";
  return num(secs) + " с";
}

std::optional<double> number_from_json(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (!value.is_string()) return std::nullopt;
  const std::string text = trim(value.get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  // from_chars ignores the C locale, which Qt sets from the environment.
  double parsed = 0.0;
  const char* first = text.data();
  // from_chars does not accept a leading '+', so one is skipped: " +5" parses as 5 after the trim.
  if (*first == '+') ++first;
  const char* last = text.data() + text.size();
  const auto [ptr, error] = std::from_chars(first, last, parsed);
  // Trailing characters such as "5kb" make the whole text missing rather than yielding a partial
  // number. "inf" and "nan" parse but fail the finiteness check.
  if (error != std::errc() || ptr != last || !std::isfinite(parsed)) return std::nullopt;
  return parsed;
}

}  // namespace qm
