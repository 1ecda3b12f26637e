#pragma once
// Moving the JSON state files of earlier versions into the state database,
// once. The new database is written beside app.db, verified, and only then
// renamed over it, under a lock file so two starting instances never migrate
// at once.
#include "utils/json.h"
#include "utils/state_db.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

inline constexpr std::string_view MIGRATION_LOCK_NAME = "migration.lock";
inline constexpr std::string_view MIGRATION_ARCHIVE_NAME = "migration_archive";
inline constexpr double MIGRATION_LOCK_TIMEOUT_SECONDS = 30.0;

// The lock file Data/migration.lock, created exclusively with the process id
// inside. The holder keeps an advisory lock on the file while it lives, so a
// lock file left by a crashed start (older than 600 s, or of any age) is
// taken over at once, while a live holder is waited for until the time-out.
class MigrationLock final {
 public:
  explicit MigrationLock(double timeout_seconds = MIGRATION_LOCK_TIMEOUT_SECONDS,
                         const std::optional<std::filesystem::path>& lock_path = std::nullopt);
  ~MigrationLock();
  MigrationLock(const MigrationLock&) = delete;
  MigrationLock& operator=(const MigrationLock&) = delete;

  [[nodiscard]] bool acquired() const { return acquired_; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  bool acquired_ = false;
};

[[nodiscard]] inline MigrationLock migration_lock(double timeout_seconds = MIGRATION_LOCK_TIMEOUT_SECONDS) {
  return MigrationLock(timeout_seconds);
}

struct LegacyData {
  std::optional<Json> config;
  std::optional<Json> session;
  std::optional<Json> notifications;
  std::optional<Json> news_cache;
  // Every legacy file that exists, readable or not.
  std::vector<std::filesystem::path> files;

  [[nodiscard]] bool any() const {
    return config || session || notifications || news_cache || !files.empty();
  }
};

// config.json and confing.json in Data, then data/config.json and
// data/confing.json under the working folder (duplicates removed).
[[nodiscard]] std::vector<std::filesystem::path> legacy_config_candidates();

// Reads the legacy files; a file that is empty, cut off or of the wrong type
// is skipped (and logged) but still listed in `files`, so it is kept in the
// legacy copy and the archive.
[[nodiscard]] LegacyData read_legacy_files();

// The rows of the new database: config (defaults merged with the legacy
// configuration and sanitised, secrets protected), session, notifications
// and, when found, news_cache.
[[nodiscard]] std::map<std::string, Json> build_state_from_legacy(const LegacyData& legacy);

// Copies the existing files (with their times) into a new folder
// "legacy_<time>_<reason>" of the backup folder; the folder or nothing.
std::optional<std::filesystem::path> copy_legacy_files_to_backup(
    const std::vector<std::filesystem::path>& files, std::string_view reason = "pre_migration_json",
    const std::optional<std::filesystem::path>& backup_folder = std::nullopt) noexcept;

// Moves the existing files into a new subfolder of migration_archive; the
// subfolder when at least one file was moved.
std::optional<std::filesystem::path> archive_legacy_files(
    const std::vector<std::filesystem::path>& files,
    const std::optional<std::filesystem::path>& archive_root = std::nullopt) noexcept;

// The whole migration into app.db; true when it completed (or, when the
// lock is held elsewhere, whether the current database is valid).
bool migrate_json_to_sqlite(double lock_timeout_seconds = MIGRATION_LOCK_TIMEOUT_SECONDS) noexcept;

// Test seam: called with the name of each completed migration step
// ("locked", "legacy_copied", "pre_migration_backup", "temp_written",
// "verified", "replaced", "archived"), so a test can stop the process there,
// and with "lock_busy" once when the lock is held by a live process and this
// one starts waiting for it.
void set_migration_step_hook(std::function<void(std::string_view step)> hook);

}  // namespace qm
