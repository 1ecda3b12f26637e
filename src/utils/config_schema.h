#pragma once
// The table of configuration keys with a default: key (dotted path), type,
// default and the rule the sanitiser applies at every load. The defaults
// document and the sanitiser are both built from it, in table order.
#include "utils/json.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace qm {

inline constexpr std::string_view APP_VERSION = "0.1.5";
inline constexpr std::string_view APP_PRODUCT_NAME = "Quillmere";

enum class ConfigType { boolean, integer, number, text, list, object, text_or_null };

enum class LoadRule {
  none,          // kept as stored
  boolean,       // boolean reading, default on failure
  whole_number,  // not a whole number: default; optional "0 reads as default"; clamped
  trimmed_text,  // trimmed; not a text: default
  choice,        // trimmed, lower-cased; not one of `choices`: default
  text_list,     // not a list: empty; items trimmed, empty items and repeats dropped
  special,       // a rule of its own in the sanitiser
};

struct ConfigKey {
  std::string_view key;
  ConfigType type = ConfigType::text;
  Json default_value;
  LoadRule rule = LoadRule::none;
  std::int64_t min = 0;
  std::int64_t max = 0;
  // "0 reads as N": a stored 0 (or null) is treated like a missing value.
  bool zero_reads_as_default = false;
  // A stored null is treated like a missing value.
  bool null_reads_as_default = false;
  std::vector<std::string_view> choices = {};
  // text_list: only the last N items are kept (0: all).
  std::size_t keep_last = 0;
};

// Every key with a default, in the order of the defaults document. The
// defaults that depend on the portable root or on the service base are
// computed at each call.
[[nodiscard]] std::vector<ConfigKey> config_key_table();

// The row of a key, or nullptr.
[[nodiscard]] const ConfigKey* find_config_key(const std::vector<ConfigKey>& table, std::string_view key);

// The full defaults document of the table, in table order.
[[nodiscard]] Json DEFAULT_CONFIG();

// The user agent of this build: "Quillmere/0.1.5".
[[nodiscard]] std::string default_user_agent();

}  // namespace qm
