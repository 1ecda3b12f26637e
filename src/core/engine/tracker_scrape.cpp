/*
 * Runs HTTP tracker scrapes in the background and keeps their counts for the tracker list.
 * HttpScrapeService starts a ShortLivedThreads worker that turns each announce URL into a scrape
 * URL and fetches it with libcurl under a size and time cap. It parses the bencoded reply and
 * stores the counts in ScrapeCache, keyed by info hash and lowercased announce URL. counts_for
 * drops entries older than SCRAPE_CACHE_MAX_AGE before copying one torrent's counts.
 * ShortLivedThreads caps concurrent workers, joins finished ones lazily on the next start or
 * running call, and refuses new work after stop. ScrapeRunningSet is a locked set of hashes.
 */
#include "core/engine/tracker_scrape.h"

#include "core/engine/bencode_reader.h"
#include "core/engine/info_hash.h"
#include "core/engine/tracker_urls.h"
#include "utils/text.h"

#include <curl/curl.h>

namespace qm::engine {

namespace {

// Tries the standard key first, then the alternate spelling. A missing or non-integer value under
// both yields 0, so absent counts read as zero.
std::int64_t first_integer(const BencodeValue& entry, std::string_view key, std::string_view other_key) {
  for (const auto name : {key, other_key}) {
    const BencodeValue* value = entry.find(name);
    if (value != nullptr && value->is_integer()) return value->integer;
  }
  return 0;
}

struct CappedBody {
  std::string data;
  std::size_t max_bytes = 0;
  const std::atomic<bool>* stopping = nullptr;
};

// Returning less than the given length makes curl abort, so a body that would pass max_bytes fails
// the whole transfer.
std::size_t write_capped(char* bytes, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<CappedBody*>(user);
  const std::size_t length = size * count;
  if (body->data.size() + length > body->max_bytes) return 0;  // aborts the transfer
  body->data.append(bytes, length);
  return length;
}

// curl calls this progress callback during the transfer and aborts on a nonzero return, so stop()
// ends a fetch in flight.
int abort_when_stopping(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* body = static_cast<const CappedBody*>(user);
  return body->stopping != nullptr && body->stopping->load() ? 1 : 0;
}

// call_once makes the global init run a single time even when several scrape threads start
// together.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::optional<ScrapeCounts> parse_scrape_reply(std::string_view body, std::string_view info_hash_hex) {
  const auto root = decode_bencode(body);
  if (!root || !root->is_dict()) return std::nullopt;
  const BencodeValue* files = root->find("files");
  if (files == nullptr || !files->is_dict()) return std::nullopt;
  const std::string wanted = to_lower_ascii(info_hash_hex);
  for (std::size_t i = 0; i < files->dict_size(); ++i) {
    const std::string& key = files->dict_key(i).bytes;
    // A 20-byte key is a raw binary hash and is compared as hex; any other length is compared as
    // lowercase text. Example: a 40-character hex key is matched directly against the wanted hex.
    const bool matches = key.size() == 20 ? to_hex(key) == wanted : to_lower_ascii(key) == wanted;
    const BencodeValue& entry = files->dict_value(i);
    if (!matches || !entry.is_dict()) continue;
    // The first entry that matches and is a dictionary is returned.
    return ScrapeCounts{first_integer(entry, "complete", "seeders"), first_integer(entry, "incomplete", "leechers"),
                        first_integer(entry, "downloaded", "downloads")};
  }
  return std::nullopt;
}

void ScrapeCache::drop_stale(TrackerClock::time_point now) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    // Only entries strictly older than SCRAPE_CACHE_MAX_AGE are dropped; callers hold the mutex.
    if (now - it->second.at > SCRAPE_CACHE_MAX_AGE) {
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

void ScrapeCache::put(const std::string& info_hash, const std::string& announce_url, TrackerClock::time_point at,
                      const ScrapeCounts& counts) {
  const std::lock_guard lock(mutex_);
  // The key uses the lowercased announce URL, matching how the tracker list looks it up.
  entries_[{info_hash, to_lower_ascii(announce_url)}] = Entry{at, counts};
  // Ageing uses the later of the current time and the stamp.
  drop_stale(TrackerClock::now() > at ? TrackerClock::now() : at);
}

std::map<std::string, ScrapeCounts> ScrapeCache::entries_for(const std::string& info_hash,
                                                             TrackerClock::time_point now) {
  const std::lock_guard lock(mutex_);
  drop_stale(now);
  std::map<std::string, ScrapeCounts> found;
  // Pairs sort by hash first, so one torrent's entries are contiguous from the empty-URL lower
  // bound.
  for (auto it = entries_.lower_bound({info_hash, std::string()});
       it != entries_.end() && it->first.first == info_hash; ++it)
    found.emplace(it->first.second, it->second.counts);
  return found;
}

void ScrapeCache::forget(const std::string& info_hash) {
  const std::lock_guard lock(mutex_);
  auto it = entries_.lower_bound({info_hash, std::string()});
  while (it != entries_.end() && it->first.first == info_hash) it = entries_.erase(it);
}

ShortLivedThreads::~ShortLivedThreads() { stop(); }

void ShortLivedThreads::reap_locked() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->done->load()) {
      if (it->thread.joinable()) it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

bool ShortLivedThreads::start(std::function<void(const std::atomic<bool>& stopping)> work) {
  const std::lock_guard lock(mutex_);
  reap_locked();
  // Finished workers are reaped first so they do not count against MAX_SCRAPE_THREADS.
  if (stopping_.load() || workers_.size() >= MAX_SCRAPE_THREADS) return false;
  auto done = std::make_shared<std::atomic<bool>>(false);
  // Each worker shares a done flag with its list entry. The thread only sets the flag; reap_locked
  // later joins the thread and erases the entry.
  workers_.push_back(Worker{std::thread([work = std::move(work), done, this] {
                              try {
                                work(stopping_);
                              } catch (...) {
                                // A failed scrape leaves the previous counts in place.
                              }
                              done->store(true);
                            }),
                            done});
  return true;
}

void ShortLivedThreads::stop() {
  std::list<Worker> workers;
  {
    const std::lock_guard lock(mutex_);
    // The flag is set and the list taken under the lock, so start cannot add a worker afterwards.
    // Joining outside the lock keeps start and running from waiting on it.
    stopping_.store(true);
    workers.swap(workers_);
  }
  for (auto& worker : workers) {
    if (worker.thread.joinable()) worker.thread.join();
  }
}

std::size_t ShortLivedThreads::running() {
  const std::lock_guard lock(mutex_);
  reap_locked();
  return workers_.size();
}

bool ScrapeRunningSet::try_add(const std::string& info_hash) {
  const std::lock_guard lock(mutex_);
  return running_.insert(info_hash).second;
}

void ScrapeRunningSet::remove(const std::string& info_hash) {
  const std::lock_guard lock(mutex_);
  running_.erase(info_hash);
}

std::optional<std::string> fetch_scrape_page(const std::string& url, const std::atomic<bool>& stopping,
                                             long timeout_ms, std::size_t max_bytes) {
  init_curl_once();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return std::nullopt;
  CappedBody body;
  body.max_bytes = max_bytes;
  body.stopping = &stopping;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are not followed, so a redirect reply has a status other than 200 and counts as
  // failure.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  // NOSIGNAL keeps curl from using signals for timeouts, as needed on worker threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Quillmere");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_bytes));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_capped);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, abort_when_stopping);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &body);
  // Progress must be enabled, or curl never calls abort_when_stopping.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  const CURLcode result = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  // Any curl error, including aborts from the two callbacks, or any status other than 200 gives no
  // body.
  if (result != CURLE_OK || status != 200) return std::nullopt;
  return std::move(body.data);
}

HttpScrapeService::HttpScrapeService(ScrapeFetcher fetcher) : fetcher_(std::move(fetcher)) {
  if (!fetcher_) {
    // A null fetcher falls back to the real HTTP fetch with its default timeout and size cap.
    fetcher_ = [](const std::string& url, const std::atomic<bool>& stopping) {
      return fetch_scrape_page(url, stopping);
    };
  }
}

HttpScrapeService::~HttpScrapeService() { threads_.stop(); }

bool HttpScrapeService::start(const std::string& info_hash, const std::vector<std::string>& tracker_urls) {
  // The lambda copies the hash and URLs, since the thread may outlive the caller's arguments.
  return threads_.start([this, info_hash, tracker_urls](const std::atomic<bool>& stopping) {
    scrape_now(info_hash, tracker_urls, stopping);
  });
}

void HttpScrapeService::scrape_now(const std::string& info_hash, const std::vector<std::string>& tracker_urls,
                                   const std::atomic<bool>& stopping) {
  // All counts from one run are stamped with the run's start time, so cache age counts from when
  // the scrape began.
  const auto started = TrackerClock::now();
  for (const auto& announce : tracker_urls) {
    if (stopping.load()) return;
    const std::string scrape_url = scrape_url_from_announce(announce, info_hash);
    // Announce URLs with no scrape form give an empty string and are skipped.
    if (scrape_url.empty()) continue;
    try {
      const auto body = fetcher_(scrape_url, stopping);
      if (!body) continue;
      const auto counts = parse_scrape_reply(*body, info_hash);
      if (counts) cache_.put(info_hash, announce, started, *counts);
    } catch (...) {
      // This tracker keeps its previous counts; the others are still asked.
    }
  }
}

std::map<std::string, ScrapeCounts> HttpScrapeService::counts_for(const std::string& info_hash) {
  return cache_.entries_for(info_hash, TrackerClock::now());
}

}  // namespace qm::engine
