/*
 * Makes, lists, prunes and restores whole-database copies in a backup folder. A copy's file name
 * carries its local time and a sanitised reason, and listing reads the reason back from that name.
 * create_backup copies the live database through the online backup of sqlite_db, checks the copy
 * and then prunes. Pruning keeps the newest copies, and copies made for an unreadable session are
 * never pruned. A restore copies a checked backup to a staging file and swaps it over the
 * database.
 */
#include "utils/state_backup.h"

#include "utils/config_access.h"
#include "utils/config_reading.h"
#include "utils/durable_file.h"
#include "utils/i18n.h"
#include "utils/portable_paths.h"
#include "utils/sqlite_db.h"
#include "utils/text.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <system_error>

namespace qm {

namespace fs = std::filesystem;

namespace {

// The catalog key of a reason's label; an unknown reason reads as "System".
std::string label_key(std::string_view reason) {
  // Reasons with their own label in the catalog; anything else gets the unknown-reason key.
  static constexpr std::string_view known[] = {"manual",           "auto",           "exit", "pre_restore",
                                               "pre_migration_json", "pre_migration_db", "session_unreadable"};
  for (const std::string_view name : known) {
    if (name == reason) return "backup_reason_" + std::string(name);
  }
  return "backup_reason_unknown";
}

std::string format_local(std::time_t when, const char* format) {
  std::tm local{};
  // Local time of the moment, formatted into a 64-byte buffer.
  localtime_r(&when, &local);
  char buffer[64];
  std::strftime(buffer, sizeof buffer, format, &local);
  return buffer;
}

double modification_time(const fs::path& path) {
  struct stat info {};
  // 0.0 when stat fails; list_backups then leaves the local time text empty and sorts that copy
  // last.
  if (::stat(path.c_str(), &info) != 0) return 0.0;
  return static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
}

void remove_quietly(const fs::path& path) noexcept {
  std::error_code ec;
  fs::remove(path, ec);
}

void remove_with_sidecars(const fs::path& path) noexcept {
  remove_quietly(path);
  remove_sidecar_files(path);
}

}  // namespace

fs::path resolve_backup_folder(const OptionalPath& folder) {
  // An empty path counts as no folder, like an absent one.
  return folder.has_value() && !folder->empty() ? *folder : data_path({BACKUP_FOLDER_NAME});
}

std::string sanitize_backup_reason(std::string_view reason) {
  // Example: " Pre Restore! " is trimmed and lowered to "pre restore!", becomes "pre_restore_",
  // and ends as "pre_restore". Each byte of a non-ASCII character becomes its own '_', and runs
  // are not collapsed.
  std::string text = to_lower_ascii(trim(reason));
  for (char& c : text) {
    const auto u = static_cast<unsigned char>(c);
    const bool allowed = (u < 0x80 && std::isalnum(u) != 0) || c == '-' || c == '_';
    if (!allowed) c = '_';
  }
  const std::size_t begin = text.find_first_not_of('_');
  // Nothing left but underscores, or an empty reason, gives the manual reason.
  if (begin == std::string::npos) return std::string(BACKUP_REASON_MANUAL);
  const std::size_t end = text.find_last_not_of('_');
  return text.substr(begin, end - begin + 1);
}

std::string backup_file_name(std::string_view reason, std::time_t when) {
  // The form is app_<YYYYmmdd>_<HHMMSS>_<reason>.db. Two copies made in the same second with the
  // same reason share a name.
  return "app_" + format_local(when, "%Y%m%d_%H%M%S") + "_" + sanitize_backup_reason(reason) + ".db";
}

std::string backup_reason_from_name(std::string_view file_name) {
  // Parts 1 and 2 are taken as the date and time without being checked; everything from part 3 on,
  // rejoined with '_', is the reason. Example: app_D_T_pre_restore.db gives "pre_restore", and a
  // name with fewer than four parts or without "app" first gives "unknown".
  const std::string stem = path_text(path_from_text(file_name).stem());
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t underscore = stem.find('_', start);
    parts.push_back(stem.substr(start, underscore == std::string::npos ? std::string::npos : underscore - start));
    if (underscore == std::string::npos) break;
    start = underscore + 1;
  }
  if (parts.size() < 4 || parts[0] != "app") return "unknown";
  std::string reason;
  for (std::size_t i = 3; i < parts.size(); ++i) {
    if (i > 3) reason += "_";
    reason += parts[i];
  }
  return to_lower_ascii(reason);
}

