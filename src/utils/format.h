#pragma once
// Sizes, transfer rates and remaining times as the window shows them, in
// English or Russian.
#include "utils/json.h"

#include <optional>
#include <string>
#include <string_view>

namespace qm {

// "1.5 KB": one decimal, units B, KB, MB, GB, TB, PB (the same in both
// languages); "--" for a missing value.
[[nodiscard]] std::string format_bytes(std::optional<double> value);

// "512 B/s", "1.5 KB/s", "1.0 MB/s"; "0 KB/s" for no transfer. Russian units
// only for the language "ru" exactly.
[[nodiscard]] std::string format_rate(double bytes_per_sec, std::string_view lang);

// Like format_rate but never in B/s: small rates read as a fraction of a KB/s.
// A missing or negative rate counts as 0.
[[nodiscard]] std::string format_rate_compact(std::optional<double> bytes_per_sec,
                                              std::string_view lang);

// "1h 5m", "3m 20s", "42s" (Russian "1 ч 5 м", "2 часа", "3 мин", "42 с") for
// any language code beginning with "ru"; "--" for a missing or negative time.
[[nodiscard]] std::string format_eta(std::optional<double> seconds, std::string_view lang);

// A number read from outside: a JSON number or a text holding one; nothing
// for anything else, so the formatters above show their "missing" form.
[[nodiscard]] std::optional<double> number_from_json(const Json& value);

}  // namespace qm
