#pragma once
// Whole-file backups of the state database in Data/QuillmereBascup: made by
// hand, on a timer, at exit and before a restore or a migration. A backup is
// an online SQLite copy that must be a valid state database (the state table
// present and the integrity check passed), so an empty or table-less file is
// never kept as a backup nor restored; a restore goes through a checked
// ".restore" copy and an atomic replace.
#include "utils/json.h"
#include "utils/state_db.h"

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

inline constexpr std::string_view BACKUP_FOLDER_NAME = "QuillmereBascup";
inline constexpr int DEFAULT_MAX_BACKUPS = 20;
inline constexpr int MIN_BACKUP_COPIES = 1;
inline constexpr int MAX_BACKUP_COPIES = 500;

inline constexpr std::string_view BACKUP_REASON_MANUAL = "manual";
inline constexpr std::string_view BACKUP_REASON_AUTO = "auto";
inline constexpr std::string_view BACKUP_REASON_EXIT = "exit";
inline constexpr std::string_view BACKUP_REASON_PRE_RESTORE = "pre_restore";
inline constexpr std::string_view BACKUP_REASON_PRE_MIGRATION_JSON = "pre_migration_json";
inline constexpr std::string_view BACKUP_REASON_PRE_MIGRATION_DB = "pre_migration_db";
// Taken before a stored session that could not be read is written over; such
// a backup is the only copy of that session, so pruning leaves it alone.
inline constexpr std::string_view BACKUP_REASON_SESSION_UNREADABLE = "session_unreadable";

struct BackupEntry {
  std::string name;
  std::filesystem::path path;
  double mtime_ts = 0.0;     // Unix seconds; 0 when unreadable
  std::string mtime_local;   // "%d.%m.%Y %H:%M:%S", empty when mtime_ts is 0
  std::string reason;
  std::string reason_label_ru;
  std::string reason_label_en;
};

// Data/QuillmereBascup, or the given folder.
[[nodiscard]] std::filesystem::path resolve_backup_folder(const OptionalPath& folder);

// Trimmed, lower-cased, anything but [a-z0-9-_] turned into "_", "_"
// stripped from both ends; empty gives "manual".
[[nodiscard]] std::string sanitize_backup_reason(std::string_view reason);
// "app_" + local "%Y%m%d_%H%M%S" + "_" + reason + ".db".
[[nodiscard]] std::string backup_file_name(std::string_view reason, std::time_t when);
// The reason of a backup file name, or "unknown".
[[nodiscard]] std::string backup_reason_from_name(std::string_view file_name);
// Labels of a reason; a language starting with "ru" gives Russian.
[[nodiscard]] std::string backup_reason_label(std::string_view reason, std::string_view language);

// An explicit number is clamped to 1..500; without one the source
// database's backup.max_copies is used (0, missing or unreadable: 20).
[[nodiscard]] int resolve_backup_keep_count(std::optional<std::int64_t> keep, const OptionalPath& source);

// Returns the new backup, or nothing when the source is missing or the copy
// fails or is not intact (the partial file is deleted). Prunes afterwards.
std::optional<std::filesystem::path> create_backup(std::string_view reason = BACKUP_REASON_MANUAL,
                                                   const OptionalPath& source = std::nullopt,
                                                   const OptionalPath& backup_folder = std::nullopt,
                                                   std::optional<std::int64_t> keep = std::nullopt) noexcept;

// Every "*.db" file directly in the folder, newest first.
[[nodiscard]] std::vector<BackupEntry> list_backups(const OptionalPath& backup_folder = std::nullopt) noexcept;

// Deletes every backup after the newest `keep` (clamped to 1..500); returns
// how many were deleted. Backups of an unreadable session are neither
// counted nor deleted.
int prune_backups(std::int64_t keep = DEFAULT_MAX_BACKUPS, const OptionalPath& backup_folder = std::nullopt) noexcept;

// The newest backup that exists and passes the integrity check.
[[nodiscard]] std::optional<std::filesystem::path> find_latest_valid_backup(
    const OptionalPath& backup_folder = std::nullopt) noexcept;

// Replaces `target` with a checked copy of a checked backup.
bool restore_backup(const std::filesystem::path& backup, const OptionalPath& target = std::nullopt) noexcept;

// The default database's forms used by the window and the settings dialog.
std::optional<std::filesystem::path> create_state_backup(std::string_view reason = BACKUP_REASON_MANUAL,
                                                         std::optional<std::int64_t> keep = std::nullopt) noexcept;
[[nodiscard]] std::vector<BackupEntry> list_state_backups() noexcept;
bool restore_state_backup(const std::filesystem::path& backup, bool pre_restore_backup = true) noexcept;

// A runtime backup (timer, exit, settings dialog): the file made, or the
// error text ("backup_create_failed" when no file was produced).
struct RuntimeBackupOutcome {
  std::optional<std::filesystem::path> path;
  std::string error;
};
[[nodiscard]] RuntimeBackupOutcome make_runtime_backup(std::string_view reason, std::int64_t keep) noexcept;
// "Auto backup created: {path}" / "Auto backup failed: {error}" for the kind
// "Auto", likewise "Exit".
[[nodiscard]] std::string runtime_backup_log_text(std::string_view kind, const RuntimeBackupOutcome& outcome);
// The automatic backup timer's interval: 0 (stopped) for 0 minutes, else at
// least one minute.
[[nodiscard]] std::int64_t auto_backup_interval_ms(std::int64_t minutes);

}  // namespace qm
