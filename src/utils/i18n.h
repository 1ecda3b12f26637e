#pragma once
// Message lookup: every user-visible text of the program comes from the
// built-in catalog by key, in the interface language.
#include "utils/json.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm {

// Placeholder name -> value text, filled into "{name}" at lookup.
using TextArgs = std::vector<std::pair<std::string, std::string>>;

// The interface language: `ui.language` when it is a non-empty text (taken as
// it is), otherwise "ru" for a system locale beginning with "ru" (any case)
// and "en" for every other locale.
[[nodiscard]] std::string get_language(const Json& config);

// The text of `key` in the language of `config`. Unknown languages read the
// English table, a key missing there reads itself. Placeholders are filled
// only when values are given; a text that cannot be filled (a placeholder
// without a value, stray braces) comes back unformatted. Never fails.
[[nodiscard]] std::string t(std::string_view key, const Json& config, const TextArgs& args = {});

// The same lookup for a language code already at hand.
[[nodiscard]] std::string t_in(std::string_view language, std::string_view key,
                               const TextArgs& args = {});

// Fills "{name}" fields of `text` from `args`; "{{" and "}}" stand for single
// braces. Gives nothing when a field has no value or a brace is unmatched.
[[nodiscard]] std::optional<std::string> fill_placeholders(std::string_view text,
                                                          const TextArgs& args);

// The names of the "{name}" fields of `text`, in order of appearance,
// each once; empty when the text is not a well-formed template.
[[nodiscard]] std::vector<std::string> placeholder_names(std::string_view text);

// The operating system's locale name, e.g. "ru_RU".
[[nodiscard]] std::string system_locale_name();

// Test seam: a fixed locale name in place of the operating system's, until
// called with std::nullopt.
void set_system_locale_override(std::optional<std::string> locale_name);

}  // namespace qm
