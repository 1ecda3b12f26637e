/*
 * Tests the HTTP scrape code: the strict bencode reply parser, the per-torrent counts cache, and
 * the service that fetches scrape pages on worker threads. A loopback server answers each request
 * by the first path segment with good counts, errors, garbage, cut-off or endless bodies, or
 * silence. The real-tracker test also runs a local tracker that an announce has filled with one
 * seed. The service tests show that failures keep the last known counts, that a size cap refuses
 * large replies, and that stop() ends threads waiting on a silent tracker and refuses later
 * starts.
 */
#include "core/engine/tracker_scrape.h"

#include "support/opentracker.h"
#include "support/temp_root.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace qm::engine {
namespace {

const std::string HASH = "0123456789abcdef0123456789abcdef01234567";

// Turns each pair of hex digits into one byte; 40 hex digits give the 20 raw bytes a scrape reply
// uses as its key.
std::string raw_bytes(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// Builds a bencoded scrape reply with the raw hash as key and the keys in sorted order (complete,
// downloaded, incomplete), as bencode requires.
std::string scrape_body(std::int64_t complete, std::int64_t incomplete, std::int64_t downloaded) {
  return "d5:filesd20:" + raw_bytes(HASH) + "d8:completei" + std::to_string(complete) + "e10:downloadedi" +
         std::to_string(downloaded) + "e10:incompletei" + std::to_string(incomplete) + "eeee";
}

// A loopback HTTP server whose answer depends on the first path segment:
// /good/ (the current counts), /404/, /garbage/, /huge/, /truncated/, /silent/.
class ScrapeServer final {
 public:
  // If bind or listen fails, no thread starts and port_ stays 0.
  ScrapeServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd_, 16) != 0) return;
    socklen_t length = sizeof(address);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // stop_ is set first so the serve loop, which wakes at least every 50 ms, ends before join. The
  // held silent sockets are closed only after the join, because the serve thread writes held_.
  ~ScrapeServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (const int fd : held_) ::close(fd);
    ::close(fd_);
  }
  ScrapeServer(const ScrapeServer&) = delete;
  ScrapeServer& operator=(const ScrapeServer&) = delete;

  [[nodiscard]] std::string announce(const std::string& mode) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + mode + "/announce";
  }
  // good_ is read by the serve thread, so both sides take mutex_.
  void set_good(const std::string& body) {
    const std::lock_guard lock(mutex_);
    good_ = body;
  }

 private:
  void serve() {
    // The round cap bounds the thread even if stop_ is never set.
    for (int rounds = 0; rounds < 100000 && !stop_; ++rounds) {
      pollfd waiting{fd_, POLLIN, 0};
      if (::poll(&waiting, 1, 50) <= 0) continue;
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) continue;
      std::string request;
      char buffer[2048];
      // Reads until the header's blank line, at most 50 reads, so a client that never finishes its
      // request cannot hold the loop.
      for (int reads = 0; reads < 50 && request.find("\r\n\r\n") == std::string::npos; ++reads) {
        const ssize_t got = ::recv(client, buffer, sizeof(buffer), 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
      }
      // For a request line such as "GET /good/scrape?..." the mode is the text between the first
      // "/" and the next one: "good".
      const auto mode_start = request.find(" /") + 2;
      const std::string mode = request.substr(mode_start, request.find('/', mode_start) - mode_start);
      if (mode == "silent") {
        held_.push_back(client);  // never answers; closed when the server ends
        continue;
      }
      std::string reply;
      if (mode == "good") {
        const std::lock_guard lock(mutex_);
        reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(good_.size()) + "\r\n\r\n" + good_;
      } else if (mode == "404") {
        reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
      } else if (mode == "garbage") {
        reply = "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n<html>x</ht>";
      } else if (mode == "truncated") {
        // Content-Length announces the whole body, but only half is sent before the close.
        const std::string body = scrape_body(9, 9, 9);
        reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                body.substr(0, body.size() / 2);
      } else if (mode == "short") {
        // Complete HTTP, but the bencoded body stops half-way.
        const std::string body = scrape_body(9, 9, 9).substr(0, 20);
        reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
      } else if (mode == "huge") {
        reply = "HTTP/1.1 200 OK\r\n\r\n";  // no length: the body runs until the close
        ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
        const std::string chunk(64 * 1024, '9');
        const std::string prefix = "d5:filesd20:" + raw_bytes(HASH) + "d8:completei";
        ::send(client, prefix.data(), prefix.size(), MSG_NOSIGNAL);
        for (int i = 0; i < 64 && !stop_; ++i) {
          if (::send(client, chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0) break;
        }
        reply.clear();
      }
      if (!reply.empty()) ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(client);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<int> held_;
  std::mutex mutex_;
  std::string good_ = scrape_body(3, 4, 5);
};

// Waits up to 10 s until the service has no running fetch threads.
bool wait_until_idle(HttpScrapeService& service) {
  return test::wait_until([&] { return service.threads().running() == 0; }, std::chrono::seconds(10));
}

TEST(TrackerScrapeTest, scrape_answers_are_read_strictly) {
  const auto counts = parse_scrape_reply(scrape_body(3, 4, 5), HASH);
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->seeds, 3);
  EXPECT_EQ(counts->peers, 4);
  EXPECT_EQ(counts->downloaded, 5);
  // Text keys and the other field names.
  const auto text_key = parse_scrape_reply(
      "d5:filesd40:" + std::string("0123456789ABCDEF0123456789ABCDEF01234567") + "d7:seedersi8e8:leechersi1eeee", HASH);
  ASSERT_TRUE(text_key);
  EXPECT_EQ(text_key->seeds, 8);
  EXPECT_EQ(text_key->peers, 1);
  EXPECT_EQ(text_key->downloaded, 0);
  // An empty files dictionary, a reply cut at 30 bytes, HTML and 500 nested list openers all yield
  // no counts.
  EXPECT_FALSE(parse_scrape_reply("d5:filesdee", HASH));
  EXPECT_FALSE(parse_scrape_reply(scrape_body(3, 4, 5).substr(0, 30), HASH));
  EXPECT_FALSE(parse_scrape_reply("<html>", HASH));
  EXPECT_FALSE(parse_scrape_reply(std::string(500, 'l'), HASH));  // nesting beyond the bound
}

TEST(TrackerScrapeTest, the_cache_forgets_entries_after_600_seconds) {
  ScrapeCache cache;
  const auto start = TrackerClock::now();
  cache.put(HASH, "HTTP://A.example/announce", start, {1, 2, 3});
  // An entry exactly 600 s old is still returned; at 601 s it is gone. URLs are stored
  // lower-cased.
  EXPECT_EQ(cache.entries_for(HASH, start + std::chrono::seconds(600)).count("http://a.example/announce"), 1U);
  EXPECT_TRUE(cache.entries_for(HASH, start + std::chrono::seconds(601)).empty());
}

TEST(TrackerScrapeTest, a_removed_torrent_takes_only_its_own_counts_with_it) {
  ScrapeCache cache;
  const auto now = TrackerClock::now();
  const std::string other(40, 'f');
  cache.put(HASH, "http://a.example/announce", now, {1, 2, 3});
  cache.put(HASH, "http://b.example/announce", now, {4, 5, 6});
  cache.put(other, "http://a.example/announce", now, {7, 8, 9});
  // forget removes both of HASH's trackers and leaves the other torrent's entry.
  cache.forget(HASH);
  EXPECT_TRUE(cache.entries_for(HASH, now).empty());
  EXPECT_EQ(cache.entries_for(other, now).size(), 1U);
}

TEST(TrackerScrapeTest, the_real_tracker_counts_reach_the_cache) {
  test::OpenTracker tracker({HASH});
  ASSERT_TRUE(tracker.running());
  const std::string reply = tracker.announce_until_accepted("/announce?info_hash=" + test::url_encode_bytes(raw_bytes(HASH)) +
                                             "&peer_id=-XX0000-000000000000&port=7001&uploaded=0&downloaded=0"
                                             "&left=0&compact=1&event=started");
  ASSERT_NE(reply.find("interval"), std::string::npos) << reply;
  // Scraping before the tracker counts the seed would read zero, so the test waits for it first.
  ASSERT_TRUE(tracker.wait_for_seeders(HASH, 1, 5000));

  HttpScrapeService service;
  const std::atomic<bool> running{false};
  // scrape_now works synchronously with a stop flag that is not set, so counts are present as soon
  // as it returns.
  service.scrape_now(HASH, {tracker.announce_url()}, running);
  const auto counts = service.counts_for(HASH);
  ASSERT_EQ(counts.count(tracker.announce_url()), 1U);
  EXPECT_EQ(counts.at(tracker.announce_url()).seeds, 1);
  EXPECT_EQ(counts.at(tracker.announce_url()).peers, 0);
}

TEST(TrackerScrapeTest, failing_trackers_keep_their_last_counts_and_spare_the_others) {
  ScrapeServer server;
  const std::string refused = "http://127.0.0.1:" + std::to_string(test::free_loopback_port()) + "/announce";
  HttpScrapeService service;
  const std::vector<std::string> bad = {"404", "garbage", "truncated", "short", "huge", "silent"};

  // First every mode answers well (served by the good handler under its own URL).
  std::vector<std::string> trackers = {refused};
  for (const auto& mode : bad) trackers.push_back(server.announce(mode));
  trackers.push_back(server.announce("good"));
  ASSERT_TRUE(service.start(HASH, trackers));
  ASSERT_TRUE(wait_until_idle(service));
  auto counts = service.counts_for(HASH);
  // Only the good tracker yields counts; the refused port and every bad mode leave no entry.
  EXPECT_EQ(counts.size(), 1U);
  EXPECT_EQ(counts.at(server.announce("good")).seeds, 3);

  // Known good counts for a tracker that then fails stay in place.
  std::atomic<int> round{0};
  // The fetcher swaps the mode segment for "good" in round 0. For example, ".../404/scrape"
  // becomes ".../good/scrape", so every tracker first gets counts 3, 4, 5.
  HttpScrapeService seeded([&round](const std::string& url, const std::atomic<bool>& stopping) {
    // In the first round every tracker is answered by the good handler.
    if (round.load() == 0) {
      const auto mode_start = url.find('/', std::string("http://").size());
      const auto mode_end = url.find('/', mode_start + 1);
      return fetch_scrape_page(url.substr(0, mode_start) + "/good" + url.substr(mode_end), stopping);
    }
    return fetch_scrape_page(url, stopping);
  });
  // The refused URL is dropped: it has no mode segment for the rewrite and names another port.
  trackers.erase(trackers.begin());
  for (int pass = 0; pass < 2; ++pass) {
    round.store(pass);
    // Before pass 1 the good body changes to 10, 11, 12, so only the good tracker's counts may
    // move.
    if (pass == 1) server.set_good(scrape_body(10, 11, 12));
    ASSERT_TRUE(seeded.start(HASH, trackers));
    ASSERT_TRUE(wait_until_idle(seeded));
  }
  counts = seeded.counts_for(HASH);
  for (const auto& mode : bad) {
    ASSERT_EQ(counts.count(server.announce(mode)), 1U) << mode;
    EXPECT_EQ(counts.at(server.announce(mode)).seeds, 3) << mode;
  }
  EXPECT_EQ(counts.at(server.announce("good")).seeds, 10);
}

TEST(TrackerScrapeTest, a_reply_over_the_cap_is_refused) {
  ScrapeServer server;
  const std::atomic<bool> running{false};
  // Maps ".../mode/announce" to ".../mode/scrape", the page fetch_scrape_page reads.
  const auto scrape_of = [&server](const std::string& mode) {
    const std::string announce = server.announce(mode);
    return announce.substr(0, announce.find("/announce")) + "/scrape";
  };
  EXPECT_TRUE(fetch_scrape_page(scrape_of("good"), running));
  // A 10-byte cap is smaller than the good body, so the same page is refused.
  EXPECT_FALSE(fetch_scrape_page(scrape_of("good"), running, SCRAPE_TIMEOUT_MS, 10));
  EXPECT_FALSE(fetch_scrape_page(scrape_of("huge"), running));
  EXPECT_FALSE(fetch_scrape_page(scrape_of("404"), running));
}

TEST(TrackerScrapeTest, stopping_ends_a_scrape_that_waits_for_a_silent_tracker) {
  ScrapeServer server;
  HttpScrapeService service;
  // Two silent trackers keep their fetch threads waiting; stop() must end both before it returns.
  ASSERT_TRUE(service.start(HASH, {server.announce("silent"), server.announce("silent")}));
  service.stop();
  EXPECT_EQ(service.threads().running(), 0U);
  // After stop() the service refuses new work.
  EXPECT_FALSE(service.start(HASH, {server.announce("good")}));
}

}  // namespace
}  // namespace qm::engine
