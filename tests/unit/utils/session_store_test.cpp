/*
 * Tests SessionStore, which keeps each profile's list of torrents as JSON under a key of the
 * app_state table in an SQLite database, beside folders for .torrent files and per-profile data.
 * The fixture's TempRoot supplies the data folder a default-constructed store uses, as the
 * root.data() checks show. Later tests reach past the store to the raw table text through
 * session_text and set_session_text. They plant values of the wrong shape and check that
 * load_checked tells a missing list from an unreadable one and retries failed reads. They also
 * check that a save over an unreadable list first leaves exactly one backup of it.
 */
#include "utils/session_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/file_bytes.h"
#include "support/temp_root.h"
#include "utils/json.h"
#include "utils/portable_paths.h"
#include "utils/session_store_writer.h"
#include "utils/sqlite_db.h"
#include "utils/state_backup.h"
#include "utils/state_db.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

class SessionStoreTest : public ::testing::Test {
 protected:
  // Being a fixture member, a new temporary root is made for each test.
  test::TempRoot root;
};

// Keys are lowercased, and each run of spaces or other characters becomes one '_'. Leading and
// trailing '.' and '_' are trimmed, '-' is kept, and the key is cut to 80 characters. Non-ASCII
// letters are dropped: "Мой Work" loses its Cyrillic part and the separator, leaving "work". Any
// key that ends up empty becomes "default".
TEST(SessionStoreKeyTest, profile_keys_normalise_as_documented) {
  const struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {"Work Files", "work_files"},
      {"  Work   Files  ", "work_files"},
      {"._work_.", "work"},
      {"__..x..__", "x"},
      {"", "default"},
      {"   ", "default"},
      {"...", "default"},
      {"a!!b??c", "a_b_c"},
      {"dash-ok_9", "dash-ok_9"},
      {"Профиль", "default"},
      {"Мой Work", "work"},
      {std::string(100, 'k'), std::string(80, 'k')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SessionStore::normalize_profile_key(c.input), c.expected) << c.input;
  }
  // Non-string JSON is accepted too: null gives "default" and the number 42 gives its text "42".
  EXPECT_EQ(SessionStore::normalize_profile_key(Json()), "default");
  EXPECT_EQ(SessionStore::normalize_profile_key(Json(42)), "42");
  EXPECT_EQ(SessionStore::normalize_profile_key(Json("Work Files")), "work_files");
}

TEST(SessionStoreKeyTest, state_key_is_session_for_default_and_suffixed_otherwise) {
  // The default profile, and an empty name that normalises to it, uses "session". Any other
  // profile uses "session_" plus its normalised key.
  EXPECT_EQ(SessionStore::state_key_for("default"), "session");
  EXPECT_EQ(SessionStore::state_key_for(""), "session");
  EXPECT_EQ(SessionStore::state_key_for("Work Files"), "session_work_files");
}

TEST_F(SessionStoreTest, construction_creates_database_and_both_folders) {
  SessionStore store;
  // The constructor makes the database and both folders at once, before anything is saved.
  EXPECT_TRUE(fs::is_regular_file(root.data() / "app.db"));
  EXPECT_TRUE(fs::is_directory(root.data() / "torrents"));
  EXPECT_TRUE(fs::is_directory(root.data() / "profiles"));
  EXPECT_EQ(store.active_profile(), "default");
}

TEST_F(SessionStoreTest, never_saved_or_non_object_value_loads_as_empty_map) {
  SessionStore store;
  EXPECT_EQ(store.load(), Json::object());
  EXPECT_EQ(store.load(std::string("other")), Json::object());
  // An array under "session" is read as an empty object, not returned as is.
  write_state_value("session", Json::array({1, 2}));
  EXPECT_EQ(store.load(), Json::object());
}

