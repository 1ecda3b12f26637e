/*
 * Readies app.db at start-up by trying steps in a fixed order and stopping at the first that
 * leaves a valid database: the existing file, the newest valid backup, the legacy JSON migration,
 * then a freshly created database. A step's own success is not trusted; each is rechecked with
 * is_database_valid. A damaged file is copied aside before any step can replace it. Every stage
 * writes a "[state]" log line, and all exceptions are caught so start-up never sees one.
 */
#include "utils/state_startup.h"

#include "utils/durable_file.h"
#include "utils/legacy_migration.h"
#include "utils/portable_paths.h"
#include "utils/state_backup.h"
#include "utils/state_db.h"
#include "utils/state_log.h"

#include <filesystem>
#include <string>
#include <system_error>

namespace qm {

namespace fs = std::filesystem;

namespace {

// The prefixes tie each log line to the step that wrote it.
void log_ready(std::string_view message) { log_state("ensure_sqlite_state_ready: " + std::string(message)); }

void log_recover(std::string_view message) { log_state("recover_from_backup: " + std::string(message)); }

const char* flag(bool value) { return value ? "1" : "0"; }

// A damaged database may still hold data worth salvaging by hand; it is
// copied aside (never listed, pruned or restored as a backup) before
// recovery, migration or re-creation replace it.
void keep_damaged_copy(const fs::path& database) noexcept {
  try {
    std::error_code ec;
    // A missing or zero-length file holds nothing worth keeping.
    if (!fs::is_regular_file(database, ec) || fs::file_size(database, ec) == 0) return;
    const fs::path folder = resolve_backup_folder(std::nullopt);
    fs::create_directories(folder);
    // The ".db.bad" ending keeps the copy out of the "*.db" listing that backup pruning and
    // restore work from.
    const fs::path copy = unique_path_in(folder, "damaged_" + local_time_stamp_compact() + ".db.bad");
    copy_file_with_times(database, copy);
    // Sidecars are copied under matching names, so the copy keeps any uncommitted log content
    // beside it.
    for (std::string_view suffix : {"-wal", "-shm", "-journal"}) {
      const fs::path sidecar = sidecar_path(database, suffix);
      if (fs::is_regular_file(sidecar, ec)) copy_file_with_times(sidecar, sidecar_path(copy, suffix));
    }
    log_ready("kept damaged DB copy " + path_text(copy.filename()));
  } catch (...) {
  }
}

bool create_default_database(const fs::path& database) noexcept {
  log_ready("initialize default DB");
  try {
    // The first attempt keeps the existing file and only adds the missing tables.
    initialize_database(database);
    if (is_database_valid(database)) {
      log_ready("default DB initialized");
      return true;
    }
  } catch (...) {
  }
  // Also reached when the file opens but stays damaged: creating the tables
  // inside a damaged file does not make it sound.
  log_ready("init failed, trying clean recreate");
  try {
    std::error_code ec;
    // Errors are ignored; the following initialize runs on whatever is left at the path.
    fs::remove(database, ec);
    remove_sidecar_files(database);
    initialize_database(database);
    log_ready("clean recreate done");
  } catch (...) {
    log_ready("clean recreate failed");
  }
  // The result comes from the final validity test, not from whether the recreate threw.
  return is_database_valid(database);
}

}  // namespace

bool recover_from_backup() noexcept {
  try {
    const std::optional<fs::path> backup = find_latest_valid_backup();
    if (!backup) {
      log_recover("no valid backup found");
      return false;
    }
    log_recover("trying " + path_text(backup->filename()));
    // The target is passed explicitly as the default path.
    if (!restore_backup(*backup, default_database_path())) {
      log_recover("restore failed");
      return false;
    }
    // Rechecked after the restore, since restore_backup returning true alone does not count as
    // recovered.
    const bool valid = is_database_valid();
    log_recover(std::string("restored_valid=") + flag(valid));
    return valid;
  } catch (...) {
    return false;
  }
}

bool ensure_sqlite_state_ready() noexcept {
  try {
    const fs::path database = default_database_path();
    std::error_code ec;
    const bool exists = fs::exists(database, ec);
    const bool valid = is_database_valid(database);
    log_ready("start db=" + path_text(database.filename()) + " exists=" + flag(exists) + " valid=" + flag(valid));
    if (valid) {
      log_ready("using existing valid DB");
      return true;
    }
    if (exists) keep_damaged_copy(database);
    // Recovery and migration each get a second validity test of the same path before start-up
    // stops.
    if (recover_from_backup() && is_database_valid(database)) {
      log_ready("recovered from backup");
      return true;
    }
    if (migrate_json_to_sqlite() && is_database_valid(database)) {
      log_ready("migrated JSON to SQLite");
      return true;
    }
    return create_default_database(database);
  } catch (...) {
    return false;
  }
}

bool prepare_state_database() { return ensure_sqlite_state_ready(); }

}  // namespace qm
