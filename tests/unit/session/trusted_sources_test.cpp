// Where a torrent comes from and how far its site is trusted: the host and
// candidate rules, the metadata walk, the list's merge rules, and the list
// fetched from a server on 127.0.0.1 with its cache kept when the server is
// down or sends something of the wrong shape.
#include "session/trust/source_inference.h"
#include "session/trust/trusted_sources.h"

#include "support/loopback_http_server.h"
#include "support/temp_root.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

namespace qm {
namespace {

using test::HttpReply;
using test::HttpRequest;
using test::LoopbackHttpServer;

TEST(SourceInference, HostsAndCandidates) {
  // Host normalization drops the scheme, user info, port, path, query and fragment, and lowercases
  // what is left.
  EXPECT_EQ(normalize_source_host("https://Files.Example.org/a/b?x=1#f"), "files.example.org");
  EXPECT_EQ(normalize_source_host("user@Host.NET:8080/path"), "host.net");
  // With false the candidate URL comes back as given, case included; with true a bare host gains
  // an https scheme.
  EXPECT_EQ(normalize_source_candidate_url("https://Files.Example.org/get?id=5", false),
            "https://Files.Example.org/get?id=5");
  EXPECT_EQ(normalize_source_candidate_url("example.net", true), "https://example.net");
  // Each row is a host, the strict flag, and whether is_probable_source_host should accept that
  // host.
  struct Case {
    const char* host;
    bool strict;
    bool probable;
  };
  // Strictness can flip a result: site.example.shop is refused when strict and accepted when not.
  // Names like movie.mkv, an underscored label, a leading hyphen or a bare xn--p1ai fail either
  // way.
  for (const Case c : {Case{"10.0.0.1", true, true}, Case{"example.com", true, true}, Case{"movie.mkv", false, false},
                       Case{"site.example.shop", true, false}, Case{"site.example.shop", false, true},
                       Case{"web.example.com", true, false}, Case{"a.2020.example.com", true, false},
                       Case{"x.1080p.com", true, false}, Case{"bad_host.com", false, false},
                       Case{"-bad.com", false, false}, Case{"a.b.c.d.com", true, false}, Case{"xn--p1ai", false, false},
                       Case{"site.xn--p1ai", true, true}}) {
    EXPECT_EQ(is_probable_source_host(c.host, c.strict), c.probable) << c.host << " strict=" << c.strict;
  }
}

TEST(SourceInference, TextAndMetadata) {
  // A release file name with dotted parts yields no URL.
  EXPECT_TRUE(extract_source_urls_from_text("Movie.2020.1080p.WEB.mkv.torrent").empty());
  EXPECT_EQ(extract_source_urls_from_text("Source: example.net"), std::vector<std::string>{"https://example.net"});
  // Two URLs on the same host with the limit argument 8; only the first comes back, without the
  // closing parenthesis and comma.
  EXPECT_EQ(extract_source_urls_from_text("see https://a.example.org/x), and http://A.example.org/y", 8),
            std::vector<std::string>{"https://a.example.org/x"});
  // A Cyrillic label before the host still yields the host as an https URL.
  EXPECT_EQ(extract_source_urls_from_text("сайт: example.ru"), std::vector<std::string>{"https://example.ru"});
  // With only a comment and trackers, the comment's host is inferred rather than the tracker's.
  // Once a source field is set, it wins and is returned whole.
  Json meta = Json::object();
  meta["comment"] = "Source: example.net";
  meta["trackers"] = Json::array({"http://tracker.example.org/announce"});
  EXPECT_EQ(infer_source_url_from_torrent_meta(meta), "https://example.net");
  meta["source"] = "https://best.example.com/t/1";
  EXPECT_EQ(infer_source_url_from_torrent_meta(meta), "https://best.example.com/t/1");
  // A name field alone gives the empty string.
  EXPECT_EQ(infer_source_url_from_torrent_meta(Json::object({{"name", "Movie.2020.1080p.WEB.mkv"}})), "");
}

TEST(SourceInference, ResolveRemembersAndReadsTheFile) {
  test::TempRoot root;
  const std::string path = (root.path() / "x.torrent").string();
  // Writes a small torrent-like file whose comment names a host; resolving then has only the file
  // to go on.
  std::ofstream(path, std::ios::binary) << "d7:comment\x01\x02" "25:see origin: files.example.io 4:infod4:name1:aee";
  TorrentSources sources;
  // Resolving with empty metadata reads the file and remembers the result under the file's path.
  EXPECT_EQ(sources._resolve_torrent_source_url(path, Json::object()), "https://files.example.io");
  EXPECT_EQ(sources.remembered(path), "https://files.example.io");
  // An explicitly remembered download URL replaces the inferred one for later resolves.
  sources._remember_downloaded_torrent_source(path, "https://dl.example.com/get/1");
  EXPECT_EQ(sources._resolve_torrent_source_url(path, Json::object()), "https://dl.example.com/get/1");
  // Remembering 305 further paths pushes the first one out, while the newest, /t/304, is still
  // held, so the memory is bounded.
  for (int i = 0; i < 305; ++i) sources._remember_downloaded_torrent_source("/t/" + std::to_string(i), "https://e.com");
  EXPECT_EQ(sources.remembered(path), "");
  EXPECT_EQ(sources.remembered("/t/304"), "https://e.com");
}

TEST(TrustedList, StatusesMergeAndMatch) {
  // Status names are lowercased with hyphens turned to underscores. A false second argument turns
  // trusted into unverified, and unknown names become unverified.
  EXPECT_EQ(normalize_trusted_source_status("Danger-3", std::nullopt), "dangerous_3");
  EXPECT_EQ(normalize_trusted_source_status("trusted", false), "unverified");
  EXPECT_EQ(normalize_trusted_source_status("odd", std::nullopt), "unverified");
  // Of seven entries, the empty host and the number 7 are dropped, and the two dup.example.com
  // rows merge into one, leaving four. The merged row keeps the first reason, takes the phishing
  // status as dangerous_1, and sits at index 0.
  const ManifestEntries parsed = parse_trusted_sources(R"({"sources":[
      "Good.example.com",
      {"host":"dup.example.com","status":"verified","reason":"first"},
      {"domain":"dup.example.com","status":"phishing"},
      {"url":"https://example.org/x","allow_subdomains":true,"status":"warning","note":"careful"},
      {"host":"plain.example.net","status":"warn"},
      {"host":"","status":"ok"}, 7]})");
  ASSERT_EQ(parsed.error, "");
  ASSERT_EQ(parsed.entries.size(), 4u);
  EXPECT_EQ(parsed.entries[0].host, "dup.example.com");
  EXPECT_EQ(parsed.entries[0].status, "dangerous_1");
  EXPECT_EQ(parsed.entries[0].reason, "first");
  TrustedSourcesCache cache;
  cache.loaded = true;
  cache.entries = parsed.entries;
  // files.example.org matches the example.org entry because allow_subdomains is set; its warning
  // status reads caution, with the note as the reason.
  EXPECT_EQ(evaluate_source_trust("https://files.example.org/a", &cache).status, "caution");
  EXPECT_EQ(evaluate_source_trust("https://files.example.org/a", &cache).reason, "careful");
  // A subdomain of an entry without allow_subdomains reads unverified.
  EXPECT_EQ(evaluate_source_trust("https://x.plain.example.net", &cache).status, "unverified");
  EXPECT_TRUE(evaluate_source_trust("https://good.example.com", &cache).verified);
  // A non-http scheme gives missing, even for a listed host.
  EXPECT_EQ(evaluate_source_trust("ftp://good.example.com", &cache).status, "missing");
  // An empty list and a malformed payload give distinct errors.
  EXPECT_EQ(parse_trusted_sources(R"({"sources":[]})").error, "trusted_sources_empty");
  EXPECT_EQ(parse_trusted_sources("[1]").error, "invalid_trusted_sources_payload");
  EXPECT_EQ(parse_trusted_sources("not json").error, "invalid_trusted_sources_payload");
}