// Keys added as "ffff" then "0000" must come back in that order and with their Cyrillic text
// intact. The dump_compact comparison below would fail if the keys were re-sorted.
TEST_F(SessionStoreTest, save_keeps_profiles_apart_and_round_trips_entries_in_order) {
  SessionStore store;
  Json entries = Json::object();
  entries["ffff"] = Json{{"name", "Фильм"}, {"save_path", "/data/Загрузки"}};
  entries["0000"] = Json{{"name", "b"}};
  store.save(entries);
  // set_active_profile returns the normalised key, and later save and load calls without a profile
  // use it.
  EXPECT_EQ(store.set_active_profile("Work Files"), "work_files");
  store.save(Json{{"aaaa", Json::object()}});

  EXPECT_EQ(dump_compact(store.load(std::string("default"))), dump_compact(entries));
  EXPECT_EQ(store.load(), (Json{{"aaaa", Json::object()}}));
  EXPECT_EQ(read_state_value("session_work_files"), (Json{{"aaaa", Json::object()}}));
  EXPECT_EQ(read_state_value("session"), entries);
}

TEST_F(SessionStoreTest, saving_a_non_map_writes_an_empty_object) {
  SessionStore store;
  store.save(Json{{"x", 1}});
  // The array does not leave the earlier {"x":1} in place: it is replaced by an empty object.
  store.save(Json::array({1}));
  EXPECT_EQ(read_state_value("session", Json()), Json::object());
}

TEST_F(SessionStoreTest, torrent_paths_live_in_the_profile_folder) {
  SessionStore store;
  const std::string hash(40, 'a');
  // Default-profile files go to torrents/<hash>.torrent in the data folder. Other profiles use
  // profiles/<key>/torrents, and that folder is created on demand, as the check on the parent
  // below shows.
  EXPECT_EQ(path_from_text(store.torrent_path_for(hash)), root.data() / "torrents" / (hash + ".torrent"));

  const fs::path work = path_from_text(store.torrent_path_for(hash, std::string("Work Files")));
  EXPECT_EQ(work, root.data() / "profiles" / "work_files" / "torrents" / (hash + ".torrent"));
  EXPECT_TRUE(fs::is_directory(work.parent_path()));

  // A hash of "../../evil" cannot climb out of the folder: the file still lands directly in the
  // torrents folder.
  const fs::path hostile = path_from_text(store.torrent_path_for("../../evil"));
  EXPECT_EQ(hostile.parent_path(), root.data() / "torrents");
}

TEST_F(SessionStoreTest, explicit_database_and_folders_are_used) {
  const fs::path elsewhere = root.path() / "elsewhere";
  // The three-argument constructor takes the database path, the torrents folder and the profiles
  // folder. With them given, the default app.db is never created.
  SessionStore store(elsewhere / "s.db", elsewhere / "t", elsewhere / "p");
  store.save(Json{{"k", 1}});
  EXPECT_EQ(read_state_value("session", Json(), elsewhere / "s.db"), (Json{{"k", 1}}));
  EXPECT_EQ(path_from_text(store.torrent_path_for("ab", std::string("x"))),
            elsewhere / "p" / "x" / "torrents" / "ab.torrent");
  EXPECT_FALSE(fs::exists(root.data() / "app.db"));
}

// --- A stored list that cannot be read ----------------------------------------------

std::optional<std::string> session_text(const fs::path& db) {
  // Read-only, so looking at the row cannot change the file. Returns nullopt when there is no
  // 'session' row.
  SqliteConnection connection(db, SqliteOpenOptions{.read_only = true});
  SqliteStatement select = connection.prepare("SELECT value FROM app_state WHERE key = 'session'");
  if (!select.step()) return std::nullopt;
  return select.column_text(0);
}

void set_session_text(const fs::path& db, const std::string& text) {
  SqliteConnection connection(db, SqliteOpenOptions{});
  // The raw UPDATE skips JSON encoding, so any text can be planted. It only changes an existing
  // row, so a save has to come first.
  connection.prepare("UPDATE app_state SET value = ?1 WHERE key = 'session'").bind(1, text).run();
}

