/*
 * Drives the start-up path that makes the SQLite state usable. ensure_sqlite_state_ready keeps a
 * valid database; otherwise it restores the newest backup that passes the checks, then migrates
 * legacy JSON files under a migration lock, and finally creates an empty database. Each branch is
 * checked by its effects on disk and by "[state]" lines in app.log. The fixture moves into a
 * temporary root and sets logging, config-home and service-base variables for each test. Several
 * tests fork children to overlap two starts, kill a migration at each named hook step, or kill a
 * writer mid-write, then check that the next start finishes the work.
 */
#include "support/file_bytes.h"
#include "support/scoped_env.h"
#include "support/temp_root.h"
#include "support/wait.h"
#include "utils/config.h"
#include "utils/json.h"
#include "utils/legacy_migration.h"
#include "utils/portable_paths.h"
#include "utils/sqlite_db.h"
#include "utils/state_backup.h"
#include "utils/state_db.h"
#include "utils/state_startup.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

namespace qm {
namespace {

namespace fs = std::filesystem;

using test::write_bytes;
using test::read_bytes;

// Moves the modification time back by age, so a backup or lock file can be made to look older than
// it is.
void set_age(const fs::path& path, std::chrono::seconds age) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

int count_occurrences(const std::string& text, std::string_view needle) {
  int count = 0;
  // Each search restarts one character past the last match, so overlapping matches are counted
  // too.
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

std::vector<fs::path> entries_starting_with(const fs::path& folder, std::string_view prefix) {
  std::vector<fs::path> found;
  std::error_code ec;
  // A missing folder gives an empty list instead of letting directory_iterator throw.
  if (!fs::is_directory(folder, ec)) return found;
  for (const fs::directory_entry& item : fs::directory_iterator(folder)) {
    if (item.path().filename().string().starts_with(prefix)) found.push_back(item.path());
  }
  return found;
}

// Runs `body` in a child process and returns its wait status. The child
// never returns into the test framework.
template <typename Body>
int run_in_child(Body body) {
  // The child's exit code is body's return value, and any exception makes it 1. _exit skips atexit
  // handlers and static destructors, so the forked copy of the test framework is never torn down
  // or reported twice.
  const pid_t pid = ::fork();
  if (pid == 0) {
    int code = 1;
    try {
      code = body();
    } catch (...) {
    }
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

class ScopedCwd {
 public:
  // The previous working directory is saved before switching and restored by the destructor.
  // Copying is deleted so the restore happens exactly once.
  explicit ScopedCwd(const fs::path& path) : previous_(fs::current_path()) { fs::current_path(path); }
  ~ScopedCwd() { fs::current_path(previous_); }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  fs::path previous_;
};

class StateRecoveryTest : public ::testing::Test {
 protected:
  test::TempRoot root;
  // Makes the temporary root the working directory. Because members are destroyed in reverse
  // order, the old directory is restored before the root goes away.
  ScopedCwd cwd{root.path()};
  // Turns logging on so app.log exists for the log-line assertions.
  test::ScopedEnv log{"QUILLMERE_LOG", std::string("1")};
  // Keeps the XDG config home inside the temporary root.
  test::ScopedEnv xdg{"XDG_CONFIG_HOME", path_text(root.path() / "xdg")};
  test::ScopedEnv service{"QUILLMERE_SERVICE_BASE", std::string("http://127.0.0.1:9")};
  // Computed after the environment variables above are in place, because members are initialized
  // in declaration order.
  fs::path db = data_path({"app.db"});
  // The backup folder, named as the code names it.
  fs::path backups = data_path({"QuillmereBascup"});

  // Reread on each call, since the log grows with every start.
  static std::string app_log() { return read_bytes(data_path({"app.log"})); }

  // A state with enough rows that cutting the file damages it.
  static Json big_session(std::string_view tag) {
    // 300 tagged entries make the file large enough that halving it loses data. The tag lets a
    // test tell which write or backup a restored session came from.
    Json session = Json::object();
    for (int i = 0; i < 300; ++i) {
      session["hash" + std::to_string(i)] = Json{{"name", "Раздача " + std::to_string(i)}, {"tag", tag}};
    }
    return session;
  }

  // Four legacy files. The config has a plain proxy password and no encryption setting, and the
  // news cache wraps its items in a payload with a fetched field.
  void write_legacy_files() {
    write_bytes(data_path({"config.json"}),
                R"({"ui":{"language":"en"},"network":{"proxy":{"password":"p@ss"}},"queue":{"max_active":7}})");
    write_bytes(data_path({"session.json"}), R"({"abc":{"name":"Фильм","save_path":"/дом/Загрузки"}})");
    write_bytes(data_path({"notifications.json"}), R"([{"title":"Готово"}])");
    write_bytes(data_path({"news_cache.json"}), R"({"payload":{"items":[{"id":"n1"}]},"fetched":1})");
  }

  // The state written by a complete migration of write_legacy_files().
  void expect_migrated_state() {
    // Migration encrypts the proxy password with the qmsec1: prefix and sets encryption to
    // "prefer" when a legacy config exists. The news cache keeps only its payload.
    EXPECT_TRUE(is_database_valid());
    const Json config = read_state_value(STATE_KEY_CONFIG);
    EXPECT_EQ(config["ui"]["language"], "en");
    EXPECT_EQ(config["queue"]["max_active"], 7);
    EXPECT_EQ(config["encryption"], "prefer");
    EXPECT_TRUE(config["network"]["proxy"]["password"].get<std::string>().starts_with("qmsec1:"));
    EXPECT_EQ(read_state_value(STATE_KEY_SESSION), parse_json(R"({"abc":{"name":"Фильм","save_path":"/дом/Загрузки"}})"));
    EXPECT_EQ(read_state_value(STATE_KEY_NOTIFICATIONS), parse_json(R"([{"title":"Готово"}])"));
    EXPECT_EQ(read_state_value(STATE_KEY_NEWS_CACHE), parse_json(R"({"items":[{"id":"n1"}]})"));
  }
};

// --------------------------------------------------------------- recovery

enum class Damage { zero_length, garbage, truncated, no_state_table };

void damage(const fs::path& db, Damage kind) {
  // Sidecars are removed first so that only the damaged main file decides the outcome.
  remove_sidecar_files(db);
  switch (kind) {
    case Damage::zero_length:
      write_bytes(db, "");
      break;
    case Damage::garbage:
      write_bytes(db, std::string(20000, '\x5a'));
      break;
    case Damage::truncated:
      // Truncation halves the existing file, so this kind needs a database already written.
      fs::resize_file(db, fs::file_size(db) / 2);
      break;
    case Damage::no_state_table: {
      // A real database that lacks the state table is built in place of the old file.
      fs::remove(db);
      SqliteConnection other(db, SqliteOpenOptions{});
      other.exec("CREATE TABLE something_else (x)");
      break;
    }
  }
}

TEST_F(StateRecoveryTest, damaged_database_at_start_is_restored_from_the_newest_valid_backup) {
  // Every damage kind runs on a fresh data folder. The older backup is aged 3 hours, a newer one
  // is taken, and the state is then changed once more before the damage.
  for (Damage kind : {Damage::zero_length, Damage::garbage, Damage::truncated, Damage::no_state_table}) {
    SCOPED_TRACE(static_cast<int>(kind));
    fs::remove_all(root.data());
    write_state_value(STATE_KEY_SESSION, big_session("older"));
    const std::optional<fs::path> older = create_state_backup("auto");
    ASSERT_TRUE(older.has_value());
    set_age(*older, std::chrono::hours(3));
    write_state_value(STATE_KEY_SESSION, big_session("newer"));
    const std::optional<fs::path> newer = create_state_backup("exit");
    ASSERT_TRUE(newer.has_value());
    // This state is in no backup, so the restored session must be the "newer" one, not this.
    write_state_value(STATE_KEY_SESSION, big_session("after the last backup"));
    damage(db, kind);
    ASSERT_FALSE(is_database_valid());

    ASSERT_TRUE(ensure_sqlite_state_ready());
    EXPECT_EQ(read_state_value(STATE_KEY_SESSION), big_session("newer"));
    EXPECT_TRUE(fs::exists(*older));
    EXPECT_TRUE(fs::exists(*newer));
    const std::string log_text = app_log();
    EXPECT_NE(log_text.find("[state] ensure_sqlite_state_ready: start db=app.db exists=1 valid=0"), std::string::npos);
    EXPECT_NE(log_text.find("[state] recover_from_backup: trying " + newer->filename().string()), std::string::npos);
    EXPECT_NE(log_text.find("[state] recover_from_backup: restored_valid=1"), std::string::npos);
    EXPECT_NE(log_text.find("[state] ensure_sqlite_state_ready: recovered from backup"), std::string::npos);
    // What was damaged is kept aside, and never offered as a backup.
    const bool had_bytes = kind != Damage::zero_length;
    const auto copies = entries_starting_with(backups, "damaged_");
    EXPECT_EQ(std::count_if(copies.begin(), copies.end(), [](const fs::path& p) { return p.string().ends_with(".db.bad"); }),
              had_bytes ? 1 : 0);
    EXPECT_EQ(list_state_backups().size(), 2u);
  }
}

// With the newest backup halved and no database at all, recovery must skip that backup and restore
// the older one. The broken backup stays on disk.
TEST_F(StateRecoveryTest, newest_backup_failing_the_check_falls_back_to_the_older_one) {
  write_state_value(STATE_KEY_SESSION, big_session("older"));
  const std::optional<fs::path> older = create_state_backup("auto");
  ASSERT_TRUE(older.has_value());
  set_age(*older, std::chrono::hours(3));
  write_state_value(STATE_KEY_SESSION, big_session("newer"));
  const std::optional<fs::path> newer = create_state_backup("exit");
  ASSERT_TRUE(newer.has_value());
  fs::resize_file(*newer, fs::file_size(*newer) / 2);
  fs::remove(db);

  ASSERT_TRUE(ensure_sqlite_state_ready());
  EXPECT_EQ(read_state_value(STATE_KEY_SESSION), big_session("older"));
  EXPECT_NE(app_log().find("start db=app.db exists=0 valid=0"), std::string::npos);
  EXPECT_TRUE(fs::exists(*newer));  // kept for inspection, never deleted
}

// A valid database wins over legacy files: nothing is migrated and config.json stays where it is.
TEST_F(StateRecoveryTest, valid_database_is_kept_as_it_is) {
  write_state_value(STATE_KEY_SESSION, Json{{"k", 1}});
  write_legacy_files();
  ASSERT_TRUE(ensure_sqlite_state_ready());
  EXPECT_EQ(read_state_value(STATE_KEY_SESSION), (Json{{"k", 1}}));
  EXPECT_TRUE(fs::exists(data_path({"config.json"})));
  EXPECT_NE(app_log().find("ensure_sqlite_state_ready: using existing valid DB"), std::string::npos);
}

TEST_F(StateRecoveryTest, with_every_backup_damaged_the_legacy_files_are_migrated) {
  // One backup is filled with garbage and one is empty, and the database is garbage too. With no
  // usable backup the start must fall through to migrating the legacy files.
  write_bytes(backups / "app_20250101_120000_auto.db", std::string(9000, 'q'));
  write_bytes(backups / "app_20250102_120000_exit.db", "");
  write_bytes(db, std::string(9000, 'q'));
  write_legacy_files();

  ASSERT_TRUE(ensure_sqlite_state_ready());
  expect_migrated_state();
  const std::string log_text = app_log();
  for (const char* line : {"recover_from_backup: no valid backup found", "migrate_json_to_sqlite: started",
                           "migrate_json_to_sqlite: backup legacy JSON files count=4",
                           "migrate_json_to_sqlite: create pre_migration_db backup",
                           "migrate_json_to_sqlite: archived legacy JSON files", "migrate_json_to_sqlite: completed",
                           "ensure_sqlite_state_ready: migrated JSON to SQLite"}) {
    // The log lines are checked only for presence, not for their order.
    EXPECT_NE(log_text.find(std::string("[state] ") + line), std::string::npos) << line;
  }
  // Copied first, then moved out of Data.
  const std::vector<fs::path> copies = entries_starting_with(backups, "legacy_");
  // The legacy files are first copied into one legacy_ folder inside the backups, then moved out
  // of the data folder into a single migration_archive entry.
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_TRUE(fs::exists(copies[0] / "config.json"));
  EXPECT_TRUE(fs::exists(copies[0] / "session.json"));
  for (const char* name : {"config.json", "session.json", "notifications.json", "news_cache.json"}) {
    EXPECT_FALSE(fs::exists(data_path({name}))) << name;
  }
  const std::vector<fs::path> archives = entries_starting_with(data_path({"migration_archive"}), "");
  ASSERT_EQ(archives.size(), 1u);
  EXPECT_TRUE(fs::exists(archives[0] / "session.json"));
  // The temporary .migrate file used to build the new database must be gone after it replaces
  // app.db.
  EXPECT_FALSE(fs::exists(fs::path(db.string() + ".migrate")));
  // The damaged backups are left alone.
  EXPECT_TRUE(fs::exists(backups / "app_20250101_120000_auto.db"));

  // Migrated files have left Data: the next start keeps the database.
  ASSERT_TRUE(ensure_sqlite_state_ready());
  // Only one "started" line in the whole log means the second start used the existing database.
  EXPECT_EQ(count_occurrences(app_log(), "migrate_json_to_sqlite: started"), 1);
}

TEST_F(StateRecoveryTest, without_backups_or_legacy_files_an_empty_database_is_created) {
  // With nothing on disk, migration is logged as skipped and an empty default database is
  // initialized.
  ASSERT_TRUE(ensure_sqlite_state_ready());
  EXPECT_TRUE(is_database_valid());
  EXPECT_TRUE(read_state_value(STATE_KEY_CONFIG).is_null());
  std::string log_text = app_log();
  EXPECT_NE(log_text.find("migrate_json_to_sqlite: skipped (no legacy JSON)"), std::string::npos);
  EXPECT_NE(log_text.find("ensure_sqlite_state_ready: initialize default DB"), std::string::npos);
  EXPECT_NE(log_text.find("ensure_sqlite_state_ready: default DB initialized"), std::string::npos);

  // A file that is not a database is recreated from scratch.
  write_bytes(db, std::string(9000, 'q'));
  // Garbage in place of the database makes initialization fail, so the start recreates the file
  // cleanly and keeps a damaged_ copy of the old bytes.
  ASSERT_TRUE(ensure_sqlite_state_ready());
  EXPECT_TRUE(is_database_valid());
  log_text = app_log();
  EXPECT_NE(log_text.find("ensure_sqlite_state_ready: init failed, trying clean recreate"), std::string::npos);
  EXPECT_NE(log_text.find("ensure_sqlite_state_ready: clean recreate done"), std::string::npos);
  EXPECT_TRUE(fs::exists(entries_starting_with(backups, "damaged_").front()));
}

// load_config runs the whole start-up first. The legacy files end up migrated, and the proxy
// password is returned as plain text even though migration stores it with the qmsec1: prefix.
TEST_F(StateRecoveryTest, load_config_runs_the_start_up_sequence_first) {
  write_legacy_files();
  const Json config = load_config();
  EXPECT_EQ(config["ui"]["language"], "en");
  EXPECT_EQ(config["network"]["proxy"]["password"], "p@ss");
  EXPECT_EQ(read_state_value(STATE_KEY_SESSION)["abc"]["name"], "Фильм");
}

// ------------------------------------------------------------ legacy input

TEST_F(StateRecoveryTest, legacy_files_that_cannot_be_used_are_skipped_logged_and_kept) {
  // Config candidates are tried in turn: the empty config.json is skipped, confing.json is the
  // next one and is used, and the data/config.json below the root is never reached. The other
  // three files are cut off or of the wrong type, so none of them is taken.
  write_bytes(data_path({"config.json"}), "");                        // empty
  write_bytes(data_path({"confing.json"}), R"({"ui":{"theme":"dark"}})");  // the next candidate
  write_bytes(root.path() / "data" / "config.json", R"({"ui":{"theme":"light"}})");
  write_bytes(data_path({"session.json"}), R"({"abc":{"name":)");     // cut off
  write_bytes(data_path({"notifications.json"}), R"({"not":"a list"})");  // wrong type
  write_bytes(data_path({"news_cache.json"}), "5");                   // wrong type

  const LegacyData legacy = read_legacy_files();
  ASSERT_TRUE(legacy.config.has_value());
  EXPECT_EQ((*legacy.config)["ui"]["theme"], "dark");
  EXPECT_FALSE(legacy.session.has_value());
  EXPECT_FALSE(legacy.notifications.has_value());
  EXPECT_FALSE(legacy.news_cache.has_value());
  // All six candidate files are listed, usable or not, so all of them get archived.
  EXPECT_EQ(legacy.files.size(), 6u);

  ASSERT_TRUE(ensure_sqlite_state_ready());
  EXPECT_EQ(read_state_value(STATE_KEY_CONFIG)["ui"]["theme"], "dark");
  // The unusable session and notifications become empty defaults, while the news cache is never
  // written, so the read's own default comes back.
  EXPECT_EQ(read_state_value(STATE_KEY_SESSION), Json::object());
  EXPECT_EQ(read_state_value(STATE_KEY_NOTIFICATIONS), Json::array());
  EXPECT_TRUE(read_state_value(STATE_KEY_NEWS_CACHE, Json("none")) == Json("none"));

  const std::string log_text = app_log();
  EXPECT_NE(log_text.find("skipped empty " + path_text(data_path({"config.json"}))), std::string::npos);
  EXPECT_NE(log_text.find("skipped invalid JSON " + path_text(data_path({"session.json"}))), std::string::npos);
  EXPECT_NE(log_text.find("skipped wrong type " + path_text(data_path({"notifications.json"}))), std::string::npos);
  EXPECT_NE(log_text.find("skipped wrong type " + path_text(data_path({"news_cache.json"}))), std::string::npos);

  // Nothing readable is lost: every file is in the archive with its bytes.
  const std::vector<fs::path> archives = entries_starting_with(data_path({"migration_archive"}), "");
  ASSERT_EQ(archives.size(), 1u);
  EXPECT_EQ(read_bytes(archives[0] / "session.json"), R"({"abc":{"name":)");
  // Archived files keep their exact bytes. The light-theme candidate, whose name clashes with the
  // first config.json, is stored as config_2.json.
  EXPECT_EQ(read_bytes(archives[0] / "config_2.json"), R"({"ui":{"theme":"light"}})");
}

TEST_F(StateRecoveryTest, legacy_news_cache_without_payload_is_taken_whole) {
  // A news cache without a payload key is taken whole. Without any legacy config the start counts
  // as a first start, so encryption becomes "require" rather than "prefer".
  write_bytes(data_path({"news_cache.json"}), R"([{"id":1}])");
  const LegacyData legacy = read_legacy_files();
  ASSERT_TRUE(legacy.news_cache.has_value());
  EXPECT_EQ(*legacy.news_cache, parse_json(R"([{"id":1}])"));
  const std::map<std::string, Json> state = build_state_from_legacy(legacy);
  EXPECT_EQ(state.at("config")["encryption"], "require");  // no legacy configuration: a first start
  EXPECT_EQ(state.at("news_cache"), parse_json(R"([{"id":1}])"));
}

// ------------------------------------------------------------------ lock

TEST_F(StateRecoveryTest, a_held_lock_makes_the_migration_trust_the_current_database) {
  // The lock is held by this same process, so a second lock with a shorter wait still fails, and
  // so does the migration. The migration then falls back on the current database's validity and
  // leaves the legacy files alone without creating a database.
  write_legacy_files();
  const MigrationLock holder(1.0);
  ASSERT_TRUE(holder.acquired());
  EXPECT_FALSE(MigrationLock(0.3).acquired());
  EXPECT_FALSE(migrate_json_to_sqlite(0.3));
  EXPECT_NE(app_log().find("migrate_json_to_sqlite: lock busy, using current DB validity"), std::string::npos);
  EXPECT_TRUE(fs::exists(data_path({"config.json"})));
  EXPECT_FALSE(fs::exists(db));
}

// A lock file in the pid format the lock writes, but held by no process, is taken over whether it
// is 700 s old or only 10 s. Each lock removes the file when destroyed at the end of its
// iteration.
TEST_F(StateRecoveryTest, lock_left_by_a_crashed_start_is_taken_over) {
  write_legacy_files();
  // 700 s old, and also a fresh one: nobody holds either.
  for (const auto age : {std::chrono::seconds(700), std::chrono::seconds(10)}) {
    fs::remove(db);
    write_bytes(data_path({"migration.lock"}), "12345");
    set_age(data_path({"migration.lock"}), age);
    const MigrationLock lock(0.5);
    EXPECT_TRUE(lock.acquired()) << age.count();
  }
  EXPECT_FALSE(fs::exists(data_path({"migration.lock"})));

  write_bytes(data_path({"migration.lock"}), "12345");
  set_age(data_path({"migration.lock"}), std::chrono::seconds(700));
  // The migration itself also takes over a stale lock and removes it when done.
  EXPECT_TRUE(migrate_json_to_sqlite());
  expect_migrated_state();
  EXPECT_FALSE(fs::exists(data_path({"migration.lock"})));
}

TEST_F(StateRecoveryTest, lock_held_by_a_live_process_is_not_taken_over_and_released_on_exit) {
  // ready carries the child's result to the parent; release lets the parent tell the child to drop
  // the lock.
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    {
      const MigrationLock lock(1.0);
      // 'y' or 'n' lets the parent assert that the child really acquired the lock.
      char byte = lock.acquired() ? 'y' : 'n';
      (void)!::write(ready[1], &byte, 1);
      (void)!::read(release[0], &byte, 1);
    }
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  // Ages the file to the same 10 s that was taken over when nobody held it, so only the live owner
  // keeps this one.
  set_age(data_path({"migration.lock"}), std::chrono::seconds(10));
  EXPECT_FALSE(MigrationLock(0.4).acquired());
  // The lock file records the owner's pid.
  EXPECT_EQ(read_bytes(data_path({"migration.lock"})), std::to_string(child));
  ASSERT_EQ(::write(release[1], "x", 1), 1);
  ::waitpid(child, nullptr, 0);
  // The child's lock removes the file on release, and a new lock can then be taken.
  EXPECT_FALSE(fs::exists(data_path({"migration.lock"})));
  EXPECT_TRUE(MigrationLock(0.4).acquired());
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

// -------------------------------------------------------------- processes

TEST_F(StateRecoveryTest, two_processes_starting_together_migrate_once) {
  write_legacy_files();
  const fs::path go = root.path() / "go";
  const fs::path waiting = root.path() / "waiting";
  std::vector<pid_t> children;
  // Both children wait for the go file, so they start together and race for the migration lock.
  for (int i = 0; i < 2; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      // A barrier that makes the two starts overlap: whoever takes the lock
      // holds it until the other one is waiting for it. The bound stays
      // below the lock's own time-out, so a missed overlap shows as a second
      // migration or a missing "already valid" line, never as a hang.
      set_migration_step_hook([&waiting](std::string_view step) {
        // The start that finds the lock busy marks that it is waiting; the holder stays on
        // "locked" until that mark appears.
        if (step == "lock_busy") write_bytes(waiting, "");
        if (step == "locked") {
          (void)test::wait_until([&] { return fs::exists(waiting); }, std::chrono::seconds(20),
                                 std::chrono::milliseconds(5));
        }
      });
      (void)test::wait_until([&] { return fs::exists(go); }, std::chrono::seconds(10), std::chrono::milliseconds(5));
      ::_exit(ensure_sqlite_state_ready() ? 0 : 1);
    }
    children.push_back(pid);
  }
  write_bytes(go, "");
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  expect_migrated_state();
  EXPECT_TRUE(fs::exists(waiting));
  // Exactly one completed migration and one "already valid" line show that the second start waited
  // and reused the result. Only one legacy_ copy and one archive entry exist.
  EXPECT_EQ(count_occurrences(app_log(), "migrate_json_to_sqlite: completed"), 1);
  // The second start waited for the first and found its result.
  EXPECT_EQ(count_occurrences(app_log(), "migrate_json_to_sqlite: database already valid"), 1);
  EXPECT_EQ(entries_starting_with(backups, "legacy_").size(), 1u);
  EXPECT_EQ(entries_starting_with(data_path({"migration_archive"}), "").size(), 1u);
}

TEST_F(StateRecoveryTest, migration_killed_at_any_step_leaves_old_or_complete_new_state) {
  // Each named hook step is a point where the child is killed with SIGKILL.
  for (const char* step : {"locked", "legacy_copied", "pre_migration_backup", "temp_written", "verified", "replaced",
                           "archived"}) {
    SCOPED_TRACE(step);
    fs::remove_all(root.data());
    // Garbage in place of the database so the start cannot keep it and goes on to migrate.
    write_bytes(db, std::string(5000, 'q'));  // damaged, so the start migrates
    write_legacy_files();
    const int status = run_in_child([step] {
      set_migration_step_hook([step](std::string_view reached) {
        if (reached == step) ::raise(SIGKILL);
      });
      return ensure_sqlite_state_ready() ? 0 : 1;
    });
    // A normal exit would mean the step was never reached, so the kill signal itself is required.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    // Either the old state (legacy files in place, no valid database) or the
    // complete new one.
    if (is_database_valid()) {
      expect_migrated_state();
    } else {
      EXPECT_TRUE(fs::exists(data_path({"session.json"})));
      EXPECT_TRUE(fs::exists(data_path({"config.json"})));
    }
    // The next start completes the work.
    ASSERT_TRUE(ensure_sqlite_state_ready());
    expect_migrated_state();
    EXPECT_FALSE(fs::exists(fs::path(db.string() + ".migrate")));
  }
}

TEST_F(StateRecoveryTest, writer_killed_while_writing_leaves_a_valid_database) {
  ASSERT_TRUE(ensure_sqlite_state_ready());
  // Four rounds kill the writer after 3, 18, 33 and 48 ms (15 * round + 3), landing at different
  // points of a write.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    int started[2];
    ASSERT_EQ(::pipe(started), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      for (int i = 0; i < 100000; ++i) {
        Json session = big_session("write " + std::to_string(i));
        session["n"] = i;
        write_state_value(STATE_KEY_SESSION, session);
        // The byte is sent only after the first write, so the database holds at least one session
        // with n before the kill.
        if (i == 0) (void)!::write(started[1], "s", 1);
      }
      ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(started[0], &byte, 1), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(15 * round + 3));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(started[0]);
    ::close(started[1]);

    // After the kill, the next start must keep the database as valid instead of recovering or
    // recreating it.
    ASSERT_TRUE(ensure_sqlite_state_ready());
    EXPECT_NE(app_log().find("using existing valid DB"), std::string::npos);
    const Json session = read_state_value(STATE_KEY_SESSION);
    ASSERT_TRUE(session.is_object());
    ASSERT_TRUE(session.contains("n"));
    // The expected session is rebuilt from the n that was found, so any mix of two writes would
    // fail the comparison.
    EXPECT_EQ(session, [&] {
      Json expected = big_session("write " + std::to_string(session["n"].get<int>()));
      expected["n"] = session["n"];
      return expected;
    }());
  }
}

}  // namespace
}  // namespace qm
