// The file check against a VirusTotal-like API on 127.0.0.1: known files,
// unknown files with and without upload (directly and through the upload
// address), the service's refusals, a stalled server and replies that are
// not what the API sends. Each gives a result record; none is ever "clean"
// by accident, and the key never leaves the API's origin.
#include "session/scan/virustotal_scanner.h"

#include "support/loopback_http_server.h"
#include "support/temp_root.h"
#include "support/wait.h"

#include <QCryptographicHash>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <fstream>

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HttpReply;
using test::HttpRequest;
using test::LoopbackHttpServer;

// Fixed API key; the tests check it reaches the API server's x-apikey header and no other origin.
constexpr const char* KEY = "k3y-secret-value";

// Builds a file report with the four counts plus a timeout count of 1, so the expected
// engines_total is their sum plus one; for 2, 0, 10, 50 that gives 63.
QByteArray stats_json(int malicious, int suspicious, int harmless, int undetected) {
  return QByteArray::fromStdString(R"({"data":{"attributes":{"last_analysis_stats":{"malicious":)" +
                                   std::to_string(malicious) + R"(,"suspicious":)" + std::to_string(suspicious) +
                                   R"(,"harmless":)" + std::to_string(harmless) + R"(,"undetected":)" +
                                   std::to_string(undetected) + R"(,"timeout":1}}}})");
}

// Fixture: each test gets a temp directory holding a small movie.bin to scan.
class ScannerTest : public ::testing::Test {
 protected:
  ScannerTest() {
    test::ensure_core_application();
    file_ = (root_.path() / "movie.bin").string();
    std::ofstream(file_) << "the payload of a downloaded file";
  }
  // Points a scanner at the loopback server's /api/v3 base and scans the fixture file with the
  // fixed key.
  ScanResult scan(LoopbackHttpServer& server, bool upload, ScanTimings timings = fast()) {
    return VirusTotalScanner(server.url("/api/v3"), timings).scan(file_, KEY, upload);
  }
  // Short timings for most tests. The stall test shortens only the first value to reach timeout,
  // and the upload table shortens only the second to reach analysis timeout.
  static ScanTimings fast() { return {2000ms, 3000ms, 20ms}; }
  // Hashes the fixture file with the scanner's own helper, to build the expected report path;
  // gives an empty string if hashing fails.
  std::string sha() const {
    std::string error;
    return file_sha256(file_, error).value_or("");
  }

  test::TempRoot root_;
  std::string file_;
};

TEST_F(ScannerTest, KnownFilesGiveTheirStatisticsAndStatus) {
  struct Case {
    int mal, susp;
    const char* status;
  };
  // Any malicious count gives malicious, even alongside suspicious hits (3, 3); suspicious alone
  // gives suspicious; zero of both gives the no-detection status.
  for (const Case c : {Case{0, 0, "clean"}, Case{2, 0, "malicious"}, Case{0, 1, "suspicious"}, Case{3, 3, "malicious"}}) {
    LoopbackHttpServer server([&](const HttpRequest& r) {
      if (r.path == "/api/v3/files/" + sha()) return HttpReply{200, stats_json(c.mal, c.susp, 10, 50)};
      return HttpReply{404, "{}"};
    });
    const ScanResult result = scan(server, false);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.malicious, c.mal);
    EXPECT_EQ(result.suspicious, c.susp);
    // The sum of the four counts plus the timeout entry that stats_json always adds.
    EXPECT_EQ(result.engines_total, c.mal + c.susp + 10 + 50 + 1);
    EXPECT_EQ(result.sha256, sha());
    // No upload was asked for, so uploaded stays unset rather than false.
    EXPECT_FALSE(result.uploaded.has_value());
    // A known hash takes one lookup and no upload.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].header("x-apikey"), KEY);
  }
}

TEST_F(ScannerTest, RefusalsAndBrokenRepliesAreErrorsNeverClean) {
  struct Case {
    HttpReply reply;
    const char* status;
    const char* reason;
  };
  // A body of 3 MiB that the scanner refuses as too large.
  const QByteArray huge(3 * 1024 * 1024, 'x');
  // Each reply is served for every request, with upload on. Wrong shapes, such as array data,
  // unknown stat keys or a top-level array, all read malformed reply rather than a result.
  const std::vector<Case> cases = {
      {{401, "{}"}, "error", "invalid api key"},
      {{429, "{}"}, "rate_limited", "api rate limit"},
      {{500, "oops"}, "error", "http 500"},
      {{200, "<html>not json</html>"}, "error", "malformed reply"},
      {{200, R"({"data":[1,2,3]})"}, "error", "malformed reply"},
      {{200, R"({"data":{"attributes":{"last_analysis_stats":{"colour":"green"}}}})"}, "error", "malformed reply"},
      {{200, R"([{"malicious":0}])"}, "error", "malformed reply"},
      {{200, huge}, "error", "reply too large"},
  };
  for (const Case& c : cases) {
    LoopbackHttpServer server([&](const HttpRequest&) { return c.reply; });
    const ScanResult result = scan(server, true);
    EXPECT_EQ(result.status, c.status) << c.reason;
    EXPECT_EQ(result.reason, c.reason);
  }
}

