#pragma once
// The table of configuration keys: key (dotted path), type, default, the
// range and the words a reader accepts, and the rule the sanitiser applies at
// every load. The defaults document, the sanitiser and every reader of a
// single value (config_access.h) are built from it.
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
  // The words a reader accepts (trimmed, lower-cased); any other reads as
  // the default. With the rule `choice` the load pass applies them too.
  std::vector<std::string_view> choices = {};
  // text_list: only the last N items are kept (0: all).
  std::size_t keep_last = 0;
  // A default that depends on the portable root or on the service base is
  // computed at each use; `default_value` is then filled in only by
  // config_key_table().
  Json (*computed_default)() = nullptr;
};

// Every key with a default, in the order of the defaults document. The
// defaults that depend on the portable root or on the service base are
// computed at each call.
[[nodiscard]] std::vector<ConfigKey> config_key_table();

// The row of a key, or nullptr.
[[nodiscard]] const ConfigKey* find_config_key(const std::vector<ConfigKey>& table, std::string_view key);

// The row a reader reads a key by, or nullptr for a key no row knows: the
// keys of the table, and the keys that are absent from the defaults but read
// with a default of their own (file_check_interval_sec,
// ui.performance_profile, ui.import_batch_size). The rows are built once;
// a computed default is not filled in (see config_default).
[[nodiscard]] const ConfigKey* find_reading_row(std::string_view key);

// The default of a row, computing it when it depends on the portable root or
// on the service base.
[[nodiscard]] Json config_default(const ConfigKey& row);

// The full defaults document of the table, in table order.
[[nodiscard]] Json DEFAULT_CONFIG();

// The user agent of this build: "Quillmere/0.1.5".
[[nodiscard]] std::string default_user_agent();

}  // namespace qm
