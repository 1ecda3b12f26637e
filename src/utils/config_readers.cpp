/*
 * Turns configuration values into the window's typed settings. Most readers pass a fixed key to
 * config_whole, config_bool, config_choice or config_text and only add trimming. The font size and
 * menu scale are parsed here as decimals and snapped to a step grid. The language goes through the
 * catalog's get_language, and the torrent cap reads the document directly without a row.
 */
#include "utils/config_readers.h"

#include "utils/config_reading.h"
#include "utils/i18n.h"
#include "utils/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace qm {

namespace {

// The value to read: the raw one when given, else the document's (null when
// missing).
Json pick(const Json& config, std::string_view key, const RawValue& raw) {
  // Returns a copy, or a null Json when the key is missing, so read_decimal then gives nullopt and
  // the caller uses the default.
  if (raw.has_value()) return *raw;
  const Json* value = find_dotted(config, key);
  return value != nullptr ? *value : Json();
}

int whole(const Json& config, std::string_view key, const RawValue& raw) {
  // The int64 result is narrowed to int; WholeReading::row applies only the row's own rules.
  return static_cast<int>(config_whole(config, key, WholeReading::row, raw));
}

bool display_switch(const Json& config, std::string_view key, const RawValue& raw) {
  // The two switch helpers differ only in the TruthReading they pass.
  return config_bool(config, key, TruthReading::display_switch, raw);
}

bool security_switch(const Json& config, std::string_view key, const RawValue& raw) {
  return config_bool(config, key, TruthReading::security_switch, raw);
}

// A number, or the text of one with "." or "," as the decimal separator.
std::optional<double> read_decimal(const Json& value) {
  if (value.is_number()) {
    const double number = value.get<double>();
    // Infinity and NaN are refused just like unreadable text.
    return std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
  }
  if (!value.is_string()) return std::nullopt;
  std::string text = trim(value.get<std::string>());
  // Commas become points, so "9,5" reads 9.5, while "1,000.5" turns into "1.000.5" and fails to
  // parse.
  std::replace(text.begin(), text.end(), ',', '.');
  // std::from_chars accepts no leading plus sign, so one is dropped; "++5" still fails.
  if (!text.empty() && text.front() == '+') text.erase(0, 1);
  double number = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The whole text must be consumed: "9.5px" stops before "px" and gives nullopt, as does an empty
  // text.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(number)) {
    return std::nullopt;
  }
  return number;
}

// The nearest step of `low + k * step` within [low, high]; a tie goes to the
// smaller step.
double snap(double value, double low, double high, double step) {
  // Clamping first puts out-of-range values on an edge; every caller here passes a positive step,
  // which the division needs.
  const double clamped = std::clamp(value, low, high);
  const double steps = (clamped - low) / step;
  double whole_steps = std::floor(steps);
  // Only a fraction strictly above one half rounds up. With low 7 and step 0.5, 9.74 gives 5.48
  // steps and 9.5, and 9.75 gives exactly 5.5 steps, which stays at 5 and also gives 9.5.
  if (steps - whole_steps > 0.5) whole_steps += 1.0;
  return low + whole_steps * step;
}

}  // namespace

// Trimming after config_text makes a whitespace-only path empty.
std::string read_save_path(const Json& config, const RawValue& raw) { return trim(config_text(config, "save_path", raw)); }

std::string read_encryption(const Json& config, const RawValue& raw) { return config_choice(config, "encryption", raw); }

int read_disk_cache_reset_interval_sec(const Json& config, const RawValue& raw) {
  return whole(config, "disk_cache_reset_interval_sec", raw);
}

std::int64_t read_max_total_torrents(const Json& config) {
  const Json* value = find_dotted(config, "max_total_torrents");
  // Reads without a row or raw value, so a missing key gives 0 and no default or range from the
  // key table applies.
  return value != nullptr ? whole_number_or(*value, 0) : 0;
}

int read_file_check_interval_sec(const Json& config, const RawValue& raw) {
  return whole(config, "file_check_interval_sec", raw);
}

std::string read_ui_theme(const Json& config, const RawValue& raw) { return config_choice(config, "ui.theme", raw); }

std::string read_ui_language(const Json& config, const RawValue& raw) {
  if (!raw.has_value()) return get_language(config);
  // A raw value is wrapped as ui.language in a throwaway document, so get_language judges it by
  // the same rule as a stored value.
  Json probe = Json::object();
  probe["ui"] = Json::object({{"language", *raw}});
  return get_language(probe);
}

double read_ui_font_size(const Json& config, const RawValue& raw) {
  const std::optional<double> size = read_decimal(pick(config, "ui.font_size", raw));
  // 13 clamps to 12; "8,3" reads 8.3, and its 2.6 steps round to 3, giving 8.5.
  return size ? snap(*size, 7.0, 12.0, 0.5) : config_default("ui.font_size").get<double>();
}

int read_ui_menu_scale(const Json& config, const RawValue& raw) {
  const std::optional<double> scale = read_decimal(pick(config, "ui.menu_scale", raw));
  // 104 gives 3.4 steps and 100, and 105 ties at 3.5 and also gives 100; the snapped values are
  // whole multiples of 10, so the int cast loses nothing.
  return scale ? static_cast<int>(snap(*scale, 70.0, 140.0, 10.0)) : config_default("ui.menu_scale").get<int>();
}

std::string read_ui_active_table_density(const Json& config, const RawValue& raw) {
  return config_choice(config, "ui.active_table_density", raw);
}

