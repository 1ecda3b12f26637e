/*
 * Checks the user's rename text and per-torrent limit pair, and reads the config's global limits
 * to tell whether they rule out per-torrent limits. Failures come back as catalog keys, not
 * messages.
 */
#include "session/actions/edit_rules.h"

#include "utils/config_reading.h"

#include <QString>

#include <algorithm>

namespace qm {

NameCheck check_torrent_name(std::string_view text) {
  NameCheck check;
  QString name = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed();
  if (name.isEmpty()) {
    check.result = NameCheck::Result::clear;
    return check;
  }
  if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))) {
    check.error_key = "rename_invalid_separator";
    return check;
  }
  // Control characters inside the name, such as an embedded tab, are refused; the ones at either
  // end were already trimmed away.
  for (const QChar c : name) {
    if (c.category() == QChar::Other_Control) {
      check.error_key = "rename_invalid_control";
      return check;
    }
  }
  // The editor takes at most 120 characters; a longer text is cut there,
  // never in the middle of a surrogate pair.
  if (name.size() > TORRENT_NAME_MAX_CHARS) {
    qsizetype cut = TORRENT_NAME_MAX_CHARS;
    // Example: if index 119 holds a high surrogate, the cut moves to 119 so the pair is dropped
    // whole.
    if (name.at(cut - 1).isHighSurrogate()) --cut;
    name = name.left(cut).trimmed();
  }
  check.result = NameCheck::Result::set;
  check.name = name.toStdString();
  return check;
}

std::optional<std::string> limits_error_key(long long dl_kb, long long ul_kb) {
  for (long long value : {dl_kb, ul_kb}) {
    if (value < 0 || value > LIMIT_MAX_KB) return std::string("limits_out_of_range");
  }
  return std::nullopt;
}

std::optional<GlobalLimits> global_limits_conflict(const Json& config) {
  const auto read = [&config](std::string_view key) -> long long {
    const Json* value = find_dotted(config, key);
    if (value == nullptr) return 0;
    // Numbers are truncated toward zero, so 99.9 reads as 99; strings are parsed after trimming,
    // and any text that does not parse counts as 0.
    if (value->is_number()) return static_cast<long long>(value->get<double>());
    if (value->is_string()) {
      bool ok = false;
      const double number = QString::fromStdString(value->get<std::string>()).trimmed().toDouble(&ok);
      return ok ? static_cast<long long>(number) : 0;
    }
    return 0;
  };
  // Negative values are raised to 0, so they count as off.
  GlobalLimits limits{std::max(0LL, read("global_download_limit_kb")), std::max(0LL, read("global_upload_limit_kb"))};
  if (limits.dl_kb == 0 && limits.ul_kb == 0) return std::nullopt;
  return limits;
}

}  // namespace qm
