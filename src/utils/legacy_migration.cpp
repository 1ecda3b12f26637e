/*
 * Moves the legacy JSON files (config, session, notifications, news cache) into the SQLite state
 * database once, under a lock file shared between processes. migrate_json_to_sqlite reads the
 * files, takes the lock, and reads them again. It then backs up the files and any existing
 * database, writes the whole state into a side database, and reads that back to compare. Finally
 * it renames the side database over the real one and archives the JSON files. Each stage reports
 * its name to an optional test hook, and a failure removes the side database and returns false.
 */
#include "utils/legacy_migration.h"

#include "utils/config.h"
#include "utils/config_sanitize.h"
#include "utils/config_schema.h"
#include "utils/durable_file.h"
#include "utils/portable_paths.h"
#include "utils/state_backup.h"
#include "utils/state_log.h"
#include "utils/text.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <algorithm>
#include <sstream>
#include <system_error>
#include <thread>

namespace qm {

namespace fs = std::filesystem;

namespace {

// Pause between attempts to link the lock file into place.
constexpr auto kLockRetryDelay = std::chrono::milliseconds(150);

std::mutex& hook_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Set and read only under hook_mutex.
std::function<void(std::string_view)>& step_hook() {
  static std::function<void(std::string_view)> hook;
  return hook;
}

void reached(std::string_view step) {
  // The hook is copied out under the lock and called after the lock is released, so a hook that
  // calls set_migration_step_hook does not deadlock on the non-recursive mutex.
  std::function<void(std::string_view)> hook;
  {
    std::lock_guard lock(hook_mutex());
    hook = step_hook();
  }
  if (hook) hook(step);
}

void log_migrate(std::string_view message) { log_state("migrate_json_to_sqlite: " + std::string(message)); }

// Removes a lock file whose holder is gone. A live holder keeps an advisory
// lock on the file for as long as it runs, so getting that lock means the
// holder crashed; checking that the locked file is still the one at the
// path makes the takeover exclusive between several takers.
bool take_over_abandoned_lock(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A lock file that vanished counts as taken over, so the caller retries the link at once; any
  // other open error means waiting.
  if (fd < 0) return errno == ENOENT;  // gone meanwhile: try again at once
  bool removed = false;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    struct stat held {};
    struct stat current {};
    // Without the identity check, a taker that locked a file another taker had already unlinked
    // and replaced would delete the new holder's file.
    if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &current) == 0 && held.st_ino == current.st_ino &&
        held.st_dev == current.st_dev) {
      removed = ::unlink(path.c_str()) == 0;
    }
  }
  ::close(fd);
  return removed;
}

// Reads a whole file as UTF-8 text, without a leading byte-order mark.
std::optional<std::string> read_text_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  std::string text = buffer.str();
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  return text;
}

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The parsed JSON of a legacy file when it has one of the accepted types;
// what is skipped is logged with the reason.
std::optional<Json> read_legacy_json(const fs::path& path, bool want_object, bool want_list) {
  // Missing files are skipped silently; only files that exist but cannot be used are logged.
  if (!is_file(path)) return std::nullopt;
  const std::optional<std::string> text = read_text_file(path);
  if (!text) {
    log_migrate("skipped unreadable " + path_text(path));
    return std::nullopt;
  }
  if (trim(*text).empty()) {
    log_migrate("skipped empty " + path_text(path));
    return std::nullopt;
  }
  Json parsed = parse_json(*text);
  if (parsed.is_discarded()) {
    log_migrate("skipped invalid JSON " + path_text(path));
    return std::nullopt;
  }
  // Both flags may be set, as for the news cache, which may be either kind.
  if ((want_object && parsed.is_object()) || (want_list && parsed.is_array())) return parsed;
  log_migrate("skipped wrong type " + path_text(path));
  return std::nullopt;
}

void remove_with_sidecars(const fs::path& path) noexcept {
  std::error_code ec;
  fs::remove(path, ec);
  remove_sidecar_files(path);
}

}  // namespace

// ------------------------------------------------------------------- lock

