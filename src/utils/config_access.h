#pragma once
// The one way to read a single configuration value. The key's row in the key
// table (config_schema.h) gives its default, its range and the words it
// accepts; the caller says only how the value is judged where readers
// differ. The window's readers (config_readers.h), the engine's settings and
// the backup count all read through here.
//
// Every reader takes the in-memory document and an optional raw value: with
// a raw value (a settings widget's value, say) that value is read, without
// one the document's value at the key. A missing key reads as its default.
// Readers never fail; a malformed value gives the default. A key that no
// row knows is a programming error and ends the program.
#include "utils/config_reading.h"
#include "utils/config_schema.h"
#include "utils/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

using RawValue = std::optional<Json>;

// How a whole number is read beyond "not a whole number: the default".
enum class WholeReading {
  // The row's own rule: its "0 reads as the default" and null rules, then
  // clamped to its range (when it has one).
  row,
  // Besides, a stored 0 reads as the default (the engine's per-torrent
  // limits, the number of backups to keep).
  zero_is_default,
  // Besides, 0 and below read as the default (the engine's session limits
  // and disk cache).
  positive_or_default,
};

// The row a reader reads `key` by.
[[nodiscard]] const ConfigKey& config_row(std::string_view key);
// The key's default.
[[nodiscard]] Json config_default(std::string_view key);

[[nodiscard]] bool config_bool(const Json& config, std::string_view key, TruthReading how,
                               const RawValue& raw = std::nullopt);
[[nodiscard]] std::int64_t config_whole(const Json& config, std::string_view key,
                                        WholeReading how = WholeReading::row, const RawValue& raw = std::nullopt);
// The word (trimmed, lower-cased) when the row accepts it, else the default.
[[nodiscard]] std::string config_choice(const Json& config, std::string_view key, const RawValue& raw = std::nullopt);
// A text as stored; anything that is not a text reads as the default.
[[nodiscard]] std::string config_text(const Json& config, std::string_view key, const RawValue& raw = std::nullopt);
// The text trimmed and lower-cased; anything that is not a text reads as the
// default.
[[nodiscard]] std::string config_word(const Json& config, std::string_view key, const RawValue& raw = std::nullopt);

// The same readings of a value already picked (nullptr: missing), for the
// load pass, which walks the rows itself.
[[nodiscard]] bool read_bool(const ConfigKey& row, const Json* value, TruthReading how);
[[nodiscard]] std::int64_t read_whole(const ConfigKey& row, const Json* value, WholeReading how = WholeReading::row);
[[nodiscard]] std::string read_choice(const ConfigKey& row, const Json* value);

}  // namespace qm
