#pragma once
// The engine core's names for reading a configuration value with a fallback
// of the caller's. Each is a thin forward to the pieces every configuration
// reader is made of (utils/config_reading.h): the same truth words,
// whole-number reading and text rule. A key's own default, range and words
// are read through utils/config_access.h.
#include "utils/json.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace qm::engine {

// The value at a dotted path ("network.proxy.type"), or nullptr.
[[nodiscard]] const Json* find_config_value(const Json& config, std::string_view dotted_path);

// The strict truth reading (TruthReading::strict); missing gives the fallback.
[[nodiscard]] bool read_config_flag(const Json& config, std::string_view path, bool fallback);
// Whole-number reading (read_whole_number); missing or not a whole number
// gives the fallback.
[[nodiscard]] std::int64_t read_config_int(const Json& config, std::string_view path, std::int64_t fallback);
// A text as stored; missing or not a text gives the fallback.
[[nodiscard]] std::string read_config_text(const Json& config, std::string_view path,
                                           std::string_view fallback = {});

// The metadata security switch (TruthReading::security_switch): any other
// non-empty text counts as on; null gives true.
[[nodiscard]] bool read_security_switch(const Json& value);

}  // namespace qm::engine
