// Checking existing data through each disk back-end: damaged and missing
// pieces are found alike, and the engine's threaded back-end still finds the
// data after the content was renamed or moved, and keeps every byte when a
// download is moved, rechecked and its neighbour removed while it runs.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>

#include "engine_fixture.h"
#include "support/loopback_swarm.h"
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

TEST(ThreadedDiskIoTest, move_recheck_and_remove_during_downloads_keep_every_byte) {
  // Two torrents download from a seeder at a held-back rate; while they run,
  // the first is moved and rechecked and the second removed with its files.
  test::TempRoot root;
  std::vector<TorrentBuilder> builders = {three_files(), TorrentBuilder::single_file(
                                                             "other.bin", test::pattern_data(1024 * KiB, 41))
                                                             .piece_length(PIECE)};
  std::vector<std::string> hashes;
  std::vector<fs::path> torrents;
  TorrentCoreOptions threaded = test::loopback_engine_options();
  threaded.storage = DiskStorage::threaded;
  test::LoopbackSwarm swarm(root.path(), {.engine = threaded});
  ASSERT_TRUE(swarm.start(builders));
  for (const TorrentBuilder& builder : builders) {
    hashes.push_back(builder.build().info_hash);
    torrents.push_back(swarm.torrent_file(builder));
  }

  const fs::path leech_folder = root.path() / "leech";
  fs::create_directories(leech_folder);
  auto leecher = engine_with(leech_folder, DiskStorage::threaded);
  for (std::size_t i = 0; i < builders.size(); ++i) {
    ASSERT_EQ(leecher->add_torrent_file(torrents[i].string()), hashes[i]);
    leecher->set_torrent_limits(hashes[i], 256, 0);
  }
  const std::int64_t first_total = 40 * PIECE;
  ASSERT_TRUE(test::wait_for_status(
      *leecher, hashes[0], [](const TorrentStatus& s) { return s.total_wanted_done > 0; }, CHECK_TIMEOUT_MS));
  ASSERT_TRUE(test::wait_for_status(
      *leecher, hashes[1], [](const TorrentStatus& s) { return s.total_wanted_done > 0; }, CHECK_TIMEOUT_MS));
  const auto running = test::status_of(*leecher, hashes[0]);
  ASSERT_TRUE(running);
  EXPECT_LT(running->total_wanted_done, first_total);

  const fs::path moved = root.path() / "moved";
  ASSERT_TRUE(leecher->set_torrent_save_path(hashes[0], moved.string()));
  ASSERT_TRUE(leecher->force_recheck_torrent(hashes[0]));
  leecher->remove_torrent(hashes[1], true);
  leecher->set_torrent_limits(hashes[0], 0, 0);
  // A recheck drops the torrent's peers, and the library waits a minute
  // before it dials a dropped peer again: a second seeder, started once the
  // recheck is over, hears of the leecher from the tracker and dials it.
  ASSERT_TRUE(test::wait_for_status(
      *leecher, hashes[0], [](const TorrentStatus& s) { return !s.checking; }, CHECK_TIMEOUT_MS));
  const fs::path second_seed_folder = root.path() / "seed2";
  builders[0].write_payload(second_seed_folder);
  auto second_seeder = engine_with(second_seed_folder, DiskStorage::threaded);
  ASSERT_EQ(add_existing(*second_seeder, torrents[0]), hashes[0]);

  const bool finished = test::wait_for_status(
      *leecher, hashes[0], [](const TorrentStatus& s) { return s.is_seed && !s.checking; }, 60000);
  if (!finished) {
    for (const Json& record : leecher->get_debug_snapshot()) std::cerr << "leecher: " << record.dump() << "\n";
  }
  ASSERT_TRUE(finished);
  ASSERT_TRUE(test::wait_until([&] { return leecher->get_torrent_save_path(hashes[0]) == moved.string(); }, 10s));
  for (const test::TorrentPayloadFile& file : builders[0].files()) {
    fs::path relative = builders[0].name();
    for (const std::string& part : file.path) relative /= part;
    EXPECT_EQ(test::read_bytes(moved / relative), file.data) << relative;
  }
  EXPECT_FALSE(test::status_of(*leecher, hashes[1]));
  EXPECT_TRUE(test::wait_until([&] { return !fs::exists(leech_folder / "other.bin"); }, 10s));
  // A recheck after everything settled still finds the whole first torrent.
  ASSERT_TRUE(leecher->force_recheck_torrent(hashes[0]));
  EXPECT_TRUE(wait_checked(*leecher, hashes[0], first_total));
}

}  // namespace
}  // namespace qm
