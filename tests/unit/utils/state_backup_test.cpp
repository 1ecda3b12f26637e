/*
 * Tests backups of the state database: their names and reason labels, checked copies in the backup
 * folder, pruning to a kept count, finding the newest valid copy, restoring, the runtime backup
 * report, and moving legacy JSON files aside. The fixture points XDG_CONFIG_HOME into a temporary
 * root so that data_path resolves inside it, and derives the database and backup folder paths from
 * there. set_age backdates files so the tests decide which backups count as newer.
 */
#include "support/file_bytes.h"
#include "support/scoped_env.h"
#include "support/temp_root.h"
#include "utils/json.h"
#include "utils/legacy_migration.h"
#include "utils/portable_paths.h"
#include "utils/sqlite_db.h"
#include "utils/state_backup.h"
#include "utils/state_db.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

namespace qm {
namespace {

namespace fs = std::filesystem;

using test::write_bytes;
using test::read_bytes;

// Sets the file's modification time to now minus age.
void set_age(const fs::path& path, std::chrono::seconds age) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

std::vector<std::string> names_of(const std::vector<BackupEntry>& entries) {
  std::vector<std::string> names;
  for (const BackupEntry& entry : entries) names.push_back(entry.name);
  return names;
}

class StateBackupTest : public ::testing::Test {
 protected:
  test::TempRoot root;
  // Members are built in declaration order: the variable is set before db and folder call
  // data_path, so both paths resolve under the temporary root.
  test::ScopedEnv xdg{"XDG_CONFIG_HOME", path_text(root.path() / "xdg")};
  fs::path db = data_path({"app.db"});
  fs::path folder = data_path({"QuillmereBascup"});
};

TEST(BackupNamesTest, reasons_are_sanitised_read_back_and_labelled) {
  // Reasons are trimmed and lowercased. Each '/', '\\' or '.' becomes its own '_', so "a/b\\..c"
  // gives "a_b___c". Leading and trailing underscores go. An empty or all-Cyrillic reason becomes
  // "manual".
  EXPECT_EQ(sanitize_backup_reason("  Pre Restore! "), "pre_restore");
  EXPECT_EQ(sanitize_backup_reason("__auto__"), "auto");
  EXPECT_EQ(sanitize_backup_reason("a/b\\..c"), "a_b___c");
  EXPECT_EQ(sanitize_backup_reason(""), "manual");
  EXPECT_EQ(sanitize_backup_reason("Авто"), "manual");

  std::tm local{};
  local.tm_year = 2026 - 1900;
  local.tm_mon = 0;
  local.tm_mday = 1;
  local.tm_hour = 12;
  local.tm_isdst = -1;
  // tm_isdst = -1 lets mktime work out daylight saving itself. The name is "app_", then date and
  // time digits, then the reason and ".db", and the reason is read back from it.
  const std::string name = backup_file_name("pre_migration_json", std::mktime(&local));
  EXPECT_EQ(name, "app_20260101_120000_pre_migration_json.db");
  EXPECT_EQ(backup_reason_from_name(name), "pre_migration_json");
  EXPECT_EQ(backup_reason_label("pre_migration_json", "en"), "Pre-migration JSON");
  // Labels take "ru_RU" as Russian.
  EXPECT_EQ(backup_reason_label("pre_migration_json", "ru_RU"), "Перед миграцией JSON");

  // A name not of that form, including an uppercase prefix, gives "unknown", but the reason part
  // itself is lowercased ("Exit" becomes "exit"). Unknown reasons are labelled "System" or
  // "Служебный", and other language codes get English labels.
  EXPECT_EQ(backup_reason_from_name("snapshot.db"), "unknown");
  EXPECT_EQ(backup_reason_from_name("app_20260101_120000.db"), "unknown");
  EXPECT_EQ(backup_reason_from_name("APP_20260101_120000_Exit.db"), "unknown");
  EXPECT_EQ(backup_reason_from_name("app_20260101_120000_Exit.db"), "exit");
  EXPECT_EQ(backup_reason_label("unknown", "en"), "System");
  EXPECT_EQ(backup_reason_label("whatever", "ru"), "Служебный");
  EXPECT_EQ(backup_reason_label("auto", "de"), "Automatic");
  EXPECT_EQ(backup_reason_label("exit", "ru"), "При выходе");
}

TEST_F(StateBackupTest, backup_is_a_checked_copy_listed_with_its_reason) {
  // The backup must pass is_database_valid and hold the same session data, Cyrillic text included.
  write_state_value(STATE_KEY_SESSION, Json{{"hash", {{"name", "Фильм"}}}});
  const std::optional<fs::path> backup = create_state_backup("manual");
  ASSERT_TRUE(backup.has_value());
  EXPECT_EQ(backup->parent_path(), folder);
  EXPECT_TRUE(is_database_valid(*backup));
  EXPECT_EQ(read_state_value(STATE_KEY_SESSION, Json(), *backup), (Json{{"hash", {{"name", "Фильм"}}}}));

  const std::vector<BackupEntry> entries = list_state_backups();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].path, *backup);
  EXPECT_EQ(entries[0].reason, "manual");
  EXPECT_EQ(entries[0].reason_label_en, "Manual");
  EXPECT_EQ(entries[0].reason_label_ru, "Ручной");
  EXPECT_GT(entries[0].mtime_ts, 0.0);
  // Only the length of the local time text is checked, 19 characters in the form dd.mm.yyyy
  // hh:mm:ss, so the test does not depend on the clock or time zone.
  EXPECT_EQ(entries[0].mtime_local.size(), std::string("01.01.2026 12:00:00").size());
  // A backup is one self-contained file.
  for (const fs::directory_entry& item : fs::directory_iterator(folder)) {
    EXPECT_EQ(item.path().extension(), ".db") << item.path();
  }
}

