/*
 * Tests the tracker URL helpers. normalize_tracker_url repairs one URL or rejects it as empty
 * text. normalize_trackers removes duplicates and, when asked, places UDP IPv4 variants right
 * after their host name; collapse_ipv4_variants folds such variants back into the host.
 * scrape_url_from_announce derives an HTTP scrape URL. Host lookups go through an injected
 * Ipv4Resolver, so the tests use fixed, throwing or counting resolvers instead of real name
 * lookups, and a throwing resolver yields no variants.
 */
#include "core/engine/tracker_urls.h"

#include <gtest/gtest.h>

#include <map>

namespace qm::engine {
namespace {

// Answers from the given table and gives an empty list for any host not in it; the port argument
// is not used.
Ipv4Resolver fixed_resolver(std::map<std::string, std::vector<std::string>> table) {
  return [table = std::move(table)](const std::string& host, int) {
    const auto found = table.find(host);
    return found == table.end() ? std::vector<std::string>{} : found->second;
  };
}

TEST(TrackerUrlsTest, normalisation_table) {
  // Backslashes, a colon without slashes, an upper-case scheme and trailing space are repaired. No
  // scheme, an unsupported scheme, blank text, a bare scheme or an unclosed IPv6 bracket give
  // empty text. Spaces in the path and the fragment are removed, ;params are dropped, and an empty
  // path becomes /. The host's case and an explicit :80 are kept.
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
  // Case-only differences count as duplicates and the first spelling is kept; the unparseable
  // entry drops out.
  const auto list = normalize_trackers({"http://a.example/announce", "HTTP://A.EXAMPLE/ANNOUNCE", "bogus",
                                        "udp://b.example:1/announce", "udp://b.example:1/announce"},
                                       false, {});
  EXPECT_EQ(list, (std::vector<std::string>{"http://a.example/announce", "udp://b.example:1/announce"}));
  // The dedupe key lowercases the whole URL and here ends with '?' even though there is no query.
  EXPECT_EQ(tracker_dedupe_key("HTTP://A.example/x"), "http://a.example/x?");
}

TEST(TrackerUrlsTest, signature_keys_ignore_the_host_and_default_the_port) {
  EXPECT_EQ(tracker_signature_key("udp://a.example:6969/announce"), tracker_signature_key("udp://10.0.0.1:6969/announce"));
  // The key is scheme|port|path|lowercased query, leaving the host out, so a name and an address
  // on the same port, path and query share a key. An absent port reads 80 for http, 443 for https
  // and 0 for udp, and wss gives empty text.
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
  // Each variant copies its host's port, path and query. other.example has no port, so its variant
  // uses 80. The HTTP tracker and the tracker already given as an address get no variants.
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

TEST(TrackerUrlsTest, collapsing_folds_only_a_host_names_own_ipv4_variants_into_it) {
  // loop.example resolves only to a loopback address, which the last case uses.
  const auto resolver = fixed_resolver({{"tracker.example", {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5"}},
                                        {"named.example", {"10.6.6.6"}},
                                        {"other.example", {"10.9.9.9"}},
                                        {"a.example", {"10.1.1.1"}},
                                        {"b.example", {"10.2.2.2"}},
                                        {"loop.example", {"127.0.0.5"}}});
  using List = std::vector<std::string>;
  const std::vector<std::pair<List, List>> cases = {
      // Different hosts with the same port, path and query are different trackers.
      {{"udp://a.example:6969/announce", "udp://b.example:6969/announce"},
       {"udp://a.example:6969/announce", "udp://b.example:6969/announce"}},
      {{"udp://a.example:6969/announce?k=1", "udp://b.example:6969/announce?k=1", "udp://10.2.2.2:6969/announce?k=1",
        "udp://10.1.1.1:6969/announce?k=1"},
       {"udp://a.example:6969/announce?k=1", "udp://b.example:6969/announce?k=1"}},
      // A host name and its variants, the fifth address included.
      {{"udp://tracker.example:6969/announce", "udp://10.0.0.1:6969/announce", "http://h.example/announce",
        "udp://10.0.0.2:6969/announce", "udp://10.0.0.5:6969/announce"},
       {"udp://tracker.example:6969/announce", "http://h.example/announce"}},
      // Variants listed first: the host name takes the place of the first one.
      {{"udp://10.6.6.6:7000/announce", "http://h.example/announce", "udp://named.example:7000/announce"},
       {"udp://named.example:7000/announce", "http://h.example/announce"}},
      // A host without a port has its variants on port 80.
      {{"udp://other.example/announce?key=1", "udp://10.9.9.9:80/announce?key=1"}, {"udp://other.example/announce?key=1"}},
      // Addresses that are not the host's, or not with its port, path and query, stay.
      {{"udp://a.example:6969/announce", "udp://10.7.7.7:6969/announce", "udp://10.1.1.1:6970/announce",
        "udp://10.1.1.1:6969/other", "udp://10.1.1.1/announce"},
       {"udp://a.example:6969/announce", "udp://10.7.7.7:6969/announce", "udp://10.1.1.1:6970/announce",
        "udp://10.1.1.1:6969/other", "udp://10.1.1.1/announce"}},
      {{"udp://10.0.0.8:1/announce", "udp://10.0.0.9:1/announce"}, {"udp://10.0.0.8:1/announce", "udp://10.0.0.9:1/announce"}},
      // Loopback addresses are never variants.
      {{"udp://loop.example:6969/announce", "udp://127.0.0.5:6969/announce"},
       {"udp://loop.example:6969/announce", "udp://127.0.0.5:6969/announce"}},
      // Later duplicates go.
      {{"http://h.example/announce", "HTTP://H.EXAMPLE/announce", "udp://a.example:1/x", "udp://A.example:1/x"},
       {"http://h.example/announce", "udp://a.example:1/x"}},
  };
  // An address URL is dropped only when the resolver gave it for a host name in the list with the
  // same port, path and query. The host name keeps the earliest of their positions.
  for (const auto& [input, expected] : cases) EXPECT_EQ(collapse_ipv4_variants(input, resolver), expected) << input.front();

  // Without an answer from the resolver nothing is known to be a variant.
  const Ipv4Resolver failing = [](const std::string&, int) -> std::vector<std::string> { throw std::runtime_error("x"); };
  const List listed = {"udp://tracker.example:6969/announce", "udp://10.0.0.1:6969/announce"};
  EXPECT_EQ(collapse_ipv4_variants(listed, failing), listed);

  // A list without IPv4 trackers costs no lookups.
  int lookups = 0;
  const Ipv4Resolver counting = [&lookups](const std::string&, int) {
    ++lookups;
    return std::vector<std::string>{"10.0.0.1"};
  };
  (void)collapse_ipv4_variants({"udp://a.example:6969/announce", "udp://b.example:6969/announce"}, counting);
  EXPECT_EQ(lookups, 0);
}

TEST(TrackerUrlsTest, scrape_urls_come_only_from_http_announce_urls) {
  const std::string ih = "0123456789abcdef0123456789abcdef01234567";
  // The last path segment must start with announce, and it is replaced by scrape. Each pair of hex
  // digits in the info hash becomes one byte; bytes that are letters appear as themselves and the
  // rest as %XX.
  EXPECT_EQ(scrape_url_from_announce("http://t.example:80/announce", ih),
            "http://t.example:80/scrape?info_hash=%01%23Eg%89%AB%CD%EF%01%23Eg%89%AB%CD%EF%01%23Eg");
  // Any suffix such as .php is kept, and info_hash is appended after an existing query with &.
  EXPECT_EQ(scrape_url_from_announce("https://t.example/x/announce.php?passkey=1", ih),
            "https://t.example/x/scrape.php?passkey=1&info_hash=%01%23Eg%89%AB%CD%EF%01%23Eg%89%AB%CD%EF%01%23Eg");
  // A path not ending in announce, a UDP URL and a too-short info hash all give empty text.
  EXPECT_EQ(scrape_url_from_announce("http://t.example/tracker", ih), "");
  EXPECT_EQ(scrape_url_from_announce("udp://t.example/announce", ih), "");
  EXPECT_EQ(scrape_url_from_announce("http://t.example/announce", "short"), "");
}

}  // namespace
}  // namespace qm::engine
