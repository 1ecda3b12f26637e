/*
 * Tests how tracker state becomes display text. decode_tracker_last_error turns an error string
 * into a phrase, and derive_tracker_status picks ok, updating, pending or fail.
 * best_endpoint_index chooses the endpoint whose counts are shown. TrackerListState::build
 * combines these with scrape counts into one record per entry. The stuck-updating test reuses one
 * state object and passes rising times, because build remembers when an entry was first seen
 * updating.
 */
#include "core/engine/tracker_list.h"
#include "core/engine/tracker_status.h"

#include <gtest/gtest.h>

namespace qm::engine {
namespace {

TEST(TrackerStatusTest, last_errors_decode_to_phrases) {
  // Empty text, a zero system code and a code with no category decode to empty text. Known system
  // codes become phrases, and an unknown numeric one becomes a generic phrase carrying its number.
  // A non-numeric code and an unhandled category such as http come back unchanged. Free-text
  // messages are recognised as well.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"system:0", ""},
      {":0", ""},
      {"system:995", "I/O operation aborted or canceled"},
      {"system:10051", "Network unreachable (no route to tracker)"},
      {"system:10060", "Tracker request timed out"},
      {"system:10061", "Connection refused by remote host"},
      {"system:11001", "DNS: host name not found"},
      {"system:12345", "System network error: 12345"},
      {"system:abc", "system:abc"},
      {"asio.ssl:336134278", "TLS/SSL error while connecting to HTTPS tracker"},
      {"Connection Timed Out", "Tracker request timed out"},
      {"Host not found (authoritative)", "DNS: host name not found"},
      {"host unreachable", "Network/host unreachable"},
      {"http:404", "http:404"},
  };
  // Streaming the input names the failing case in the test output.
  for (const auto& [input, expected] : cases) EXPECT_EQ(decode_tracker_last_error(input), expected) << input;
}

TEST(TrackerStatusTest, statuses_follow_verification_updating_and_the_message) {
  // A true first argument gives ok even with three fails and a failure message; a true second
  // argument alone gives updating.
  EXPECT_EQ(derive_tracker_status(true, true, 3, "failed"), "ok");
  EXPECT_EQ(derive_tracker_status(false, true, 3, ""), "updating");
  // With neither flag, no fails and no message, nothing has answered yet, so the tracker reads
  // pending.
  EXPECT_EQ(derive_tracker_status(false, false, 0, ""), "pending");
  EXPECT_EQ(derive_tracker_status(false, false, 1, ""), "fail");
  // A message can decide alone: the not-registered text means fail and OK means ok. Unrecognised
  // text leaves the fail count to decide, giving pending at 0 and fail at 2.
  EXPECT_EQ(derive_tracker_status(false, false, 0, "Torrent not registered"), "fail");
  EXPECT_EQ(derive_tracker_status(false, false, 0, "OK"), "ok");
  EXPECT_EQ(derive_tracker_status(false, false, 0, "hello"), "pending");
  EXPECT_EQ(derive_tracker_status(false, false, 2, "hello"), "fail");
}

TEST(TrackerStatusTest, the_best_endpoint_is_the_working_one_with_counts) {
  TrackerEndpointData failing;
  failing.error_value = 111;
  failing.seeds = 9;
  TrackerEndpointData working;
  working.error_text = "system:0";
  TrackerEndpointData working_counts;
  working_counts.error_value = 0;
  working_counts.peers = 2;
  // The endpoint with error value 111 loses despite its 9 seeds. Among the working ones, the one
  // carrying a peer count beats the one without, so index 2 wins; without it, index 1 wins.
  EXPECT_EQ(best_endpoint_index({failing, working, working_counts}), 2U);
  EXPECT_EQ(best_endpoint_index({failing, working}), 1U);
  // An empty endpoint list has no best index.
  EXPECT_EQ(best_endpoint_index({}), std::nullopt);
  TrackerEndpointData unreadable;
  unreadable.error_text = "x:y";
  // The number after the colon is read whatever the category, and text that is not a number there
  // gives no code.
  EXPECT_EQ(endpoint_error_code(unreadable), std::nullopt);
  unreadable.error_text = "asio.misc:2";
  EXPECT_EQ(endpoint_error_code(unreadable), 2);
}

TEST(TrackerListTest, records_take_scrape_counts_endpoint_data_and_error_texts) {
  const std::string ih = "0123456789abcdef0123456789abcdef01234567";
  TrackerEntryData scraped;
  scraped.url = "http://a.example/announce";
  scraped.fails = 2;
  scraped.last_error = "system:10061";
  TrackerEntryData failed;
  failed.url = "udp://b.example:1/announce";
  failed.fails = 1;
  failed.last_error = "system:10060";
  TrackerEntryData verified;
  verified.url = "udp://c.example:1/announce";
  verified.verified = true;
  verified.fails = 3;
  verified.last_error = "system:10060";
  TrackerEndpointData endpoint;
  endpoint.error_value = 0;
  endpoint.seeds = 4;
  endpoint.message = "fine";
  verified.endpoints = {endpoint};

  TrackerListState state;
  // The scrape map is keyed by announce URL, and its first number becomes seeds and its last
  // becomes downloaded. The empty list is the metadata URL list that the naming test below fills
  // in.
  const auto records = state.build(ih, {scraped, failed, verified}, {{"http://a.example/announce", {5, 6, 7}}}, {},
                                   TrackerClock::now());
  ASSERT_EQ(records.size(), 3U);
  EXPECT_EQ(records[0].status, "ok");  // counts above 0 win over failures
  EXPECT_EQ(records[0].seeds, 5);
  EXPECT_EQ(records[0].downloaded, 7);
  // The unscraped entry with one fail reads fail, its last error is decoded into the message, and
  // it has no seed count.
  EXPECT_EQ(records[1].status, "fail");
  EXPECT_EQ(records[1].message, "Tracker request timed out");
  EXPECT_EQ(records[1].seeds, std::nullopt);
  // The verified entry is ok and its last error is cleared despite three fails. Message and seeds
  // come from its endpoint, and peers stays empty because the endpoint gave none.
  EXPECT_EQ(records[2].status, "ok");
  EXPECT_EQ(records[2].last_error, "");
  EXPECT_EQ(records[2].message, "fine");
  EXPECT_EQ(records[2].seeds, 4);
  EXPECT_EQ(records[2].peers, std::nullopt);
}

TEST(TrackerListTest, a_tracker_stuck_updating_reads_pending_after_70_seconds) {
  const std::string ih = "0123456789abcdef0123456789abcdef01234567";
  TrackerEntryData entry;
  entry.url = "http://a.example/announce";
  entry.updating = true;
  TrackerListState state;
  const auto start = TrackerClock::now();
  // Each build compares the given time with when the entry was first seen updating: at 69 seconds
  // it is still updating.
  EXPECT_EQ(state.build(ih, {entry}, {}, {}, start)[0].status, "updating");
  EXPECT_EQ(state.build(ih, {entry}, {}, {}, start + std::chrono::seconds(69))[0].status, "updating");
  const auto late = state.build(ih, {entry}, {}, {}, start + std::chrono::seconds(70))[0];
  // At 70 seconds the entry reads pending and its updating flag is cleared in the record.
  EXPECT_EQ(late.status, "pending");
  EXPECT_FALSE(late.updating);
  // A result forgets the time.
  entry.seeds = 1;
  // With a seed count the status is ok although the entry is still updating.
  EXPECT_EQ(state.build(ih, {entry}, {}, {}, start + std::chrono::seconds(71))[0].status, "ok");
  entry.seeds.reset();
  // Once the seeds are cleared the timer starts again from 72 seconds, so the entry reads updating
  // rather than pending.
  EXPECT_EQ(state.build(ih, {entry}, {}, {}, start + std::chrono::seconds(72))[0].status, "updating");
}

TEST(TrackerListTest, ipv4_variants_show_under_their_metadata_host_name) {
  const std::string ih = "0123456789abcdef0123456789abcdef01234567";
  TrackerEntryData named;
  named.url = "udp://tracker.example:6969/announce";
  TrackerEntryData variant;
  variant.url = "udp://10.0.0.1:6969/announce";
  TrackerListState state;
  // The second URL is an IPv4 form of the named tracker. Listing the named URL as metadata makes
  // the record show it as both name and url, while raw_url keeps the address form.
  const auto records =
      state.build(ih, {named, variant}, {}, {"udp://tracker.example:6969/announce"}, TrackerClock::now());
  ASSERT_EQ(records.size(), 2U);
  EXPECT_EQ(records[1].name, "udp://tracker.example:6969/announce");
  EXPECT_EQ(records[1].url, records[1].name);
  EXPECT_EQ(records[1].raw_url, "udp://10.0.0.1:6969/announce");
  EXPECT_EQ(records[1].status, "pending");
}

}  // namespace
}  // namespace qm::engine
