/*
 * Tests message lookup and the text catalog: how the language is chosen from the config or the
 * system locale, the fall back to English, and how named placeholders are filled.
 * MessageLookupTest clears the locale override after each test, because get_language reads that
 * override whenever the configured language is empty or unusable, and the setting outlives a
 * single test. The catalog tests walk every entry of catalog_entries(). They check the key's form,
 * that the English and Russian texts carry the same placeholders drawn from a fixed set, and that
 * rich-text entries pass markup_problem, a small markup checker defined here.
 */
#include "utils/catalog.h"
#include "utils/i18n.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace qm {

namespace {

// Builds {"ui": {"language": language}}, the shape get_language reads the configured language
// from.
Json config_with_language(const std::string& language) {
  return Json{{"ui", Json{{"language", language}}}};
}

class MessageLookupTest : public ::testing::Test {
 protected:
  // Without this reset, a locale set by one test would decide the language of later tests.
  void TearDown() override { set_system_locale_override(std::nullopt); }
};

}  // namespace

TEST_F(MessageLookupTest, empty_language_follows_the_system_locale) {
  struct Case {
    std::string locale;
    std::string expected;
  };
  // Only a locale whose language part is ru, in either letter case, gives "ru". Every other
  // locale, including "C", the empty string and Ukrainian, gives "en".
  const std::vector<Case> cases = {
      {"ru_RU", "ru"}, {"RU_ru", "ru"}, {"ru", "ru"}, {"en_US", "en"},
      {"de_DE", "en"}, {"C", "en"},     {"", "en"},   {"uk_UA", "en"},
  };
  for (const Case& c : cases) {
    set_system_locale_override(c.locale);
    SCOPED_TRACE("locale " + c.locale);
    // Each of these configs lacks a usable language and falls back to the locale: an empty string,
    // no "ui" key, a non-string value, a "ui" that is not an object, and a config that is not an
    // object.
    EXPECT_EQ(get_language(config_with_language("")), c.expected);
    EXPECT_EQ(get_language(Json::object()), c.expected);
    EXPECT_EQ(get_language(Json{{"ui", Json{{"language", 7}}}}), c.expected);
    EXPECT_EQ(get_language(Json{{"ui", "ru"}}), c.expected);
    EXPECT_EQ(get_language(Json::array()), c.expected);
  }
  // t goes through the same fall back, so the locale alone decides between the Russian and the
  // English text.
  set_system_locale_override("ru_RU");
  EXPECT_EQ(t("status_paused", config_with_language("")), "Пауза");
  set_system_locale_override("fr_FR");
  EXPECT_EQ(t("status_paused", config_with_language("")), "Paused");
}

TEST_F(MessageLookupTest, configured_language_wins_over_the_locale_and_is_taken_as_it_is) {
  set_system_locale_override("ru_RU");
  EXPECT_EQ(get_language(config_with_language("en")), "en");
  EXPECT_EQ(t("status_seeding", config_with_language("en")), "Seeding");
  EXPECT_EQ(get_language(config_with_language("de")), "de");
  // A configured language is returned verbatim, untrimmed and in its own case, even when no table
  // exists for it.
  EXPECT_EQ(get_language(config_with_language(" RU ")), " RU ");
}

TEST_F(MessageLookupTest, unknown_language_reads_every_text_in_english) {
  const Json config = config_with_language("de");
  // ASSERT stops at the first entry whose English text does not come back, instead of reporting
  // every key after it.
  for (const CatalogEntry& entry : catalog_entries()) {
    ASSERT_EQ(t(entry.key, config), entry.en) << entry.key;
  }
  // Only the exact code "ru" selects the Russian table.
  EXPECT_EQ(t("status_paused", config_with_language("ru_RU")), "Paused");
  EXPECT_EQ(t("status_paused", config_with_language("ru")), "Пауза");
}

TEST_F(MessageLookupTest, text_with_placeholders_and_no_values_is_returned_unformatted) {
  // When no values are passed, t returns the template with its placeholders left as written.
  EXPECT_EQ(t("status_waiting_download_pos", config_with_language("en")), "Download queue No. {pos}");
  EXPECT_EQ(t("status_waiting_download_pos", config_with_language("ru")), "Очередь загрузки №{pos}");
}

TEST_F(MessageLookupTest, placeholder_values_are_filled_by_name_only) {
  const Json en = config_with_language("en");
  EXPECT_EQ(t("notify_added_text", en, {{"name", "Ubuntu ISO"}}), "Added to downloads: Ubuntu ISO");
  EXPECT_EQ(t("notify_added_text", config_with_language("ru"), {{"name", "Фильм"}}),
            "Добавлено в загрузки: Фильм");
  // If no value matches the text's placeholder, t returns the raw template rather than failing or
  // filling in an empty string.
  EXPECT_EQ(t("notify_added_text", en, {{"title", "Ubuntu ISO"}}), "Added to downloads: {name}");
  // Extra values are ignored; a value is inserted as it is, braces included.
  EXPECT_EQ(t("notify_added_text", en, {{"name", "{pos}"}, {"pos", "3"}}), "Added to downloads: {pos}");
  // t_in takes the language code directly instead of reading it from a config.
  EXPECT_EQ(t_in("en", "updates_page_status_cooldown", {{"seconds", "12"}}),
            "Please wait 12 sec before next manual check.");
}

