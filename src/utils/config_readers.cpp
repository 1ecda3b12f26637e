#include "utils/config_readers.h"

#include "utils/config_reading.h"
#include "utils/i18n.h"
#include "utils/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>

namespace qm {

namespace {

// The value to read: the raw one when given, else the document's (null when
// missing).
Json pick(const Json& config, std::string_view key, const RawValue& raw) {
  if (raw.has_value()) return *raw;
  const Json* value = find_dotted(config, key);
  return value != nullptr ? *value : Json();
}

bool is_missing(const Json& config, std::string_view key, const RawValue& raw) {
  return !raw.has_value() && find_dotted(config, key) == nullptr;
}

// "Not a whole number: fallback", then clamped; a missing key reads as the
// fallback.
int whole_clamped(const Json& config, std::string_view key, const RawValue& raw, std::int64_t fallback,
                  std::int64_t low, std::int64_t high) {
  if (is_missing(config, key, raw)) return static_cast<int>(fallback);
  return static_cast<int>(clamp_int(whole_number_or(pick(config, key, raw), fallback), low, high));
}

std::string word_or(const Json& value, std::initializer_list<std::string_view> words, std::string_view fallback) {
  const std::string word = lowered_word(value);
  return std::find(words.begin(), words.end(), word) != words.end() ? word : std::string(fallback);
}

// A number, or the text of one with "." or "," as the decimal separator.
std::optional<double> read_decimal(const Json& value) {
  if (value.is_number()) {
    const double number = value.get<double>();
    return std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
  }
  if (!value.is_string()) return std::nullopt;
  std::string text = trim(value.get<std::string>());
  std::replace(text.begin(), text.end(), ',', '.');
  if (!text.empty() && text.front() == '+') text.erase(0, 1);
  double number = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(number)) {
    return std::nullopt;
  }
  return number;
}

// The nearest step of `low + k * step` within [low, high]; a tie goes to the
// smaller step.
double snap(double value, double low, double high, double step) {
  const double clamped = std::clamp(value, low, high);
  const double steps = (clamped - low) / step;
  double whole = std::floor(steps);
  if (steps - whole > 0.5) whole += 1.0;
  return low + whole * step;
}

}  // namespace

std::string read_encryption(const Json& config, const RawValue& raw) {
  return word_or(pick(config, "encryption", raw), {"require", "prefer", "disable"}, "require");
}

int read_disk_cache_reset_interval_sec(const Json& config, const RawValue& raw) {
  return whole_clamped(config, "disk_cache_reset_interval_sec", raw, 60, 0, 3600);
}

int read_file_check_interval_sec(const Json& config, const RawValue& raw) {
  if (is_missing(config, "file_check_interval_sec", raw)) return 60;
  return static_cast<int>(std::clamp<std::int64_t>(whole_number_or(pick(config, "file_check_interval_sec", raw), 60),
                                                   10, INT32_MAX));
}

std::string read_ui_language(const Json& config, const RawValue& raw) {
  if (!raw.has_value()) return get_language(config);
  Json probe = Json::object();
  probe["ui"] = Json::object({{"language", *raw}});
  return get_language(probe);
}

double read_ui_font_size(const Json& config, const RawValue& raw) {
  const std::optional<double> size = read_decimal(pick(config, "ui.font_size", raw));
  return size ? snap(*size, 7.0, 12.0, 0.5) : 9.0;
}

int read_ui_menu_scale(const Json& config, const RawValue& raw) {
  const std::optional<double> scale = read_decimal(pick(config, "ui.menu_scale", raw));
  return scale ? static_cast<int>(snap(*scale, 70.0, 140.0, 10.0)) : 100;
}

std::string read_ui_active_table_density(const Json& config, const RawValue& raw) {
  return word_or(pick(config, "ui.active_table_density", raw), {"normal", "compact", "extra_compact"}, "normal");
}

bool read_display_switch(const Json& config, std::string_view key, bool fallback, const RawValue& raw) {
  return display_switch_or(pick(config, key, raw), fallback);
}

bool read_security_switch(const Json& config, std::string_view key, bool fallback, const RawValue& raw) {
  return security_switch_or(pick(config, key, raw), fallback);
}

