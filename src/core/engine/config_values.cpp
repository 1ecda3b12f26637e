/*
 * Reads configuration values with fallbacks supplied by the caller. Each reader looks up the
 * dotted path with find_dotted and passes a found value to a shared conversion helper, falling
 * back when the path is absent.
 */
#include "core/engine/config_values.h"

#include "utils/config_reading.h"

namespace qm::engine {

const Json* find_config_value(const Json& config, std::string_view dotted_path) {
  return find_dotted(config, dotted_path);
}

bool read_config_flag(const Json& config, std::string_view path, bool fallback) {
  const Json* value = find_dotted(config, path);
  return value != nullptr ? strict_bool_or(*value, fallback) : fallback;
}

std::int64_t read_config_int(const Json& config, std::string_view path, std::int64_t fallback) {
  const Json* value = find_dotted(config, path);
  return value != nullptr ? whole_number_or(*value, fallback) : fallback;
}

std::string read_config_text(const Json& config, std::string_view path, std::string_view fallback) {
  const Json* value = find_dotted(config, path);
  // A value that is present but not a string, such as a number, also yields the fallback.
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string(fallback);
}

bool read_security_switch(const Json& value) { return security_switch_or(value, true); }

}  // namespace qm::engine
