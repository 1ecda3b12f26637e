// Fetching .torrent links from an HTTP server the test runs on 127.0.0.1:
// plain files, redirects, landing pages, the size cap, a wrong content type,
// a server that never answers, garbage, and names from the link or the
// server that try to leave the temporary folder.
#include "session/targets/torrent_download.h"

#include "support/loopback_http_server.h"
#include "support/temp_root.h"
#include "support/torrent_builder.h"
#include "support/wait.h"
#include "utils/portable_paths.h"

#include <gtest/gtest.h>

#include <fstream>

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::HttpReply;

QByteArray torrent_bytes(const std::string& name) {
  return QByteArray::fromStdString(test::TorrentBuilder::single_file(name, test::pattern_data(30'000, 9)).build().bytes);
}

HttpReply torrent_route(const std::string& name, std::string type = "application/x-bittorrent") {
  return HttpReply{200, torrent_bytes(name), {{"Content-Type", std::move(type)}}};
}

// The application exists before the fixture's server and network manager.
struct CoreApplicationFirst {
  CoreApplicationFirst() { test::ensure_core_application(); }
};

class TorrentDownloadTest : public ::testing::Test {
 protected:

  std::vector<std::string> temp_files() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(temp, ec)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string failure_of(const std::string& url, TorrentDownloader* with = nullptr) {
    try {
      (void)(with != nullptr ? *with : downloader)._download_torrent_url(url);
    } catch (const TorrentDownloadError& e) {
      return e.what();
    }
    return "no failure";
  }
  static QByteArray file_bytes(const std::string& path) {
    std::ifstream in(path_from_text(path), std::ios::binary);
    return QByteArray::fromStdString(std::string(std::istreambuf_iterator<char>(in), {}));
  }

  CoreApplicationFirst application;
  test::TempRoot root;
  fs::path temp = root.path() / "data" / "temp";
  Json config{{"ui", Json{{"language", "en"}}}, {"app_version", "2.3.4"}};
  test::LoopbackHttpServer server;
  // A first request may wait for the network stack to start on a loaded machine.
  TorrentDownloader downloader{config, TorrentDownloadOptions{path_text(temp), 10s}};
};

TEST_F(TorrentDownloadTest, torrents_are_fetched_directly_and_through_redirects) {
  server.route("/files/a.torrent", torrent_route("a.bin"));
  server.route("/go", HttpReply::redirect("/files/b.torrent?token=1"));
  server.route("/files/b.torrent?token=1", torrent_route("b.bin", "application/octet-stream"));
  const std::string a = downloader._download_torrent_url(server.url("/files/a.torrent"));
  EXPECT_EQ(a, path_text(temp / "a.torrent"));
  EXPECT_EQ(file_bytes(a), torrent_bytes("a.bin"));
  EXPECT_EQ(server.requests().back().header("user-agent"), "Quillmere/2.3.4");
  const std::string b = downloader._download_torrent_url(server.url("/go"));
  EXPECT_EQ(b, path_text(temp / "download.torrent"));
  EXPECT_EQ(downloader.sources().at(b), server.url("/files/b.torrent?token=1"));
}

TEST_F(TorrentDownloadTest, landing_pages_wrong_types_and_server_names_give_safe_files) {
  server.route("/pages/page", HttpReply{200,
                                        "<html><a href=\"/no.txt\">x</a><a href='ftp://h/x.torrent'>f</a>"
                                        "<a HREF = \"../dl/c.TORRENT?id=7\">c</a><a href='/files/a.torrent'>a</a></html>",
                                        {{"Content-Type", "text/html; charset=utf-8"}}});
  server.route("/dl/c.TORRENT?id=7", torrent_route("c.bin"));
  server.route("/get?id=4", HttpReply{200, "  \n" + torrent_bytes("d.bin"),
                                      {{"Content-Type", "text/plain"},
                                       {"Content-Disposition", "attachment; filename=\"Фильм d\""}}});
  server.route("/evil/..%2F..%2Fescape.torrent", torrent_route("e.bin", "text/plain"));
  server.route("/named", HttpReply{200, torrent_bytes("f.bin"),
                                   {{"Content-Type", "application/x-bittorrent"},
                                    {"Content-Disposition", "attachment; filename='../../../up.torrent'"}}});
  const std::string long_name = std::string(300, 'n') + ".torrent";
  server.route("/" + long_name, torrent_route("g.bin"));

  EXPECT_EQ(downloader._download_torrent_url(server.url("/pages/page")), path_text(temp / "c.TORRENT"));
  EXPECT_EQ(file_bytes(path_text(temp / "c.TORRENT")), torrent_bytes("c.bin"));
  const std::string d = downloader._download_torrent_url(server.url("/get?id=4"));
  EXPECT_EQ(d, path_text(temp / "Фильм d.torrent"));
  EXPECT_EQ(file_bytes(d), torrent_bytes("d.bin"));
  EXPECT_EQ(downloader._download_torrent_url(server.url("/evil/..%2F..%2Fescape.torrent")),
            path_text(temp / "escape.torrent"));
  EXPECT_EQ(downloader._download_torrent_url(server.url("/named")), path_text(temp / "up.torrent"));
  const std::string cut = downloader._download_torrent_url(server.url("/" + long_name));
  EXPECT_EQ(path_from_text(cut).parent_path(), temp);
  EXPECT_LE(path_from_text(cut).filename().string().size(), DOWNLOAD_FILE_NAME_MAX_BYTES);
  // Nothing was written anywhere but the temporary folder.
  EXPECT_FALSE(fs::exists(root.path() / "escape.torrent"));
  EXPECT_FALSE(fs::exists(root.path() / "up.torrent"));
  EXPECT_FALSE(fs::exists(root.path() / "data" / "escape.torrent"));
  EXPECT_EQ(temp_files().size(), 5u);
}

TEST_F(TorrentDownloadTest, a_landing_page_is_read_as_html) {
  // Only anchors count: an address in a comment, a script, a style or a
  // stylesheet link is no link, and character references in an href are
  // decoded before it is requested.
  server.route("/page", HttpReply{200,
                                  "<html><head><link rel='alternate' href='/head.torrent'>"
                                 "<style>a::after { content: \"<a href='/style.torrent'>\" }</style>"
                                 "<script>document.write(\"<a href='/script.torrent'>\");</script></head><body>"
                                 "<!-- <a href='/old.torrent'>old</a> -->"
                                 "<a href=\"/get.torrent?id=1&amp;key=2\">get</a></body></html>",
                                  {{"Content-Type", "text/html"}}});
  server.route("/get.torrent?id=1&key=2", torrent_route("page.bin"));
  EXPECT_EQ(downloader._download_torrent_url(server.url("/page")), path_text(temp / "get.torrent"));
  EXPECT_EQ(server.paths(), (std::vector<std::string>{"/page", "/get.torrent?id=1&key=2"}));

  // A deeply nested page neither overflows the stack nor holds the window:
  // the link at the bottom of 150,000 nested elements (far under the parse
  // budget even in a sanitizer build) is found, and a page whose nesting
  // would take the parser minutes gives up within its budget.
  QByteArray deep = "<html><body>";
  for (int i = 0; i < 150'000; ++i) deep += "<span>";
  deep += "<a href='/deep.torrent'>deep</a></body></html>";
  server.route("/deep", HttpReply{200, deep, {{"Content-Type", "text/html"}}});
  server.route("/deep.torrent", torrent_route("deep.bin"));
  EXPECT_EQ(downloader._download_torrent_url(server.url("/deep")), path_text(temp / "deep.torrent"));
  QByteArray nested = "<html><body>";
  while (nested.size() < 4'000'000) nested += "<div>";
  nested += "<a href='/nested.torrent'>nested</a></body></html>";
  server.route("/nested", HttpReply{200, nested, {{"Content-Type", "text/html"}}});
  server.route("/nested.torrent", torrent_route("nested.bin"));
  EXPECT_EQ(failure_of(server.url("/nested")), "The download link did not return a valid .torrent file.");
}

TEST_F(TorrentDownloadTest, refused_downloads_give_their_message_and_leave_nothing_behind) {
  // Exactly the cap is read; one byte more is refused. The padding goes
  // under a key that sorts last, so the document stays bencoded and "info"
  // stays within the probe window.
  const QByteArray whole = torrent_bytes("cap.bin");
  const QByteArray head = whole.left(whole.size() - 1);
  const qint64 fill = MAX_TORRENT_DOWNLOAD_BYTES - head.size() - 3 - 7 - 1 - 1;
  const QByteArray padded = head + "1:z" + QByteArray::number(fill) + ":" + QByteArray(fill, 'x') + "e";
  ASSERT_EQ(padded.size(), MAX_TORRENT_DOWNLOAD_BYTES);
  server.route("/cap.torrent", HttpReply{200, padded});
  server.route("/over.torrent", HttpReply{200, padded + " "});
  server.route("/garbage.torrent", HttpReply{200, "d4:infoXXXX garbage", {{"Content-Type", "application/x-bittorrent"}}});
  server.route("/page", HttpReply{200, "<html><a href='/x.zip'>no</a></html>", {{"Content-Type", "text/html"}}});
  server.route("/slow.torrent", HttpReply::stalled());
  server.route("/to-file", HttpReply::redirect("file:///etc/passwd"));

  EXPECT_EQ(path_from_text(downloader._download_torrent_url(server.url("/cap.torrent"))).filename(), "cap.torrent");
  fs::remove(temp / "cap.torrent");
  const std::string too_large = "The .torrent file is too large (limit: 8 MB).";
  const std::string not_torrent = "The download link did not return a valid .torrent file.";
  const std::string missing = "No magnet or torrent URL available.";
  EXPECT_EQ(failure_of(server.url("/over.torrent")), too_large);
  EXPECT_EQ(failure_of(server.url("/garbage.torrent")), not_torrent);
  EXPECT_EQ(failure_of(server.url("/page")), not_torrent);
  // A server that never answers ends in the time-out (shortened here).
  TorrentDownloader impatient(config, TorrentDownloadOptions{path_text(temp), 300ms});
  EXPECT_NE(failure_of(server.url("/slow.torrent"), &impatient), "no failure");
  EXPECT_NE(failure_of(server.url("/to-file")), "no failure");
  EXPECT_NE(failure_of(server.url("/absent.torrent")), "no failure");  // 404
  for (const std::string input : {"", "  ", "ftp://127.0.0.1/x.torrent", "file:///etc/passwd", "magnet:?xt=1"})
    EXPECT_EQ(failure_of(input), missing) << input;
  EXPECT_TRUE(temp_files().empty());
  // An existing local file comes back as it is, without a request.
  const std::size_t requests = server.requests().size();
  const fs::path local = root.path() / "local.torrent";
  std::ofstream(local) << "d4:infod4:name1:aee";
  EXPECT_EQ(downloader._download_torrent_url(path_text(local)), path_text(local));
  EXPECT_EQ(server.requests().size(), requests);
}

}  // namespace
}  // namespace qm
