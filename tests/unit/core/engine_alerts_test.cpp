// What the engine learns from the library's alerts reaches its callers: a
// torrent's storage error shows in its status record, in this process and
// through the engine process, and resume data answered after the save
// window is still written, except for a torrent removed meanwhile.
#include "core/core_proxy.h"
#include "core/engine/resume_store.h"
#include "engine_fixture.h"
#include "support/torrent_builder.h"
#include "utils/portable_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TorrentBuilder;

// A folder stands where the torrent's one file belongs: every read and write
// of its data fails, even for root (whom file modes do not stop).
struct BlockedTorrent {
  test::BuiltTorrent built;
  fs::path torrent_file;
};

BlockedTorrent blocked_torrent(const fs::path& root, const fs::path& save) {
  const TorrentBuilder builder = TorrentBuilder::single_file("blocked.bin", test::pattern_data(64 * 1024, 7));
  BlockedTorrent out{builder.build(), root / "in" / "blocked.torrent"};
  builder.write_torrent(out.torrent_file);
  fs::create_directories(save / "blocked.bin" / "in the way");
  return out;
}

AddTorrentFileOptions seed_with_check() {
  AddTorrentFileOptions options;
  options.seed_if_exists = true;
  options.force_recheck = true;
  return options;
}

TEST(EngineAlertsTest, storage_error_reaches_the_status_record_and_healthy_torrents_carry_none) {
  test::TempRoot root;
  const fs::path save = root.path() / "Downloads";
  const auto core = test::make_loopback_engine(save);

  const TorrentBuilder healthy_builder = TorrentBuilder::single_file("fine.bin", test::pattern_data(64 * 1024, 8));
  healthy_builder.write_payload(save);
  const std::string healthy =
      core->add_torrent_file(healthy_builder.write_torrent(root.path() / "in" / "fine.torrent").string(),
                             seed_with_check());
  const BlockedTorrent blocked = blocked_torrent(root.path(), save);
  ASSERT_EQ(core->add_torrent_file(blocked.torrent_file.string(), seed_with_check()), blocked.built.info_hash);

  ASSERT_TRUE(test::wait_for_status(*core, blocked.built.info_hash,
                                    [](const TorrentStatus& s) { return !s.error.empty(); }, 20000));
  const auto failed = test::status_of(*core, blocked.built.info_hash);
  ASSERT_TRUE(failed);
  EXPECT_NE(failed->error.find("blocked.bin"), std::string::npos) << failed->error;

  ASSERT_TRUE(test::wait_for_status(*core, healthy, [](const TorrentStatus& s) { return s.is_seed; }, 20000));
  EXPECT_EQ(test::status_of(*core, healthy)->error, "");
  // The snapshot keeps registration order with the failed torrent in it.
  const std::vector<TorrentStatus> snapshot = core->get_status_snapshot();
  ASSERT_EQ(snapshot.size(), 2u);
  EXPECT_EQ(snapshot[0].info_hash, healthy);
  EXPECT_EQ(snapshot[1].info_hash, blocked.built.info_hash);
}

TEST(EngineAlertsTest, storage_error_travels_through_the_engine_process) {
  test::TempRoot root;
  const fs::path save = root.path() / "Downloads";
  CoreProxyOptions options;
  options.executable = QUILLMERE_TEST_ENGINE_WORKER;
  options.extra_arguments = {"--portable-root", path_text(root.path())};
  options.working_directory = root.path();
  CoreProxy proxy(test::loopback_engine_config(save), false, options);

  const BlockedTorrent blocked = blocked_torrent(root.path(), save);
  ASSERT_EQ(proxy.add_torrent_file(path_text(blocked.torrent_file), seed_with_check()), blocked.built.info_hash);
  std::string error;
  ASSERT_TRUE(test::wait_until(
      [&] {
        for (const TorrentStatus& status : proxy.get_status_snapshot()) {
          if (status.info_hash == blocked.built.info_hash) error = status.error;
        }
        return !error.empty();
      },
      20s));
  EXPECT_NE(error.find("blocked.bin"), std::string::npos) << error;
  proxy.shutdown();
}

