#include "core/engine/tracker_urls.h"

#include <gtest/gtest.h>

#include <map>

namespace qm::engine {
namespace {

Ipv4Resolver fixed_resolver(std::map<std::string, std::vector<std::string>> table) {
  return [table = std::move(table)](const std::string& host, int) {
    const auto found = table.find(host);
    return found == table.end() ? std::vector<std::string>{} : found->second;
  };
}

TEST(TrackerUrlsTest, normalisation_table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"UDP:\\\\tracker.example:6969/announce ", "udp://tracker.example:6969/announce"},
      {"tracker.example/announce", ""},
      {"ftp://tracker.example/announce", ""},
      {"   ", ""},
      {"HTTP:tracker.example/announce", "http://tracker.example/announce"},
      {"https:///tracker.example", "https://tracker.example/"},
      {"http://tracker.example/ann ounce?x=1#frag", "http://tracker.example/announce?x=1"},
      {"http://tracker.example/announce;params?a=b", "http://tracker.example/announce?a=b"},
      {"udp://", ""},
      {"http://[::1:6969/announce", ""},
      {"http://Tracker.Example:80/announce", "http://Tracker.Example:80/announce"},
  };
  for (const auto& [raw, expected] : cases) EXPECT_EQ(normalize_tracker_url(raw), expected) << raw;
}

TEST(TrackerUrlsTest, lists_keep_the_first_of_urls_differing_in_case_only) {
  const auto list = normalize_trackers({"http://a.example/announce", "HTTP://A.EXAMPLE/ANNOUNCE", "bogus",
                                        "udp://b.example:1/announce", "udp://b.example:1/announce"},
                                       false, {});
  EXPECT_EQ(list, (std::vector<std::string>{"http://a.example/announce", "udp://b.example:1/announce"}));
  EXPECT_EQ(tracker_dedupe_key("HTTP://A.example/x"), "http://a.example/x?");
}

TEST(TrackerUrlsTest, signature_keys_ignore_the_host_and_default_the_port) {
  EXPECT_EQ(tracker_signature_key("udp://a.example:6969/announce"), tracker_signature_key("udp://10.0.0.1:6969/announce"));
  EXPECT_EQ(tracker_signature_key("http://a.example/announce"), "http|80|/announce|");
  EXPECT_EQ(tracker_signature_key("https://a.example/announce?k=V"), "https|443|/announce|k=v");
  EXPECT_EQ(tracker_signature_key("udp://a.example/announce"), "udp|0|/announce|");
  EXPECT_EQ(tracker_signature_key("wss://a.example/announce"), "");
}

TEST(TrackerUrlsTest, udp_trackers_get_their_ipv4_variants_right_after_them) {
  const auto resolver = fixed_resolver({{"tracker.example", {"10.0.0.1", "127.0.0.1", "10.0.0.2", "10.0.0.1",
                                                               "0.0.0.0", "10.0.0.3", "10.0.0.4", "10.0.0.5"}},
                                        {"other.example", {"10.9.9.9"}}});
  const auto list = normalize_trackers(
      {"udp://tracker.example:6969/announce", "http://h.example/announce", "udp://10.0.0.8:1/announce",
       "udp://other.example/announce?key=1"},
      true, resolver);
  EXPECT_EQ(list, (std::vector<std::string>{
                      "udp://tracker.example:6969/announce", "udp://10.0.0.1:6969/announce",
                      "udp://10.0.0.2:6969/announce", "udp://10.0.0.3:6969/announce", "udp://10.0.0.4:6969/announce",
                      "http://h.example/announce", "udp://10.0.0.8:1/announce", "udp://other.example/announce?key=1",
                      "udp://10.9.9.9:80/announce?key=1"}));
  // Without the setting the list is only de-duplicated.
  EXPECT_EQ(normalize_trackers({"udp://tracker.example:6969/announce"}, false, resolver).size(), 1U);
  // A resolver failure gives no variants.
  const Ipv4Resolver failing = [](const std::string&, int) -> std::vector<std::string> { throw std::runtime_error("x"); };
  EXPECT_EQ(normalize_trackers({"udp://tracker.example:6969/announce"}, true, failing).size(), 1U);
}

TEST(TrackerUrlsTest, collapsing_brings_each_host_name_back_over_its_variants) {
  const std::vector<std::string> expanded = {
      "udp://tracker.example:6969/announce", "udp://10.0.0.1:6969/announce", "udp://10.0.0.2:6969/announce",
      "http://h.example/announce", "udp://10.5.5.5:7000/announce", "udp://named.example:7000/announce",
      "udp://10.6.6.6:7000/announce", "http://h.example/announce"};
  EXPECT_EQ(collapse_ipv4_variants(expanded),
            (std::vector<std::string>{"udp://tracker.example:6969/announce", "http://h.example/announce",
                                      "udp://named.example:7000/announce"}));
}

TEST(TrackerUrlsTest, scrape_urls_come_only_from_http_announce_urls) {
  const std::string ih = "0123456789abcdef0123456789abcdef01234567";
  EXPECT_EQ(scrape_url_from_announce("http://t.example:80/announce", ih),
            "http://t.example:80/scrape?info_hash=%01%23Eg%89%AB%CD%EF%01%23Eg%89%AB%CD%EF%01%23Eg");
  EXPECT_EQ(scrape_url_from_announce("https://t.example/x/announce.php?passkey=1", ih),
            "https://t.example/x/scrape.php?passkey=1&info_hash=%01%23Eg%89%AB%CD%EF%01%23Eg%89%AB%CD%EF%01%23Eg");
  EXPECT_EQ(scrape_url_from_announce("http://t.example/tracker", ih), "");
  EXPECT_EQ(scrape_url_from_announce("udp://t.example/announce", ih), "");
  EXPECT_EQ(scrape_url_from_announce("http://t.example/announce", "short"), "");
}

}  // namespace
}  // namespace qm::engine
