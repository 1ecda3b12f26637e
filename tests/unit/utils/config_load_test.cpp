/*
 * Runs load_config and save_config against the state database inside a temporary root. It covers
 * the defaults written on first start, the order of the defaults table, that a loaded document
 * sanitises to itself, and that broken documents or sections fall back to defaults while other
 * rows survive. It also covers Cyrillic text, trimming of seen news ids, save-path folders and
 * service addresses taken from the environment. Secret values are stored sealed with a "qmsec1:"
 * prefix and opened on load, using a key file under the per-user configuration folder that the
 * fixture redirects.
 */
#include "support/scoped_env.h"
#include "support/temp_root.h"
#include "utils/config.h"
#include "utils/config_reading.h"
#include "utils/config_sanitize.h"
#include "utils/config_schema.h"
#include "utils/portable_paths.h"
#include "utils/secret_box.h"
#include "utils/service_endpoints.h"
#include "utils/sqlite_db.h"
#include "utils/state_db.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace qm {
namespace {

namespace fs = std::filesystem;

class ConfigLoadTest : public ::testing::Test {
 protected:
  test::TempRoot root;
  // The per-user configuration folder is pointed inside the test root, so the secret key file is
  // created and checked there.
  test::ScopedEnv xdg{"XDG_CONFIG_HOME", path_text(root.path() / "xdg")};
  // Every default service address is built from this base; the service-address test checks the
  // results and then unsets it.
  test::ScopedEnv service{"QUILLMERE_SERVICE_BASE", std::string("http://127.0.0.1:9")};

