#include "utils/session_store.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_root.h"
#include "utils/json.h"
#include "utils/portable_paths.h"
#include "utils/sqlite_db.h"
#include "utils/state_db.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

class SessionStoreTest : public ::testing::Test {
 protected:
  test::TempRoot root;
};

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
  EXPECT_EQ(SessionStore::normalize_profile_key(Json()), "default");
  EXPECT_EQ(SessionStore::normalize_profile_key(Json(42)), "42");
  EXPECT_EQ(SessionStore::normalize_profile_key(Json("Work Files")), "work_files");
}

TEST(SessionStoreKeyTest, state_key_is_session_for_default_and_suffixed_otherwise) {
  EXPECT_EQ(SessionStore::state_key_for("default"), "session");
  EXPECT_EQ(SessionStore::state_key_for(""), "session");
  EXPECT_EQ(SessionStore::state_key_for("Work Files"), "session_work_files");
}

TEST_F(SessionStoreTest, construction_creates_database_and_both_folders) {
  SessionStore store;
  EXPECT_TRUE(fs::is_regular_file(root.data() / "app.db"));
  EXPECT_TRUE(fs::is_directory(root.data() / "torrents"));
  EXPECT_TRUE(fs::is_directory(root.data() / "profiles"));
  EXPECT_EQ(store.active_profile(), "default");
}

TEST_F(SessionStoreTest, never_saved_or_non_object_value_loads_as_empty_map) {
  SessionStore store;
  EXPECT_EQ(store.load(), Json::object());
  EXPECT_EQ(store.load(std::string("other")), Json::object());
  write_state_value("session", Json::array({1, 2}));
  EXPECT_EQ(store.load(), Json::object());
}

TEST_F(SessionStoreTest, save_keeps_profiles_apart_and_round_trips_entries_in_order) {
  SessionStore store;
  Json entries = Json::object();
  entries["ffff"] = Json{{"name", "Фильм"}, {"save_path", "/data/Загрузки"}};
  entries["0000"] = Json{{"name", "b"}};
  store.save(entries);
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
  store.save(Json::array({1}));
  EXPECT_EQ(read_state_value("session", Json()), Json::object());
}

TEST_F(SessionStoreTest, torrent_paths_live_in_the_profile_folder) {
  SessionStore store;
  const std::string hash(40, 'a');
  EXPECT_EQ(path_from_text(store.torrent_path_for(hash)), root.data() / "torrents" / (hash + ".torrent"));

  const fs::path work = path_from_text(store.torrent_path_for(hash, std::string("Work Files")));
  EXPECT_EQ(work, root.data() / "profiles" / "work_files" / "torrents" / (hash + ".torrent"));
  EXPECT_TRUE(fs::is_directory(work.parent_path()));

  const fs::path hostile = path_from_text(store.torrent_path_for("../../evil"));
  EXPECT_EQ(hostile.parent_path(), root.data() / "torrents");
}

TEST_F(SessionStoreTest, explicit_database_and_folders_are_used) {
  const fs::path elsewhere = root.path() / "elsewhere";
  SessionStore store(elsewhere / "s.db", elsewhere / "t", elsewhere / "p");
  store.save(Json{{"k", 1}});
  EXPECT_EQ(read_state_value("session", Json(), elsewhere / "s.db"), (Json{{"k", 1}}));
  EXPECT_EQ(path_from_text(store.torrent_path_for("ab", std::string("x"))),
            elsewhere / "p" / "x" / "torrents" / "ab.torrent");
  EXPECT_FALSE(fs::exists(root.data() / "app.db"));
}

}  // namespace
}  // namespace qm