TEST_F(StateBackupTest, backup_sees_committed_data_still_in_the_write_ahead_log) {
  write_state_value("config", Json::object());
  SqliteConnection writer(db, SqliteOpenOptions{.read_only = false, .wal = true});
  // With automatic checkpoints off, the insert stays in the -wal file, so the backup has to pick
  // up committed data that is not yet in the main file.
  writer.exec("PRAGMA wal_autocheckpoint=0");
  writer.exec("INSERT INTO app_state (key, value, updated_at) VALUES ('session', '{\"open\":1}', 1)");
  ASSERT_TRUE(fs::exists(sidecar_path(db, "-wal")));
  const std::optional<fs::path> backup = create_state_backup("auto");
  ASSERT_TRUE(backup.has_value());
  EXPECT_EQ(read_state_value("session", Json(), *backup), (Json{{"open", 1}}));
}

TEST_F(StateBackupTest, a_database_of_many_pages_is_backed_up_whole) {
  write_state_value("config", Json::object());
  {
    // Small pages make 70,000 of them (more than a bounded step count would
    // ever copy) out of 35 MB.
    SqliteConnection writer(db, SqliteOpenOptions{});
    // The page size can only change outside WAL mode, and it takes effect on VACUUM. 35000 blobs
    // of 1000 bytes then fill over 70000 pages of 512 bytes.
    writer.exec("PRAGMA journal_mode=DELETE; PRAGMA page_size=512; VACUUM;");
    writer.exec("CREATE TABLE filler (data BLOB)");
    writer.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 35000) "
                "INSERT INTO filler SELECT zeroblob(1000) FROM n");
  }
  ASSERT_GT(fs::file_size(db), 512u * 70000u);
  const std::optional<fs::path> backup = create_state_backup("manual");
  ASSERT_TRUE(backup.has_value());
  EXPECT_TRUE(is_database_valid(*backup));
  // Equal file sizes show that every page was copied.
  EXPECT_EQ(fs::file_size(*backup), fs::file_size(db));
}