bool read_ui_show_speed_status_bar(const Json& config, const RawValue& raw) {
  return read_display_switch(config, "ui.show_speed_status_bar", true, raw);
}
bool read_ui_show_speed_graph(const Json& config, const RawValue& raw) {
  return read_display_switch(config, "ui.show_speed_graph", true, raw);
}
bool read_ui_show_status_filter_bar(const Json& config, const RawValue& raw) {
  return read_display_switch(config, "ui.show_status_filter_bar", true, raw);
}
bool read_ui_show_status_progress_backgrounds(const Json& config, const RawValue& raw) {
  return read_display_switch(config, "ui.show_status_progress_backgrounds", true, raw);
}
bool read_ui_prevent_sleep_while_running(const Json& config, const RawValue& raw) {
  return read_display_switch(config, "ui.prevent_sleep_while_running", false, raw);
}

std::string read_ui_performance_profile(const Json& config, const RawValue& raw) {
  return word_or(pick(config, "ui.performance_profile", raw), {"auto", "weak", "balanced", "strong", "custom"},
                 "auto");
}

int read_ui_import_batch_size(const Json& config, const RawValue& raw) {
  std::int64_t size = whole_number_or(pick(config, "ui.import_batch_size", raw), 3);
  if (size == 0) size = 3;
  return static_cast<int>(clamp_int(size, 1, 10));
}

std::string read_network_transport_mode(const Json& config, const RawValue& raw) {
  return word_or(pick(config, "network.transport_mode", raw), {"both", "tcp", "utp"}, "both");
}

std::string read_network_mixed_mode_algorithm(const Json& config, const RawValue& raw) {
  return word_or(pick(config, "network.mixed_mode_algorithm", raw), {"prefer_tcp", "peer_proportional"},
                 "prefer_tcp");
}

bool read_network_force_ipv4_trackers(const Json& config, const RawValue& raw) {
  return read_display_switch(config, "network.force_ipv4_trackers", false, raw);
}

bool read_security_scan_new_files(const Json& config, const RawValue& raw) {
  return read_security_switch(config, "security.scan_new_files", false, raw);
}
bool read_security_virustotal_upload_on_unknown(const Json& config, const RawValue& raw) {
  return read_security_switch(config, "security.virustotal_upload_on_unknown", false, raw);
}
std::string read_security_virustotal_api_key(const Json& config, const RawValue& raw) {
  return trimmed_text_or(pick(config, "security.virustotal_api_key", raw));
}
bool read_security_block_unsafe_torrent_paths(const Json& config, const RawValue& raw) {
  return read_security_switch(config, "security.block_unsafe_torrent_paths", true, raw);
}

bool read_telemetry_heartbeat_enabled(const Json& config, const RawValue& raw) {
  return read_display_switch(config, "telemetry.heartbeat_enabled", true, raw);
}
int read_telemetry_heartbeat_interval_sec(const Json& config, const RawValue& raw) {
  return whole_clamped(config, "telemetry.heartbeat_interval_sec", raw, 300, 60, 3600);
}

std::string read_queue_finished_action(const Json& config, std::string_view kind, const RawValue& raw) {
  const std::string_view key =
      kind == "seed" ? "queue.on_seed_queue_finished" : "queue.on_download_queue_finished";
  return word_or(pick(config, key, raw), {"pause_all", "default", "notify", "unset", "shutdown", "exit"}, "unset");
}

int read_queue_completion_notify_delay_sec(const Json& config, const RawValue& raw) {
  return whole_clamped(config, "queue.completion_notify_delay_sec", raw, 60, 0, 86400);
}

std::string read_queue_completion_notify_behavior(const Json& config, const RawValue& raw) {
  return word_or(pick(config, "queue.completion_notify_behavior", raw), {"pause_all", "default"}, "default");
}

int read_backup_auto_interval_minutes(const Json& config, const RawValue& raw) {
  return whole_clamped(config, "backup.auto_interval_minutes", raw, 0, 0, 10080);
}

int read_backup_max_copies(const Json& config, const RawValue& raw) {
  return whole_clamped(config, "backup.max_copies", raw, 20, 1, 500);
}

bool read_backup_create_on_exit(const Json& config, const RawValue& raw) {
  return read_display_switch(config, "backup.create_on_exit", true, raw);
}

}  // namespace qm
