/*
 * Carries out tracker changes on a torrent handle and builds the tracker list shown for it.
 * get_trackers converts each announce entry and hands the results to TrackerListState, together
 * with cached HTTP scrape counts and the metadata's tracker URLs. set_trackers normalizes URLs
 * with the config flag and resolver, replaces the handle's list, re-announces, starts scrapes and
 * reads the list back. append_trackers and the IPv4 variant paths all funnel into set_trackers,
 * and force_announce also starts scrapes. Scrapes run on background threads: at most one
 * sequential library-scrape thread per torrent at a time, plus HTTP scrapes feeding the cache.
 * stop, also run by the destructor, ends both.
 */
#include "core/engine/tracker_ops.h"

#include "core/engine/config_values.h"
#include "core/engine/tracker_diag.h"
#include "core/engine/tracker_urls.h"
#include "utils/text.h"

#include <libtorrent/announce_entry.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>

#include <algorithm>
#include <thread>

namespace qm::engine {

namespace lt = libtorrent;

namespace {

// force_announce_all acts at most once in this window; calls inside it return without announcing.
constexpr auto ANNOUNCE_ALL_SPACING = std::chrono::seconds(20);
// The pause between successive library scrape requests on one torrent's sequential thread.
constexpr auto SEQUENTIAL_SCRAPE_PAUSE = std::chrono::milliseconds(150);

std::string short_ih(const std::string& info_hash) { return info_hash.substr(0, 12); }

bool force_ipv4_setting(const Json& config) {
  return read_config_flag(config, "network.force_ipv4_trackers", false);
}

// Negative values become empty, so they read as unknown rather than zero.
std::optional<std::int64_t> known(int value) {
  return value >= 0 ? std::optional<std::int64_t>(value) : std::nullopt;
}

std::string error_pair(const lt::error_code& error) {
  return std::string(error.category().name()) + ":" + std::to_string(error.value());
}

// Only the V1 announce data of each endpoint is read. The entry counts as updating if any endpoint
// is. Its fail count is the highest endpoint fail count, or 0 with no endpoints. Its message and
// last_error come from the first endpoint that has one.
TrackerEntryData entry_data(const lt::announce_entry& entry) {
  TrackerEntryData data;
  data.url = entry.url;
  data.verified = entry.verified;
  std::optional<int> fails;
  for (const auto& endpoint : entry.endpoints) {
    const auto& announce = endpoint.info_hashes[lt::protocol_version::V1];
    TrackerEndpointData point;
    point.error_value = announce.last_error.value();
    point.error_text = error_pair(announce.last_error);
    point.message = announce.message;
    point.seeds = known(announce.scrape_complete);
    point.peers = known(announce.scrape_incomplete);
    point.downloaded = known(announce.scrape_downloaded);
    point.start_sent = announce.start_sent;
    point.complete_sent = announce.complete_sent;
    point.fails = announce.fails;
    data.updating = data.updating || announce.updating;
    fails = std::max(fails.value_or(0), static_cast<int>(announce.fails));
    if (data.message.empty()) data.message = announce.message;
    if (data.last_error.empty() && announce.last_error) data.last_error = error_pair(announce.last_error);
    data.endpoints.push_back(std::move(point));
  }
  data.fails = fails.value_or(0);
  return data;
}

std::vector<std::string> current_urls(const lt::torrent_handle& handle) {
  std::vector<std::string> urls;
  for (const auto& entry : handle.trackers()) urls.push_back(entry.url);
  return urls;
}

}  // namespace

TrackerOps::TrackerOps(Ipv4Resolver resolver) : resolver_(std::move(resolver)) {}

TrackerOps::~TrackerOps() { stop(); }

void TrackerOps::stop() {
  http_scrapes_.stop();
  sequential_threads_.stop();
}

void TrackerOps::forget(const std::string& info_hash) {
  list_state_.forget(info_hash);
  http_scrapes_.forget(info_hash);
  last_count_line_.erase(info_hash);
}

std::vector<TrackerRecord> TrackerOps::get_trackers(const std::string& info_hash, const lt::torrent_handle& handle) {
  std::vector<lt::announce_entry> entries;
  try {
    entries = handle.trackers();
  } catch (...) {
    write_tracker_diag("get-trackers-error ih=" + short_ih(info_hash) + " reason=trackers() failed");
    return {};
  }
  const auto now = TrackerClock::now();
  // A count line is logged on the first call (the stored time is still default), when the count
  // changes, or once 10 seconds have passed.
  auto& last = last_count_line_[info_hash];
  if (last.first != entries.size() || last.second + std::chrono::seconds(10) <= now ||
      last.second == TrackerClock::time_point{}) {
    write_tracker_diag("get-trackers ih=" + short_ih(info_hash) + " count=" + std::to_string(entries.size()));
    last = {entries.size(), now};
  }
  std::vector<TrackerEntryData> data;
  data.reserve(entries.size());
  for (const auto& entry : entries) data.push_back(entry_data(entry));
  std::vector<std::string> metadata_urls;
  // Metadata trackers only supply display names for IPv4-literal URLs, so a failure here just
  // leaves them out.
  try {
    if (const auto info = handle.torrent_file()) {
      for (const auto& entry : info->trackers()) metadata_urls.push_back(entry.url);
    }
  } catch (...) {
    metadata_urls.clear();
  }
  return list_state_.build(info_hash, data, http_scrapes_.counts_for(info_hash), metadata_urls, now);
}

void TrackerOps::replace_trackers(const lt::torrent_handle& handle, const std::vector<std::string>& urls) {
  std::vector<lt::announce_entry> entries;
  for (std::size_t i = 0; i < urls.size(); ++i) {
    lt::announce_entry entry(urls[i]);
    // Each URL gets its own tier in list order, capped at 255 because the tier field is 8 bits;
    // URLs past index 255 share the last tier.
    entry.tier = static_cast<std::uint8_t>(std::min<std::size_t>(i, 255));
    entries.push_back(std::move(entry));
  }
  try {
    handle.replace_trackers(entries);
  } catch (...) {
    // If the bulk replace throws, the list is emptied and trackers are added one by one, so one
    // bad entry does not lose the rest.
    handle.replace_trackers({});
    for (const auto& entry : entries) {
      try {
        handle.add_tracker(entry);
      } catch (...) {
        // The remaining trackers are still added.
      }
    }
  }
}

void TrackerOps::start_scrapes(const std::string& info_hash, const lt::torrent_handle& handle) {
  std::vector<std::string> urls;
  try {
    urls = current_urls(handle);
  } catch (...) {
    return;
  }
  // try_add fails while this torrent's sequential thread is still running, so repeated calls do
  // not stack threads. The HTTP scrape below starts regardless.
  if (sequential_running_.try_add(info_hash)) {
    // The thread keeps a copy of the handle and only the URL count. It scrapes by index into
    // whatever list the handle holds at that moment, and stops early once stop() sets the flag.
    const bool started = sequential_threads_.start([this, info_hash, handle, count = urls.size()](
                                                       const std::atomic<bool>& stopping) {
      for (std::size_t i = 0; i < count && !stopping.load(); ++i) {
        try {
          handle.scrape_tracker(static_cast<int>(i));
        } catch (...) {
          // The next tracker is still asked.
        }
        std::this_thread::sleep_for(SEQUENTIAL_SCRAPE_PAUSE);
      }
      sequential_running_.remove(info_hash);
    });
    // When the thread pool refuses (stopping or full), the hash is released here, because the
    // lambda that would release it never runs.
    if (!started) sequential_running_.remove(info_hash);
  }
  http_scrapes_.start(info_hash, urls);
}

std::vector<TrackerRecord> TrackerOps::set_trackers(const std::string& info_hash, const lt::torrent_handle& handle,
                                                    const std::vector<std::string>& urls, const Json& config) {
  write_tracker_diag("set-trackers-start ih=" + short_ih(info_hash) + " input=" + std::to_string(urls.size()));
  // The diagnostics around this record the URL count before and after normalization.
  const auto normalized = normalize_trackers(urls, force_ipv4_setting(config), resolver_);
  write_tracker_diag("set-trackers-normalized ih=" + short_ih(info_hash) +
                     " normalized=" + std::to_string(normalized.size()));
  const bool has_http = std::any_of(normalized.begin(), normalized.end(), [](const std::string& url) {
    return starts_with_ci(url, "http://") || starts_with_ci(url, "https://");
  });
  // This is only a diagnostic; the trackers are applied unchanged.
  if (equals_ci(trim(read_config_text(config, "network.transport_mode")), "utp") && has_http)
    write_tracker_diag("set-trackers-warning ih=" + short_ih(info_hash) +
                       " transport_mode=utp with http(s) trackers may reduce announce compatibility");
  try {
    replace_trackers(handle, normalized);
    // Reannounces to every tracker while ignoring their minimum interval, so the new list is tried
    // at once.
    handle.force_reannounce(0, -1, lt::torrent_handle::ignore_min_interval);
    handle.force_dht_announce();
  } catch (...) {
    // The tracker list below shows what the library holds.
  }
  start_scrapes(info_hash, handle);
  write_tracker_diag("set-trackers-done ih=" + short_ih(info_hash));
  // The returned list is read back from the handle, so it shows what the library holds even when
  // applying failed.
  return get_trackers(info_hash, handle);
}

std::vector<TrackerRecord> TrackerOps::append_trackers(const std::string& info_hash, const lt::torrent_handle& handle,
                                                       const std::vector<std::string>& urls, const Json& config) {
  std::vector<std::string> combined;
  try {
    // The current list is normalized without IPv4 expansion before the new URLs are appended.
    // set_trackers then normalizes the combined list using the config.
    combined = normalize_trackers(current_urls(handle), false, {});
  } catch (...) {
    combined.clear();
  }
  combined.insert(combined.end(), urls.begin(), urls.end());
  return set_trackers(info_hash, handle, combined, config);
}

void TrackerOps::ensure_ipv4_variants(const std::string& info_hash, const lt::torrent_handle& handle,
                                      const Json& config) {
  // Does nothing unless the force-IPv4 setting is on.
  if (!force_ipv4_setting(config)) return;
  const auto base = normalize_trackers(current_urls(handle), false, {});
  const auto expanded = expand_udp_trackers_ipv4(base, true, resolver_);
  const auto base_keys = tracker_dedupe_keys(base);
  // set_trackers runs only when expansion produced a URL whose dedupe key is not already present,
  // so repeated calls on an already expanded list change nothing.
  const bool added = std::any_of(expanded.begin(), expanded.end(), [&base_keys](const std::string& url) {
    return std::find(base_keys.begin(), base_keys.end(), tracker_dedupe_key(url)) == base_keys.end();
  });
  if (!added) return;
  write_tracker_diag("force-announce-expand-ipv4 ih=" + short_ih(info_hash) + " base=" + std::to_string(base.size()) +
                     " expanded=" + std::to_string(expanded.size()));
  set_trackers(info_hash, handle, expanded, config);
}

void TrackerOps::prune_ipv4_variants(const std::string& info_hash, const lt::torrent_handle& handle) {
  const auto current = normalize_trackers(current_urls(handle), false, {});
  const auto collapsed = collapse_ipv4_variants(current, resolver_);
  // Equal dedupe key lists mean nothing collapsed, so the trackers are left alone.
  if (tracker_dedupe_keys(collapsed) == tracker_dedupe_keys(current)) return;
  write_tracker_diag("collapse-ipv4-variants ih=" + short_ih(info_hash) + " from=" + std::to_string(current.size()) +
                     " to=" + std::to_string(collapsed.size()));
  // An empty config object is passed, so set_trackers reads the force-IPv4 flag as off and does
  // not re-add variants.
  set_trackers(info_hash, handle, collapsed, Json::object());
}

void TrackerOps::apply_ipv4_setting(const std::string& info_hash, const lt::torrent_handle& handle,
                                    const Json& config) {
  try {
    if (force_ipv4_setting(config)) {
      ensure_ipv4_variants(info_hash, handle, config);
    } else {
      prune_ipv4_variants(info_hash, handle);
    }
  } catch (...) {
    // The torrent keeps its trackers.
  }
}

void TrackerOps::force_announce(const std::string& info_hash, const lt::torrent_handle& handle, const Json& config) {
  try {
    // Exceptions from the expansion are swallowed so the announce below still happens.
    ensure_ipv4_variants(info_hash, handle, config);
  } catch (...) {
    // Announcing goes ahead with the current trackers.
  }
  write_tracker_diag("force-announce ih=" + short_ih(info_hash));
  try {
    handle.force_reannounce(0, -1, lt::torrent_handle::ignore_min_interval);
    handle.force_dht_announce();
    handle.force_lsd_announce();
  } catch (...) {
    // Nothing to undo.
  }
  start_scrapes(info_hash, handle);
}

void TrackerOps::force_announce_all(const std::vector<std::pair<std::string, lt::torrent_handle>>& torrents) {
  const auto now = TrackerClock::now();
  // The window is measured from the last accepted call; refused calls do not push it forward.
  if (last_announce_all_ && now - *last_announce_all_ < ANNOUNCE_ALL_SPACING) return;
  last_announce_all_ = now;
  for (const auto& [hash, handle] : torrents) {
    try {
      // Paused torrents are skipped, and an exception on one torrent does not stop the rest.
      if (handle.flags() & lt::torrent_flags::paused) continue;
      write_tracker_diag("force-announce-all ih=" + short_ih(hash));
      handle.force_reannounce(0, -1, lt::torrent_handle::ignore_min_interval);
      handle.force_dht_announce();
      handle.force_lsd_announce();
    } catch (...) {
      // The other torrents are still announced.
    }
  }
}

}  // namespace qm::engine