std::vector<BackupEntry> unreadable_backups(const fs::path& folder) {
  std::vector<BackupEntry> found = list_backups(folder);
  // Keeps only the backups taken because the session list could not be read.
  std::erase_if(found, [](const BackupEntry& b) { return b.reason != BACKUP_REASON_SESSION_UNREADABLE; });
  return found;
}

TEST_F(SessionStoreTest, checked_load_tells_a_list_never_saved_from_one_it_cannot_read) {
  SessionStore store;
  // A database with no 'session' row reads as missing, not as unreadable.
  EXPECT_EQ(store.load_checked().status, SessionReadStatus::missing);
  store.save(Json{{"aaaa", Json::object()}});
  const SessionRead loaded = store.load_checked();
  EXPECT_EQ(loaded.status, SessionReadStatus::loaded);
  EXPECT_EQ(loaded.entries, (Json{{"aaaa", Json::object()}}));
  EXPECT_EQ(loaded.state_key, "session");

  // A value of the wrong shape reads the same every time: no second try.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {R"([{"aaaa":{}}])", "a list"},
      {R"("aaaa")", "a text"},
      {R"({"aaaa":)", "not JSON"},
  };
  // Each case stores a list, a bare string or cut-off JSON. The error names the kind of problem,
  // and attempts stays 1 because a wrong shape will not change on a retry. Plain load() still
  // hands back an empty object.
  for (const auto& c : cases) {
    set_session_text(store.database_path(), c.text);
    const SessionRead read = store.load_checked();
    EXPECT_EQ(read.status, SessionReadStatus::unreadable) << c.text;
    EXPECT_EQ(read.attempts, 1) << c.text;
    EXPECT_NE(read.error.find(c.error), std::string::npos) << read.error;
    EXPECT_EQ(read.entries, Json::object());
    EXPECT_EQ(store.load(), Json::object());
  }
}

TEST_F(SessionStoreTest, failed_reads_are_tried_again_before_the_list_counts_as_unreadable) {
  SessionStore store;
  const Json entries{{"aaaa", Json{{"name", "Фильм"}}}};
  store.save(entries);
  // With one failure, the second call succeeds and attempts is 2. When every try fails, the status
  // is unreadable, the reader is called exactly SESSION_READ_ATTEMPTS times, and the last error is
  // kept.
  for (const int failures : {1, SESSION_READ_ATTEMPTS}) {
    int calls = 0;
    // set_state_reader replaces the function load_checked reads through, so the test can fail
    // calls before handing over to the real read.
    store.set_state_reader([&](const std::string& key) {
      if (++calls <= failures) return StateRead{StateReadStatus::failed, Json(), "disk I/O error"};
      return read_state_value_checked(key, store.database_path());
    });
    const SessionRead read = store.load_checked();
    if (failures < SESSION_READ_ATTEMPTS) {
      EXPECT_EQ(read.status, SessionReadStatus::loaded);
      EXPECT_EQ(read.entries, entries);
      EXPECT_EQ(read.attempts, failures + 1);
    } else {
      EXPECT_EQ(read.status, SessionReadStatus::unreadable);
      EXPECT_EQ(read.error, "disk I/O error");
      EXPECT_EQ(calls, SESSION_READ_ATTEMPTS);
    }
  }
}