TEST_F(ScannerTest, StalledServerTimesOut) {
  LoopbackHttpServer server([](const HttpRequest&) { return HttpReply::stalled(); });
  // A short first timing, so the never-answered request ends as timeout within the test.
  const ScanResult result = scan(server, false, {300ms, 1000ms, 20ms});
  EXPECT_EQ(result.status, "error");
  EXPECT_EQ(result.reason, "timeout");
}

TEST_F(ScannerTest, CancelEndsAStalledScanLongBeforeItsTimeOut) {
  LoopbackHttpServer server([](const HttpRequest&) { return HttpReply::stalled(); });
  std::atomic<bool> cancel{false};
  // Raises the cancel flag only after the server has seen a request, so cancellation lands
  // mid-request rather than before the scan starts.
  std::thread stopper([&] {
    test::wait_until([&] { return !server.requests().empty(); }, 10s);
    cancel = true;
  });
  // Timings of a minute and more, so an early end can only come from the cancel flag passed as the
  // third argument.
  const ScanResult result = VirusTotalScanner(server.url("/api/v3"), {60000ms, 90000ms, 2000ms}, &cancel)
                                .scan(file_, KEY, false);
  stopper.join();
  EXPECT_EQ(result.status, "error");
  EXPECT_EQ(result.reason, "cancelled");
}