TEST_F(StateBackupTest, unusable_sources_give_no_backup_and_leave_no_file) {
  // No database file, an empty file, 5000 bytes of garbage, and a valid SQLite file holding only
  // an unrelated table all give no backup and list nothing.
  EXPECT_FALSE(create_state_backup("manual").has_value());  // missing
  for (const std::string& bytes : {std::string(), std::string(5000, 'g')}) {
    write_bytes(db, bytes);
    EXPECT_FALSE(create_state_backup("manual").has_value());
    EXPECT_TRUE(list_state_backups().empty());
  }
  fs::remove(db);
  {
    SqliteConnection other(db, SqliteOpenOptions{});
    other.exec("CREATE TABLE unrelated (x)");
  }
  EXPECT_FALSE(create_state_backup("manual").has_value());
  EXPECT_TRUE(list_state_backups().empty());
}

TEST_F(StateBackupTest, max_copies_three_with_five_backups_keeps_the_three_newest) {
  write_state_value(STATE_KEY_CONFIG, Json{{"backup", {{"max_copies", 3}}}});
  // This call passes its count explicitly. The later call without one takes max_copies from the
  // config.
  const std::optional<fs::path> first = create_state_backup("manual", 500);
  ASSERT_TRUE(first.has_value());
  for (int i = 1; i <= 5; ++i) {
    const fs::path copy = folder / ("app_2025010" + std::to_string(i) + "_120000_auto.db");
    fs::copy_file(*first, copy);
    // Ages run from 99 hours for _1 down to 95 hours for _5.
    set_age(copy, std::chrono::hours(100 - i));  // _1 oldest, _5 newest of the five
  }
  fs::remove(*first);
  ASSERT_EQ(list_state_backups().size(), 5u);

  const std::optional<fs::path> newest = create_state_backup("exit");
  ASSERT_TRUE(newest.has_value());
  const std::vector<std::string> kept = names_of(list_state_backups());
  ASSERT_EQ(kept.size(), 3u);
  // Listing is newest first: the new exit backup, then the two newest of the five, while the three
  // oldest are deleted.
  EXPECT_EQ(kept[0], newest->filename().string());
  EXPECT_EQ(kept[1], "app_20250105_120000_auto.db");
  EXPECT_EQ(kept[2], "app_20250104_120000_auto.db");
}

TEST_F(StateBackupTest, pruning_clamps_the_count_and_skips_what_is_not_a_file) {
  write_state_value(STATE_KEY_CONFIG, Json::object());
  const std::optional<fs::path> backup = create_state_backup("manual", 10);
  ASSERT_TRUE(backup.has_value());
  for (int i = 1; i <= 3; ++i) {
    const fs::path copy = folder / ("app_2025010" + std::to_string(i) + "_120000_manual.db");
    fs::copy_file(*backup, copy);
    set_age(copy, std::chrono::hours(10 - i));
  }
  fs::create_directories(folder / "folder.db");
  set_age(folder / "folder.db", std::chrono::hours(50));
  // A count of 0 is raised to 1, so the three older files go and only the newest, the backup just
  // made, stays. The directory named folder.db is the oldest entry, yet it is neither counted nor
  // removed.
  EXPECT_EQ(prune_backups(0, folder), 3);  // keeps one: the newest
  EXPECT_TRUE(fs::exists(*backup));
  EXPECT_TRUE(fs::is_directory(folder / "folder.db"));
  // Explicit counts are clamped to 1..500. A max_copies that is not a number, or is 0, falls back
  // to 20.
  EXPECT_EQ(resolve_backup_keep_count(9999, std::nullopt), 500);
  EXPECT_EQ(resolve_backup_keep_count(-1, std::nullopt), 1);
  write_state_value(STATE_KEY_CONFIG, Json{{"backup", {{"max_copies", "lots"}}}});
  EXPECT_EQ(resolve_backup_keep_count(std::nullopt, std::nullopt), 20);
  write_state_value(STATE_KEY_CONFIG, Json{{"backup", {{"max_copies", 0}}}});
  EXPECT_EQ(resolve_backup_keep_count(std::nullopt, std::nullopt), 20);
}

