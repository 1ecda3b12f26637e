/*
 * Turns loosely typed JSON configuration values into whole numbers, booleans, trimmed texts and
 * dotted-path lookups, and each reader either returns an optional or falls back instead of
 * failing. Boolean texts are matched against one word table. Its flag columns say which reading
 * knows each word, so truth_of_word filters the same rows for every reading, and truth_or decides
 * what an unknown text yields. find_dotted and set_dotted walk nested objects one dot-separated
 * step at a time. set_dotted creates or overwrites any step that is not an object, so it succeeds
 * on paths where find_dotted returns nullptr.
 */
#include "utils/config_reading.h"

#include "utils/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <array>

namespace qm {

namespace {

// Every word a boolean reading knows, with its truth and the readings that
// know it besides the full one.
struct TruthWord {
  std::string_view word;
  bool value;
  // Whether the display-switch reading knows the word; the full reading knows every row.
  bool display_switch;
  // Whether the environment reading knows the word; only rows whose value is true carry this flag,
  // so that reading never yields false from a word.
  bool environment;
};

// The empty word is its own row, so a blank text reads as false in the full and display readings
// instead of being unknown.
constexpr std::array<TruthWord, 15> kTruthWords = {{
    {"1", true, true, true},
    {"true", true, true, true},
    {"yes", true, true, true},
    {"y", true, false, false},
    {"on", true, true, true},
    {"enable", true, false, true},
    {"enabled", true, true, true},
    {"0", false, true, false},
    {"false", false, true, false},
    {"no", false, true, false},
    {"n", false, false, false},
    {"off", false, true, false},
    {"disable", false, false, false},
    {"disabled", false, true, false},
    {"", false, true, false},
}};

// The final return is reached only by an enum value outside the three named ones.
bool known_to(const TruthWord& entry, TruthWords words) {
  switch (words) {
    case TruthWords::full:
      return true;
    case TruthWords::display_switch:
      return entry.display_switch;
    case TruthWords::environment:
      return entry.environment;
  }
  return false;
}

// 2^63 as a double: the first value that no longer fits an int64.
constexpr double kInt64Limit = 9223372036854775808.0;

}  // namespace

std::optional<std::int64_t> read_whole_number(const Json& value) {
  if (value.is_null()) return 0;
  if (value.is_number_integer()) {
    if (value.is_number_unsigned()) {
      const auto number = value.get<std::uint64_t>();
      // Unsigned values above INT64_MAX, such as 2^63, give nothing instead of wrapping to a
      // negative number.
      if (number > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
      return static_cast<std::int64_t>(number);
    }
    return value.get<std::int64_t>();
  }
  if (value.is_number_float()) {
    const double number = std::trunc(value.get<double>());
    // Truncation comes before the range test, so 2.9 reads as 2 and -2.9 reads as -2. NaN and
    // infinities fail isfinite. The upper bound uses >= 2^63 because that double is the first one
    // past INT64_MAX, while -2^63 itself still fits.
    if (!std::isfinite(number) || number >= kInt64Limit || number < -kInt64Limit) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value.is_string()) {
    const std::string text = trim(value.get<std::string>());
    // A text that is empty after trimming counts as 0, like null, before from_chars could reject
    // it.
    if (text.empty()) return 0;
    std::string_view digits = text;
    // Only one leading '+' is stripped, because from_chars accepts '-' but not '+'; so "+42" gives
    // 42.
    if (digits.front() == '+') digits.remove_prefix(1);
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // The whole trimmed text must be consumed, so "12abc" and "1.5" give nothing, as does a value
    // that from_chars reports as out of range.
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
    return number;
  }
  return std::nullopt;
}

std::int64_t whole_number_or(const Json& value, std::int64_t fallback) {
  return read_whole_number(value).value_or(fallback);
}

std::int64_t clamp_int(std::int64_t value, std::int64_t low, std::int64_t high) {
  return std::clamp(value, low, high);
}

std::optional<bool> truth_of_word(std::string_view text, TruthWords words) {
  // Matching is trimmed and ASCII case-insensitive, so " YES " finds the "yes" row. A word outside
  // the requested part gives nothing; for example, "y" under display_switch.
  const std::string word = to_lower_ascii(trim(text));
  for (const TruthWord& entry : kTruthWords) {
    if (entry.word == word && known_to(entry, words)) return entry.value;
  }
  return std::nullopt;
}

bool truth_or(const Json& value, TruthReading how, bool fallback) {
  if (value.is_boolean()) return value.get<bool>();
  // Numbers are compared as doubles, so 0.0 reads false and 0.5 reads true.
  if (value.is_number()) return value.get<double>() != 0.0;
  if (!value.is_string()) return fallback;
  const std::string& text = value.get_ref<const std::string&>();
  switch (how) {
    case TruthReading::strict:
      return truth_of_word(text, TruthWords::full).value_or(fallback);
    // The two switch readings turn any text unknown to their word set into true instead of the
    // fallback. A blank text still matches the empty row and reads false.
    case TruthReading::security_switch:
      return truth_of_word(text, TruthWords::full).value_or(true);
    case TruthReading::display_switch:
      return truth_of_word(text, TruthWords::display_switch).value_or(true);
  }
  // Reached only for a TruthReading outside the named ones.
  return fallback;
}

std::optional<bool> read_strict_bool(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0.0;
  if (value.is_string()) return truth_of_word(value.get_ref<const std::string&>(), TruthWords::full);
  return std::nullopt;
}

bool strict_bool_or(const Json& value, bool fallback) { return truth_or(value, TruthReading::strict, fallback); }

bool security_switch_or(const Json& value, bool fallback) {
  return truth_or(value, TruthReading::security_switch, fallback);
}

bool display_switch_or(const Json& value, bool fallback) {
  return truth_or(value, TruthReading::display_switch, fallback);
}

std::string trimmed_text_or(const Json& value, std::string_view fallback) {
  // Any non-string, including null and numbers, returns the fallback text as given.
  if (!value.is_string()) return std::string(fallback);
  return trim(value.get<std::string>());
}

std::string lowered_word(const Json& value) {
  if (!value.is_string()) return {};
  return to_lower_ascii(trim(value.get<std::string>()));
}

const Json* find_dotted(const Json& document, std::string_view dotted) {
  const Json* current = &document;
  while (true) {
    // This check runs on every step, the first included, so a path that passes through a number or
    // a list gives nullptr instead of indexing into it.
    if (!current->is_object()) return nullptr;
    const std::size_t dot = dotted.find('.');
    // When no dot is left, substr(0, npos) takes the rest of the path as the final part.
    const std::string part(dotted.substr(0, dot));
    const auto it = current->find(part);
    if (it == current->end()) return nullptr;
    current = &*it;
    if (dot == std::string_view::npos) return current;
    dotted.remove_prefix(dot + 1);
  }
}

void set_dotted(Json& document, std::string_view dotted, Json value) {
  Json* current = &document;
  while (true) {
    // A scalar or list on the path is discarded and replaced by an empty object, so setting "a.b"
    // on {"a":5} yields {"a":{"b":value}}.
    if (!current->is_object()) *current = Json::object();
    const std::size_t dot = dotted.find('.');
    const std::string part(dotted.substr(0, dot));
    if (dot == std::string_view::npos) {
      (*current)[part] = std::move(value);
      return;
    }
    // operator[] on an object inserts a null member when the key is absent, and the next pass
    // turns that null into an object.
    current = &(*current)[part];
    dotted.remove_prefix(dot + 1);
  }
}

}  // namespace qm