MigrationLock::MigrationLock(double timeout_seconds, const std::optional<fs::path>& lock_path)
    : path_(lock_path.value_or(data_path({MIGRATION_LOCK_NAME}))) {
  std::error_code ec;
  fs::create_directories(path_.parent_path(), ec);
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(std::max(0.2, timeout_seconds)));
  // The lock file appears at its name already locked and holding the process
  // id: it is prepared under a private name and linked into place, which
  // fails when the name exists.
  fs::path staging = path_;
  // The process id in the name keeps two processes from writing to the same staging file.
  staging += "." + std::to_string(::getpid()) + ".tmp";
  ::unlink(staging.c_str());
  const int fd = ::open(staging.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // Without a staging file the lock stays not acquired, which the caller sees through acquired().
  if (fd < 0) return;
  const std::string pid = std::to_string(::getpid());
  // The lock is taken before the file is linked, so another process can never find the named file
  // unlocked and remove it as abandoned.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::write(fd, pid.data(), pid.size()) != static_cast<ssize_t>(pid.size())) {
    ::close(fd);
    ::unlink(staging.c_str());
    return;
  }
  // Bounded in time by the deadline; the count guards against a clock that
  // does not advance.
  bool waiting = false;
  // A timeout of zero or less still waits 0.2 s, about one retry.
  for (int attempt = 0; attempt < 100000 && std::chrono::steady_clock::now() < deadline; ++attempt) {
    // link fails with EEXIST when the name exists, which makes creation exclusive between
    // processes.
    if (::link(staging.c_str(), path_.c_str()) == 0) {
      fd_ = fd;
      acquired_ = true;
      break;
    }
    // Any other link error ends the attempt without the lock.
    if (errno != EEXIST) break;
    // After a successful takeover the link is retried without sleeping.
    if (take_over_abandoned_lock(path_)) continue;
    if (!waiting) {
      waiting = true;
      // The hook hears "lock_busy" once per construction, at the first wait.
      reached("lock_busy");
    }
    std::this_thread::sleep_for(kLockRetryDelay);
  }
  ::unlink(staging.c_str());
  // On success the descriptor stays open, which keeps the advisory lock for the object's lifetime.
  if (!acquired_) ::close(fd);
}

MigrationLock::~MigrationLock() {
  if (fd_ < 0) return;
  // Only the file this holder created is removed.
  struct stat held {};
  struct stat current {};
  // A file at the path that is not the one this holder linked is left alone.
  if (acquired_ && ::fstat(fd_, &held) == 0 && ::stat(path_.c_str(), &current) == 0 &&
      held.st_ino == current.st_ino && held.st_dev == current.st_dev) {
    ::unlink(path_.c_str());
  }
  ::close(fd_);
}

// ---------------------------------------------------------------- reading

std::vector<fs::path> legacy_config_candidates() {
  // Both spellings are candidates, in the data folder and in "data" under the working folder.
  std::vector<fs::path> candidates = {data_path({"config.json"}), data_path({"confing.json"})};
  std::error_code ec;
  const fs::path working = fs::current_path(ec);
  if (!ec) {
    candidates.push_back(working / "data" / "config.json");
    candidates.push_back(working / "data" / "confing.json");
  }
  // The same file reached twice (the working folder is the portable root on
  // a case-insensitive file system) is listed once; "Data" and "data" on a
  // case-sensitive one are two folders and both are read.
  std::vector<fs::path> unique;
  for (const fs::path& candidate : candidates) {
    const bool duplicate = std::any_of(unique.begin(), unique.end(), [&](const fs::path& known) {
      std::error_code equal_ec;
      // Two paths count as the same when the file system says so or when their normalised absolute
      // forms match.
      if (fs::equivalent(known, candidate, equal_ec) && !equal_ec) return true;
      return fs::absolute(known, equal_ec).lexically_normal() == fs::absolute(candidate, equal_ec).lexically_normal();
    });
    if (!duplicate) unique.push_back(candidate);
  }
  return unique;
}

