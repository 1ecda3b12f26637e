/*
 * Looks up catalog texts by key in the interface language and fills their "{name}" placeholders.
 * The language comes from ui.language in the config or, failing that, from the system locale,
 * which tests can replace through a mutex-guarded override. A single template walker serves both
 * filling and listing names, so both agree on what a well-formed template is. Lookups fall back
 * instead of failing: an unknown key reads itself, and a text that cannot be filled reads
 * unfilled.
 */
#include "utils/i18n.h"

#include "utils/catalog.h"
#include "utils/text.h"

#include <QLocale>

#include <algorithm>
#include <mutex>

namespace qm {

namespace {

std::mutex& locale_override_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Shared between threads; read and written only under locale_override_mutex.
std::optional<std::string>& locale_override() {
  static std::optional<std::string> value;
  return value;
}

// Linear search; when a name appears twice, the first pair wins.
const std::string* find_arg(const TextArgs& args, std::string_view name) {
  for (const auto& [key, value] : args) {
    if (key == name) return &value;
  }
  return nullptr;
}

// Walks a "{name}" template. `on_field` receives each field name and returns
// false to abandon the walk; literal text (with "{{"/"}}" unescaped) goes to
// `out` when given. False for an unmatched brace or an empty field.
template <typename OnField>
bool walk_template(std::string_view text, std::string* out, OnField on_field) {
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '{') {
      if (i + 1 < text.size() && text[i + 1] == '{') {
        if (out) out->push_back('{');
        i += 2;
        continue;
      }
      // The next brace after an opening one must be a closing one: "{a{b}" and "{}" are rejected,
      // while "{a}" gives the field "a".
      const std::size_t close = text.find_first_of("{}", i + 1);
      if (close == std::string_view::npos || text[close] != '}' || close == i + 1) return false;
      if (!on_field(text.substr(i + 1, close - i - 1))) return false;
      i = close + 1;
      continue;
    }
    // A lone "}" that is not doubled is malformed.
    if (c == '}') {
      if (i + 1 < text.size() && text[i + 1] == '}') {
        if (out) out->push_back('}');
        i += 2;
        continue;
      }
      return false;
    }
    if (out) out->push_back(c);
    ++i;
  }
  return true;
}

std::string_view text_in_language(const CatalogEntry& entry, std::string_view language) {
  // Only "ru" has a table besides English; an empty Russian text would mean
  // the Russian table lacks the key, which reads the English one.
  if (language == "ru" && !entry.ru.empty()) return entry.ru;
  return entry.en;
}

}  // namespace

std::string system_locale_name() {
  {
    const std::lock_guard lock(locale_override_mutex());
    // The lock is released before Qt is asked, so only the read of the override is guarded.
    if (locale_override()) return *locale_override();
  }
  return u8(QLocale::system().name());
}

void set_system_locale_override(std::optional<std::string> locale_name) {
  const std::lock_guard lock(locale_override_mutex());
  locale_override() = std::move(locale_name);
}

std::string get_language(const Json& config) {
  if (config.is_object()) {
    const auto ui = config.find("ui");
    if (ui != config.end() && ui->is_object()) {
      const auto language = ui->find("language");
      if (language != ui->end() && language->is_string()) {
        const auto& code = language->get_ref<const std::string&>();
        if (!code.empty()) return code;
      }
    }
  }
  // The comparison ignores case, so "RU_ru" and "ru_RU" both give "ru".
  return starts_with_ci(system_locale_name(), "ru") ? "ru" : "en";
}

std::optional<std::string> fill_placeholders(std::string_view text, const TextArgs& args) {
  std::string out;
  out.reserve(text.size());
  const bool ok = walk_template(text, &out, [&](std::string_view name) {
    const std::string* value = find_arg(args, name);
    // A field without a value stops the walk, so a partly filled text is never returned.
    if (!value) return false;
    out += *value;
    return true;
  });
  if (!ok) return std::nullopt;
  return out;
}

std::vector<std::string> placeholder_names(std::string_view text) {
  std::vector<std::string> names;
  const bool ok = walk_template(text, nullptr, [&](std::string_view name) {
    // Repeats are listed once: "{a} {b} {a}" gives a, b.
    if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
    return true;
  });
  if (!ok) return {};
  return names;
}

std::string t_in(std::string_view language, std::string_view key, const TextArgs& args) {
  const CatalogEntry* entry = find_catalog_entry(key);
  if (!entry) return std::string(key);
  const std::string_view text = text_in_language(*entry, language);
  // Without args the text is returned as it is, so "{{" and "}}" stay doubled.
  if (args.empty()) return std::string(text);
  auto filled = fill_placeholders(text, args);
  return filled ? std::move(*filled) : std::string(text);
}

std::string t(std::string_view key, const Json& config, const TextArgs& args) {
  return t_in(get_language(config), key, args);
}

}  // namespace qm
