#pragma once
// Stored documents keep their members in insertion order: that order is part
// of the on-disk format, so every stored JSON value is an ordered_json.
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace qm {

using Json = nlohmann::ordered_json;

// Compact form: no spaces after separators, UTF-8 kept as is, invalid UTF-8
// replaced rather than throwing.
[[nodiscard]] std::string dump_compact(const Json& value);

// Compact form with object keys sorted at every level: the form in which two
// documents are compared.
[[nodiscard]] std::string dump_sorted(const Json& value);

// Parses text; returns a discarded value (is_discarded()) when it is not JSON.
[[nodiscard]] Json parse_json(std::string_view text);

}  // namespace qm
