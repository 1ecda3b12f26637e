/*
 * Checks the engine's tracker list against a real local tracker and a refused port, and how
 * re-applied settings and appends reshape that list. Each test builds one 64 KiB single-file
 * torrent from the fixture's builder, adds it to an engine saving under a temporary root, and
 * shuts the engine down at the end.
 */
#include "engine_fixture.h"
#include "support/opentracker.h"
#include "support/torrent_builder.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Turns each pair of hex digits into one byte, so a 40-digit hash gives 20 bytes; a trailing odd
// digit is dropped, as the loop needs two characters left.
std::string raw_bytes(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

class TrackerEngineTest : public ::testing::Test {
 protected:
  // Writes the builder's torrent to a file and adds it, so the returned info hash is the builder's
  // own.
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
  // Announcing with left=0 registers this peer as a seed, which is why the engine later expects
  // one seed.
  const std::string reply = tracker.announce_until_accepted("/announce?info_hash=" + test::url_encode_bytes(raw_bytes(info_hash)) +
                                             "&peer_id=-XX0000-000000000000&port=7001&uploaded=0&downloaded=0"
                                             "&left=0&compact=1&event=started");
  ASSERT_NE(reply.find("interval"), std::string::npos) << reply;

  auto core = test::make_loopback_engine(root_.path() / "save");
  ASSERT_EQ(add_torrent(*core), info_hash);
  const std::string refused = "http://127.0.0.1:" + std::to_string(test::free_loopback_port()) + "/announce";
  // The working URL is given twice; the engine keeps only the first, so two records remain, in the
  // given order.
  const auto first = core->set_trackers(info_hash, {tracker.announce_url(), refused, tracker.announce_url()});
  ASSERT_EQ(first.size(), 2U);
  EXPECT_EQ(first[0].raw_url, tracker.announce_url());

  std::vector<TrackerRecord> records;
  // The tracker states settle asynchronously, so the test polls for up to 20 s until the working
  // tracker reports ok with one seed and the refused one reports failure.
  const bool settled = test::wait_until(
      [&] {
        records = core->get_trackers(info_hash);
        return records.size() == 2 && records[0].status == "ok" && records[0].seeds == 1 &&
               records[1].status == "fail";
      },
      20s);
  ASSERT_TRUE(settled) << (records.empty() ? "" : records[0].status + " / " + records[1].status);
  EXPECT_FALSE(records[1].message.empty());
  EXPECT_FALSE(records[1].last_error.empty());
  EXPECT_EQ(records[1].seeds, std::nullopt);
  // An unknown info hash yields an empty list.
  EXPECT_TRUE(core->get_trackers("0000000000000000000000000000000000000000").empty());
  core->shutdown();
}

TEST_F(TrackerEngineTest, reapplying_settings_collapses_only_real_ipv4_variants) {
  // Names of their own, so that nothing asks a name server.
  auto options = test::loopback_engine_options();
  // Only tracker.invalid resolves, to two addresses; every other host resolves to nothing, so no
  // lookup leaves the process.
  options.tracker_ipv4_resolver = [](const std::string& host, int) {
    return host == "tracker.invalid" ? std::vector<std::string>{"192.0.2.1", "192.0.2.2"} : std::vector<std::string>{};
  };
  auto core = std::make_unique<TorrentCore>(test::loopback_engine_config(root_.path() / "save"), options);
  const std::string info_hash = add_torrent(*core);
  ASSERT_FALSE(info_hash.empty());
  const std::string p = std::to_string(test::free_loopback_port());
  // As a run with IPv4-only trackers left them: a host name, one of its
  // variants, another tracker of the same port and path, an address of no
  // listed host.
  core->set_trackers(info_hash, {"udp://tracker.invalid:" + p + "/announce", "udp://192.0.2.2:" + p + "/announce",
                                 "udp://other.invalid:" + p + "/announce", "udp://192.0.2.9:" + p + "/announce",
                                 "http://127.0.0.1:" + p + "/announce"});
  ASSERT_EQ(core->get_trackers(info_hash).size(), 5U);
  const std::vector<std::string> expected = {"udp://tracker.invalid:" + p + "/announce",
                                             "udp://other.invalid:" + p + "/announce",
                                             "udp://192.0.2.9:" + p + "/announce", "http://127.0.0.1:" + p + "/announce"};
  // The settings dialog and the tray limits re-apply the settings after every change.
  for (int round = 0; round < 2; ++round) {
    core->apply_updated_settings();
    std::vector<std::string> kept;
    for (const auto& record : core->get_trackers(info_hash)) kept.push_back(record.raw_url);
    EXPECT_EQ(kept, expected) << "round " << round;
  }
  // Appending keeps the list and drops duplicates.
  const auto appended = core->append_trackers(info_hash, {"HTTP://127.0.0.1:" + p + "/announce", "bogus"});
  // The upper-case HTTP URL matches an existing entry and bogus is not added, so the list stays at
  // four.
  EXPECT_EQ(appended.size(), 4U);
  core->shutdown();
}

}  // namespace
}  // namespace qm
