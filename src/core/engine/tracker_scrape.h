#pragma once
// The engine's own HTTP(S) scrape: reading the bencoded answer, the 600 s
// cache of counts, and the short-lived threads that fetch them.
#include "core/engine/tracker_list.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qm::engine {

inline constexpr auto SCRAPE_CACHE_MAX_AGE = std::chrono::seconds(600);
inline constexpr long SCRAPE_TIMEOUT_MS = 3500;
// One scrape answer never needs more; a larger one is refused while it is read.
inline constexpr std::size_t MAX_SCRAPE_REPLY_BYTES = 1024 * 1024;
// Scrape threads alive at once; a start beyond this is skipped.
inline constexpr std::size_t MAX_SCRAPE_THREADS = 32;

// The counts of one torrent in a scrape answer; unknown for an answer that is
// not bencoded or does not list the torrent. info_hash_hex: 40 hex characters.
[[nodiscard]] std::optional<ScrapeCounts> parse_scrape_reply(std::string_view body, std::string_view info_hash_hex);

// (info hash, announce URL lower-cased) -> counts, dropped after 600 s.
class ScrapeCache final {
 public:
  void put(const std::string& info_hash, const std::string& announce_url, TrackerClock::time_point at,
           const ScrapeCounts& counts);
  // The torrent's fresh entries, keyed by announce URL lower-cased.
  [[nodiscard]] std::map<std::string, ScrapeCounts> entries_for(const std::string& info_hash,
                                                                TrackerClock::time_point now);
  // Drops every count of a torrent.
  void forget(const std::string& info_hash);

 private:
  void drop_stale(TrackerClock::time_point now);

  struct Entry {
    TrackerClock::time_point at;
    ScrapeCounts counts;
  };
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Entry> entries_;
};

// Threads that end by themselves; finished ones are joined on the next start
// and all of them on stop. Each receives a flag that turns true on stop.
class ShortLivedThreads final {
 public:
  ShortLivedThreads() = default;
  ~ShortLivedThreads();
  ShortLivedThreads(const ShortLivedThreads&) = delete;
  ShortLivedThreads& operator=(const ShortLivedThreads&) = delete;

  // False when stopped or when MAX_SCRAPE_THREADS are still running.
  bool start(std::function<void(const std::atomic<bool>& stopping)> work);
  // Asks every thread to end and waits for them; later starts are refused.
  void stop();
  [[nodiscard]] std::size_t running();

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void reap_locked();

  std::mutex mutex_;
  std::list<Worker> workers_;
  std::atomic<bool> stopping_{false};
};

// Info hashes whose sequential library scrape runs.
class ScrapeRunningSet final {
 public:
  // False when the torrent is already in the set.
  bool try_add(const std::string& info_hash);
  void remove(const std::string& info_hash);

 private:
  std::mutex mutex_;
  std::set<std::string> running_;
};

// An HTTP GET with a total time-out and a cap on the body; the body of a 200
// answer, or unknown for any failure (including a body over the cap).
using ScrapeFetcher = std::function<std::optional<std::string>(const std::string& url, const std::atomic<bool>& stopping)>;
[[nodiscard]] std::optional<std::string> fetch_scrape_page(const std::string& url, const std::atomic<bool>& stopping,
                                                           long timeout_ms = SCRAPE_TIMEOUT_MS,
                                                           std::size_t max_bytes = MAX_SCRAPE_REPLY_BYTES);

// Runs HTTP scrapes of one torrent's trackers on short-lived threads and keeps
// their counts.
class HttpScrapeService final {
 public:
  explicit HttpScrapeService(ScrapeFetcher fetcher = {});
  ~HttpScrapeService();
  HttpScrapeService(const HttpScrapeService&) = delete;
  HttpScrapeService& operator=(const HttpScrapeService&) = delete;

  // Starts one thread that scrapes the given trackers in order.
  bool start(const std::string& info_hash, const std::vector<std::string>& tracker_urls);
  // Scrapes on the calling thread (the body of what start runs).
  void scrape_now(const std::string& info_hash, const std::vector<std::string>& tracker_urls,
                  const std::atomic<bool>& stopping);
  [[nodiscard]] std::map<std::string, ScrapeCounts> counts_for(const std::string& info_hash);
  void forget(const std::string& info_hash) { cache_.forget(info_hash); }
  [[nodiscard]] ShortLivedThreads& threads() { return threads_; }
  void stop() { threads_.stop(); }

 private:
  ScrapeFetcher fetcher_;
  ScrapeCache cache_;
  ShortLivedThreads threads_;
};

}  // namespace qm::engine