TEST_F(StateBackupTest, pruning_never_counts_nor_deletes_the_backup_of_an_unreadable_session) {
  // Such a backup is the only copy of a list of torrents that was written
  // over; exit and automatic backups must not push it out.
  write_state_value(STATE_KEY_SESSION, Json::array());
  // create_backup takes the source database, the target folder and the kept count directly.
  const std::optional<fs::path> kept = create_backup(BACKUP_REASON_SESSION_UNREADABLE, db, folder, 1);
  ASSERT_TRUE(kept.has_value());
  set_age(*kept, std::chrono::hours(100));
  for (int i = 1; i <= 3; ++i) {
    const fs::path copy = folder / ("app_2025010" + std::to_string(i) + "_120000_exit.db");
    fs::copy_file(*kept, copy);
    set_age(copy, std::chrono::hours(10 - i));
  }
  // With two kept, the three exit copies lose only their oldest. The unreadable-session backup
  // neither counts toward the two nor is deleted, and as the oldest file it is listed last.
  EXPECT_EQ(prune_backups(2, folder), 1);
  EXPECT_EQ(names_of(list_backups(folder)),
            (std::vector<std::string>{"app_20250103_120000_exit.db", "app_20250102_120000_exit.db",
                                      kept->filename().string()}));
  EXPECT_EQ(list_backups(folder).back().reason_label_en, "Unreadable session");
  EXPECT_EQ(list_backups(folder).back().reason_label_ru, "Нечитаемая сессия");
}

TEST_F(StateBackupTest, latest_valid_backup_skips_a_newer_damaged_one) {
  write_state_value(STATE_KEY_SESSION, Json{{"v", "old"}});
  const std::optional<fs::path> older = create_state_backup("auto");
  ASSERT_TRUE(older.has_value());
  set_age(*older, std::chrono::hours(2));
  const fs::path newer = folder / "app_20990101_000000_exit.db";
  // Garbage under a backup name with a newer timestamp is listed first. find_latest_valid_backup
  // must skip it, and finds nothing once the only valid copy is gone.
  write_bytes(newer, std::string(8192, 'z'));
  ASSERT_EQ(list_state_backups().front().path, newer);
  EXPECT_EQ(find_latest_valid_backup(), *older);
  fs::remove(*older);
  EXPECT_FALSE(find_latest_valid_backup().has_value());
}

TEST_F(StateBackupTest, restore_replaces_the_database_through_a_checked_copy) {
  write_state_value(STATE_KEY_SESSION, Json{{"v", "backed up"}});
  const std::optional<fs::path> backup = create_state_backup("manual");
  ASSERT_TRUE(backup.has_value());
  write_state_value(STATE_KEY_SESSION, Json{{"v", "changed later"}});
  // A leftover journal beside the database must not survive the restore, or SQLite could apply it
  // to the restored file.
  write_bytes(sidecar_path(db, "-journal"), "stale");

  // With true, the database being replaced is first backed up under the reason "pre_restore", as
  // the loop below finds.
  ASSERT_TRUE(restore_state_backup(*backup, true));
  EXPECT_EQ(read_state_value(STATE_KEY_SESSION), (Json{{"v", "backed up"}}));
  // The restore goes through a ".restore" copy that must be gone afterwards. The backup it came
  // from is left in place.
  EXPECT_FALSE(fs::exists(fs::path(db.string() + ".restore")));
  EXPECT_FALSE(fs::exists(sidecar_path(db, "-journal")));
  EXPECT_TRUE(fs::exists(*backup));

  // The pre-restore backup holds what was replaced.
  std::optional<fs::path> pre_restore;
  for (const BackupEntry& entry : list_state_backups()) {
    if (entry.reason == "pre_restore") pre_restore = entry.path;
  }
  ASSERT_TRUE(pre_restore.has_value());
  EXPECT_EQ(read_state_value(STATE_KEY_SESSION, Json(), *pre_restore), (Json{{"v", "changed later"}}));
}