TEST(TrustedList, FetchedCachedAndKeptWhenTheServerFails) {
  test::ensure_core_application();
  // The mode is read per request: 0 serves a valid list, 1 a 503, and any other value an object
  // whose sources field is a string.
  std::atomic<int> mode{0};
  LoopbackHttpServer server([&](const HttpRequest& r) {
    if (r.path != "/trusted_sources.json") return HttpReply{404, "{}"};
    switch (mode.load()) {
      case 0: return HttpReply{200, R"({"sources":[{"host":"ok.example.com"},{"host":"bad.example.com","status":"scam"}]})"};
      case 1: return HttpReply{503, "down"};
      default: return HttpReply{200, R"({"sources":"ok.example.com"})"};
    }
  });
  // The config holds the list URL, the version sent in the user agent, and a timeout.
  TrustedSources list({server.url("/trusted_sources.json"), "9.9", std::chrono::milliseconds(3000)});
  EXPECT_EQ(list.evaluate("https://ok.example.com/t").status, "verified");
  EXPECT_EQ(list.evaluate("https://bad.example.com/t").status, "dangerous_1");
  // Two evaluations cost one request, because the loaded record is reused while it is fresh.
  ASSERT_EQ(server.requests().size(), 1u);  // the fresh record is reused
  EXPECT_EQ(server.requests()[0].header("user-agent"), "Quillmere/9.9");
  for (const int failing : {1, 2}) {
    mode = failing;
    // Forcing a reload against the failing server keeps the cached entries: the record stays
    // loaded with an error set, and bad.example.com still reads dangerous_1.
    const auto record = list._load_trusted_sources_cache(true);
    EXPECT_TRUE(record->loaded);
    EXPECT_FALSE(record->error.empty());
    const SourceTrust trust = list.evaluate("https://bad.example.com/t");
    EXPECT_EQ(trust.status, "dangerous_1");
    EXPECT_TRUE(trust.list_loaded);
  }
}

TEST(TrustedList, UnreachableListLeavesSitesUnverifiedAndIsNotAskedAgain) {
  test::ensure_core_application();
  std::string url;
  {
    // The server is destroyed at the end of this block, leaving a loopback URL that nothing
    // answers.
    LoopbackHttpServer gone([](const HttpRequest&) { return HttpReply{}; });
    url = gone.url("/trusted_sources.json");
  }
  TrustedSources list({url, "1", std::chrono::milliseconds(2000)});
  const SourceTrust trust = list.evaluate("https://ok.example.com");
  // An unreachable list leaves the site unverified, marked not loaded, with an error text.
  EXPECT_EQ(trust.status, "unverified");
  EXPECT_FALSE(trust.list_loaded);
  EXPECT_FALSE(trust.list_error.empty());
  const auto first = list.current();
  (void)list.evaluate("https://ok.example.com");
  EXPECT_EQ(list.current(), first);  // the failure is cached for its lifetime
  // A file URL is refused with its own error instead of being fetched.
  TrustedSources invalid({"file:///etc/list.json", "1", std::chrono::milliseconds(2000)});
  EXPECT_EQ(invalid.evaluate("https://ok.example.com").list_error, "invalid_trusted_sources_url");
}

}  // namespace
}  // namespace qm
