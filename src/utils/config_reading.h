#pragma once
// Tolerant readers of single configuration values. Stored documents come
// from older versions and from hand edits, so every reader accepts the
// forms those wrote and falls back instead of failing.
#include "utils/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

// Whole-number reading: a number with a fraction is cut to its whole part,
// the text of a whole number is converted, null and empty text count as 0;
// anything else (booleans, other text, lists, objects, numbers out of
// range) gives nothing.
[[nodiscard]] std::optional<std::int64_t> read_whole_number(const Json& value);
// The same with a fallback for what is not a whole number.
[[nodiscard]] std::int64_t whole_number_or(const Json& value, std::int64_t fallback);

[[nodiscard]] std::int64_t clamp_int(std::int64_t value, std::int64_t low, std::int64_t high);

// Boolean reading of the configuration load: booleans as they are, numbers
// true when not 0, the words 1/true/yes/y/on/enable/enabled and
// 0/false/no/n/off/disable/disabled/"" (trimmed, any case); anything else
// gives nothing.
[[nodiscard]] std::optional<bool> read_strict_bool(const Json& value);
[[nodiscard]] bool strict_bool_or(const Json& value, bool fallback);

// The window's boolean readers: the same word lists, but other non-empty
// text is true; null gives the fallback.
[[nodiscard]] bool security_switch_or(const Json& value, bool fallback);
// The display switches know only 1/true/yes/on/enabled and
// 0/false/no/off/disabled/""; other non-empty text is true.
[[nodiscard]] bool display_switch_or(const Json& value, bool fallback);

// Text trimmed; not a text: the fallback.
[[nodiscard]] std::string trimmed_text_or(const Json& value, std::string_view fallback = {});
// Text trimmed and lower-cased; not a text: empty.
[[nodiscard]] std::string lowered_word(const Json& value);

// Value at a dotted path ("queue.max_active"), or nullptr when any step is
// missing or not an object.
[[nodiscard]] const Json* find_dotted(const Json& document, std::string_view dotted);
// Sets a value at a dotted path, replacing steps that are not objects.
void set_dotted(Json& document, std::string_view dotted, Json value);

}  // namespace qm
