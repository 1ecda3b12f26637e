// Session entry reading and tracker list normalisation.
#include "session/persistence/session_entry.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(SessionEntryTest, tracker_lists_drop_blanks_pseudo_entries_and_case_duplicates_keeping_order) {
  const Json items = Json::parse(R"([
    "udp://a.example:80/announce",
    "  ",
    "[DHT]",
    {"url": "HTTP://B.example/announce"},
    {"url": "", "name": "http://c.example/announce"},
    {"raw_url": "http://d.example/announce"},
    "UDP://A.EXAMPLE:80/announce",
    "http://b.example/announce",
    42,
    {"name": "[PeX]"}
  ])");
  EXPECT_EQ(normalize_tracker_list(items),
            (std::vector<std::string>{"udp://a.example:80/announce", "HTTP://B.example/announce",
                                      "http://c.example/announce", "http://d.example/announce"}));
  // A lone string rather than an array gives no trackers at all.
  EXPECT_TRUE(normalize_tracker_list(Json("udp://x")).empty());

  std::vector<TrackerRecord> records(3);
  records[0].url = "http://t/announce";
  records[1].name = "[LSD]";
  records[2].raw_url = "HTTP://T/announce";
  EXPECT_EQ(normalize_tracker_list(records), std::vector<std::string>{"http://t/announce"});
}

TEST(SessionEntryTest, values_of_the_wrong_type_read_as_zero_false_or_empty) {
  const Json entry = Json::parse(R"({"paused": "yes", "stopped": 1, "total_size": "12",
                                     "uploaded_total": 7.9, "type": 3, "was_complete": true})");
  // Only matching JSON types are read: "yes" is a string and falls back to false, while the
  // integer 1 under stopped reads as true.
  EXPECT_FALSE(entry_flag(entry, "paused"));
  EXPECT_TRUE(entry_flag(entry, "stopped"));
  EXPECT_TRUE(entry_flag(entry, "was_complete"));
  EXPECT_TRUE(entry_flag(entry, "missing", true));
  // The numeric string "12" gives 0, the float 7.9 truncates to 7, a number under "type" gives
  // empty text, and an array instead of an object returns the default 5.
  EXPECT_EQ(entry_integer(entry, "total_size"), 0);
  EXPECT_EQ(entry_integer(entry, "uploaded_total"), 7);
  EXPECT_EQ(entry_text(entry, "type"), "");
  EXPECT_EQ(entry_integer(Json::array(), "x", 5), 5);
}

TEST(SessionEntryTest, set_and_erase_report_changes_and_keep_unknown_fields) {
  Json entry = Json::parse(R"({"future_field": {"a": 1}, "paused": false})");
  // Both calls return whether the document changed: writing the same false is no change, and
  // erasing a key already gone returns false. The unknown future_field is still in the dump.
  EXPECT_FALSE(entry_set(entry, "paused", false));
  EXPECT_TRUE(entry_set(entry, "paused", true));
  EXPECT_TRUE(entry_set(entry, "queue_pos", 2));
  EXPECT_TRUE(entry_erase(entry, "queue_pos"));
  EXPECT_FALSE(entry_erase(entry, "queue_pos"));
  EXPECT_EQ(dump_compact(entry), R"({"future_field":{"a":1},"paused":true})");
}

TEST(SessionEntryTest, magnet_display_name_is_the_decoded_dn_parameter) {
  // In the dn value, '+' becomes a space and percent escapes become raw bytes. The key "DN" also
  // matches, a cut-off escape "%2" is left as written, and no dn at all gives empty text.
  EXPECT_EQ(magnet_display_name("magnet:?xt=urn:btih:abc&dn=My+Film%20%D0%AF&tr=x"), "My Film \xD0\xAF");
  EXPECT_EQ(magnet_display_name("magnet:?xt=urn:btih:abc&DN=bad%2"), "bad%2");
  EXPECT_EQ(magnet_display_name("magnet:?xt=urn:btih:abc"), "");
}

}  // namespace
}  // namespace qm