std::string backup_reason_label(std::string_view reason, std::string_view language) {
  // Any language starting with "ru" in any case gets Russian, and all others English.
  return t_in(starts_with_ci(language, "ru") ? "ru" : "en", label_key(reason));
}

int resolve_backup_keep_count(std::optional<std::int64_t> keep, const OptionalPath& source) {
  // An explicit count is clamped to the allowed range. The configured value is not clamped here,
  // but prune_backups clamps whatever it receives.
  if (keep.has_value()) return static_cast<int>(clamp_int(*keep, MIN_BACKUP_COPIES, MAX_BACKUP_COPIES));
  try {
    const Json config = read_state_value(STATE_KEY_CONFIG, Json(), source);
    return static_cast<int>(config_whole(config, "backup.max_copies", WholeReading::zero_is_default));
  } catch (...) {
    return DEFAULT_MAX_BACKUPS;
  }
}

std::optional<fs::path> create_backup(std::string_view reason, const OptionalPath& source,
                                      const OptionalPath& backup_folder, std::optional<std::int64_t> keep) noexcept {
  fs::path target;
  try {
    const fs::path database = resolve_database_path(source);
    std::error_code ec;
    // A missing database file is not an error; there is simply nothing to back up.
    if (!fs::is_regular_file(database, ec)) return std::nullopt;
    const fs::path folder = resolve_backup_folder(backup_folder);
    fs::create_directories(folder);
    target = folder / backup_file_name(reason, std::time(nullptr));
    // Clears a file of the same name left from the same second so the copy starts from an empty
    // target.
    remove_with_sidecars(target);
    {
      SqliteConnection from(database, SqliteOpenOptions{.read_only = false, .wal = false, .create = false});
      SqliteConnection to(target, SqliteOpenOptions{.read_only = false, .wal = false, .create = true});
      from.backup_into(to);
      // The copy carries the source's journal mode in its header; a backup is
      // a single self-contained file.
      (void)to.try_exec("PRAGMA journal_mode=DELETE");
    }
    // The copy is flushed to disk and then opened again to check it; a copy that fails the check
    // is removed and counts as no backup.
    sync_path(target);
    if (!is_database_valid(target)) {
      remove_with_sidecars(target);
      return std::nullopt;
    }
    // The count is read from the database just copied, unless the caller passed one.
    prune_backups(resolve_backup_keep_count(keep, database), folder);
    return target;
  } catch (...) {
    // Any exception removes the partly written copy, so a failed call leaves no file behind.
    if (!target.empty()) remove_with_sidecars(target);
    return std::nullopt;
  }
}

std::vector<BackupEntry> list_backups(const OptionalPath& backup_folder) noexcept {
  std::vector<BackupEntry> entries;
  try {
    const fs::path folder = resolve_backup_folder(backup_folder);
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return entries;
    // Only .db files count, and the rest of the folder is ignored. A failure during listing
    // returns what was gathered so far, unsorted.
    for (const fs::directory_entry& item : fs::directory_iterator(folder, ec)) {
      const fs::path& path = item.path();
      if (path.extension() != ".db") continue;
      BackupEntry entry;
      entry.name = path_text(path.filename());
      entry.path = path;
      entry.mtime_ts = modification_time(path);
      if (entry.mtime_ts > 0) entry.mtime_local = format_local(static_cast<std::time_t>(entry.mtime_ts), "%d.%m.%Y %H:%M:%S");
      entry.reason = backup_reason_from_name(entry.name);
      const std::string key = label_key(entry.reason);
      entry.reason_label_ru = t_in("ru", key);
      entry.reason_label_en = t_in("en", key);
      entries.push_back(std::move(entry));
    }
    std::sort(entries.begin(), entries.end(), [](const BackupEntry& a, const BackupEntry& b) {
      // Newest first by modification time; copies with equal times order by name, descending.
      if (a.mtime_ts != b.mtime_ts) return a.mtime_ts > b.mtime_ts;
      return a.name > b.name;
    });
  } catch (...) {
  }
  return entries;
}

