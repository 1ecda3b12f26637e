/*
 * Exercises the key-value state kept in a SQLite file under the data folder. It covers reads that
 * fall back to defaults without creating anything, and a first write that builds the folder,
 * tables and schema version. It also covers checked reads that tell missing, malformed and failed
 * apart, integrity and validity checks, full-state rewrites, read-only URI escaping, sidecar
 * cleanup and the StateStore wrapper. Each test gets a fresh temporary root from the fixture, and
 * assertions reopen the file with their own read-only connections to look at what is actually
 * stored.
 */
#include "support/file_bytes.h"
#include "support/temp_root.h"
#include "utils/json.h"
#include "utils/portable_paths.h"
#include "utils/sqlite_db.h"
#include "utils/state_db.h"

#include <gtest/gtest.h>

#include <fstream>

namespace qm {
namespace {

namespace fs = std::filesystem;

using test::write_bytes;

// Runs a one-row query on its own read-only connection and returns column 0 as an integer, so it
// serves both COUNT(*) queries and plain integer selects such as updated_at. EXPECT_TRUE is used
// instead of ASSERT_TRUE because gtest's ASSERT macros can only be used in functions returning
// void.
std::int64_t count_rows(const fs::path& db, std::string_view sql) {
  SqliteConnection connection(db, SqliteOpenOptions{.read_only = true});
  SqliteStatement statement = connection.prepare(sql);
  EXPECT_TRUE(statement.step());
  return statement.column_int64(0);
}

class StateDbTest : public ::testing::Test {
 protected:
  test::TempRoot root;
  // Members are initialized in declaration order, so this path is taken from data_path only after
  // the temporary root exists; putting it above root would compute it too early.
  fs::path db = data_path({"app.db"});
};

// A read with a default returns that default and a read without one returns null. None of the read
// or check calls may create the data folder or the file; the final exists check confirms that
// has_state_table and is_database_valid leave the disk untouched as well.
TEST_F(StateDbTest, reading_before_the_file_exists_gives_default_and_creates_nothing) {
  EXPECT_EQ(read_state_value(STATE_KEY_CONFIG, Json{{"d", 1}}), (Json{{"d", 1}}));
  EXPECT_TRUE(read_state_value("session").is_null());
  EXPECT_FALSE(fs::exists(db));
  EXPECT_FALSE(fs::exists(root.data()));
  EXPECT_FALSE(has_state_table());
  EXPECT_FALSE(is_database_valid());
  EXPECT_FALSE(fs::exists(db));
}

// The first write must create the missing data folder, the database file, the state table and an
// app_meta table that records the schema version.
TEST_F(StateDbTest, first_write_creates_folder_file_tables_and_schema_version) {
  ASSERT_FALSE(fs::exists(root.data()));
  write_state_value(STATE_KEY_NOTIFICATIONS, Json::array({1, 2}));
  ASSERT_TRUE(fs::is_regular_file(db));
  EXPECT_TRUE(has_state_table());
  EXPECT_TRUE(is_database_valid());
  // sqlite_master lists every table; exactly one row must be named app_meta.
  EXPECT_EQ(count_rows(db, "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='app_meta'"), 1);
  SqliteConnection connection(db, SqliteOpenOptions{.read_only = true});
  SqliteStatement meta = connection.prepare("SELECT value FROM app_meta WHERE key='schema_version'");
  ASSERT_TRUE(meta.step());
  // The version is stored as the text "1", so the comparison is on a string.
  EXPECT_EQ(meta.column_text("value"), "1");
  EXPECT_EQ(read_state_value(STATE_KEY_NOTIFICATIONS), Json::array({1, 2}));
}

// A second write to the same key replaces the row in place instead of adding one, and it refreshes
// the timestamp.
TEST_F(StateDbTest, writing_a_key_twice_keeps_one_row_with_newer_value) {
  write_state_value("config", Json{{"a", 1}});
  {
    SqliteConnection connection(db, SqliteOpenOptions{});
    // Backdating updated_at to 5 makes the refresh visible, since any timestamp the second write
    // sets is expected to be larger than 5.
    connection.exec("UPDATE app_state SET updated_at = 5 WHERE key = 'config'");
  }
  write_state_value("config", Json{{"a", 2}});
  EXPECT_EQ(count_rows(db, "SELECT COUNT(*) FROM app_state WHERE key='config'"), 1);
  // Here count_rows simply returns the selected updated_at value.
  EXPECT_GT(count_rows(db, "SELECT updated_at FROM app_state WHERE key='config'"), 5);
  EXPECT_EQ(read_state_value("config"), (Json{{"a", 2}}));
}

// The stored text must be compact JSON with keys in insertion order (zeta before alpha) and
// Cyrillic kept as raw UTF-8 rather than escaped, in both the key and the value.
TEST_F(StateDbTest, values_are_compact_in_insertion_order_and_keep_cyrillic) {
  Json value = Json::object();
  value["zeta"] = "Загрузки";
  value["alpha"] = Json::array({"/home/пользователь/Фильмы", 1.5});
  write_state_value("session_профиль", value);
  SqliteConnection connection(db, SqliteOpenOptions{.read_only = true});
  SqliteStatement select = connection.prepare("SELECT value FROM app_state WHERE key='session_профиль'");
  ASSERT_TRUE(select.step());
  EXPECT_EQ(select.column_text(0), R"({"zeta":"Загрузки","alpha":["/home/пользователь/Фильмы",1.5]})");
  const Json back = read_state_value("session_профиль");
  // Comparing compact dumps checks that key order and number text survive the read back, not just
  // that the values are equal.
  EXPECT_EQ(dump_compact(back), dump_compact(value));
}

// Damage at two levels must both give the caller's default: a row whose text does not parse, and a
// file that is not a database at all.
TEST_F(StateDbTest, row_with_invalid_json_or_database_error_reads_as_default) {
  write_state_value("config", Json{{"a", 1}});
  {
    SqliteConnection connection(db, SqliteOpenOptions{});
    connection.exec("UPDATE app_state SET value = '{not json' WHERE key = 'config'");
  }
  EXPECT_EQ(read_state_value("config", Json("fallback")), Json("fallback"));
  EXPECT_EQ(read_state_value("absent", Json(7)), Json(7));

  write_bytes(db, "this is not a database at all, just some words...........");
  // Sidecar files are cleared so only the overwritten main file decides the outcome.
  remove_sidecar_files(db);
  EXPECT_EQ(read_state_value("config", Json(3)), Json(3));
}

// Only the checked read separates the cases that read_state_value folds into a default. A missing
// file and a database without the state table both count as missing, bad JSON counts as malformed,
// and an unreadable file counts as failed with a driver message.
TEST_F(StateDbTest, checked_read_tells_nothing_stored_from_a_value_it_cannot_read) {
  EXPECT_EQ(read_state_value_checked("session").status, StateReadStatus::missing);
  // Like the plain read, a checked read of a missing file must not create it.
  EXPECT_FALSE(fs::exists(db));
  {
    SqliteConnection connection(db, SqliteOpenOptions{});  // a database without the state table
    connection.exec("CREATE TABLE other (x)");
  }
  EXPECT_EQ(read_state_value_checked("session").status, StateReadStatus::missing);

  write_state_value("session", Json{{"a", 1}});
  const StateRead found = read_state_value_checked("session");
  EXPECT_EQ(found.status, StateReadStatus::found);
  EXPECT_EQ(found.value, (Json{{"a", 1}}));
  EXPECT_EQ(read_state_value_checked("absent").status, StateReadStatus::missing);

  {
    SqliteConnection connection(db, SqliteOpenOptions{});
    // A cut-off JSON text in an existing row.
    connection.exec("UPDATE app_state SET value = '{\"a\":' WHERE key = 'session'");
  }
  EXPECT_EQ(read_state_value_checked("session").status, StateReadStatus::malformed);

  write_bytes(db, "this is not a database at all, just some words...........");
  remove_sidecar_files(db);
  const StateRead failed = read_state_value_checked("session");
  EXPECT_EQ(failed.status, StateReadStatus::failed);
  EXPECT_FALSE(failed.error.empty());
}

// integrity_check reports "missing" for an absent file and passes the driver's own text through
// for a corrupt one. After initialize_database it reports "ok".
TEST_F(StateDbTest, integrity_check_reports_missing_and_driver_message) {
  EXPECT_FALSE(integrity_check().ok);
  EXPECT_EQ(integrity_check().message, "missing");

  // Bytes without an SQLite header make the driver answer with a message containing "not a
  // database".
  write_bytes(db, std::string(4096, 'x'));
  const IntegrityReport garbage = integrity_check();
  EXPECT_FALSE(garbage.ok);
  EXPECT_NE(garbage.message.find("not a database"), std::string::npos) << garbage.message;

  fs::remove(db);
  initialize_database();
  const IntegrityReport good = integrity_check();
  EXPECT_TRUE(good.ok);
  EXPECT_EQ(good.message, "ok");
}

// Validity needs three things: a non-empty file, a passing integrity check and the state table. A
// database that passes the check but lacks the table is still invalid.
TEST_F(StateDbTest, database_validity_needs_content_state_table_and_integrity) {
  write_bytes(db, "");
  EXPECT_FALSE(is_database_valid());

  fs::remove(db);
  {
    SqliteConnection connection(db, SqliteOpenOptions{});
    connection.exec("CREATE TABLE other (x INTEGER)");
  }
  EXPECT_TRUE(integrity_check().ok);
  EXPECT_FALSE(has_state_table());
  EXPECT_FALSE(is_database_valid());

  // initialize_database adds the state table to the existing file that already holds the other
  // table.
  initialize_database();
  EXPECT_TRUE(is_database_valid());
}

// 2000 text rows make the file span many pages. The size check ensures the halved file still has
// content, so the failure comes from lost pages rather than from an empty file.
TEST_F(StateDbTest, truncated_database_is_invalid) {
  Json big = Json::array();
  for (int i = 0; i < 2000; ++i) big.push_back("строка номер " + std::to_string(i));
  write_state_value("session", big);
  ASSERT_TRUE(is_database_valid());
  const auto size = fs::file_size(db);
  ASSERT_GT(size, 8192u);
  fs::resize_file(db, size / 2);
  EXPECT_FALSE(is_database_valid());
}

// By default write_full_state replaces every row: old keys vanish, blank and whitespace-only keys
// are dropped, a stale -journal sidecar is removed, and all rows get one shared updated_at.
TEST_F(StateDbTest, full_state_write_clears_old_keys_and_skips_blank_keys) {
  write_state_value("old", Json(1));
  write_state_value("config", Json{{"a", 1}});
  write_bytes(sidecar_path(db, "-journal"), "stale");

  // Four entries, two of them with blank keys, so two rows are expected afterwards.
  write_full_state({{"config", Json{{"b", 2}}}, {"", Json(1)}, {"   ", Json(2)}, {"session", Json::object()}}, db);
  EXPECT_FALSE(fs::exists(sidecar_path(db, "-journal")));
  EXPECT_TRUE(read_state_value("old").is_null());
  EXPECT_EQ(read_state_value("config"), (Json{{"b", 2}}));
  EXPECT_EQ(read_state_value("session"), Json::object());
  EXPECT_EQ(count_rows(db, "SELECT COUNT(*) FROM app_state"), 2);
  // A single distinct timestamp shows that every row was written with the same time.
  EXPECT_EQ(count_rows(db, "SELECT COUNT(DISTINCT updated_at) FROM app_state"), 1);

  // Passing false keeps the existing rows: the 2 rows plus news_cache give 3.
  write_full_state({{"news_cache", Json::array()}}, db, false);
  EXPECT_EQ(count_rows(db, "SELECT COUNT(*) FROM app_state"), 3);
}

// Both a write and StateStore construction must throw on a file that is not a database.
// Construction touches the database, as the StateStore test shows by finding it valid right after
// construction.
TEST_F(StateDbTest, writes_into_an_unusable_file_throw) {
  write_bytes(db, std::string(4096, 'x'));
  EXPECT_THROW(write_state_value("config", Json::object()), std::exception);
  EXPECT_THROW(StateStore store, std::exception);
}

// In the URI, '?', '#' and '%' are escaped as %3F, %23 and %25 so they cannot start a query, a
// fragment or an escape. Spaces stay as they are, and ?mode=ro is appended last.
TEST_F(StateDbTest, read_only_uri_escapes_characters_that_change_its_meaning) {
  EXPECT_EQ(sqlite_read_only_uri("/tmp/a b/app.db"), "file:/tmp/a b/app.db?mode=ro");
  EXPECT_EQ(sqlite_read_only_uri("/tmp/x?mode=rwc#%/app.db"), "file:/tmp/x%3Fmode=rwc%23%25/app.db?mode=ro");

  // A folder whose name looks like URI syntax still reads the right file.
  const fs::path odd = root.path() / "Данные?mode=rwc#x%41" / "app.db";
  // The folder name holds '?', '#' and a percent sign followed by hex digits. The write, the
  // validity check and the read must all reach the same file through it.
  write_state_value("config", Json{{"ok", true}}, odd);
  EXPECT_TRUE(is_database_valid(odd));
  EXPECT_EQ(read_state_value("config", Json(), odd), (Json{{"ok", true}}));
}

TEST_F(StateDbTest, sidecar_files_are_removed_when_present) {
  // One sidecar of each kind is created next to the default database.
  for (const char* suffix : {"-wal", "-shm", "-journal"}) write_bytes(sidecar_path(db, suffix), "x");
  // The no-argument form works on the default database path.
  remove_sidecar_files();
  for (const char* suffix : {"-wal", "-shm", "-journal"}) EXPECT_FALSE(fs::exists(sidecar_path(db, suffix)));
  // Removing sidecars that do not exist must not throw.
  remove_sidecar_files();  // nothing left: no error
}

// A default StateStore uses the default path and leaves a valid database right after construction.
// Without stored values, notifications load as an empty array and the news cache loads as null.
TEST_F(StateDbTest, state_store_creates_database_and_round_trips_its_keys) {
  const StateStore store;
  EXPECT_EQ(store.path(), db);
  EXPECT_TRUE(is_database_valid());
  EXPECT_EQ(store.load_notifications(), Json::array());
  EXPECT_TRUE(store.load_news_cache().is_null());

  const Json notices = Json::array({Json{{"title", "Загрузка завершена"}, {"ts", 1}}});
  // Saves are callable on a const store.
  store.save_notifications(notices);
  store.save_news_cache(Json{{"items", Json::array()}});
  // A fresh temporary store reads the saved value back from the file, not from the first instance.
  EXPECT_EQ(StateStore().load_notifications(), notices);
  EXPECT_EQ(read_state_value(STATE_KEY_NEWS_CACHE), (Json{{"items", Json::array()}}));

  const fs::path other = root.path() / "elsewhere" / "state.db";
  const StateStore other_store(other);
  EXPECT_EQ(other_store.path(), other);
  // The store at the other path has its own empty database, so the explicit default 5 comes back.
  EXPECT_EQ(other_store.load_notifications(Json(5)), Json(5));
}

}  // namespace
}  // namespace qm
