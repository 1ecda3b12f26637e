#include "utils/storage.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/temp_root.h"
#include "utils/portable_paths.h"
#include "utils/sqlite_db.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

class StorageTest : public ::testing::Test {
 protected:
  test::TempRoot root;
  std::shared_ptr<std::int64_t> clock = std::make_shared<std::int64_t>(1'000'000);
  Storage storage{std::nullopt, [c = clock] { return *c; }};

  std::int64_t scalar(std::string_view sql) {
    SqliteConnection connection(storage.path(), SqliteOpenOptions{.read_only = true});
    SqliteStatement statement = connection.prepare(sql);
    EXPECT_TRUE(statement.step());
    return statement.column_int64(0);
  }
};

TEST_F(StorageTest, creates_both_tables_in_app_db) {
  EXPECT_EQ(storage.path(), root.data() / "app.db");
  EXPECT_EQ(
      scalar("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name IN ('search_cache','torrents')"),
      2);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM pragma_table_info('search_cache') WHERE pk > 0"), 2);
  EXPECT_EQ(scalar("SELECT pk FROM pragma_table_info('torrents') WHERE name = 'info_hash'"), 1);
}

TEST_F(StorageTest, cached_search_expires_strictly_after_its_maximum_age) {
  const Json results = Json::array({Json{{"title", "Тест"}, {"size", 10}}});
  storage.cache_search("plugin", "query", results);
  *clock += 60;
  EXPECT_EQ(storage.get_cached_search("plugin", "query", 60), results);
  *clock += 1;
  EXPECT_FALSE(storage.get_cached_search("plugin", "query", 60).has_value());
  EXPECT_FALSE(storage.get_cached_search("plugin", "other", 600).has_value());
}

TEST_F(StorageTest, cached_search_with_broken_json_reads_as_nothing) {
  storage.cache_search("plugin", "q", Json::array());
  {
    SqliteConnection connection(storage.path(), SqliteOpenOptions{});
    connection.exec("UPDATE search_cache SET results = '[{broken'");
  }
  EXPECT_FALSE(storage.get_cached_search("plugin", "q", 600).has_value());
}

TEST_F(StorageTest, recording_twice_keeps_one_row_with_the_second_time) {
  const std::string hash(40, 'c');
  storage.record_torrent(hash, "first", "/a");
  *clock += 5;
  storage.record_torrent(hash, "second", "/b");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM torrents"), 1);
  EXPECT_EQ(scalar("SELECT added_at FROM torrents"), 1'000'005);
  EXPECT_EQ(storage.get_torrent_path(hash), std::optional<std::string>("/b"));

  *clock += 7;
  storage.touch_torrent(hash);
  EXPECT_EQ(scalar("SELECT last_seen FROM torrents"), 1'000'012);
  EXPECT_EQ(scalar("SELECT added_at FROM torrents"), 1'000'005);
  EXPECT_FALSE(storage.get_torrent_path(std::string(40, 'd')).has_value());
}

TEST_F(StorageTest, shares_the_state_database_without_touching_its_tables) {
  write_state_value("config", Json{{"a", 1}});
  storage.record_torrent("h", "", "/x");
  EXPECT_EQ(read_state_value("config"), (Json{{"a", 1}}));
  EXPECT_TRUE(is_database_valid());
}

}  // namespace
}  // namespace qm