int prune_backups(std::int64_t keep, const OptionalPath& backup_folder) noexcept {
  int deleted = 0;
  try {
    // Entries come newest first, so every index from `count` on holds an older copy. Example: with
    // keep 3 and five ordinary copies plus one from an unreadable session, the two oldest ordinary
    // ones go.
    const auto count = static_cast<std::size_t>(clamp_int(keep, MIN_BACKUP_COPIES, MAX_BACKUP_COPIES));
    std::vector<BackupEntry> entries = list_backups(backup_folder);
    // A session that could not be read lives on only in its backup, which
    // stays until the user deletes it.
    std::erase_if(entries, [](const BackupEntry& entry) { return entry.reason == BACKUP_REASON_SESSION_UNREADABLE; });
    for (std::size_t i = count; i < entries.size(); ++i) {
      std::error_code ec;
      if (!fs::is_regular_file(entries[i].path, ec)) continue;
      // Sidecar files are removed only when the main file itself was deleted.
      if (fs::remove(entries[i].path, ec) && !ec) {
        ++deleted;
        remove_sidecar_files(entries[i].path);
      }
    }
  } catch (...) {
  }
  return deleted;
}

std::optional<fs::path> find_latest_valid_backup(const OptionalPath& backup_folder) noexcept {
  // Newest first: the first copy that passes the database check wins.
  for (const BackupEntry& entry : list_backups(backup_folder)) {
    std::error_code ec;
    if (fs::is_regular_file(entry.path, ec) && is_database_valid(entry.path)) return entry.path;
  }
  return std::nullopt;
}

bool restore_backup(const fs::path& backup, const OptionalPath& target) noexcept {
  fs::path staging;
  try {
    std::error_code ec;
    if (!fs::is_regular_file(backup, ec) || !is_database_valid(backup)) return false;
    const fs::path database = resolve_database_path(target);
    // The copy is staged beside the database as "<database>.restore" and checked there before it
    // replaces anything.
    staging = database;
    staging += ".restore";
    remove_with_sidecars(staging);
    if (database.has_parent_path()) fs::create_directories(database.parent_path());
    copy_file_with_times(backup, staging);
    if (!is_database_valid(staging)) {
      remove_with_sidecars(staging);
      return false;
    }
    // Sidecar files are cleared before and after the swap, so none left by the replaced database
    // stays beside the restored one.
    remove_sidecar_files(database);
    atomic_replace_file(staging, database);
    remove_sidecar_files(database);
    remove_sidecar_files(staging);
    return true;
  } catch (...) {
    if (!staging.empty()) remove_with_sidecars(staging);
    return false;
  }
}

std::optional<fs::path> create_state_backup(std::string_view reason, std::optional<std::int64_t> keep) noexcept {
  return create_backup(reason, std::nullopt, std::nullopt, keep);
}

std::vector<BackupEntry> list_state_backups() noexcept { return list_backups(std::nullopt); }

bool restore_state_backup(const fs::path& backup, bool pre_restore_backup) noexcept {
  // A failed pre-restore copy does not stop the restore.
  if (pre_restore_backup) (void)create_state_backup(BACKUP_REASON_PRE_RESTORE);
  return restore_backup(backup, std::nullopt);
}

RuntimeBackupOutcome make_runtime_backup(std::string_view reason, std::int64_t keep) noexcept {
  RuntimeBackupOutcome outcome;
  try {
    // A null path without an exception is reported as backup_create_failed.
    outcome.path = create_state_backup(reason, keep);
    if (!outcome.path) outcome.error = "backup_create_failed";
  } catch (const std::exception& error) {
    outcome.error = error.what();
  } catch (...) {
    outcome.error = "unknown";
  }
  return outcome;
}

std::string runtime_backup_log_text(std::string_view kind, const RuntimeBackupOutcome& outcome) {
  if (outcome.path) return std::string(kind) + " backup created: " + path_text(*outcome.path);
  // The error text, or "unknown" when empty, follows the kind so the log tells which backup
  // failed.
  return std::string(kind) + " backup failed: " + (outcome.error.empty() ? std::string("unknown") : outcome.error);
}

std::int64_t auto_backup_interval_ms(std::int64_t minutes) {
  // Zero or less turns periodic backups off. Otherwise the minutes become milliseconds with a
  // floor of one minute; 5 gives 300000.
  if (minutes <= 0) return 0;
  return std::max<std::int64_t>(60'000, minutes * 60'000);
}

}  // namespace qm
