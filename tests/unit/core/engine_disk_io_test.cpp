// Checking existing data through each disk back-end: damaged and missing
// pieces are found alike, and the engine's threaded back-end still finds the
// data after the content was renamed or moved.
#include <gtest/gtest.h>

#include <fstream>

#include "engine_fixture.h"
#include "support/torrent_builder.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TorrentBuilder;

constexpr std::int64_t KiB = 1024;
constexpr std::int64_t PIECE = 64 * KiB;
constexpr int CHECK_TIMEOUT_MS = 30000;

// 1 MiB, 1 MiB in a sub-folder and 512 KiB: 40 pieces of 64 KiB.
TorrentBuilder three_files() {
  return TorrentBuilder::multi_file("payload",
                                    {{{"first.bin"}, test::pattern_data(1024 * KiB, 21)},
                                     {{"middle", "second.bin"}, test::pattern_data(1024 * KiB, 22)},
                                     {{"third.bin"}, test::pattern_data(512 * KiB, 23)}})
      .piece_length(PIECE);
}

std::unique_ptr<TorrentCore> engine_with(const fs::path& save_path, DiskStorage storage) {
  TorrentCoreOptions options = test::loopback_engine_options();
  options.storage = storage;
  return std::make_unique<TorrentCore>(test::loopback_engine_config(save_path), options);
}

std::string add_existing(TorrentCore& core, const fs::path& torrent) {
  AddTorrentFileOptions existing;
  existing.seed_if_exists = true;
  existing.force_recheck = true;
  return core.add_torrent_file(torrent.string(), existing);
}

bool wait_checked(TorrentCore& core, const std::string& hash, std::int64_t bytes_done) {
  return test::wait_for_status(
      core, hash, [&](const TorrentStatus& s) { return !s.checking && s.total_wanted_done == bytes_done; },
      CHECK_TIMEOUT_MS);
}

struct StorageCase {
  DiskStorage storage;
  const char* name;
};

class DiskBackEndTest : public ::testing::TestWithParam<StorageCase> {};

TEST_P(DiskBackEndTest, recheck_counts_only_intact_pieces_of_damaged_and_missing_files) {
  test::TempRoot root;
  const TorrentBuilder builder = three_files();
  const fs::path torrent = builder.write_torrent(root.path() / "in" / "t.torrent");
  const fs::path data = root.path() / "data";
  builder.write_payload(data);
  {
    // One byte of the fourth piece of first.bin changes; third.bin is gone.
    std::fstream file(data / "payload" / "first.bin", std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(3 * PIECE + 100);
    file.put('\x5a' ^ builder.files()[0].data[static_cast<std::size_t>(3 * PIECE + 100)]);
  }
  fs::remove(data / "payload" / "third.bin");

  auto core = engine_with(data, GetParam().storage);
  const std::string hash = add_existing(*core, torrent);
  // 15 of 16 pieces of first.bin and all 16 of second.bin.
  ASSERT_TRUE(wait_checked(*core, hash, 31 * PIECE));
  const auto status = test::status_of(*core, hash);
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->is_seed);
  EXPECT_NEAR(status->progress, 31.0 / 40.0, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(EachStorage, DiskBackEndTest,
                         ::testing::Values(StorageCase{DiskStorage::threaded, "threaded"},
                                           StorageCase{DiskStorage::posix, "posix"},
                                           StorageCase{DiskStorage::mmap, "mmap"}),
                         [](const ::testing::TestParamInfo<StorageCase>& param_info) {
                           return param_info.param.name;
                         });

TEST(ThreadedDiskIoTest, recheck_after_rename_and_move_still_finds_all_data) {
  test::TempRoot root;
  const TorrentBuilder builder = three_files();
  const fs::path torrent = builder.write_torrent(root.path() / "in" / "t.torrent");
  const fs::path data = root.path() / "data";
  builder.write_payload(data);
  const std::int64_t total = 40 * PIECE;

  auto core = engine_with(data, DiskStorage::threaded);
  const std::string hash = add_existing(*core, torrent);
  ASSERT_TRUE(wait_checked(*core, hash, total));

  ASSERT_TRUE(core->rename_torrent_content(hash, "renamed"));
  ASSERT_TRUE(test::wait_until(
      [&] {
        return fs::exists(data / "renamed" / "first.bin") &&
               fs::exists(data / "renamed" / "middle" / "second.bin") &&
               fs::exists(data / "renamed" / "third.bin");
      },
      10s));
  ASSERT_TRUE(core->force_recheck_torrent(hash));
  EXPECT_TRUE(wait_checked(*core, hash, total));

  const fs::path moved = root.path() / "moved";
  ASSERT_TRUE(core->set_torrent_save_path(hash, moved.string()));
  ASSERT_TRUE(test::wait_until([&] { return core->get_torrent_save_path(hash) == moved.string(); }, 10s));
  ASSERT_TRUE(core->force_recheck_torrent(hash));
  EXPECT_TRUE(wait_checked(*core, hash, total));
  const auto status = test::status_of(*core, hash);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->is_seed);
  EXPECT_EQ(test::read_bytes(moved / "renamed" / "third.bin"), builder.files()[2].data);
}

TEST(ThreadedDiskIoTest, engine_ends_cleanly_while_checks_are_queued) {
  // Torrents give their storage back in completion handlers that the disk
  // workers post while the session shuts down.
  test::TempRoot root;
  const TorrentBuilder builder =
      TorrentBuilder::single_file("big.bin", test::pattern_data(8 * 1024 * KiB, 31)).piece_length(PIECE);
  const fs::path torrent = builder.write_torrent(root.path() / "in" / "t.torrent");
  const fs::path data = root.path() / "data";
  builder.write_payload(data);
  for (int round = 0; round < 4; ++round) {
    auto core = engine_with(data, DiskStorage::threaded);
    const std::string hash = add_existing(*core, torrent);
    if (round % 2 == 1) core->force_recheck_torrent(hash);
    core.reset();
  }
  auto core = engine_with(data, DiskStorage::threaded);
  EXPECT_TRUE(wait_checked(*core, add_existing(*core, torrent), 128 * PIECE));
}

}  // namespace
}  // namespace qm
