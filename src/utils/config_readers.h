#pragma once
// The window's readers of single configuration values, one per key with a
// reading rule of its own. Each takes the in-memory document and an optional
// raw value: with a raw value (for example a settings widget's value) that
// value is cleaned, without one the document's value is read. Readers never
// fail; malformed or missing values give the key's default. They all read
// through config_access.h.
#include "utils/config_access.h"
#include "utils/json.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace qm {

// Top level.
// `save_path` trimmed; empty when it is empty (a value that is not a text
// reads as the default Downloads folder).
[[nodiscard]] std::string read_save_path(const Json& config, const RawValue& raw = std::nullopt);
[[nodiscard]] std::string read_encryption(const Json& config, const RawValue& raw = std::nullopt);
[[nodiscard]] int read_disk_cache_reset_interval_sec(const Json& config, const RawValue& raw = std::nullopt);
// 0 (the automatic cap) when the value is not a whole number; not clamped.
[[nodiscard]] std::int64_t read_max_total_torrents(const Json& config);
[[nodiscard]] int read_file_check_interval_sec(const Json& config, const RawValue& raw = std::nullopt);

// ui
// "dark" or "light" (trimmed, any case); anything else reads as "light".
[[nodiscard]] std::string read_ui_theme(const Json& config, const RawValue& raw = std::nullopt);
// A non-empty text as it is; otherwise "ru" when the system locale is
// Russian, else "en" (the catalog's get_language).
[[nodiscard]] std::string read_ui_language(const Json& config, const RawValue& raw = std::nullopt);
[[nodiscard]] double read_ui_font_size(const Json& config, const RawValue& raw = std::nullopt);
[[nodiscard]] int read_ui_menu_scale(const Json& config, const RawValue& raw = std::nullopt);
[[nodiscard]] std::string read_ui_active_table_density(const Json& config, const RawValue& raw = std::nullopt);
[[nodiscard]] bool read_ui_show_speed_status_bar(const Json& config, const RawValue& raw = std::nullopt);
[[nodiscard]] bool read_ui_show_speed_graph(const Json& config, const RawValue& raw = std::nullopt);
[[nodiscard]] bool read_ui_show_status_filter_bar(const Json& config, const RawValue& raw = std::nullopt);
[[nodiscard]] bool read_ui_show_status_progress_backgrounds(const Json& config, const RawValue& raw = std::nullopt);
[[nodiscard]] bool read_ui_prevent_sleep_while_running(const Json& config, const RawValue& raw = std::nullopt);
[[nodiscard]] std::string read_ui_performance_profile(const Json& config, const RawValue& raw = std::nullopt);
[[nodiscard]] int read_ui_import_batch_size(const Json& config, const RawValue& raw = std::nullopt);
// Texts trimmed.
[[nodiscard]] std::string read_ui_last_open_torrent_dir(const Json& config, const RawValue& raw = std::nullopt);
[[nodiscard]] std::string read_ui_move_completed_to_path(const Json& config, const RawValue& raw = std::nullopt);
// A boolean as it is; the full truth words; any other value is false.
[[nodiscard]] bool read_ui_add_flat_torrent_subfolder(const Json& config, const RawValue& raw = std::nullopt);
[[nodiscard]] bool read_ui_move_completed_to_enabled(const Json& config, const RawValue& raw = std::nullopt);

// network
[[nodiscard]] std::string read_network_transport_mode(const Json& config, const RawValue& raw = std::nullopt);
[[nodiscard]] std::string read_network_mixed_mode_algorithm(const Json& config, const RawValue& raw = std::nullopt);
[[nodiscard]] bool read_network_force_ipv4_trackers(const Json& config, const RawValue& raw = std::nullopt);

// security
[[nodiscard]] bool read_security_scan_new_files(const Json& config, const RawValue& raw = std::nullopt);
[[nodiscard]] bool read_security_virustotal_upload_on_unknown(const Json& config, const RawValue& raw = std::nullopt);
[[nodiscard]] std::string read_security_virustotal_api_key(const Json& config, const RawValue& raw = std::nullopt);
[[nodiscard]] bool read_security_block_unsafe_torrent_paths(const Json& config, const RawValue& raw = std::nullopt);

// notifications
[[nodiscard]] bool read_notifications_download_complete_enabled(const Json& config,
                                                              const RawValue& raw = std::nullopt);
[[nodiscard]] bool read_notifications_sound_enabled(const Json& config, const RawValue& raw = std::nullopt);
// Trimmed; empty: no sound.
[[nodiscard]] std::string read_notifications_sound_file(const Json& config, const RawValue& raw = std::nullopt);
// 0..100; missing or unreadable: 100.
[[nodiscard]] int read_notifications_sound_volume_percent(const Json& config, const RawValue& raw = std::nullopt);

// telemetry
[[nodiscard]] bool read_telemetry_enabled(const Json& config, const RawValue& raw = std::nullopt);
// Trimmed; empty: nothing is sent.
[[nodiscard]] std::string read_telemetry_endpoint(const Json& config, const RawValue& raw = std::nullopt);
[[nodiscard]] bool read_telemetry_heartbeat_enabled(const Json& config, const RawValue& raw = std::nullopt);
[[nodiscard]] int read_telemetry_heartbeat_interval_sec(const Json& config, const RawValue& raw = std::nullopt);

// queue
// `kind` "seed" reads queue.on_seed_queue_finished, anything else
// queue.on_download_queue_finished.
[[nodiscard]] std::string read_queue_finished_action(const Json& config, std::string_view kind,
                                                     const RawValue& raw = std::nullopt);
[[nodiscard]] int read_queue_completion_notify_delay_sec(const Json& config, const RawValue& raw = std::nullopt);
[[nodiscard]] std::string read_queue_completion_notify_behavior(const Json& config,
                                                                const RawValue& raw = std::nullopt);

// backup
[[nodiscard]] int read_backup_auto_interval_minutes(const Json& config, const RawValue& raw = std::nullopt);
[[nodiscard]] int read_backup_max_copies(const Json& config, const RawValue& raw = std::nullopt);
[[nodiscard]] bool read_backup_create_on_exit(const Json& config, const RawValue& raw = std::nullopt);

}  // namespace qm