LegacyData read_legacy_files() {
  LegacyData legacy;
  for (const fs::path& candidate : legacy_config_candidates()) {
    if (!is_file(candidate)) continue;
    legacy.files.push_back(candidate);
    // Every existing candidate is recorded for backup and archive, but only the first one that
    // parses as an object becomes the config; later ones are tried when earlier ones fail.
    if (!legacy.config) legacy.config = read_legacy_json(candidate, true, false);
  }
  const fs::path session = data_path({"session.json"});
  const fs::path notifications = data_path({"notifications.json"});
  const fs::path news_cache = data_path({"news_cache.json"});
  legacy.session = read_legacy_json(session, true, false);
  legacy.notifications = read_legacy_json(notifications, false, true);
  if (std::optional<Json> news = read_legacy_json(news_cache, true, true)) {
    // An object with a "payload" member is unwrapped; any other object or list is taken whole.
    if (news->is_object() && news->contains("payload")) {
      legacy.news_cache = (*news)["payload"];
    } else {
      legacy.news_cache = std::move(news);
    }
  }
  // Existing files are listed even when they could not be read, so they too are backed up and
  // archived.
  for (const fs::path& path : {session, notifications, news_cache}) {
    if (is_file(path)) legacy.files.push_back(path);
  }
  return legacy;
}

std::map<std::string, Json> build_state_from_legacy(const LegacyData& legacy) {
  // A missing or non-object config starts from the defaults alone. The stored document is still
  // handed to sanitize_config alongside the merged one.
  const Json stored = legacy.config.value_or(Json());
  Json merged = DEFAULT_CONFIG();
  if (stored.is_object()) merged = merge_config(merged, stored);
  Json config = sanitize_config(std::move(merged), stored).document;

  std::map<std::string, Json> state;
  state[std::string(STATE_KEY_CONFIG)] = protect_config_secrets(config);
  // A missing session reads as an empty object and missing notifications as an empty list; the
  // news cache is stored only when present.
  state[std::string(STATE_KEY_SESSION)] = legacy.session.value_or(Json::object());
  state[std::string(STATE_KEY_NOTIFICATIONS)] = legacy.notifications.value_or(Json::array());
  if (legacy.news_cache) state[std::string(STATE_KEY_NEWS_CACHE)] = *legacy.news_cache;
  return state;
}

// ------------------------------------------------------- copies and archive

