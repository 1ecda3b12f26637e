#include "core/engine/config_values.h"

#include "utils/text.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace qm::engine {

namespace {

std::optional<bool> truth_of_text(std::string_view raw) {
  const std::string text = to_lower_ascii(trim(raw));
  for (const char* yes : {"1", "true", "yes", "y", "on", "enable", "enabled"}) {
    if (text == yes) return true;
  }
  for (const char* no : {"0", "false", "no", "n", "off", "disable", "disabled", ""}) {
    if (text == no) return false;
  }
  return std::nullopt;
}

std::optional<std::int64_t> whole_number(const Json& value) {
  if (value.is_boolean()) return std::nullopt;
  if (value.is_number_integer()) {
    if (value.is_number_unsigned()) {
      const auto u = value.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      return static_cast<std::int64_t>(u);
    }
    return value.get<std::int64_t>();
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (!std::isfinite(d) || std::fabs(d) > 9.0e18) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  if (value.is_string()) {
    const std::string text = trim(value.get_ref<const std::string&>());
    std::int64_t out = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (first != last && *first == '+') ++first;
    const auto [ptr, ec] = std::from_chars(first, last, out);
    if (ec == std::errc() && ptr == last && first != last) return out;
  }
  return std::nullopt;
}

}  // namespace

const Json* find_config_value(const Json& config, std::string_view dotted_path) {
  const Json* node = &config;
  std::size_t start = 0;
  while (start <= dotted_path.size()) {
    const std::size_t dot = dotted_path.find('.', start);
    const std::string key(dotted_path.substr(start, dot == std::string_view::npos ? dotted_path.size() - start
                                                                                   : dot - start));
    if (!node->is_object()) return nullptr;
    const auto it = node->find(key);
    if (it == node->end()) return nullptr;
    node = &*it;
    if (dot == std::string_view::npos) return node;
    start = dot + 1;
  }
  return nullptr;
}

std::optional<bool> truth_value(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_integer()) return value.get<std::int64_t>() != 0;
  if (value.is_number_float()) return value.get<double>() != 0.0;
  if (value.is_string()) return truth_of_text(value.get_ref<const std::string&>());
  return std::nullopt;
}

bool read_config_flag(const Json& config, std::string_view path, bool fallback) {
  const Json* value = find_config_value(config, path);
  if (value == nullptr) return fallback;
  return truth_value(*value).value_or(fallback);
}

std::int64_t read_config_int(const Json& config, std::string_view path, std::int64_t fallback) {
  const Json* value = find_config_value(config, path);
  if (value == nullptr) return fallback;
  return whole_number(*value).value_or(fallback);
}

std::string read_config_text(const Json& config, std::string_view path, std::string_view fallback) {
  const Json* value = find_config_value(config, path);
  if (value == nullptr) return std::string(fallback);
  if (value->is_string()) return value->get<std::string>();
  if (value->is_number()) return value->dump();
  return std::string(fallback);
}

bool read_security_switch(const Json& value) {
  if (value.is_null()) return true;
  if (value.is_string()) {
    const auto known = truth_of_text(value.get_ref<const std::string&>());
    return known.value_or(true);
  }
  return truth_value(value).value_or(true);
}

}  // namespace qm::engine
