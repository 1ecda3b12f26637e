#pragma once
// The pieces every configuration reading is made of: whole numbers, the one
// clamp, the one table of truth words, texts and dotted paths. Stored
// documents come from older versions and from hand edits, so every piece
// accepts the forms those wrote and falls back instead of failing. Readers
// of a key go through config_access.h, which takes the key's default, range
// and choices from the key table.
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

// The one clamp of configuration values.
[[nodiscard]] std::int64_t clamp_int(std::int64_t value, std::int64_t low, std::int64_t high);

// Which of the truth words a reading knows. All of them live in one table;
// each reading knows a part of it:
// - full: 1/true/yes/y/on/enable/enabled and 0/false/no/n/off/disable/disabled/"";
// - display_switch: 1/true/yes/on/enabled and 0/false/no/off/disabled/"";
// - environment: 1/true/yes/on/enable/enabled, the words of a tolerant
//   environment switch (app_log.h).
enum class TruthWords { full, display_switch, environment };

// The truth of a word (trimmed, any case) in the given part of the table;
// nothing when that part does not know the word.
[[nodiscard]] std::optional<bool> truth_of_word(std::string_view text, TruthWords words = TruthWords::full);

// How a boolean value is read. Booleans are taken as they are and numbers
// are true when not 0 in every reading; they differ on texts and on null.
enum class TruthReading {
  // The load pass and the engine: the full word lists; any other text, null,
  // lists and objects give the fallback.
  strict,
  // The window's readers of the security switches: the full word lists; any
  // other non-empty text is true; null, lists and objects give the fallback.
  security_switch,
  // The window's readers of the display switches: the display switches'
  // words; any other non-empty text is true; null, lists and objects give
  // the fallback.
  display_switch,
};
[[nodiscard]] bool truth_or(const Json& value, TruthReading how, bool fallback);

// The strict reading without a fallback: nothing for what it does not know.
[[nodiscard]] std::optional<bool> read_strict_bool(const Json& value);
// Shorthands of truth_or.
[[nodiscard]] bool strict_bool_or(const Json& value, bool fallback);
[[nodiscard]] bool security_switch_or(const Json& value, bool fallback);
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
