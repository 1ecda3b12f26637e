/*
 * Runs each stored configuration document through load_config and checks one dotted key of the
 * result, covering the cleaning rules section by section. Each case writes the document to the
 * state database under the configuration key, loads it, and expects either the key's cleaned value
 * or that the key is gone. It then reads the stored document back, reveals its secrets and
 * requires it to equal what was loaded, so the cleaned form is also what is written back. The
 * fixture gives each case a temporary root, a config home inside it and a service base address,
 * which the update URL rules use.
 */
#include "support/scoped_env.h"
#include "support/temp_root.h"
#include "utils/config.h"
#include "utils/config_reading.h"
#include "utils/config_sanitize.h"
#include "utils/config_schema.h"
#include "utils/portable_paths.h"
#include "utils/state_db.h"

#include <gtest/gtest.h>

#include <optional>

namespace qm {
namespace {

namespace fs = std::filesystem;

// Set through the service-base variable. In the rows, a blank update URL and the two listed
// non-mirror URLs load as this base plus a fixed file name, while a mirror URL is only trimmed, so
// the expected texts must change with this value.
constexpr const char* kServiceBase = "http://127.0.0.1:9";
// Stands for the default Downloads folder of the temporary root.
constexpr const char* kDownloads = "<downloads>";

// One stored document, one key, the value it loads as (nullopt: the key is
// gone after loading).
struct SanitizeRow {
  // JSON text of the whole stored document; if it does not parse, the case fails before anything
  // is written.
  const char* stored;
  const char* key;
  std::optional<const char*> loaded;
};

// gtest prints parameters through this overload, so a failing case shows its key and document
// instead of raw bytes.
void PrintTo(const SanitizeRow& row, std::ostream* out) { *out << row.key << " <- " << row.stored; }

// Members are built in declaration order. The root comes first because the config-home path is
// derived from it.
class ConfigSanitizeTest : public ::testing::TestWithParam<SanitizeRow> {
 protected:
  test::TempRoot root;
  test::ScopedEnv xdg{"XDG_CONFIG_HOME", path_text(root.path() / "xdg")};
  test::ScopedEnv service{"QUILLMERE_SERVICE_BASE", std::string(kServiceBase)};
};

// Worked example: {"cache_size_mb":256} loads with cache_size_mb 512, but "300" loads as 300, so
// the stored string is parsed and kept while the stored number 256 is replaced. Other rows show
// clamping, such as 2048 to 1024 and 8 to 16.
TEST_P(ConfigSanitizeTest, stored_value_loads_as_sanitised_value) {
  const SanitizeRow& row = GetParam();
  const Json stored = parse_json(row.stored);
  // A document that fails to parse would otherwise be written as a discarded value and test
  // nothing useful.
  ASSERT_FALSE(stored.is_discarded()) << row.stored;
  // Replaces the saved configuration, so load_config reads this document rather than an earlier
  // case's.
  write_state_value(STATE_KEY_CONFIG, stored);

  // load_config rebuilds the known sections. A section of the wrong type, such as "backup":7 or
  // "network":"broken", is replaced by its defaults, and keys it does not know are dropped.
  // Top-level keys outside the rebuilt sections, such as custom_top, and unknown keys in ui are
  // kept. A telemetry value "x" is left unread.
  const Json loaded = load_config();
  // find_dotted walks the dot-separated segments; a null result means the key is absent after
  // loading.
  const Json* value = find_dotted(loaded, row.key);
  if (!row.loaded) {
    // Keys such as notifications.news_notified_ids, updates.last_payload and peer_client_strict_zj
    // must be removed, not merely reset.
    EXPECT_EQ(value, nullptr) << row.stored;
  } else {
    ASSERT_NE(value, nullptr) << row.stored;
    // The Downloads placeholder is resolved when the case runs, because the default path depends
    // on the temporary root. Relative paths, empty or non-string values, and the listed
    // drive-letter and portable-root paths load as it; other paths are kept.
    const std::string expected = std::string_view(*row.loaded) == kDownloads
                                     ? dump_compact(Json(path_text(downloads_path())))
                                     : std::string(*row.loaded);
    // Comparing compact dumps checks the kind as well as the value: updates.last_attempt 12.9 must
    // load as the whole number 12, and "1700000000" as a number, not a string.
    EXPECT_EQ(dump_compact(*value), expected) << row.stored;
  }
  // What was loaded is what is stored now, so the next start agrees.
  Json stored_now = read_state_value(STATE_KEY_CONFIG);
  // Secret values are revealed in place before comparing, so a stored key such as the API key
  // compares in the same form as the loaded one.
  reveal_config_secrets(stored_now);
  // dump_sorted orders the keys, so only the content has to agree, not the order in which loading
  // rebuilt the sections.
  EXPECT_EQ(dump_sorted(stored_now), dump_sorted(loaded)) << row.stored;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(EveryRule, ConfigSanitizeTest, ::testing::Values(
  // network.incoming_port, with the listen port of listen_interfaces
  SanitizeRow{R"({"listen_interfaces":"0.0.0.0:51413"})", "network.incoming_port.value", "51413"},
  SanitizeRow{R"({"listen_interfaces":"0.0.0.0:80"})", "network.incoming_port.value", "6881"},
  SanitizeRow{R"({"listen_interfaces":""})", "network.incoming_port.value", "6881"},
  SanitizeRow{R"({"listen_interfaces":"[::]:7000","network":{"incoming_port":{"mode":" GENERATE ","value":70000}}})", "network.incoming_port", R"({"mode":"generate","value":7000})"},
  SanitizeRow{R"({"network":{"incoming_port":{"mode":"odd","value":"40000","extra":1}}})", "network.incoming_port", R"({"mode":"manual","value":40000})"},
  SanitizeRow{R"({"network":{"incoming_port":"8000"}})", "network.incoming_port", R"({"mode":"manual","value":6881})"},
  SanitizeRow{R"({"network":{"transport_mode":"UTP"}})", "network.transport_mode", R"("utp")"},
  SanitizeRow{R"({"network":{"transport_mode":"quic"}})", "network.transport_mode", R"("both")"},
  SanitizeRow{R"({"network":{"mixed_mode_algorithm":"x"}})", "network.mixed_mode_algorithm", R"("prefer_tcp")"},
  SanitizeRow{R"({"network":{"mixed_mode_algorithm":"peer_proportional"}})", "network.mixed_mode_algorithm", R"("peer_proportional")"},
  SanitizeRow{R"({"network":{"force_ipv4_trackers":"yes"}})", "network.force_ipv4_trackers", "true"},
  SanitizeRow{R"({"network":{"force_ipv4_trackers":"sometimes"}})", "network.force_ipv4_trackers", "false"},
  SanitizeRow{R"({"network":"broken"})", "network.proxy.type", R"("none")"},
  // encryption
  SanitizeRow{R"({})", "encryption", R"("prefer")"},
  SanitizeRow{R"({"encryption":"bogus"})", "encryption", R"("prefer")"},
  SanitizeRow{R"({"encryption":" DISABLE "})", "encryption", R"("disable")"},
  SanitizeRow{R"({"encryption":""})", "encryption", R"("require")"},
  // notifications: exactly seven keys
  SanitizeRow{R"({"notifications":{"sound_volume_percent":0}})", "notifications.sound_volume_percent", "0"},
  SanitizeRow{R"({"notifications":{"sound_volume_percent":150}})", "notifications.sound_volume_percent", "100"},
  SanitizeRow{R"({"notifications":{"sound_volume_percent":null}})", "notifications.sound_volume_percent", "100"},
  SanitizeRow{R"({"notifications":{"sound_volume_percent":"loud"}})", "notifications.sound_volume_percent", "100"},
  SanitizeRow{R"({"notifications":{"sound_enabled":"Yes"}})", "notifications.sound_enabled", "true"},
  SanitizeRow{R"({"notifications":{"sound_enabled":"perhaps"}})", "notifications.sound_enabled", "false"},
  SanitizeRow{R"({"notifications":{"sound_file":"  /snd/звук.wav "}})", "notifications.sound_file", R"("/snd/звук.wav")"},
  SanitizeRow{R"({"notifications":{"news_enabled":0}})", "notifications.news_enabled", "false"},
  SanitizeRow{R"({"notifications":{"download_complete_enabled":"off"}})", "notifications.download_complete_enabled", "false"},
  SanitizeRow{R"({"notifications":{"queue_action_notifications_enabled":"enable"}})", "notifications.queue_action_notifications_enabled", "true"},
  SanitizeRow{R"({"notifications":{"news_seen_ids":[" a ","a","",5,"b"]}})", "notifications.news_seen_ids", R"(["a","b"])"},
  SanitizeRow{R"({"notifications":{"news_seen_ids":"a"}})", "notifications.news_seen_ids", "[]"},
  SanitizeRow{R"({"notifications":{"news_notified_ids":["x"]}})", "notifications.news_notified_ids", std::nullopt},
  SanitizeRow{R"({"notifications":[1,2]})", "notifications.news_enabled", "true"},
  // security: exactly five keys
  SanitizeRow{R"({"security":{"scan_new_files":"on"}})", "security.scan_new_files", "true"},
  SanitizeRow{R"({"security":{"virustotal_upload_on_unknown":"Y"}})", "security.virustotal_upload_on_unknown", "true"},
  SanitizeRow{R"({"security":{"virustotal_api_key":"  key  "}})", "security.virustotal_api_key", R"("key")"},
  SanitizeRow{R"({"security":{"block_unsafe_torrent_paths":"garbage"}})", "security.block_unsafe_torrent_paths", "true"},
  SanitizeRow{R"({"security":{"block_unsafe_torrent_paths":"n"}})", "security.block_unsafe_torrent_paths", "false"},
  SanitizeRow{R"({"security":{"blocklist":[" x ","x","","y"]}})", "security.blocklist", R"(["x","y"])"},
  SanitizeRow{R"({"security":{"blocklist":{"x":1}}})", "security.blocklist", "[]"},
  SanitizeRow{R"({"security":{"unknown":1}})", "security.unknown", std::nullopt},
  // updates: exactly ten keys
  SanitizeRow{R"({"updates":{"enabled":"disabled"}})", "updates.enabled", "false"},
  SanitizeRow{R"({"updates":{"url":"  "}})", "updates.url", R"("http://127.0.0.1:9/varizadirurizuportable.json")"},
  SanitizeRow{R"({"updates":{"url":"HTTPS://UPDATES.QUILLMERE.EXAMPLE/varizadirurizu.json"}})", "updates.url", R"("http://127.0.0.1:9/varizadirurizuportable.json")"},
  SanitizeRow{R"({"updates":{"url":" http://127.0.0.1:9/varizadirurizu.json "}})", "updates.url", R"("http://127.0.0.1:9/varizadirurizuportable.json")"},
  SanitizeRow{R"({"updates":{"url":" http://mirror.local/u.json "}})", "updates.url", R"("http://mirror.local/u.json")"},
  SanitizeRow{R"({"updates":{"verification_mode":"full"}})", "updates.verification_mode", R"("none")"},
  SanitizeRow{R"({"updates":{"verification_mode":"strict"}})", "updates.verification_mode", R"("none")"},
  SanitizeRow{R"({"updates":{"last_check":"1700000000"}})", "updates.last_check", "1700000000"},
  SanitizeRow{R"({"updates":{"last_check":"soon"}})", "updates.last_check", "0"},
  SanitizeRow{R"({"updates":{"last_attempt":12.9}})", "updates.last_attempt", "12"},
  SanitizeRow{R"({"updates":{"fail_count":true}})", "updates.fail_count", "0"},
  SanitizeRow{R"({"updates":{"skip_version":" 0.2.0 "}})", "updates.skip_version", R"("0.2.0")"},
  SanitizeRow{R"({"updates":{"etag":" \"abc\" "}})", "updates.etag", R"("\"abc\"")"},
  SanitizeRow{R"({"updates":{"last_modified":7}})", "updates.last_modified", R"("")"},
  SanitizeRow{R"({"updates":{"device_id":" dev "}})", "updates.device_id", R"("dev")"},
  SanitizeRow{R"({"updates":{"last_payload":{"latest":"0.2"}}})", "updates.last_payload", std::nullopt},
  SanitizeRow{R"({"updates":{"interval_hours":2,"jitter_seconds":1,"last_notified_version":"x","last_error":5}})", "updates.interval_hours", std::nullopt},
  // single numbers
  SanitizeRow{R"({"cache_size_mb":256})", "cache_size_mb", "512"},
  SanitizeRow{R"({"cache_size_mb":2048})", "cache_size_mb", "1024"},
  SanitizeRow{R"({"cache_size_mb":8})", "cache_size_mb", "16"},
  SanitizeRow{R"({"cache_size_mb":"300"})", "cache_size_mb", "300"},
  SanitizeRow{R"({"cache_size_mb":"big"})", "cache_size_mb", "512"},
  SanitizeRow{R"({"disk_cache_reset_interval_sec":5000})", "disk_cache_reset_interval_sec", "3600"},
  SanitizeRow{R"({"disk_cache_reset_interval_sec":-1})", "disk_cache_reset_interval_sec", "0"},
  SanitizeRow{R"({"disk_cache_reset_interval_sec":[1]})", "disk_cache_reset_interval_sec", "60"},
  SanitizeRow{R"({"max_total_torrents":100})", "max_total_torrents", "150"},
  SanitizeRow{R"({"max_total_torrents":5000})", "max_total_torrents", "1500"},
  SanitizeRow{R"({"max_total_torrents":0})", "max_total_torrents", "0"},
  SanitizeRow{R"({"max_total_torrents":-4})", "max_total_torrents", "0"},
  SanitizeRow{R"({"max_total_torrents":"many"})", "max_total_torrents", "0"},
  SanitizeRow{R"({"connections_limit":3})", "connections_limit", "10"},
  SanitizeRow{R"({"connections_limit":"x"})", "connections_limit", "500"},
  SanitizeRow{R"({"connections_limit":99999})", "connections_limit", "5000"},
  SanitizeRow{R"({"active_downloads":0})", "active_downloads", "1"},
  SanitizeRow{R"({"active_downloads":null})", "active_downloads", "1"},
  SanitizeRow{R"({"active_seeds":"many"})", "active_seeds", "50"},
  SanitizeRow{R"({"active_seeds":501})", "active_seeds", "500"},
  SanitizeRow{R"({"unchoke_slots_limit":1000})", "unchoke_slots_limit", "500"},
  SanitizeRow{R"({"unchoke_slots_limit":"7"})", "unchoke_slots_limit", "7"},
  SanitizeRow{R"({"max_connections_per_torrent":5})", "max_connections_per_torrent", "10"},
  SanitizeRow{R"({"max_connections_per_torrent":2000})", "max_connections_per_torrent", "1000"},
  SanitizeRow{R"({"max_upload_slots_per_torrent":500})", "max_upload_slots_per_torrent", "200"},
  SanitizeRow{R"({"max_upload_slots_per_torrent":false})", "max_upload_slots_per_torrent", "4"},
  // queue: exactly five keys
  SanitizeRow{R"({"queue":{"max_active":0}})", "queue.max_active", "3"},
  SanitizeRow{R"({"queue":{"max_active":-5}})", "queue.max_active", "0"},
  SanitizeRow{R"({"queue":{"max_active":null}})", "queue.max_active", "3"},
  SanitizeRow{R"({"queue":{"max_active":12000}})", "queue.max_active", "9999"},
  SanitizeRow{R"({"queue":{"on_download_queue_finished":"SHUTDOWN"}})", "queue.on_download_queue_finished", R"("shutdown")"},
  SanitizeRow{R"({"queue":{"on_download_queue_finished":"reboot"}})", "queue.on_download_queue_finished", R"("unset")"},
  SanitizeRow{R"({"queue":{"on_seed_queue_finished":"exit"}})", "queue.on_seed_queue_finished", R"("exit")"},
  SanitizeRow{R"({"queue":{"on_seed_queue_finished":3}})", "queue.on_seed_queue_finished", R"("unset")"},
  SanitizeRow{R"({"queue":{"completion_notify_delay_sec":90000}})", "queue.completion_notify_delay_sec", "86400"},
  SanitizeRow{R"({"queue":{"completion_notify_delay_sec":"later"}})", "queue.completion_notify_delay_sec", "60"},
  SanitizeRow{R"({"queue":{"completion_notify_behavior":"notify"}})", "queue.completion_notify_behavior", R"("default")"},
  SanitizeRow{R"({"queue":{"completion_notify_behavior":"pause_all"}})", "queue.completion_notify_behavior", R"("pause_all")"},
  SanitizeRow{R"({"queue":{"extra":true}})", "queue.extra", std::nullopt},
  // backup: exactly three keys
  SanitizeRow{R"({"backup":{"auto_interval_minutes":20000}})", "backup.auto_interval_minutes", "10080"},
  SanitizeRow{R"({"backup":{"auto_interval_minutes":"x"}})", "backup.auto_interval_minutes", "0"},
  SanitizeRow{R"({"backup":{"max_copies":0}})", "backup.max_copies", "1"},
  SanitizeRow{R"({"backup":{"max_copies":"x"}})", "backup.max_copies", "20"},
  SanitizeRow{R"({"backup":{"max_copies":600}})", "backup.max_copies", "500"},
  SanitizeRow{R"({"backup":{"create_on_exit":"no"}})", "backup.create_on_exit", "false"},
  SanitizeRow{R"({"backup":{"create_on_exit":"maybe"}})", "backup.create_on_exit", "true"},
  SanitizeRow{R"({"backup":7})", "backup", R"({"auto_interval_minutes":0,"max_copies":20,"create_on_exit":true})"},
  // save_path
  SanitizeRow{R"({"save_path":"data/downloads"})", "save_path", kDownloads},
  SanitizeRow{R"({"save_path":"Data\\Downloads"})", "save_path", kDownloads},
  SanitizeRow{R"({"save_path":""})", "save_path", kDownloads},
  SanitizeRow{R"({"save_path":42})", "save_path", kDownloads},
  SanitizeRow{R"({"save_path":"C:\\Users\\u\\Documents\\Fenwarde\\"})", "save_path", kDownloads},
  SanitizeRow{R"({"save_path":"Q:\\Torrents"})", "save_path", kDownloads},
  SanitizeRow{R"({"save_path":"/nonexistent-root/QuillmerePortable/Downloads"})", "save_path", kDownloads},
  SanitizeRow{R"({"save_path":"/nonexistent-root/Films"})", "save_path", R"("/nonexistent-root/Films")"},
  SanitizeRow{R"({"save_path":"Фильмы"})", "save_path", R"("Фильмы")"},
  // version, user agent, obsolete keys
  SanitizeRow{R"({"app_version":"0.0.9"})", "app_version", R"("0.1.5")"},
  SanitizeRow{R"({"user_agent":"QUILLMERE/0.0.9"})", "user_agent", R"("Quillmere/0.1.5")"},
  SanitizeRow{R"({"user_agent":"quillmere"})", "user_agent", R"("Quillmere/0.1.5")"},
  SanitizeRow{R"({"user_agent":" "})", "user_agent", R"("Quillmere/0.1.5")"},
  SanitizeRow{R"({"user_agent":"OtherClient/2.0"})", "user_agent", R"("OtherClient/2.0")"},
  SanitizeRow{R"({"peer_client_strict_zj":true})", "peer_client_strict_zj", std::nullopt},
  // keys outside the rebuilt sections survive; sections keep their type
  SanitizeRow{R"({"custom_top":"kept"})", "custom_top", R"("kept")"},
  SanitizeRow{R"({"ui":{"custom":[1]}})", "ui.custom", "[1]"},
  SanitizeRow{R"({"ui":"broken"})", "ui.theme", R"("light")"},
  SanitizeRow{R"({"ui":{"language":"en","font_size":10.5}})", "ui.font_size", "10.5"},
  SanitizeRow{R"({"telemetry":{"heartbeat_interval_sec":"x"}})", "telemetry.heartbeat_interval_sec", R"("x")"}
));
// clang-format on

}  // namespace
}  // namespace qm
