#include "utils/config_reading.h"

#include "utils/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <array>

namespace qm {

namespace {

template <std::size_t N>
bool word_in(std::string_view word, const std::array<std::string_view, N>& words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

constexpr std::array<std::string_view, 7> kTrueWords = {"1", "true", "yes", "y", "on", "enable", "enabled"};
constexpr std::array<std::string_view, 8> kFalseWords = {"0",   "false",   "no",      "n",
                                                                  "off", "disable", "disabled", ""};
constexpr std::array<std::string_view, 5> kDisplayTrueWords = {"1", "true", "yes", "on", "enabled"};
constexpr std::array<std::string_view, 6> kDisplayFalseWords = {"0", "false", "no", "off", "disabled", ""};

// 2^63 as a double: the first value that no longer fits an int64.
constexpr double kInt64Limit = 9223372036854775808.0;

}  // namespace

std::optional<std::int64_t> read_whole_number(const Json& value) {
  if (value.is_null()) return 0;
  if (value.is_number_integer()) {
    if (value.is_number_unsigned()) {
      const auto number = value.get<std::uint64_t>();
      if (number > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
      return static_cast<std::int64_t>(number);
    }
    return value.get<std::int64_t>();
  }
  if (value.is_number_float()) {
    const double number = std::trunc(value.get<double>());
    if (!std::isfinite(number) || number >= kInt64Limit || number < -kInt64Limit) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value.is_string()) {
    const std::string text = trim(value.get<std::string>());
    if (text.empty()) return 0;
    std::string_view digits = text;
    if (digits.front() == '+') digits.remove_prefix(1);
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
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

std::optional<bool> read_strict_bool(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0.0;
  if (value.is_string()) {
    const std::string word = lowered_word(value);
    if (word_in(word, kTrueWords)) return true;
    if (word_in(word, kFalseWords)) return false;
  }
  return std::nullopt;
}

bool strict_bool_or(const Json& value, bool fallback) { return read_strict_bool(value).value_or(fallback); }

bool security_switch_or(const Json& value, bool fallback) {
  if (value.is_string()) {
    const std::string word = lowered_word(value);
    if (word_in(word, kTrueWords)) return true;
    if (word_in(word, kFalseWords)) return false;
    return true;
  }
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0.0;
  return fallback;
}

bool display_switch_or(const Json& value, bool fallback) {
  if (value.is_string()) {
    const std::string word = lowered_word(value);
    if (word_in(word, kDisplayTrueWords)) return true;
    if (word_in(word, kDisplayFalseWords)) return false;
    return true;
  }
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0.0;
  return fallback;
}

std::string trimmed_text_or(const Json& value, std::string_view fallback) {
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
    if (!current->is_object()) return nullptr;
    const std::size_t dot = dotted.find('.');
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
    if (!current->is_object()) *current = Json::object();
    const std::size_t dot = dotted.find('.');
    const std::string part(dotted.substr(0, dot));
    if (dot == std::string_view::npos) {
      (*current)[part] = std::move(value);
      return;
    }
    current = &(*current)[part];
    dotted.remove_prefix(dot + 1);
  }
}

}  // namespace qm