// With no time to wait, every answer arrives after save_resume_data_all has
// returned; the alerts the snapshot reads next must not swallow them.
TEST(EngineAlertsTest, resume_answers_after_the_save_window_are_written_unless_the_torrent_was_removed) {
  test::TempRoot root;
  const fs::path save = root.path() / "Downloads";
  TorrentCoreOptions options = test::loopback_engine_options();
  options.resume_save_window = 0ms;
  TorrentCore core(test::loopback_engine_config(save), options);

  const TorrentBuilder kept_builder = TorrentBuilder::single_file("kept.bin", test::pattern_data(32 * 1024, 1));
  const TorrentBuilder gone_builder = TorrentBuilder::single_file("gone.bin", test::pattern_data(32 * 1024, 2));
  const std::string kept = core.add_torrent_file(kept_builder.write_torrent(root.path() / "kept.torrent").string());
  const std::string gone = core.add_torrent_file(gone_builder.write_torrent(root.path() / "gone.torrent").string());
  ASSERT_TRUE(test::wait_for_status(core, gone, [](const TorrentStatus& s) { return !s.checking; }, 20000));
  ASSERT_TRUE(test::wait_for_status(core, kept, [](const TorrentStatus& s) { return !s.checking; }, 20000));

  core.save_resume_data_all();
  core.remove_torrent(gone);
  ASSERT_TRUE(test::wait_until(
      [&] {
        (void)core.get_status_snapshot();
        return engine::load_resume_data(kept).has_value();
      },
      10s));
  EXPECT_NE(engine::load_resume_data(kept)->find("4:infod"), std::string::npos);
  // The removed torrent's answer, whenever it came, wrote nothing.
  for (int i = 0; i < 5; ++i) (void)core.get_status_snapshot();
  EXPECT_FALSE(engine::load_resume_data(gone).has_value());
}

// The periodic save writes only what changed; a torrent whose resume data
// could not be written is written at the next save even when unchanged.
TEST(EngineAlertsTest, resume_saves_write_changed_torrents_and_retry_failed_writes) {
  test::TempRoot root;
  const fs::path save = root.path() / "Downloads";
  TorrentCore core(test::loopback_engine_config(save), test::loopback_engine_options());
  const TorrentBuilder builder = TorrentBuilder::single_file("data.bin", test::pattern_data(32 * 1024, 3));
  const std::string hash = core.add_torrent_file(builder.write_torrent(root.path() / "data.torrent").string());
  ASSERT_TRUE(test::wait_for_status(core, hash, [](const TorrentStatus& s) { return !s.checking; }, 20000));
  const auto written = [&] { return engine::load_resume_data(hash).has_value(); };
  const auto save_and_settle = [&] {
    core.save_resume_data_all();
    for (int i = 0; i < 5; ++i) (void)core.get_status_snapshot();
  };

  save_and_settle();  // a new torrent is written
  ASSERT_TRUE(written());

  fs::remove_all(engine::resume_folder());
  save_and_settle();  // nothing changed: nothing written
  EXPECT_FALSE(written());

  core.append_trackers(hash, {"http://127.0.0.1:9/announce"});
  save_and_settle();  // a change is written
  ASSERT_TRUE(written());
  EXPECT_NE(engine::load_resume_data(hash)->find("127.0.0.1:9"), std::string::npos);

  // A file where the folder belongs fails the next write.
  fs::remove_all(engine::resume_folder());
  { std::ofstream(engine::resume_folder()) << "in the way"; }
  core.append_trackers(hash, {"http://127.0.0.1:10/announce"});
  save_and_settle();
  fs::remove(engine::resume_folder());
  EXPECT_FALSE(written());
  save_and_settle();  // unchanged since, yet written again
  ASSERT_TRUE(written());
  EXPECT_NE(engine::load_resume_data(hash)->find("127.0.0.1:10"), std::string::npos);
}

// A save round asks a few torrents at a time; the rest are asked as answers
// come in, also after the call has returned.
TEST(EngineAlertsTest, a_save_round_reaches_every_torrent_after_the_call_returns) {
  test::TempRoot root;
  TorrentCoreOptions options = test::loopback_engine_options();
  options.resume_save_window = 0ms;
  TorrentCore core(test::loopback_engine_config(root.path() / "Downloads"), options);
  std::vector<std::string> hashes;
  for (int i = 0; i < 150; ++i) {
    const TorrentBuilder builder =
        TorrentBuilder::single_file("t" + std::to_string(i) + ".bin", test::pattern_data(1024, i));
    hashes.push_back(core.add_torrent_file(
        builder.write_torrent(root.path() / ("t" + std::to_string(i) + ".torrent")).string()));
  }
  core.save_resume_data_all();
  const auto all_written = [&] {
    return std::all_of(hashes.begin(), hashes.end(),
                       [](const std::string& h) { return engine::load_resume_data(h).has_value(); });
  };
  EXPECT_TRUE(test::wait_until(
      [&] {
        (void)core.get_status_snapshot();
        return all_written();
      },
      30s));
}

}  // namespace
}  // namespace qm
