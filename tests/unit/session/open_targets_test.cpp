// Classifying opened targets and reading magnet links: one table of targets
// over real files and folders, one table of links over hashes, trackers,
// sources, names and malformed input.
#include "session/targets/magnet_link.h"
#include "session/targets/open_target.h"
#include "support/temp_root.h"
#include "utils/portable_paths.h"

#include <QUrl>
#include <gtest/gtest.h>

#include <fstream>

namespace qm {
namespace {

namespace fs = std::filesystem;

// The link table expects this base32 spelling and the uppercase hex spelling both to come back as
// this lowercase hex text.
constexpr const char* HEX = "c12fe1c06bba254a9dc9f519b335aa7c1367a88a";
constexpr const char* BASE32 = "YEX6DQDLXISUVHOJ6UM3GNNKPQJWPKEK";

TEST(OpenTargetTest, targets_are_classified_after_normalisation) {
  test::TempRoot root;
  // Non-ASCII letters and spaces in the folder name make every path case below depend on correct
  // encoding, decoding and quote stripping.
  const fs::path folder = root.path() / "папка с пробелами";
  // A directory whose name ends in .torrent; the table classifies it as none, so the extension
  // alone does not make a torrent file.
  fs::create_directories(folder / "x.torrent");
  // The uppercase extension is still classified as torrent_file.
  const fs::path file = folder / "Фильм 2024.TORRENT";
  std::ofstream(file) << "d4:infod4:name1:aee";
  const std::string path = path_text(file);
  // A fully percent-encoded file URL of the same file, used to check that decoding gives back the
  // plain path.
  const std::string encoded = QUrl::fromLocalFile(QString::fromStdString(path)).toString(QUrl::FullyEncoded).toStdString();

  struct Case {
    std::string target;
    OpenTargetKind kind;
    std::string text;  // the normalised target
  };
  const std::vector<Case> cases{
      {"magnet:?xt=urn:btih:" + std::string(HEX), OpenTargetKind::magnet, "magnet:?xt=urn:btih:" + std::string(HEX)},
      {"  MaGnEt:?xt=urn:btih:X  ", OpenTargetKind::magnet, "MaGnEt:?xt=urn:btih:X"},
      {"'magnet:?dn=a/b'", OpenTargetKind::magnet, "magnet:?dn=a/b"},
      {path, OpenTargetKind::torrent_file, path},
      {"\"" + path + "\"", OpenTargetKind::torrent_file, path},
      {"  '" + path + "'  ", OpenTargetKind::torrent_file, path},
      {encoded, OpenTargetKind::torrent_file, path},
      {"FILE://" + encoded.substr(7), OpenTargetKind::torrent_file, path},
      {path_text(folder) + "/./sub/../" + file.filename().string(), OpenTargetKind::torrent_file, path},
      {"\\\\?\\" + path, OpenTargetKind::torrent_file, path},
      {path_text(folder / "x.torrent"), OpenTargetKind::none, path_text(folder / "x.torrent")},
      {path_text(folder / "later.torrent"), OpenTargetKind::missing_torrent, path_text(folder / "later.torrent")},
      {"file:///C:/Dl/a%20b.torrent", OpenTargetKind::missing_torrent, "C:/Dl/a b.torrent"},
      {path_text(folder), OpenTargetKind::none, path_text(folder)},
      {"just some text", OpenTargetKind::none, "just some text"},
      {"https://example.org/a.torrent", OpenTargetKind::missing_torrent, "https:/example.org/a.torrent"},
      {"", OpenTargetKind::none, ""},
      {"   ", OpenTargetKind::none, ""},
      {"\"\"", OpenTargetKind::none, ""},
  };
  // Each case checks both the kind and the normalised text, printing the input on failure.
  for (const Case& c : cases) {
    const OpenTarget got = classify_open_target(c.target);
    EXPECT_EQ(got.kind, c.kind) << c.target;
    EXPECT_EQ(got.text, c.text) << c.target;
  }
}

TEST(MagnetLinkTest, links_give_their_hash_trackers_source_and_name) {
  struct Case {
    std::string link;
    std::string hash;
    std::vector<std::string> trackers;
    std::string source;
    std::string name;
    bool valid;
  };
  // In this table the hash comes back as lowercase hex from uppercase hex or base32, scheme and
  // keys are read regardless of case, and an xt that is not a usable btih hash is passed over.
  const std::string hex = HEX;
  // xs text that is not a URL is skipped and the as URL is used, decoded; ws is not taken. A
  // two-part domain dn gives the default "Magnet", a three-part one is kept, and a doubly encoded
  // dn is decoded and trimmed. The http link still yields a hash from inspect_magnet_uri but does
  // not validate.
  const std::vector<Case> cases{
      {"magnet:?xt=urn:btih:" + hex, hex, {}, "", "Magnet", true},
      {"magnet:?xt=urn:btih:" + std::string(BASE32), hex, {}, "", "Magnet", true},
      {"MAGNET:?XT=x&xt=URN:BTIH:" + std::string(BASE32), hex, {}, "", "Magnet", true},
      {"magnet:?xt=urn:btih:C12FE1C06BBA254A9DC9F519B335AA7C1367A88A&dn=%D0%A4%D0%B8%D0%BB%D1%8C%D0%BC+1", hex, {}, "",
       "Фильм 1", true},
      // The first usable xt wins: a bad one is skipped, a later good one is ignored.
      {"magnet:?xt=urn:btih:zz&xt=urn:btih:" + hex + "&xt=urn:btih:" + std::string(40, 'a'), hex, {}, "", "Magnet",
       true},
      // Trackers in order, duplicates without regard to case dropped, doubly encoded ones decoded,
      // unencoded slashes kept.
      {"magnet:?xt=urn:btih:" + hex +
           "&tr=udp://b.example:80&tr=http://A.example/announce&tr=UDP://B.EXAMPLE:80&tr=http%253A%252F%252Fc.example%252Fx"
           "&tr=&tr=%20",
       hex, {"udp://b.example:80", "http://A.example/announce", "http://c.example/x"}, "", "Magnet", true},
      {"magnet:?xt=urn:btih:" + hex + "&xs=not%20a%20site&as=https%3A%2F%2Fsite.example%2Fpage&ws=http://w.example/",
       hex, {}, "https://site.example/page", "Magnet", true},
      {"magnet:?xt=urn:btih:" + hex + "&dn=example.com", hex, {}, "", "Magnet", true},
      {"magnet:?xt=urn:btih:" + hex + "&dn=example.com.ru", hex, {}, "", "example.com.ru", true},
      {"magnet:?xt=urn:btih:" + hex + "&dn=%2520spaced%2520", hex, {}, "", "spaced", true},
      // Malformed: no "?", a short or non-hex hash, no xt, not a magnet link, an overlong link.
      {"magnet:xt=urn:btih:" + hex, "", {}, "", "Magnet", false},
      {"magnet:?xt=urn:btih:" + hex.substr(1), "", {}, "", "Magnet", false},
      {"magnet:?xt=urn:btih:" + std::string(40, 'g'), "", {}, "", "Magnet", false},
      {"magnet:?dn=only+a+name", "", {}, "", "only a name", false},
      {"http://example.org/?xt=urn:btih:" + hex, hex, {}, "", "Magnet", false},
      {"magnet:?xt=urn:btih:" + hex + "&dn=" + std::string(MAGNET_MAX_CHARS, 'n'), "", {}, "", "Magnet", false},
      {"", "", {}, "", "Magnet", false},
  };
  // Four readers run over each link; the overlong link yields no hash and no trackers, and
  // validation fails for a link with no "?", no usable hash, or a scheme other than magnet.
  for (const Case& c : cases) {
    const MagnetSummary summary = inspect_magnet_uri(c.link);
    EXPECT_EQ(summary.info_hash, c.hash) << c.link.substr(0, 120);
    EXPECT_EQ(summary.trackers, c.trackers) << c.link.substr(0, 120);
    EXPECT_EQ(summary.source_url, c.source) << c.link.substr(0, 120);
    EXPECT_EQ(extract_magnet_display_name(c.link), c.name) << c.link.substr(0, 120);
    // The two leading spaces and the newline are trimmed off, and the trimmed text is returned
    // even when the link is rejected.
    const auto [valid, trimmed] = validate_magnet_uri("  " + c.link + "\n");
    EXPECT_EQ(valid, c.valid) << c.link.substr(0, 120);
    EXPECT_EQ(trimmed, c.link);
  }
}

TEST(MagnetLinkTest, parameters_are_bounded_in_count_and_length) {
  std::string link = "magnet:?xt=urn:btih:" + std::string(HEX);
  // 2000 short trackers far exceed the parameter cap, so most are dropped.
  for (int i = 0; i < 2000; ++i) link += "&tr=udp://t" + std::to_string(i) + ".example:1";
  link += "&tr=udp://" + std::string(MAGNET_MAX_VALUE_CHARS, 'l') + ".example:1";
  const MagnetSummary summary = inspect_magnet_uri(link);
  EXPECT_EQ(summary.info_hash, HEX);
  // The xt parameter takes one of the MAGNET_MAX_PARAMETERS places, leaving one fewer for
  // trackers.
  EXPECT_EQ(summary.trackers.size(), MAGNET_MAX_PARAMETERS - 1);
  // The tracker whose host has MAGNET_MAX_VALUE_CHARS letters comes after the cap and exceeds the
  // value bound as well; the size check shows none of it was kept.
  for (const std::string& tracker : summary.trackers) EXPECT_LT(tracker.size(), 64u);
}

TEST(MagnetLinkTest, the_source_record_holds_every_field_but_the_trackers) {
  const std::string link = "magnet:?xt=urn:btih:" + std::string(HEX) +
                           "&dn=One&dn=Two&tr=udp://t.example:1&xs=https%3A%2F%2Fs.example%2F1&kt=a+b&comment=c";
  // Repeated dn values are joined with " | " for name and title; comment holds the comment value
  // then the kt keywords, with + read as a space; xs is decoded into source_url.
  const Json record = magnet_source_record(parse_magnet_query(link), link);
  EXPECT_EQ(record["name"], "One | Two");
  EXPECT_EQ(record["title"], "One | Two");
  EXPECT_EQ(record["comment"], "c | a b");
  EXPECT_EQ(record["source_url"], "https://s.example/1");
  EXPECT_EQ(record["magnet"]["name"], Json::array({"One", "Two"}));
  EXPECT_EQ(record["magnet"]["source"], "https://s.example/1");
  EXPECT_EQ(record["magnet"]["keywords"], "a b");
  EXPECT_FALSE(record["magnet"].contains("tr"));
  EXPECT_EQ(record["magnet"]["magnet_uri"], link);
  // The walk over the record decides when no candidate is accepted.
  SourceInference sources{[](const std::string&) { return std::string(); },
                          [](const Json& r) { return r["comment"].get<std::string>() == "c | a b" ? "https://c.example" : ""; }};
  // The first callback returns an empty string for every candidate, so the decoded xs address is
  // not used and the answer comes from the second callback, which reads the comment built from
  // comment and kt.
  EXPECT_EQ(inspect_magnet_uri(link, sources).source_url, "https://c.example");
}

TEST(MagnetLinkTest, domain_placeholders_are_two_part_names_with_a_listed_ending) {
  // Accepted names are two labels of letters, digits or hyphens with a listed ending, compared
  // after trimming and regardless of case.
  for (const char* yes : {"example.com", " Tracker-1.RU ", "a.site"}) EXPECT_TRUE(looks_like_domain_placeholder(yes)) << yes;
  // Rejected: one label, an unlisted ending such as mkv, three labels, a space, slash or
  // underscore, and an empty label on either side of the dot.
  for (const char* no : {"", "example", "example.mkv", "a.b.com", "my site.com", "a/b.com", ".com", "a_b.com", "x."})
    EXPECT_FALSE(looks_like_domain_placeholder(no)) << no;
}

}  // namespace
}  // namespace qm
