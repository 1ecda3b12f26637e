/*
 * Reads one configuration value by its row in the key table. A public reader looks up the row with
 * config_row and picks the raw value or the document's. It hands both to read_bool, read_whole or
 * read_choice, which fall back to the row's default and apply its zero, null, range and word
 * rules.
 */
#include "utils/config_access.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace qm {

namespace {

// The value a reader reads: the raw one when given, else the document's
// (nullptr when missing).
const Json* value_to_read(const Json& config, std::string_view key, const RawValue& raw) {
  // The pointer refers into the caller's optional, so it is valid only while raw lives.
  return raw.has_value() ? &*raw : find_dotted(config, key);
}

}  // namespace

const ConfigKey& config_row(std::string_view key) {
  const ConfigKey* row = find_reading_row(key);
  if (row == nullptr) {
    // %.*s with an explicit length prints the key, since a string_view need not end in a null
    // character.
    std::fprintf(stderr, "configuration key without a row: %.*s\n", static_cast<int>(key.size()), key.data());
    std::abort();
  }
  return *row;
}

Json config_default(std::string_view key) { return config_default(config_row(key)); }

bool read_bool(const ConfigKey& row, const Json* value, TruthReading how) {
  const bool fallback = config_default(row).get<bool>();
  return value == nullptr ? fallback : truth_or(*value, how, fallback);
}

std::int64_t read_whole(const ConfigKey& row, const Json* value, WholeReading how) {
  const std::int64_t fallback = config_default(row).get<std::int64_t>();
  if (value == nullptr || (row.null_reads_as_default && value->is_null())) return fallback;
  std::int64_t number = whole_number_or(*value, fallback);
  // Only WholeReading::row lets the row decide about zero; both other readings always treat 0 as
  // the default.
  const bool zero_is_default = row.zero_reads_as_default || how != WholeReading::row;
  // Under positive_or_default a negative number such as -5 also becomes the default.
  if ((zero_is_default && number == 0) || (how == WholeReading::positive_or_default && number < 0)) {
    number = fallback;
  }
  // A row whose max is not above min has no range; with min 0 and max 100, 150 reads as 100.
  return row.max > row.min ? clamp_int(number, row.min, row.max) : number;
}

std::string read_choice(const ConfigKey& row, const Json* value) {
  const std::string word = value != nullptr ? lowered_word(*value) : std::string();
  const bool known = value != nullptr && std::find(row.choices.begin(), row.choices.end(), word) != row.choices.end();
  // Missing values and words outside the row's choices both fall back to the default.
  return known ? word : config_default(row).get<std::string>();
}

bool config_bool(const Json& config, std::string_view key, TruthReading how, const RawValue& raw) {
  return read_bool(config_row(key), value_to_read(config, key, raw), how);
}

std::int64_t config_whole(const Json& config, std::string_view key, WholeReading how, const RawValue& raw) {
  return read_whole(config_row(key), value_to_read(config, key, raw), how);
}

std::string config_choice(const Json& config, std::string_view key, const RawValue& raw) {
  return read_choice(config_row(key), value_to_read(config, key, raw));
}

std::string config_text(const Json& config, std::string_view key, const RawValue& raw) {
  const Json* value = value_to_read(config, key, raw);
  // A number or boolean is not converted to text; it reads as the default.
  if (value != nullptr && value->is_string()) return value->get<std::string>();
  return config_default(config_row(key)).get<std::string>();
}

std::string config_word(const Json& config, std::string_view key, const RawValue& raw) {
  const Json* value = value_to_read(config, key, raw);
  if (value != nullptr && value->is_string()) return lowered_word(*value);
  return lowered_word(config_default(config_row(key)));
}

}  // namespace qm