std::optional<fs::path> copy_legacy_files_to_backup(const std::vector<fs::path>& files, std::string_view reason,
                                                    const std::optional<fs::path>& backup_folder) noexcept {
  try {
    // The folder name carries the time stamp and the cleaned reason, so runs in different seconds
    // get separate folders.
    const fs::path folder = resolve_backup_folder(backup_folder) /
                            ("legacy_" + local_time_stamp_compact() + "_" + sanitize_backup_reason(reason));
    fs::create_directories(folder);
    for (const fs::path& file : files) {
      if (!is_file(file)) continue;
      // unique_path_in keeps config.json from two places as config.json and config_2.json.
      copy_file_with_times(file, unique_path_in(folder, file.filename()));
    }
    return folder;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<fs::path> archive_legacy_files(const std::vector<fs::path>& files,
                                             const std::optional<fs::path>& archive_root) noexcept {
  try {
    const fs::path root = archive_root.value_or(data_path({MIGRATION_ARCHIVE_NAME}));
    const fs::path folder = root / local_time_stamp_compact();
    fs::create_directories(folder);
    // Files of the same name from different places (Data/config.json and
    // data/config.json) are all kept, under distinct names.
    int moved = 0;
    for (const fs::path& file : files) {
      if (!is_file(file)) continue;
      try {
        move_file(file, unique_path_in(folder, file.filename()));
        ++moved;
      } catch (const std::exception& error) {
        log_migrate("archive of " + path_text(file) + " failed: " + error.what());
      }
    }
    // When nothing was moved, the created folder stays and no path is returned.
    if (moved == 0) return std::nullopt;
    sync_path(folder);
    return folder;
  } catch (...) {
    return std::nullopt;
  }
}

// -------------------------------------------------------------- migration

void set_migration_step_hook(std::function<void(std::string_view step)> hook) {
  std::lock_guard lock(hook_mutex());
  step_hook() = std::move(hook);
}

bool migrate_json_to_sqlite(double lock_timeout_seconds) noexcept {
  const fs::path database = default_database_path();
  fs::path temp = database;
  // The side database sits beside the target, so the final rename stays within one folder.
  temp += ".migrate";
  try {
    // This first read, before the lock, lets a run with no legacy files skip the lock entirely.
    if (!read_legacy_files().any()) {
      log_migrate("skipped (no legacy JSON)");
      return false;
    }
    log_migrate("started");
    const MigrationLock lock(lock_timeout_seconds);
    if (!lock.acquired()) {
      log_migrate("lock busy, using current DB validity");
      // When the lock cannot be had in time, the result is whether the database already holds
      // valid state.
      return is_database_valid(database);
    }
    reached("locked");
    // Another instance may have migrated while this one waited for the lock:
    // its result stands, and the files are read again under the lock.
    if (is_database_valid(database)) {
      log_migrate("database already valid, migration not needed");
      return true;
    }
    const LegacyData legacy = read_legacy_files();
    if (!legacy.any()) {
      log_migrate("skipped (no legacy JSON)");
      return false;
    }

    if (!legacy.files.empty()) {
      log_migrate("backup legacy JSON files count=" + std::to_string(legacy.files.size()));
      (void)copy_legacy_files_to_backup(legacy.files, BACKUP_REASON_PRE_MIGRATION_JSON);
    }
    reached("legacy_copied");
    std::error_code ec;
    if (fs::exists(database, ec)) {
      log_migrate("create pre_migration_db backup");
      (void)create_backup(BACKUP_REASON_PRE_MIGRATION_DB, database);
    }
    reached("pre_migration_backup");

    // A side database left by an earlier interrupted run is removed first, so the write starts
    // from nothing.
    remove_with_sidecars(temp);
    const std::map<std::string, Json> expected = build_state_from_legacy(legacy);
    try {
      write_full_state(expected, temp, true);
    } catch (...) {
      log_migrate("failed to write temp DB");
      remove_with_sidecars(temp);
      return false;
    }
    reached("temp_written");

    // The written state is read back and compared in sorted-key form, so member order does not
    // count. The news cache is not compared.
    bool verified = integrity_check(temp).ok;
    for (std::string_view key : {STATE_KEY_CONFIG, STATE_KEY_SESSION, STATE_KEY_NOTIFICATIONS}) {
      if (!verified) break;
      const Json back = read_state_value(key, Json(), temp);
      verified = dump_sorted(back) == dump_sorted(expected.at(std::string(key)));
    }
    if (!verified) {
      log_migrate("verification failed");
      remove_with_sidecars(temp);
      return false;
    }
    reached("verified");

    try {
      // Sidecar files of the old database are removed before the rename so that none sits beside
      // the new file; after the rename both sets are removed.
      remove_sidecar_files(database);
      atomic_replace_file(temp, database);
      remove_sidecar_files(database);
      remove_sidecar_files(temp);
    } catch (...) {
      log_migrate("atomic replace failed");
      remove_with_sidecars(temp);
      return false;
    }
    reached("replaced");

    // Archiving happens only after the replace, so a run that fails earlier leaves the JSON files
    // to be found on the next start. A failed archive does not fail the migration.
    if (!legacy.files.empty()) {
      (void)archive_legacy_files(legacy.files);
      log_migrate("archived legacy JSON files");
    }
    reached("archived");
    log_migrate("completed");
    return true;
  } catch (const std::exception& error) {
    log_migrate(std::string("failed: ") + error.what());
    remove_with_sidecars(temp);
    return false;
  } catch (...) {
    // Exceptions not derived from std::exception clean up the same way, without a log line.
    remove_with_sidecars(temp);
    return false;
  }
}

}  // namespace qm