TEST_F(StateBackupTest, damaged_or_missing_backup_is_never_restored) {
  write_state_value(STATE_KEY_SESSION, Json{{"v", "current"}});
  const std::string before = read_bytes(db);
  const fs::path damaged = folder / "app_20990101_000000_manual.db";
  write_bytes(damaged, std::string(4096, 'x'));
  // A damaged or missing backup returns false from both entry points, the database keeps its
  // value, and no ".restore" file is left behind.
  EXPECT_FALSE(restore_backup(damaged, db));
  EXPECT_FALSE(restore_backup(folder / "missing.db", db));
  EXPECT_FALSE(restore_state_backup(damaged, false));
  EXPECT_EQ(read_state_value(STATE_KEY_SESSION), (Json{{"v", "current"}}));
  EXPECT_FALSE(fs::exists(fs::path(db.string() + ".restore")));
}

TEST_F(StateBackupTest, runtime_backup_reports_its_outcome) {
  // With no database yet, the outcome carries no path and the error "backup_create_failed". A
  // default outcome reports its error as "unknown".
  const RuntimeBackupOutcome failed = make_runtime_backup("auto", 20);
  EXPECT_FALSE(failed.path.has_value());
  EXPECT_EQ(failed.error, "backup_create_failed");
  EXPECT_EQ(runtime_backup_log_text("Auto", failed), "Auto backup failed: backup_create_failed");
  EXPECT_EQ(runtime_backup_log_text("Exit", RuntimeBackupOutcome{}), "Exit backup failed: unknown");

  write_state_value(STATE_KEY_CONFIG, Json::object());
  const RuntimeBackupOutcome made = make_runtime_backup("exit", 20);
  ASSERT_TRUE(made.path.has_value());
  EXPECT_EQ(runtime_backup_log_text("Exit", made), "Exit backup created: " + path_text(*made.path));

  // Minutes become milliseconds: 1 gives 60000 and 15 gives 900000. Zero or negative minutes give
  // 0.
  EXPECT_EQ(auto_backup_interval_ms(0), 0);
  EXPECT_EQ(auto_backup_interval_ms(-5), 0);
  EXPECT_EQ(auto_backup_interval_ms(1), 60000);
  EXPECT_EQ(auto_backup_interval_ms(15), 900000);
}

TEST_F(StateBackupTest, legacy_files_are_copied_and_archived_without_losing_same_names) {
  const fs::path in_data = data_path({"config.json"});
  const fs::path elsewhere = root.path() / "data" / "config.json";
  // Two files share the name config.json in different folders. The second one copied becomes
  // config_2.json instead of overwriting the first.
  write_bytes(in_data, R"({"from":"Data"})");
  write_bytes(elsewhere, R"({"from":"data"})");
  set_age(in_data, std::chrono::hours(30));
  // A file that does not exist is skipped without failing the copy.
  const std::vector<fs::path> files = {in_data, elsewhere, data_path({"missing.json"})};

  const std::optional<fs::path> copies = copy_legacy_files_to_backup(files);
  ASSERT_TRUE(copies.has_value());
  EXPECT_EQ(copies->parent_path(), folder);
  EXPECT_TRUE(copies->filename().string().starts_with("legacy_"));
  EXPECT_TRUE(copies->filename().string().ends_with("_pre_migration_json"));
  EXPECT_EQ(read_bytes(*copies / "config.json"), R"({"from":"Data"})");
  EXPECT_EQ(read_bytes(*copies / "config_2.json"), R"({"from":"data"})");
  // The copy keeps the source's modification time.
  EXPECT_EQ(fs::last_write_time(*copies / "config.json"), fs::last_write_time(in_data));

  // Archiving moves the sources into a subfolder of migration_archive under the same naming rule.
  // A second call, with nothing left to move, returns no path.
  const std::optional<fs::path> archive = archive_legacy_files(files);
  ASSERT_TRUE(archive.has_value());
  EXPECT_EQ(archive->parent_path(), data_path({"migration_archive"}));
  EXPECT_FALSE(fs::exists(in_data));
  EXPECT_FALSE(fs::exists(elsewhere));
  EXPECT_EQ(read_bytes(*archive / "config.json"), R"({"from":"Data"})");
  EXPECT_EQ(read_bytes(*archive / "config_2.json"), R"({"from":"data"})");
  EXPECT_FALSE(archive_legacy_files(files).has_value());  // nothing left to move
}

}  // namespace
}  // namespace qm
