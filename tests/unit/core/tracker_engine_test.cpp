#include "engine_fixture.h"
#include "support/opentracker.h"
#include "support/torrent_builder.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

namespace fs = std::filesystem;

std::string raw_bytes(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

class TrackerEngineTest : public ::testing::Test {
 protected:
  std::string add_torrent(TorrentCore& core) {
    const auto built = builder_.build();
    const fs::path file = root_.path() / "t.torrent";
    test::write_bytes(file, built.bytes);
    return core.add_torrent_file(file.string());
  }

  test::TempRoot root_;
  test::TorrentBuilder builder_ = test::TorrentBuilder::single_file("t.bin", test::pattern_data(64 * 1024, 3));
};

TEST_F(TrackerEngineTest, a_working_tracker_shows_its_counts_while_a_refusing_one_fails) {
  const std::string info_hash = builder_.build().info_hash;
  test::OpenTracker tracker({info_hash});
  ASSERT_TRUE(tracker.running());
  const std::string reply = tracker.announce_until_accepted("/announce?info_hash=" + test::url_encode_bytes(raw_bytes(info_hash)) +
                                             "&peer_id=-XX0000-000000000000&port=7001&uploaded=0&downloaded=0"
                                             "&left=0&compact=1&event=started");
  ASSERT_NE(reply.find("interval"), std::string::npos) << reply;

  auto core = test::make_loopback_engine(root_.path() / "save");
  ASSERT_EQ(add_torrent(*core), info_hash);
  const std::string refused = "http://127.0.0.1:" + std::to_string(test::free_loopback_port()) + "/announce";
  const auto first = core->set_trackers(info_hash, {tracker.announce_url(), refused, tracker.announce_url()});
  ASSERT_EQ(first.size(), 2U);
  EXPECT_EQ(first[0].raw_url, tracker.announce_url());

  std::vector<TrackerRecord> records;
  const bool settled = test::wait_until(
      [&] {
        records = core->get_trackers(info_hash);
        return records.size() == 2 && records[0].status == "ok" && records[0].seeds == 1 &&
               records[1].status == "fail";
      },
      20000);
  ASSERT_TRUE(settled) << (records.empty() ? "" : records[0].status + " / " + records[1].status);
  EXPECT_FALSE(records[1].message.empty());
  EXPECT_FALSE(records[1].last_error.empty());
  EXPECT_EQ(records[1].seeds, std::nullopt);
  EXPECT_TRUE(core->get_trackers("0000000000000000000000000000000000000000").empty());
  core->shutdown();
}

TEST_F(TrackerEngineTest, switching_ipv4_trackers_off_collapses_the_variants) {
  auto core = test::make_loopback_engine(root_.path() / "save");
  const std::string info_hash = add_torrent(*core);
  ASSERT_FALSE(info_hash.empty());
  const int port = test::free_loopback_port();
  const std::string p = std::to_string(port);
  core->set_trackers(info_hash, {"udp://localhost:" + p + "/announce", "udp://127.0.0.2:" + p + "/announce",
                                 "udp://127.0.0.3:" + p + "/announce", "http://127.0.0.1:" + p + "/announce"});
  ASSERT_EQ(core->get_trackers(info_hash).size(), 4U);
  core->apply_updated_settings();
  const auto records = core->get_trackers(info_hash);
  ASSERT_EQ(records.size(), 2U);
  EXPECT_EQ(records[0].raw_url, "udp://localhost:" + p + "/announce");
  EXPECT_EQ(records[1].raw_url, "http://127.0.0.1:" + p + "/announce");
  // Appending keeps the list and drops duplicates.
  const auto appended = core->append_trackers(info_hash, {"HTTP://127.0.0.1:" + p + "/announce", "bogus"});
  EXPECT_EQ(appended.size(), 2U);
  core->shutdown();
}

}  // namespace
}  // namespace qm
