#pragma once
// Info-hash text forms: 40 lower-case hex characters everywhere in the program.
#include <string>
#include <string_view>

namespace qm::engine {

// 40 hex characters (any case) -> lower-cased; 32 base32 characters -> decoded
// and written as hex; anything else -> empty.
[[nodiscard]] std::string normalize_info_hash(std::string_view text);
// The first "xt" of the link's query that normalises ("urn:btih:" prefix in any case).
[[nodiscard]] std::string extract_info_hash_from_magnet(std::string_view magnet);
// Lower-case hex of raw bytes.
[[nodiscard]] std::string to_hex(std::string_view bytes);

}  // namespace qm::engine
