#pragma once
// The tracker operations of one engine: reading the tracker list, replacing
// and appending trackers, forced announces and the scrapes they start.
#include "core/engine/library_fwd.h"
#include "core/engine/tracker_list.h"
#include "core/engine/tracker_scrape.h"
#include "core/engine/tracker_urls.h"
#include "core/records.h"
#include "utils/json.h"

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qm::engine {

class TrackerOps final {
 public:
  // Resolves udp tracker host names for their IPv4 variants.
  explicit TrackerOps(Ipv4Resolver resolver = resolve_ipv4_system);
  ~TrackerOps();
  TrackerOps(const TrackerOps&) = delete;
  TrackerOps& operator=(const TrackerOps&) = delete;

  [[nodiscard]] std::vector<TrackerRecord> get_trackers(const std::string& info_hash,
                                                        const libtorrent::torrent_handle& handle);
  std::vector<TrackerRecord> set_trackers(const std::string& info_hash, const libtorrent::torrent_handle& handle,
                                          const std::vector<std::string>& urls, const Json& config);
  std::vector<TrackerRecord> append_trackers(const std::string& info_hash, const libtorrent::torrent_handle& handle,
                                             const std::vector<std::string>& urls, const Json& config);
  void force_announce(const std::string& info_hash, const libtorrent::torrent_handle& handle, const Json& config);
  void force_announce_all(const std::vector<std::pair<std::string, libtorrent::torrent_handle>>& torrents);
  // Adds the IPv4 variants (setting on) or collapses them (setting off).
  void apply_ipv4_setting(const std::string& info_hash, const libtorrent::torrent_handle& handle, const Json& config);
  // Forgets the cached counts and diagnostics of a removed torrent.
  void forget(const std::string& info_hash);
  // Ends every scrape thread; later scrapes are not started.
  void stop();

 private:
  void ensure_ipv4_variants(const std::string& info_hash, const libtorrent::torrent_handle& handle, const Json& config);
  void prune_ipv4_variants(const std::string& info_hash, const libtorrent::torrent_handle& handle);
  void replace_trackers(const libtorrent::torrent_handle& handle, const std::vector<std::string>& urls);
  void start_scrapes(const std::string& info_hash, const libtorrent::torrent_handle& handle);

  Ipv4Resolver resolver_;
  TrackerListState list_state_;
  HttpScrapeService http_scrapes_;
  ScrapeRunningSet sequential_running_;
  ShortLivedThreads sequential_threads_;
  std::optional<TrackerClock::time_point> last_announce_all_;
  std::map<std::string, std::pair<std::size_t, TrackerClock::time_point>> last_count_line_;
};

}  // namespace qm::engine