TEST_F(ScannerTest, LocalRefusalsComeFirst) {
  LoopbackHttpServer server([](const HttpRequest&) { return HttpReply{}; });
  VirusTotalScanner scanner(server.url("/api/v3"), fast());
  // An empty path, an absent file and a whitespace-only key are refused before any request; the
  // blank key gives skipped rather than error.
  EXPECT_EQ(scanner.scan("", KEY, false).reason, "empty path");
  EXPECT_EQ(scanner.scan((root_.path() / "absent").string(), KEY, false).reason, "file not found");
  const ScanResult no_key = scanner.scan(file_, "  ", false);
  EXPECT_EQ(no_key.status, "skipped");
  EXPECT_EQ(no_key.reason, "virustotal api key missing");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ScannerTest, UnknownFileWithoutUploadIsUnknown) {
  // Every request gets 404; without upload, the single lookup gives unknown.
  LoopbackHttpServer server([](const HttpRequest&) { return HttpReply{404, "{}"}; });
  const ScanResult result = scan(server, false);
  EXPECT_EQ(result.status, "unknown");
  EXPECT_EQ(result.reason, "hash not found");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(ScannerTest, UnknownSmallFileIsUploadedAndItsAnalysisPolled) {
  int polls = 0;
  LoopbackHttpServer server([&](const HttpRequest& r) {
    // The lookup misses, and the upload returns an analysis id containing a slash and equals
    // signs. The analysis path must carry that id percent-encoded.
    if (r.method == "GET" && r.path.rfind("/api/v3/files/", 0) == 0) return HttpReply{404, "{}"};
    if (r.method == "POST" && r.path == "/api/v3/files") return HttpReply{200, R"({"data":{"id":"an/1=="}})"};
    if (r.path == "/api/v3/analyses/an%2F1%3D%3D") {
      // The first two polls report queued and the third completed, so the scanner must keep
      // polling.
      if (++polls < 3) return HttpReply{200, R"({"data":{"attributes":{"status":"queued"}}})"};
      return HttpReply{200, R"({"data":{"attributes":{"status":"completed","stats":{"malicious":4,"undetected":60}}}})"};
    }
    return HttpReply{400, "{}"};
  });
  const ScanResult result = scan(server, true);
  EXPECT_EQ(result.status, "malicious");
  EXPECT_EQ(result.malicious, 4);
  // 4 malicious plus 60 undetected gives 64 engines.
  EXPECT_EQ(result.engines_total, 64);
  EXPECT_EQ(result.uploaded, true);
  const auto requests = server.requests();
  // At least the lookup, the upload and three polls.
  ASSERT_GE(requests.size(), 5u);
  const HttpRequest& post = requests[1];
  // The upload body's length matches its content-length header, and its multipart head names the
  // file field with the real file name and content.
  EXPECT_EQ(post.body_bytes, std::stoll(post.header("content-length")));
  EXPECT_NE(post.body_head.indexOf("name=\"file\"; filename=\"movie.bin\""), -1);
  EXPECT_NE(post.body_head.indexOf("the payload of a downloaded file"), -1);
}

TEST_F(ScannerTest, UploadRefusalsAndAnalysisTimeout) {
  struct Case {
    HttpReply upload;
    const char* status;
    const char* reason;
    bool uploaded;
  };
  // 413 and other server errors give unknown, while 429 and 401 keep the meanings they have at
  // lookup. uploaded is true in exactly the rows where the POST was accepted.
  const std::vector<Case> cases = {
      {{413, "{}"}, "unknown", "file too large for current virustotal upload limit", false},
      {{429, "{}"}, "rate_limited", "api rate limit", false},
      {{401, "{}"}, "error", "invalid api key", false},
      {{503, "{}"}, "unknown", "upload http 503", false},
      {{200, R"({"data":{}})"}, "unknown", "upload accepted but analysis id missing", true},
      {{200, R"({"data":{"id":"slow"}})"}, "unknown", "analysis timeout", true},
  };
  for (const Case& c : cases) {
    LoopbackHttpServer server([&](const HttpRequest& r) {
      if (r.method == "POST") return c.upload;
      // Analyses stay queued, so the accepted upload with id slow ends as analysis timeout on the
      // 300 ms second timing.
      if (r.path.rfind("/api/v3/analyses/", 0) == 0) return HttpReply{200, R"({"data":{"attributes":{"status":"queued"}}})"};
      return HttpReply{404, "{}"};
    });
    const ScanResult result = scan(server, true, {2000ms, 300ms, 20ms});
    EXPECT_EQ(result.status, c.status) << c.reason;
    EXPECT_EQ(result.reason, c.reason);
    EXPECT_EQ(result.uploaded, c.uploaded) << c.reason;
  }
}

TEST_F(ScannerTest, LargeFileGoesThroughTheUploadAddressAndKeyStaysAtTheApi) {
  // A sparse file just over the direct upload limit.
  const std::string big = (root_.path() / "big.iso").string();
  { std::ofstream(big).put('x'); }
  // Writes one byte, then extends the file sparsely to just past VT_DIRECT_UPLOAD_LIMIT.
  fs::resize_file(big, VT_DIRECT_UPLOAD_LIMIT + 1);
  // A second loopback server on its own origin, serving as the upload address.
  LoopbackHttpServer other([](const HttpRequest& r) {
    if (r.method == "POST") return HttpReply{200, R"({"data":{"id":"big-1"}})"};
    return HttpReply{404, "{}"};
  });
  // The API serves an upload URL on the other server, then a completed analysis for big-1.
  LoopbackHttpServer server([&](const HttpRequest& r) {
    if (r.path == "/api/v3/files/upload_url") {
      return HttpReply{200, QByteArray::fromStdString(R"({"data":")" + other.url("/upload/xyz") + R"("})")};
    }
    if (r.path == "/api/v3/analyses/big-1") {
      return HttpReply{200, R"({"data":{"attributes":{"status":"completed","stats":{"harmless":5}}}})"};
    }
    return HttpReply{404, "{}"};
  });
  const ScanResult result =
      VirusTotalScanner(server.url("/api/v3"), {20000ms, 3000ms, 20ms}).scan(big, KEY, true);
  EXPECT_EQ(result.status, "clean");
  EXPECT_EQ(result.engines_total, 5);
  EXPECT_EQ(result.uploaded, true);
  const auto asked = server.requests();
  // The API sees the lookup, the upload_url request and one analysis poll.
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[1].path, "/api/v3/files/upload_url");
  const auto uploads = other.requests();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].path, "/upload/xyz");
  EXPECT_GT(uploads[0].body_bytes, VT_DIRECT_UPLOAD_LIMIT);
  // The upload address is on another origin: it never sees the key.
  EXPECT_EQ(uploads[0].header("x-apikey"), "");
}

TEST_F(ScannerTest, RedirectToAnotherHostDropsTheKey) {
  // A server on another origin that answers every request with a report.
  LoopbackHttpServer elsewhere([&](const HttpRequest&) { return HttpReply{200, stats_json(0, 0, 3, 3)}; });
  LoopbackHttpServer server([&](const HttpRequest& r) {
    // The API redirects each path to the same path on the other server.
    return HttpReply::redirect(elsewhere.url(r.path));
  });
  const ScanResult result = scan(server, false);
  EXPECT_EQ(result.status, "clean");
  ASSERT_EQ(elsewhere.requests().size(), 1u);
  // The redirected request arrives without the key, while the first request carried it.
  EXPECT_EQ(elsewhere.requests()[0].header("x-apikey"), "");
  EXPECT_EQ(server.requests()[0].header("x-apikey"), KEY);
}

TEST(ScanHash, Sha256IsReadInChunksAndMatches) {
  test::TempRoot root;
  const std::string path = (root.path() / "f").string();
  // Just over 3 MiB with a varying byte pattern, so a chunked read spans several chunks with a
  // partial tail and must still match Qt's one-shot hash.
  std::string data(3 * 1024 * 1024 + 17, 'a');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31);
  std::ofstream(path, std::ios::binary) << data;
  std::string error;
  EXPECT_EQ(file_sha256(path, error),
            QCryptographicHash::hash(QByteArray::fromStdString(data), QCryptographicHash::Sha256).toHex().toStdString());
}

}  // namespace
}  // namespace qm