bool read_ui_show_speed_status_bar(const Json& config, const RawValue& raw) {
  return display_switch(config, "ui.show_speed_status_bar", raw);
}
bool read_ui_show_speed_graph(const Json& config, const RawValue& raw) {
  return display_switch(config, "ui.show_speed_graph", raw);
}
bool read_ui_show_status_filter_bar(const Json& config, const RawValue& raw) {
  return display_switch(config, "ui.show_status_filter_bar", raw);
}
bool read_ui_show_status_progress_backgrounds(const Json& config, const RawValue& raw) {
  return display_switch(config, "ui.show_status_progress_backgrounds", raw);
}
bool read_ui_prevent_sleep_while_running(const Json& config, const RawValue& raw) {
  return display_switch(config, "ui.prevent_sleep_while_running", raw);
}

std::string read_ui_performance_profile(const Json& config, const RawValue& raw) {
  return config_choice(config, "ui.performance_profile", raw);
}

int read_ui_import_batch_size(const Json& config, const RawValue& raw) {
  return whole(config, "ui.import_batch_size", raw);
}
std::string read_ui_last_open_torrent_dir(const Json& config, const RawValue& raw) {
  return trim(config_text(config, "ui.last_open_torrent_dir", raw));
}
std::string read_ui_move_completed_to_path(const Json& config, const RawValue& raw) {
  return trim(config_text(config, "ui.move_completed_to_path", raw));
}
bool read_ui_add_flat_torrent_subfolder(const Json& config, const RawValue& raw) {
  // These two read with TruthReading::strict, unlike the display switches around them.
  return config_bool(config, "ui.add_flat_torrent_subfolder", TruthReading::strict, raw);
}
bool read_ui_move_completed_to_enabled(const Json& config, const RawValue& raw) {
  return config_bool(config, "ui.move_completed_to_enabled", TruthReading::strict, raw);
}

std::string read_network_transport_mode(const Json& config, const RawValue& raw) {
  return config_choice(config, "network.transport_mode", raw);
}

std::string read_network_mixed_mode_algorithm(const Json& config, const RawValue& raw) {
  return config_choice(config, "network.mixed_mode_algorithm", raw);
}

bool read_network_force_ipv4_trackers(const Json& config, const RawValue& raw) {
  return display_switch(config, "network.force_ipv4_trackers", raw);
}

bool read_security_scan_new_files(const Json& config, const RawValue& raw) {
  return security_switch(config, "security.scan_new_files", raw);
}
bool read_security_virustotal_upload_on_unknown(const Json& config, const RawValue& raw) {
  return security_switch(config, "security.virustotal_upload_on_unknown", raw);
}
std::string read_security_virustotal_api_key(const Json& config, const RawValue& raw) {
  // The key is plain here because load_config opens secrets; it is sealed again only when saved.
  return trim(config_text(config, "security.virustotal_api_key", raw));
}
bool read_security_block_unsafe_torrent_paths(const Json& config, const RawValue& raw) {
  return security_switch(config, "security.block_unsafe_torrent_paths", raw);
}

bool read_notifications_download_complete_enabled(const Json& config, const RawValue& raw) {
  return display_switch(config, "notifications.download_complete_enabled", raw);
}
bool read_notifications_sound_enabled(const Json& config, const RawValue& raw) {
  return display_switch(config, "notifications.sound_enabled", raw);
}
std::string read_notifications_sound_file(const Json& config, const RawValue& raw) {
  return trim(config_text(config, "notifications.sound_file", raw));
}
int read_notifications_sound_volume_percent(const Json& config, const RawValue& raw) {
  return whole(config, "notifications.sound_volume_percent", raw);
}

bool read_telemetry_enabled(const Json& config, const RawValue& raw) {
  return display_switch(config, "telemetry.enabled", raw);
}
std::string read_telemetry_endpoint(const Json& config, const RawValue& raw) {
  return trim(config_text(config, "telemetry.endpoint", raw));
}
bool read_telemetry_heartbeat_enabled(const Json& config, const RawValue& raw) {
  return display_switch(config, "telemetry.heartbeat_enabled", raw);
}
int read_telemetry_heartbeat_interval_sec(const Json& config, const RawValue& raw) {
  return whole(config, "telemetry.heartbeat_interval_sec", raw);
}

std::string read_queue_finished_action(const Json& config, std::string_view kind, const RawValue& raw) {
  // The comparison is exact, so "Seed" or " seed" reads the download key.
  const std::string_view key =
      kind == "seed" ? "queue.on_seed_queue_finished" : "queue.on_download_queue_finished";
  return config_choice(config, key, raw);
}

int read_queue_completion_notify_delay_sec(const Json& config, const RawValue& raw) {
  return whole(config, "queue.completion_notify_delay_sec", raw);
}

std::string read_queue_completion_notify_behavior(const Json& config, const RawValue& raw) {
  return config_choice(config, "queue.completion_notify_behavior", raw);
}

int read_backup_auto_interval_minutes(const Json& config, const RawValue& raw) {
  return whole(config, "backup.auto_interval_minutes", raw);
}

// This reads with WholeReading::row, so a stored 0 stays 0 unless the row maps zero to the
// default.
int read_backup_max_copies(const Json& config, const RawValue& raw) { return whole(config, "backup.max_copies", raw); }

bool read_backup_create_on_exit(const Json& config, const RawValue& raw) {
  return display_switch(config, "backup.create_on_exit", raw);
}

}  // namespace qm