  // Reads the raw stored row, bypassing load_config, so tests can see exactly what was written,
  // including sealed secrets.
  static Json stored_config() { return read_state_value(STATE_KEY_CONFIG); }
};

TEST_F(ConfigLoadTest, first_start_writes_the_defaults_and_creates_the_folders) {
  ASSERT_FALSE(fs::exists(root.data()));
  const Json config = load_config();
  EXPECT_TRUE(is_database_valid());
  EXPECT_TRUE(fs::is_directory(root.data()));
  EXPECT_TRUE(fs::is_directory(root.path() / "Downloads"));
  EXPECT_EQ(config["encryption"], "require");
  EXPECT_EQ(config["network"]["incoming_port"]["value"], 6881);
  EXPECT_EQ(config["save_path"], path_text(downloads_path()));
  // Both the stored row and the returned document equal DEFAULT_CONFIG, so the defaults already
  // carry save_path as the downloads folder.
  EXPECT_EQ(dump_compact(stored_config()), dump_compact(DEFAULT_CONFIG()));
  EXPECT_EQ(dump_compact(config), dump_compact(DEFAULT_CONFIG()));
}

// Every table row must be found in the defaults with its default value. The top-level members must
// appear in the order their first rows come in the table; for example, rows "ui.a", "network.b",
// "ui.c" give ui before network.
TEST_F(ConfigLoadTest, defaults_hold_every_table_key_in_table_order) {
  const Json defaults = DEFAULT_CONFIG();
  std::vector<std::string> first_seen;
  for (const ConfigKey& row : config_key_table()) {
    const Json* value = find_dotted(defaults, row.key);
    ASSERT_NE(value, nullptr) << row.key;
    EXPECT_EQ(*value, row.default_value) << row.key;
    // For a key without a dot, find returns npos and substr takes the whole key as its own
    // top-level member.
    const std::string top(row.key.substr(0, row.key.find('.')));
    if (std::find(first_seen.begin(), first_seen.end(), top) == first_seen.end()) first_seen.push_back(top);
  }
  std::vector<std::string> members;
  for (const auto& [key, value] : defaults.items()) members.push_back(key);
  EXPECT_EQ(members, first_seen);
  // The member counts of these sections are pinned, so adding or dropping a key there fails the
  // test.
  EXPECT_EQ(defaults["notifications"].size(), 7u);
  EXPECT_EQ(defaults["security"].size(), 7u);
  EXPECT_EQ(defaults["updates"].size(), 10u);
  EXPECT_EQ(defaults["queue"].size(), 5u);
  EXPECT_EQ(defaults["backup"].size(), 3u);
  EXPECT_EQ(defaults["scheduler"]["quiet_hours"], parse_json(R"([{"from":"00:00","to":"07:00","dl_kb":100,"ul_kb":30}])"));
}

TEST_F(ConfigLoadTest, a_loaded_document_sanitises_without_change) {
  // Includes an unknown top-level "x". The load result must be a fixed point: sanitising it again
  // over the defaults reports no change, and loading again gives the same document.
  write_state_value(STATE_KEY_CONFIG, parse_json(R"({"cache_size_mb":256,"queue":{"max_active":0},"x":1})"));
  const Json config = load_config();
  const SanitizedConfig again = sanitize_config(merge_config(DEFAULT_CONFIG(), config), config);
  EXPECT_FALSE(again.changed);
  EXPECT_EQ(dump_compact(again.document), dump_compact(config));
  EXPECT_EQ(dump_compact(load_config()), dump_compact(config));
}

TEST_F(ConfigLoadTest, stored_config_that_is_not_an_object_loads_as_defaults_and_keeps_other_rows) {
  for (const char* bad : {R"([1,2])", R"("text")", "5", "null"}) {
    // The other rows are rewritten on each pass, and every non-object config must leave them
    // untouched while the config row is reset to the defaults.
    write_state_value(STATE_KEY_SESSION, parse_json(R"({"abc":{"name":"Фильм"}})"));
    write_state_value(STATE_KEY_NOTIFICATIONS, parse_json(R"([{"t":1}])"));
    write_state_value(STATE_KEY_CONFIG, parse_json(bad));
    const Json config = load_config();
    Json expected = DEFAULT_CONFIG();
    EXPECT_EQ(dump_compact(config), dump_compact(expected)) << bad;
    EXPECT_EQ(dump_compact(stored_config()), dump_compact(expected)) << bad;
    EXPECT_EQ(read_state_value(STATE_KEY_SESSION), parse_json(R"({"abc":{"name":"Фильм"}})")) << bad;
    EXPECT_EQ(read_state_value(STATE_KEY_NOTIFICATIONS), parse_json(R"([{"t":1}])")) << bad;
  }
}

TEST_F(ConfigLoadTest, stored_config_that_is_not_json_loads_as_defaults) {
  write_state_value(STATE_KEY_SESSION, Json::object({{"k", 1}}));
  // An object is written first so the config row exists. It is then overwritten through SQL with
  // cut-off text that write_state_value could not produce; the block closes the connection before
  // load_config opens the database.
  write_state_value(STATE_KEY_CONFIG, Json::object());
  {
    SqliteConnection connection(default_database_path(), SqliteOpenOptions{});
    connection.exec("UPDATE app_state SET value = '{\"cut off' WHERE key = 'config'");
  }
  const Json config = load_config();
  EXPECT_EQ(config["encryption"], "require");
  EXPECT_EQ(dump_compact(stored_config()), dump_compact(DEFAULT_CONFIG()));
  EXPECT_EQ(read_state_value(STATE_KEY_SESSION), Json::object({{"k", 1}}));
}

TEST_F(ConfigLoadTest, sections_of_the_wrong_type_load_as_their_defaults) {
  // Every section is given a wrong type. Each one must load as its defaults, while the valid
  // "encryption" value is left alone.
  write_state_value(STATE_KEY_CONFIG, parse_json(R"({"encryption":"require","network":1,"notifications":"x",
      "security":[],"updates":null,"queue":true,"backup":"b","ui":2,"scheduler":[],"telemetry":"t",
      "file_assoc":0,"vpn":false,"tmdb":"k","search":1})"));
  const Json config = load_config();
  const Json defaults = DEFAULT_CONFIG();
  for (const char* section : {"network", "notifications", "security", "updates", "queue", "backup", "ui",
                              "scheduler", "telemetry", "file_assoc", "vpn", "tmdb", "search"}) {
    // Sorted dumps make the comparison independent of member order.
    EXPECT_EQ(dump_sorted(config[section]), dump_sorted(defaults[section])) << section;
  }
}

TEST_F(ConfigLoadTest, cyrillic_texts_and_folders_survive_a_load) {
  // The folder does not exist yet; load_config must create it, Cyrillic path included.
  const fs::path folder = root.path() / "Загрузки" / "Фильмы";
  Json stored = Json::object();
  stored["encryption"] = "prefer";
  stored["save_path"] = path_text(folder);
  stored["ui"] = Json::object({{"last_open_torrent_dir", "/дом/торренты"}});
  stored["notifications"] = Json::object({{"news_seen_ids", Json::array({"новость-1", "новость-1", "новость-2"})}});
  write_state_value(STATE_KEY_CONFIG, stored);

  const Json config = load_config();
  EXPECT_EQ(config["save_path"], path_text(folder));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(config["ui"]["last_open_torrent_dir"], "/дом/торренты");
  // The duplicate "новость-1" is dropped, keeping the first occurrence and the order, both in the
  // loaded document and in what is stored back.
  EXPECT_EQ(config["notifications"]["news_seen_ids"], Json::array({"новость-1", "новость-2"}));
  EXPECT_EQ(stored_config()["notifications"]["news_seen_ids"], Json::array({"новость-1", "новость-2"}));
}

TEST_F(ConfigLoadTest, news_seen_ids_keep_the_last_500) {
  Json ids = Json::array();
  // With 600 ids and 500 kept, the oldest 100 are dropped, leaving id-100 through id-599.
  for (int i = 0; i < 600; ++i) ids.push_back("id-" + std::to_string(i));
  write_state_value(STATE_KEY_CONFIG, Json::object({{"notifications", Json::object({{"news_seen_ids", ids}})}}));
  const Json kept = load_config()["notifications"]["news_seen_ids"];
  ASSERT_EQ(kept.size(), 500u);
  EXPECT_EQ(kept.front(), "id-100");
  EXPECT_EQ(kept.back(), "id-599");
}

TEST_F(ConfigLoadTest, existing_folder_elsewhere_is_kept_and_relative_save_path_is_not_created) {
  const fs::path elsewhere = root.path() / "media" / "QuillmerePortable" / "Downloads";
  fs::create_directories(elsewhere);
  write_state_value(STATE_KEY_CONFIG, Json::object({{"save_path", path_text(elsewhere)}}));
  EXPECT_EQ(load_config()["save_path"], path_text(elsewhere));

  // A relative save path is kept as text and is not created under the current directory.
  write_state_value(STATE_KEY_CONFIG, Json::object({{"save_path", "relative-folder-xyz"}}));
  EXPECT_EQ(load_config()["save_path"], "relative-folder-xyz");
  EXPECT_FALSE(fs::exists(fs::current_path() / "relative-folder-xyz"));
}

TEST_F(ConfigLoadTest, save_config_writes_the_whole_document) {
  Json config = load_config();
  config["ui"]["theme"] = "dark";
  // A section unknown to the defaults survives both saving and loading.
  config["unknown_section"] = Json::object({{"a", 1}});
  save_config(config);
  EXPECT_EQ(stored_config()["ui"]["theme"], "dark");
  EXPECT_EQ(load_config()["unknown_section"]["a"], 1);
}

TEST_F(ConfigLoadTest, service_addresses_follow_the_environment_override) {
  EXPECT_EQ(DEFAULT_CONFIG()["updates"]["url"], "http://127.0.0.1:9/varizadirurizuportable.json");
  EXPECT_EQ(DEFAULT_CONFIG()["telemetry"]["endpoint"], "http://127.0.0.1:9/telemetry.php");
  EXPECT_EQ(DEFAULT_CONFIG()["vpn"]["torrent_url"], "http://127.0.0.1:9/files/Nimbrel.torrent");
  EXPECT_EQ(default_trusted_sources_url(), "http://127.0.0.1:9/trusted_sources.json");
  // With the variable unset, the base falls back to DEFAULT_SERVICE_BASE, and the URLs are built
  // from it.
  test::ScopedEnv unset{"QUILLMERE_SERVICE_BASE", std::nullopt};
  EXPECT_EQ(service_base(), DEFAULT_SERVICE_BASE);
  EXPECT_EQ(default_update_manifest_url(), std::string(DEFAULT_SERVICE_BASE) + "/varizadirurizuportable.json");
}

// ------------------------------------------------------------------ secrets

TEST_F(ConfigLoadTest, secrets_are_stored_protected_and_load_plain) {
  Json config = load_config();
  // One secret with Cyrillic text and two plain ones. Each must be stored with the prefix, must
  // not appear as plain text in the raw row, and must come back unchanged on load.
  config["network"]["proxy"]["password"] = "пароль-123";
  config["security"]["virustotal_api_key"] = "vt-key";
  config["tmdb"]["api_key"] = "tmdb-key";
  save_config(config);

  const Json stored = stored_config();
  for (const char* key : {"network.proxy.password", "security.virustotal_api_key", "tmdb.api_key"}) {
    const std::string text = find_dotted(stored, key)->get<std::string>();
    EXPECT_TRUE(text.starts_with("qmsec1:")) << key;
  }
  const std::string raw = dump_compact(stored);
  EXPECT_EQ(raw.find("пароль-123"), std::string::npos);
  EXPECT_EQ(raw.find("vt-key"), std::string::npos);

  const Json loaded = load_config();
  EXPECT_EQ(loaded["network"]["proxy"]["password"], "пароль-123");
  EXPECT_EQ(loaded["security"]["virustotal_api_key"], "vt-key");
  EXPECT_EQ(loaded["tmdb"]["api_key"], "tmdb-key");

  const fs::path key_file = secret_key_path();
  // The key file lives under XDG_CONFIG_HOME/quillmere. It is readable only by its owner (0600)
  // inside a 0700 folder, and lies outside the root's Data tree.
  EXPECT_EQ(key_file, root.path() / "xdg" / "quillmere" / "secret.key");
  struct stat file_info {};
  ASSERT_EQ(::stat(key_file.c_str(), &file_info), 0);
  EXPECT_EQ(file_info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(key_file.parent_path().c_str(), &file_info), 0);
  EXPECT_EQ(file_info.st_mode & 0777, 0700u);
  EXPECT_FALSE(key_file.string().starts_with(root.path().string() + "/Data"));
}

TEST_F(ConfigLoadTest, plain_secret_in_stored_document_is_accepted_and_protected) {
  // A plain secret in storage is still accepted on load, and it is stored back sealed.
  write_state_value(STATE_KEY_CONFIG, parse_json(R"({"network":{"proxy":{"password":"plain-pass"}}})"));
  const Json loaded = load_config();
  EXPECT_EQ(loaded["network"]["proxy"]["password"], "plain-pass");
  const std::string stored = stored_config()["network"]["proxy"]["password"].get<std::string>();
  EXPECT_TRUE(stored.starts_with("qmsec1:"));
}

TEST_F(ConfigLoadTest, secrets_read_empty_with_another_key_or_when_tampered) {
  Json config = load_config();
  config["network"]["proxy"]["password"] = "secret";
  config["tmdb"]["api_key"] = "other";
  save_config(config);
  const Json stored = stored_config();

  // Tampered text and a value moved to another key do not open.
  Json tampered = stored;
  std::string text = tampered["network"]["proxy"]["password"].get<std::string>();
  // A character inside the text, not the last ones whose bits may be padding.
  const std::size_t inside = std::string("qmsec1:").size() + 10;
  // Flipping one character inside the sealed text must make it fail to open.
  text[inside] = text[inside] == 'A' ? 'B' : 'A';
  tampered["network"]["proxy"]["password"] = text;
  // A sealed value copied under another key must not open either, so sealing depends on the key
  // name. reveal_config_secrets works in place and leaves "" wherever opening fails.
  tampered["tmdb"]["api_key"] = stored["network"]["proxy"]["password"];
  reveal_config_secrets(tampered);
  EXPECT_EQ(tampered["network"]["proxy"]["password"], "");
  EXPECT_EQ(tampered["tmdb"]["api_key"], "");

  // Another user: another key folder.
  test::ScopedEnv other_user{"XDG_CONFIG_HOME", path_text(root.path() / "other-user")};
  // The redirected configuration folder holds no key, so both secrets read empty, and loading must
  // not create a new key there.
  const Json loaded = load_config();
  EXPECT_EQ(loaded["network"]["proxy"]["password"], "");
  EXPECT_EQ(loaded["tmdb"]["api_key"], "");
  EXPECT_FALSE(fs::exists(root.path() / "other-user" / "quillmere" / "secret.key"));
}

TEST_F(ConfigLoadTest, secret_key_falls_back_to_home_config) {
  // With XDG_CONFIG_HOME unset, the key path falls back to HOME/.config/quillmere.
  test::ScopedEnv no_xdg{"XDG_CONFIG_HOME", std::nullopt};
  test::ScopedEnv home{"HOME", path_text(root.path() / "home")};
  EXPECT_EQ(secret_key_path(), root.path() / "home" / ".config" / "quillmere" / "secret.key");
  // Sealing returns an optional, and the key file is created by this first use; opening with the
  // same key name gives back the original text.
  const std::optional<std::string> sealed = protect_secret("x", "tmdb.api_key");
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(reveal_secret(*sealed, "tmdb.api_key"), "x");
  EXPECT_TRUE(fs::is_regular_file(secret_key_path()));
}

}  // namespace
}  // namespace qm
