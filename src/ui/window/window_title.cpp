/*
 * Builds the window title from a base name and a free-form version text. It strips from the
 * version the base name, the edition word and, in portable builds, "portable", then a leading "v".
 */
#include "ui/window/window_title.h"

#include "utils/text.h"

namespace qm {

namespace {

constexpr std::string_view kEdition = "Reroreve";

bool is_separator(char c) { return c == ' ' || c == '-' || c == '_' || c == '|' || c == '\t'; }

std::string trim_separators(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_separator(text[begin])) ++begin;
  while (end > begin && is_separator(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// Removes every case-insensitive occurrence of `word`.
std::string erase_word(std::string text, std::string_view word) {
  if (word.empty()) return text;
  for (;;) {
    // Lower-cases the text again on each pass because every erase shifts positions. Searching from
    // the start also catches an occurrence formed by the pieces joined around an erased one.
    const std::string lower = to_lower_ascii(text);
    const std::size_t at = lower.find(to_lower_ascii(std::string(word)));
    if (at == std::string::npos) return text;
    text.erase(at, word.size());
  }
}

}  // namespace

std::string compose_window_title(std::string_view base, std::string_view version, bool portable) {
  std::string v = trim_separators(std::string(version));
  v = trim_separators(erase_word(v, base));
  v = trim_separators(erase_word(v, kEdition));
  if (portable) v = trim_separators(erase_word(v, "portable"));
  // For example, base "App", version "App-v2.1 portable", portable: "v2.1 portable", then "v2.1",
  // then "2.1", giving "App v2.1" and the edition word.
  if (!v.empty() && (v.front() == 'v' || v.front() == 'V')) v = trim_separators(v.substr(1));
  std::string title(base);
  if (!v.empty()) title += " v" + v;
  if (portable) title += " " + std::string(kEdition);
  return title;
}

}  // namespace qm
