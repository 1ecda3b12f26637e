/*
 * Defines the configuration key table: one row per dotted key with its type, default and load
 * rule, plus a range, choices or list limit where relevant. Small builder functions fill ConfigKey
 * rows, and the main rows and the reader-only rows are each built once into function-local
 * statics. config_key_table copies the main rows and resolves their computed defaults.
 * DEFAULT_CONFIG turns those rows into a nested document, and the Sanitizer reads them rule by
 * rule. find_reading_row also searches rows that exist only for readers and never appear in the
 * defaults.
 */
#include "utils/config_schema.h"

#include "utils/config_reading.h"
#include "utils/portable_paths.h"
#include "utils/service_endpoints.h"

namespace qm {

namespace {

using T = ConfigType;
using R = LoadRule;

// Brace initialisation leaves every member after the default value to ConfigKey's member
// initialisers.
ConfigKey plain(std::string_view key, ConfigType type, Json value) { return {key, type, std::move(value)}; }

ConfigKey boolean(std::string_view key, bool value, LoadRule rule = R::none) {
  return {key, T::boolean, value, rule};
}

// A whole-number row with a range, for example connections_limit 500 within 10..5000.
ConfigKey whole(std::string_view key, std::int64_t value, std::int64_t min, std::int64_t max) {
  return {key, T::integer, value, R::whole_number, min, max};
}

// "not a whole number: N" without a range.
ConfigKey whole_unclamped(std::string_view key, std::int64_t value) {
  return {key, T::integer, value, R::whole_number};
}

ConfigKey text(std::string_view key, std::string value, LoadRule rule = R::none) {
  return {key, T::text, std::move(value), rule};
}

ConfigKey choice(std::string_view key, std::string_view value, std::vector<std::string_view> choices) {
  ConfigKey row{key, T::text, std::string(value), R::choice};
  row.choices = std::move(choices);
  return row;
}

// A text whose reader accepts only `choices` while the load pass keeps it as
// stored.
ConfigKey word(std::string_view key, std::string_view value, std::vector<std::string_view> choices) {
  // Built as a choice row so that the choices list is filled, then the rule is reset to none.
  ConfigKey row = choice(key, value, std::move(choices));
  row.rule = R::none;
  return row;
}

// An integer the load pass keeps as stored and a reader clamps.
ConfigKey read_clamped(std::string_view key, std::int64_t value, std::int64_t min, std::int64_t max) {
  return {key, T::integer, value, R::none, min, max};
}

ConfigKey computed(ConfigKey row, Json (*compute)()) {
  // The static default is cleared to null and config_default calls compute instead, so the value
  // is worked out on each call rather than when the table is built.
  row.default_value = nullptr;
  row.computed_default = compute;
  return row;
}

ConfigKey text_list(std::string_view key, std::size_t keep_last = 0) {
  ConfigKey row{key, T::list, Json::array(), R::text_list};
  // keep_last 0 keeps every item; notifications.news_seen_ids keeps its last 500.
  row.keep_last = keep_last;
  return row;
}

ConfigKey special(ConfigKey row) {
  // apply_rule returns a special row's value as stored, so its load handling must live in the
  // Sanitizer's own steps.
  row.rule = R::special;
  return row;
}

Json theme_profile(std::string_view preset) {
  Json profile = Json::object();
  profile["preset"] = preset;
  profile["background"] = "";
  profile["accent"] = "#6D4CFF";
  profile["system_accent"] = "#6D4CFF";
  return profile;
}

Json default_quiet_hours() {
  Json entry = Json::object();
  entry["from"] = "00:00";
  entry["to"] = "07:00";
  entry["dl_kb"] = 100;
  entry["ul_kb"] = 30;
  // Wrapped in a list because the quiet_hours row is list-typed.
  return Json::array({entry});
}

// Shared by both queue-finished choice rows.
const std::vector<std::string_view> kQueueActions = {"pause_all", "default", "notify", "unset", "shutdown", "exit"};

std::vector<ConfigKey> build_table() {
  Json theme_profiles = Json::object();
  theme_profiles["dark"] = theme_profile("app-dark");
  theme_profiles["light"] = theme_profile("app-light");

  ConfigKey sound_volume = whole("notifications.sound_volume_percent", 100, 0, 100);
  // Sets a flag that none of the row builders set, so it is assigned directly after building the
  // row.
  sound_volume.null_reads_as_default = true;
  ConfigKey max_active = whole("queue.max_active", 3, 0, 9999);
  // Like sound_volume, this flag is set by hand on the built row.
  max_active.zero_reads_as_default = true;

  // rebuild_section and DEFAULT_CONFIG walk these rows in order. A key listed twice would be found
  // only by its first row through find_config_key, while DEFAULT_CONFIG would write the later
  // default over the earlier one.
  return {
      // Top level.
      special(text("app_version", std::string(APP_VERSION))),
      special(text("user_agent", default_user_agent())),
      computed(special(text("save_path", "")), [] { return Json(path_text(downloads_path())); }),
      text("listen_interfaces", "0.0.0.0:6881"),
      boolean("dht", true),
      boolean("pex", true),
      boolean("lsd", true),
      boolean("upnp", true),
      boolean("natpmp", true),
      special(choice("encryption", "require", {"require", "prefer", "disable"})),
      plain("global_download_limit_kb", T::integer, 0),
      plain("global_upload_limit_kb", T::integer, 0),
      whole("connections_limit", 500, 10, 5000),
      whole("active_downloads", 50, 1, 500),
      whole("active_seeds", 50, 1, 500),
      whole("unchoke_slots_limit", 20, 1, 500),
      whole("max_connections_per_torrent", 100, 10, 1000),
      whole("max_upload_slots_per_torrent", 4, 1, 200),
      special(whole("cache_size_mb", 512, 16, 1024)),
      whole("disk_cache_reset_interval_sec", 60, 0, 3600),
      special(whole("max_total_torrents", 0, 0, 1500)),
      // scheduler
      boolean("scheduler.enabled", false),
      plain("scheduler.quiet_hours", T::list, default_quiet_hours()),
      // search
      text("search.plugin_dir", "search/parsers"),
      plain("search.cache_seconds", T::integer, 600),
      // ui
      word("ui.theme", "light", {"light", "dark"}),
      text("ui.language", "ru"),
      plain("ui.font_size", T::number, 9),
      plain("ui.menu_scale", T::integer, 100),
      word("ui.active_table_density", "normal", {"normal", "compact", "extra_compact"}),
      plain("ui.active_table_hidden_columns", T::list, Json::array()),
      plain("ui.active_table_column_widths", T::object, Json::object()),
      boolean("ui.show_speed_status_bar", true),
      boolean("ui.show_speed_graph", true),
      boolean("ui.show_status_filter_bar", true),
      boolean("ui.show_status_progress_backgrounds", true),
      boolean("ui.show_add_dialog", true),
      text("ui.last_open_torrent_dir", ""),
      boolean("ui.add_flat_torrent_subfolder", false),
      boolean("ui.move_completed_to_enabled", false),
      text("ui.move_completed_to_path", ""),
      boolean("ui.collect_local_stats", true),
      boolean("ui.menu_compact", false),
      boolean("ui.prevent_sleep_while_running", false),
      plain("ui.theme_catalog_profiles", T::object, theme_profiles),
      // network
      special(choice("network.incoming_port.mode", "manual", {"manual", "generate", "random_startup"})),
      special(whole("network.incoming_port.value", 6881, 1024, 65535)),
      choice("network.transport_mode", "both", {"both", "tcp", "utp"}),
      choice("network.mixed_mode_algorithm", "prefer_tcp", {"prefer_tcp", "peer_proportional"}),
      boolean("network.force_ipv4_trackers", false, R::boolean),
      text("network.proxy.type", "none"),
      text("network.proxy.host", ""),
      read_clamped("network.proxy.port", 0, 0, 65535),
      text("network.proxy.username", ""),
      text("network.proxy.password", ""),
      // notifications (rebuilt at load)
      boolean("notifications.sound_enabled", false, R::boolean),
      sound_volume,
      text("notifications.sound_file", "", R::trimmed_text),
      boolean("notifications.news_enabled", true, R::boolean),
      boolean("notifications.download_complete_enabled", true, R::boolean),
      boolean("notifications.queue_action_notifications_enabled", false, R::boolean),
      text_list("notifications.news_seen_ids", 500),
      // security (rebuilt at load)
      boolean("security.scan_new_files", false, R::boolean),
      boolean("security.virustotal_upload_on_unknown", false, R::boolean),
      text("security.virustotal_api_key", "", R::trimmed_text),
      text("security.virustotal_api_base", std::string(DEFAULT_VIRUSTOTAL_API_BASE), R::trimmed_text),
      computed(text("security.trusted_sources_url", ""), [] { return Json(default_trusted_sources_url()); }),
      boolean("security.block_unsafe_torrent_paths", true, R::boolean),
      text_list("security.blocklist"),
      // updates (rebuilt at load)
      boolean("updates.enabled", true, R::boolean),
      computed(special(text("updates.url", "")), [] { return Json(default_update_manifest_url()); }),
      special(text("updates.verification_mode", "none")),
      whole_unclamped("updates.last_check", 0),
      text("updates.skip_version", "", R::trimmed_text),
      whole_unclamped("updates.last_attempt", 0),
      whole_unclamped("updates.fail_count", 0),
      text("updates.etag", "", R::trimmed_text),
      text("updates.last_modified", "", R::trimmed_text),
      text("updates.device_id", "", R::trimmed_text),
      // telemetry (not touched at load)
      boolean("telemetry.enabled", true),
      computed(text("telemetry.endpoint", ""), [] { return Json(default_telemetry_url()); }),
      text("telemetry.device_id", ""),
      text("telemetry.last_sent", ""),
      boolean("telemetry.heartbeat_enabled", true),
      read_clamped("telemetry.heartbeat_interval_sec", 300, 60, 3600),
      plain("telemetry.local_stats.totals_torrents_completed", T::integer, 0),
      plain("telemetry.local_stats.totals_downloaded_bytes", T::integer, 0),
      plain("telemetry.local_stats.totals_uploaded_bytes", T::integer, 0),
      // queue (rebuilt at load)
      max_active,
      choice("queue.on_download_queue_finished", "unset", kQueueActions),
      choice("queue.on_seed_queue_finished", "unset", kQueueActions),
      whole("queue.completion_notify_delay_sec", 60, 0, 86400),
      choice("queue.completion_notify_behavior", "default", {"pause_all", "default"}),
      // backup (rebuilt at load)
      whole("backup.auto_interval_minutes", 0, 0, 10080),
      whole("backup.max_copies", 20, 1, 500),
      boolean("backup.create_on_exit", true, R::boolean),
      // other sections
      boolean("file_assoc.prompted", false),
      text("file_assoc.choice", ""),
      plain("file_assoc.last_error", T::text_or_null, nullptr),
      computed(text("vpn.torrent_url", ""), [] { return Json(default_vpn_torrent_url()); }),
      text("tmdb.api_key", ""),
  };
}

// Keys absent from the defaults ("—" in the tables) that a reader still
// reads with a default of its own.
std::vector<ConfigKey> build_reader_only_rows() {
  ConfigKey import_batch = read_clamped("ui.import_batch_size", 3, 1, 10);
  import_batch.zero_reads_as_default = true;
  // These rows are never in DEFAULT_CONFIG, because config_key_table copies only table_rows; only
  // find_reading_row falls back to them.
  return {
      read_clamped("file_check_interval_sec", 60, 10, INT32_MAX),
      word("ui.performance_profile", "auto", {"auto", "weak", "balanced", "strong", "large", "custom"}),
      import_batch,
  };
}

const std::vector<ConfigKey>& table_rows() {
  // Built on first use and kept for the program's lifetime, so the pointers that find_config_key
  // returns into it stay valid.
  static const std::vector<ConfigKey> rows = build_table();
  return rows;
}

const std::vector<ConfigKey>& reader_only_rows() {
  static const std::vector<ConfigKey> rows = build_reader_only_rows();
  return rows;
}

}  // namespace

// The same text the Sanitizer writes into user_agent when it rewrites it.
std::string default_user_agent() { return std::string(APP_PRODUCT_NAME) + "/" + std::string(APP_VERSION); }

std::vector<ConfigKey> config_key_table() {
  std::vector<ConfigKey> rows = table_rows();
  // Computed defaults are resolved on each call, so every caller gets fresh values from the
  // compute functions.
  for (ConfigKey& row : rows) row.default_value = config_default(row);
  return rows;
}

Json config_default(const ConfigKey& row) {
  return row.computed_default != nullptr ? row.computed_default() : row.default_value;
}

const ConfigKey* find_reading_row(std::string_view key) {
  // Main-table rows take precedence over reader-only rows with the same key.
  if (const ConfigKey* row = find_config_key(table_rows(), key); row != nullptr) return row;
  return find_config_key(reader_only_rows(), key);
}

// A linear search by exact key in which the first match wins; the pointer is valid only as long as
// the given vector lives unchanged.
const ConfigKey* find_config_key(const std::vector<ConfigKey>& table, std::string_view key) {
  for (const ConfigKey& row : table) {
    if (row.key == key) return &row;
  }
  return nullptr;
}

Json DEFAULT_CONFIG() {
  Json document = Json::object();
  // set_dotted creates intermediate objects, so "network.incoming_port.mode" yields nested network
  // and incoming_port objects; each call rebuilds the whole table and every computed default.
  for (const ConfigKey& row : config_key_table()) set_dotted(document, row.key, row.default_value);
  return document;
}

}  // namespace qm