TEST_F(MessageLookupTest, unknown_key_reads_itself) {
  EXPECT_EQ(t("no_such_key", config_with_language("en")), "no_such_key");
  EXPECT_EQ(t("no_such_key", config_with_language("ru"), {{"name", "x"}}), "no_such_key");
  // An unknown key comes back unchanged, even when values are passed and the key itself contains
  // braces.
  EXPECT_EQ(t_in("de", "no_such_{name}"), "no_such_{name}");
}

TEST(PlaceholderTest, templates_fill_or_fail_as_a_whole) {
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  };
  const TextArgs args = {{"a", "1"}, {"b", "two"}};
  // fill_placeholders succeeds or returns nullopt for the whole text. An unknown name, empty
  // braces, an unmatched brace, nested braces or a format spec after the name each fail. Doubled
  // braces turn into single literal braces.
  const std::vector<Case> cases = {
      {"no fields", "no fields"},
      {"{a}+{a}={b}", "1+1=two"},
      {"{{a}} is {a}", "{a} is 1"},
      {"}}", "}"},
      {"{c}", std::nullopt},
      {"{}", std::nullopt},
      {"open {a", std::nullopt},
      {"close a}", std::nullopt},
      {"nested {a{b}}", std::nullopt},
      {"format {a:>3}", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fill_placeholders(c.text, args), c.expected) << c.text;
  }
  // Each name is listed once, in order of first appearance. Text with a stray brace yields no
  // names at all.
  EXPECT_EQ(placeholder_names("{b} and {a} and {b}"), (std::vector<std::string>{"b", "a"}));
  EXPECT_TRUE(placeholder_names("stray {").empty());
}

