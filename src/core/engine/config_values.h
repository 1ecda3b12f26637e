#pragma once
// Defensive readers for the configuration document: a missing key or a value
// of the wrong kind gives the caller's fallback, never an exception.
#include "utils/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm::engine {

// The value at a dotted path ("network.proxy.type"), or nullptr.
[[nodiscard]] const Json* find_config_value(const Json& config, std::string_view dotted_path);

// Tolerant truth reading: booleans as they are, numbers true when not 0,
// texts "1/true/yes/y/on/enable/enabled" and "0/false/no/n/off/disable/disabled/"
// (trimmed, any case). Anything else is unknown.
[[nodiscard]] std::optional<bool> truth_value(const Json& value);

[[nodiscard]] bool read_config_flag(const Json& config, std::string_view path, bool fallback);
// Whole numbers (integers, reals truncated, numeric texts); anything else gives the fallback.
[[nodiscard]] std::int64_t read_config_int(const Json& config, std::string_view path, std::int64_t fallback);
// Texts as they are, numbers written out; anything else gives the fallback.
[[nodiscard]] std::string read_config_text(const Json& config, std::string_view path,
                                           std::string_view fallback = {});

// The metadata security switch: like truth_value, except that any other
// non-empty text counts as on. Missing gives true.
[[nodiscard]] bool read_security_switch(const Json& value);

}  // namespace qm::engine
