#pragma once
// What a rename and a per-torrent limit accept. A rename to an empty text
// brings back the torrent's own name; a name with a folder separator is
// refused; limits outside 0-10 000 000 KB/s are refused, never clamped
// silently.
#include "utils/json.h"

#include <optional>
#include <string>
#include <string_view>

namespace qm {

inline constexpr int TORRENT_NAME_MAX_CHARS = 120;
inline constexpr long long LIMIT_MAX_KB = 10'000'000;
inline constexpr int LIMIT_STEP_KB = 50;

struct NameCheck {
  enum class Result { set, clear, invalid };
  Result result = Result::invalid;
  std::string name;       // trimmed, at most 120 characters (set)
  std::string error_key;  // catalog key (invalid)
};

[[nodiscard]] NameCheck check_torrent_name(std::string_view text);

// The catalog key of the message for a limit pair outside the range, or nothing.
[[nodiscard]] std::optional<std::string> limits_error_key(long long dl_kb, long long ul_kb);

// The global limits that forbid per-torrent limits (both read as KB/s, 0
// and below = none), or nothing when both are off.
struct GlobalLimits {
  long long dl_kb = 0;
  long long ul_kb = 0;
};
[[nodiscard]] std::optional<GlobalLimits> global_limits_conflict(const Json& config);

}  // namespace qm