namespace {

// The placeholder names that texts of the catalog may use.
const std::set<std::string> kPlaceholderNames = {
    "actual",   "added",      "batch",   "cache",           "cancel_note", "client",      "code",
    "conn",     "count",      "cpu",     "current",         "dl",          "done",        "download",
    "duplicates", "errors",   "hours",   "latest",          "level",       "limit",       "limit_mb",
    "limit_note", "name",     "old_path", "owner",   "path",            "paths",       "peer_id_example",
    "peer_prefix", "port",    "pos",     "processed",       "profile",     "ram",         "reason",
    "recommended", "seconds", "seed",    "seeds",           "size",        "status",      "time",
    "today",    "total",      "trim_note", "ul",            "url",         "user_agent",  "value",
    "version",  "wallet",
    // The add dialog's drive and disk usage lines.
    "free",     "needed",     "percent_used", "root",
    // The queue's notices and banners, and the path change's counts.
    "queue",    "parts",      "error",   "changed",         "failed",
    // The file check's detection count.
    "n",
    // The torrent cap's way up.
    "max",      "large",
    // The properties dialog: swarm counts, tracker rows and refused addresses.
    "have",     "peers",      "ok",      "fail",            "upd",         "urls",
    // The import's summary.
    "missing",  "resumed",    "seeded",
};

// Accepts only non-empty keys made of lowercase ASCII letters, digits and underscores, so "Status"
// or "a-b" fail.
bool is_key_name(std::string_view key) {
  return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// A set ignores order and repeats, so an English and a Russian text that place their placeholders
// differently still compare equal.
std::set<std::string> placeholder_set(std::string_view text) {
  const auto names = placeholder_names(text);
  return {names.begin(), names.end()};
}

// Lenient well-formedness of the rich-text markup the labels show: every tag
// is closed in order (br is void), attributes are quoted, and a '<' or '&'
// outside a tag or entity does not occur.
std::string markup_problem(std::string_view html) {
  // Any other tag name, including an uppercase form of an allowed one, is reported.
  static const std::set<std::string> kAllowed = {"p", "b", "i", "br", "code", "a", "ul", "li"};
  std::vector<std::string> open;
  std::size_t i = 0;
  while (i < html.size()) {
    const char c = html[i];
    // An entity must end with ';' within 8 characters of its '&'. "&nbsp;" passes (the ';' is 5
    // characters on), while "a & b" has no ';' and is reported.
    if (c == '&') {
      const std::size_t semi = html.find(';', i);
      if (semi == std::string_view::npos || semi - i > 8) return "bare & at " + std::to_string(i);
      i = semi + 1;
      continue;
    }
    // Outside a tag, '>' is reported here. A lone '<' is caught below because it always starts a
    // tag: "CPU <= 4" has no closing '>' and is reported as an unclosed tag.
    if (c == '>') return "bare > at " + std::to_string(i);
    if (c != '<') {
      ++i;
      continue;
    }
    // The tag text is everything between '<' and the next '>'.
    const std::size_t close = html.find('>', i);
    if (close == std::string_view::npos) return "unclosed tag at " + std::to_string(i);
    std::string tag(html.substr(i + 1, close - i - 1));
    i = close + 1;
    // A leading '/' marks a closing tag and a trailing '/' a self-closed one. The name is the text
    // up to the first space.
    const bool closing = !tag.empty() && tag.front() == '/';
    if (closing) tag.erase(0, 1);
    const bool self_closing = !tag.empty() && tag.back() == '/';
    if (self_closing) tag.pop_back();
    const std::size_t space = tag.find(' ');
    const std::string name = tag.substr(0, space);
    if (!kAllowed.count(name)) return "tag <" + name + ">";
    if (space != std::string::npos) {
      const std::string attrs = tag.substr(space + 1);
      // Attributes need an even count of quotes and at least one '=': <a href="x"> passes, <a
      // href> does not.
      if (std::count(attrs.begin(), attrs.end(), '"') % 2 != 0 || attrs.find('=') == std::string::npos) {
        return "attributes of <" + name + ">";
      }
    }
    // br is void: <br>, <br/> and </br> are all accepted and never touch the stack of open tags.
    if (name == "br") continue;
    if (self_closing) return "self-closed <" + name + ">";
    if (!closing) {
      open.push_back(name);
    } else {
      // A closing tag must match the innermost open one. In "<b><p>x</b></p>", the </b> meets an
      // open p and is reported.
      if (open.empty() || open.back() != name) return "misnested </" + name + ">";
      open.pop_back();
    }
  }
  // An empty result means well-formed. Otherwise the innermost tag left open is named.
  return open.empty() ? "" : "unclosed <" + open.back() + ">";
}

}  // namespace

// Beyond the per-entry checks, find_catalog_entry must return the address of the very entry being
// walked, so lookups hand out pointers into the catalog's own storage.
TEST(CatalogTest, every_key_has_both_languages_with_the_same_placeholders) {
  std::set<std::string> keys;
  std::set<std::string> used;
  for (const CatalogEntry& entry : catalog_entries()) {
    SCOPED_TRACE(std::string(entry.key));
    EXPECT_TRUE(is_key_name(entry.key));
    EXPECT_TRUE(keys.insert(std::string(entry.key)).second) << "duplicate key";
    EXPECT_FALSE(entry.en.empty());
    EXPECT_FALSE(entry.ru.empty());
    EXPECT_EQ(placeholder_set(entry.en), placeholder_set(entry.ru));
    // Both texts are well-formed templates: filling every name succeeds.
    TextArgs all;
    // Filling every name with "x" fails only on malformed braces, so both texts must be valid
    // templates.
    for (const auto& name : placeholder_set(entry.en)) all.emplace_back(name, "x");
    EXPECT_TRUE(fill_placeholders(entry.en, all).has_value());
    EXPECT_TRUE(fill_placeholders(entry.ru, all).has_value());
    for (const auto& name : placeholder_set(entry.en)) {
      EXPECT_TRUE(kPlaceholderNames.count(name)) << "unexpected placeholder " << name;
      used.insert(name);
    }
    EXPECT_EQ(find_catalog_entry(entry.key), &entry);
  }
  // The comparison runs both ways: a name in kPlaceholderNames that no entry uses also fails, so
  // the set has to shrink when texts stop using a placeholder.
  EXPECT_EQ(used, kPlaceholderNames);
  EXPECT_EQ(find_catalog_entry("no_such_key"), nullptr);
}

TEST(CatalogTest, rich_text_keys_are_well_formed_markup) {
  // These four keys are shown as rich text, so both languages must pass markup_problem.
  for (const char* key : {"settings_perf_profiles_requirements", "add_source_trust_details_template",
                          "about_clients_trackers_text", "support_text"}) {
    const CatalogEntry* entry = find_catalog_entry(key);
    ASSERT_NE(entry, nullptr) << key;
    EXPECT_EQ(markup_problem(entry->en), "") << key << " (en)";
    EXPECT_EQ(markup_problem(entry->ru), "") << key << " (ru)";
  }
  // The checker itself rejects what a label would garble.
  EXPECT_NE(markup_problem("<b>open"), "");
  EXPECT_NE(markup_problem("<b><p>x</b></p>"), "");
  EXPECT_NE(markup_problem("CPU <= 4"), "");
  EXPECT_NE(markup_problem("a & b"), "");
}

}  // namespace qm
