/*
 * Gives lenient reads and writes of one torrent's JSON session entry, plus helpers that clean
 * tracker lists and read a magnet's display name. Reads go through field, which treats a
 * non-object entry like a missing key, and they fall back or coerce when the type differs. Writes
 * turn a non-object into an empty object and report whether anything changed, so callers can
 * decide whether to save. Tracker lists from JSON, plain texts or TrackerRecord values all pass
 * through add_tracker, with one seen set per call.
 */
#include "session/persistence/session_entry.h"

#include "utils/text.h"

#include <cmath>
#include <limits>

namespace qm {

namespace {

const Json* field(const Json& entry, std::string_view key) {
  if (!entry.is_object()) return nullptr;
  const auto it = entry.find(key);
  return it == entry.end() ? nullptr : &*it;
}

bool is_pseudo_entry(const std::string& text) {
  // The two-character minimum keeps a lone "[" or "]" from matching as both ends.
  return text.size() >= 2 && text.front() == '[' && text.back() == ']';
}

// Appends one item when it is a usable URL not seen before (case-insensitive).
void add_tracker(std::vector<std::string>& out, std::unordered_set<std::string>& seen, const std::string& item) {
  std::string text = trim(item);
  if (text.empty() || is_pseudo_entry(text)) return;
  if (!seen.insert(to_lower_ascii(text)).second) return;
  out.push_back(std::move(text));
}

std::string record_url(const Json& record) {
  // The first key that holds a non-blank string wins, so a record with a blank url but a name
  // gives the trimmed name.
  for (const char* key : {"url", "name", "raw_url"}) {
    const Json* value = field(record, key);
    if (value != nullptr && value->is_string()) {
      std::string text = trim(value->get<std::string>());
      if (!text.empty()) return text;
    }
  }
  return {};
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string url_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      // An escape is decoded only when two hex digits follow the '%'; otherwise the '%' is copied
      // as it is. Example: "a%20b" gives "a b", while a trailing "%2" stays "%2".
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string entry_text(const Json& entry, std::string_view key, std::string_view fallback) {
  const Json* value = field(entry, key);
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string(fallback);
}

bool entry_flag(const Json& entry, std::string_view key, bool fallback) {
  const Json* value = field(entry, key);
  if (value == nullptr) return fallback;
  if (value->is_boolean()) return value->get<bool>();
  // Any non-zero number reads true, so 0.5 is true; a string, array or object reads false, and
  // null gives the fallback.
  if (value->is_number()) return value->get<double>() != 0.0;
  return value->is_null() ? fallback : false;
}

std::int64_t entry_integer(const Json& entry, std::string_view key, std::int64_t fallback) {
  const Json* value = field(entry, key);
  if (value == nullptr) return fallback;
  if (value->is_number_integer()) return value->get<std::int64_t>();
  if (value->is_number_unsigned()) {
    const auto u = value->get<std::uint64_t>();
    // Unsigned values above the signed maximum are clamped to it instead of wrapping to a negative
    // number.
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(u);
  }
  if (value->is_number_float()) {
    const double d = value->get<double>();
    // NaN, infinity and reals at or beyond about 9.2e18 in size give 0, because casting them would
    // be undefined; other reals truncate toward zero, so 2.9 gives 2 and -2.9 gives -2.
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return 0;
    return static_cast<std::int64_t>(d);
  }
  return value->is_null() ? fallback : 0;
}

bool entry_has(const Json& entry, std::string_view key) { return field(entry, key) != nullptr; }

bool entry_set(Json& entry, std::string_view key, Json value) {
  // A non-object entry is replaced by an empty object first, and whatever it held is lost.
  if (!entry.is_object()) entry = Json::object();
  const auto it = entry.find(key);
  if (it != entry.end()) {
    // An equal value leaves the entry untouched and reports false, which keeps the periodic pass
    // from asking for saves when nothing changed.
    if (*it == value) return false;
    *it = std::move(value);
    return true;
  }
  entry[std::string(key)] = std::move(value);
  return true;
}

bool entry_erase(Json& entry, std::string_view key) {
  if (!entry.is_object()) return false;
  const auto it = entry.find(key);
  if (it == entry.end()) return false;
  entry.erase(it);
  return true;
}

bool entry_has_missing_flag(const Json& entry) {
  return entry_flag(entry, "missing_deleted") || entry_flag(entry, "import_missing_source_deleted") ||
         entry_flag(entry, "import_missing_source");
}

std::vector<std::string> normalize_tracker_list(const Json& items) {
  std::vector<std::string> out;
  if (!items.is_array()) return out;
  std::unordered_set<std::string> seen;
  for (const Json& item : items) {
    if (item.is_string()) {
      add_tracker(out, seen, item.get<std::string>());
    } else if (item.is_object()) {
      // Record items go through record_url; numbers, nulls and nested arrays are skipped.
      add_tracker(out, seen, record_url(item));
    }
  }
  return out;
}

std::vector<std::string> normalize_tracker_list(const std::vector<std::string>& items) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const std::string& item : items) add_tracker(out, seen, item);
  return out;
}

std::vector<std::string> normalize_tracker_list(const std::vector<TrackerRecord>& items) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const TrackerRecord& record : items) {
    std::string url = trim(record.url);
    if (url.empty()) url = trim(record.name);
    if (url.empty()) url = trim(record.raw_url);
    add_tracker(out, seen, url);
  }
  return out;
}

std::string magnet_display_name(std::string_view magnet) {
  const std::size_t query = magnet.find('?');
  if (query == std::string_view::npos) return {};
  std::string_view rest = magnet.substr(query + 1);
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    const std::size_t eq = pair.find('=');
    // The key compare ignores case, and the first dn pair wins. Example:
    // "magnet:?xt=urn:x&DN=My+File" gives "My File".
    if (eq != std::string_view::npos && to_lower_ascii(pair.substr(0, eq)) == "dn") {
      return url_decode(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return {};
}

}  // namespace qm