TEST_F(SessionStoreTest, read_blocked_by_a_lock_past_the_busy_time_out_is_tried_again) {
  SessionStore store;
  const Json entries{{"aaaa", Json{{"name", "x"}}}};
  store.save(entries);
  // Another connection keeps the file to itself, as a process holding a lock
  // does; it lets go once the first try has failed.
  auto holder = std::make_unique<SqliteConnection>(store.database_path(), SqliteOpenOptions{});
  // Exclusive locking mode plus an open exclusive transaction keeps the lock held. The first read
  // therefore fails with a "locked" error once its busy wait runs out.
  holder->exec("PRAGMA locking_mode=EXCLUSIVE");
  holder->exec("BEGIN EXCLUSIVE");
  std::vector<StateRead> tries;
  store.set_state_reader([&](const std::string& key) {
    tries.push_back(read_state_value_checked(key, store.database_path()));
    // Dropping the holder after the first try releases the lock. The test then needs exactly two
    // tries, the second of them successful.
    holder.reset();
    return tries.back();
  });
  const SessionRead read = store.load_checked();
  ASSERT_EQ(tries.size(), 2U);
  EXPECT_EQ(tries[0].status, StateReadStatus::failed);
  EXPECT_NE(tries[0].error.find("locked"), std::string::npos) << tries[0].error;
  EXPECT_EQ(read.status, SessionReadStatus::loaded);
  EXPECT_EQ(read.entries, entries);
}

TEST_F(SessionStoreTest, unreadable_list_is_written_over_only_after_one_backup_of_it) {
  SessionStore store;
  // Made first, as the window does: the writer saves through its own copy of
  // the store and must still see what the window's read found.
  SessionStoreAsyncWriter writer(store);
  const fs::path db = store.database_path();
  store.save(Json{{"aaaa", Json::object()}});
  // Stores a list in place of an object, making the saved session unreadable while the old text
  // stays on disk for comparison.
  set_session_text(db, R"([{"aaaa":{}}])");
  const std::string old_text = *session_text(db);
  ASSERT_EQ(store.load_checked().status, SessionReadStatus::unreadable);

  // A file where the backups folder goes: no backup, so nothing is written.
  test::write_bytes(store.backup_folder(), "not a folder");
  // A direct save throws when no backup can be made. The writer's save fails without an error
  // reaching the caller, so enqueue and flush still return true. Either way the row keeps its old
  // text.
  EXPECT_THROW(store.save(Json{{"bbbb", Json::object()}}), std::exception);
  EXPECT_TRUE(writer.enqueue(Json{{"bbbb", Json::object()}}));
  EXPECT_TRUE(writer.flush());
  EXPECT_EQ(session_text(db), old_text);

  // Once the folder can be created, both the writer's save and the direct save go through, yet
  // only one backup of the unreadable list is taken.
  fs::remove(store.backup_folder());
  EXPECT_TRUE(writer.enqueue(Json{{"cccc", Json::object()}}));
  EXPECT_TRUE(writer.flush());
  store.save(Json{{"dddd", Json::object()}});
  EXPECT_EQ(store.load(), (Json{{"dddd", Json::object()}}));
  std::vector<BackupEntry> backups = unreadable_backups(store.backup_folder());
  ASSERT_EQ(backups.size(), 1U);
  EXPECT_EQ(session_text(backups.front().path), old_text);
  // The rename gives the first backup a fixed name, so it can be found again after a second one
  // appears.
  const fs::path first = store.backup_folder() / "app_20200101_000000_session_unreadable.db";
  fs::rename(backups.front().path, first);

  // A read that succeeds ends it; a new failed read starts over with a new backup.
  ASSERT_EQ(store.load_checked().status, SessionReadStatus::loaded);
  store.save(Json{{"eeee", Json::object()}});
  // After a successful read, saving takes no further backup.
  EXPECT_EQ(unreadable_backups(store.backup_folder()).size(), 1U);
  set_session_text(db, R"("spoilt again")");
  ASSERT_EQ(store.load_checked().status, SessionReadStatus::unreadable);
  store.save(Json{{"ffff", Json::object()}});
  backups = unreadable_backups(store.backup_folder());
  // The new unreadable state gets a backup of its own, and the renamed first backup still holds
  // the original text.
  ASSERT_EQ(backups.size(), 2U);
  EXPECT_EQ(session_text(first), old_text);
  EXPECT_EQ(session_text(backups.front().path), R"("spoilt again")");
  EXPECT_EQ(store.load(), (Json{{"ffff", Json::object()}}));
}

}  // namespace
}  // namespace qm
