/*
 * Turns the library's per-tracker data into the records the window shows. Counts come from the
 * entry, are replaced by a cached HTTP scrape, then gaps are filled from the best endpoint. A
 * status is derived and forced to ok whenever any count is positive. TrackerListState keeps three
 * maps across build calls: when a tracker was first seen pending (keyed by hash and lowercased
 * URL), the last diagnostic line per tracker, and the last summary per torrent with its time.
 * These let a tracker stuck in updating fall back to pending after TRACKER_PENDING_TIMEOUT and
 * keep diagnostics from repeating. Without a forget call, a removed torrent's keys stay in the
 * maps.
 */
#include "core/engine/tracker_list.h"

#include "core/engine/tracker_diag.h"
#include "core/engine/tracker_urls.h"
#include "utils/text.h"

namespace qm::engine {

namespace {

// Missing counts print as an empty string, so a diagnostic line tells unknown apart from zero.
std::string count_text(const std::optional<std::int64_t>& count) {
  return count ? std::to_string(*count) : std::string();
}

// Any positive seed, peer or download count is taken as proof the tracker answered; zero and
// missing are treated alike.
bool any_count_above_zero(const TrackerRecord& record) {
  return (record.seeds && *record.seeds > 0) || (record.peers && *record.peers > 0) ||
         (record.downloaded && *record.downloaded > 0);
}

// Signature key -> the first metadata URL whose host is not an IPv4 address.
std::map<std::string, std::string> preferred_display_urls(const std::vector<std::string>& metadata_urls) {
  std::map<std::string, std::string> preferred;
  for (const auto& url : metadata_urls) {
    const auto parts = split_tracker_url(url);
    // URLs that fail to split, have no host, or already use an IPv4 host cannot serve as a display
    // name, so they are skipped.
    if (!parts || parts->host.empty() || is_ipv4_address(parts->host)) continue;
    const std::string signature = tracker_signature_key(url);
    if (!signature.empty()) preferred.emplace(signature, url);
  }
  return preferred;
}

}  // namespace

std::vector<TrackerRecord> TrackerListState::build(const std::string& info_hash,
                                                   const std::vector<TrackerEntryData>& entries,
                                                   const std::map<std::string, ScrapeCounts>& scrape_by_url_lower,
                                                   const std::vector<std::string>& metadata_urls,
                                                   TrackerClock::time_point now) {
  // Only the first 12 characters of the hash appear in diagnostic lines; a shorter hash is used
  // whole.
  const std::string ih = info_hash.substr(0, 12);
  const auto preferred = preferred_display_urls(metadata_urls);
  std::vector<TrackerRecord> records;
  records.reserve(entries.size());
  int ok = 0;
  int fail = 0;
  int updating_count = 0;
  int pending = 0;
  std::vector<std::string> failed_urls;

  for (const auto& entry : entries) {
    TrackerRecord record;
    const std::string url = trim(entry.url);
    std::string message = trim(entry.message);
    std::string last_error = entry.last_error;
    int fails = entry.fails;
    // Counts start from what the library put on the entry itself.
    record.seeds = first_count({entry.seeds});
    record.peers = first_count({entry.peers});
    record.downloaded = first_count({entry.downloaded});

    // A cached HTTP scrape for this URL, looked up by the lowercased URL, replaces the entry's
    // counts outright, even ones already set.
    if (is_scrapable_http_tracker(url)) {
      const auto cached = scrape_by_url_lower.find(to_lower_ascii(url));
      if (cached != scrape_by_url_lower.end()) {
        record.seeds = cached->second.seeds;
        record.peers = cached->second.peers;
        record.downloaded = cached->second.downloaded;
      }
    }

    // The best endpoint only fills counts that are still missing. When the entry is verified and
    // the endpoint's error code is zero, it also clears the entry's last error, supplies a missing
    // message and lowers the fail count to the endpoint's own.
    if (const auto best = best_endpoint_index(entry.endpoints)) {
      const auto& endpoint = entry.endpoints[*best];
      if (!record.seeds) record.seeds = first_count({endpoint.seeds});
      if (!record.peers) record.peers = first_count({endpoint.peers});
      if (!record.downloaded) record.downloaded = first_count({endpoint.downloaded});
      const auto code = endpoint_error_code(endpoint);
      if (entry.verified && code && *code == 0) {
        last_error.clear();
        if (message.empty()) message = trim(endpoint.message);
        fails = std::min(fails, endpoint.fails);
      }
    }

    record.last_error = last_error;
    record.error_text = decode_tracker_last_error(last_error);
    record.status = derive_tracker_status(entry.verified, entry.updating, fails, message);
    record.updating = entry.updating;
    // A positive count forces ok regardless of the derived status.
    if (any_count_above_zero(record)) record.status = "ok";

    const std::string pending_key = info_hash + "|" + to_lower_ascii(url);
    // The first build that sees this tracker pending or updating without counts records the time;
    // emplace leaves an earlier time in place. Example: first seen updating at t=0, from t=70s on
    // it shows as pending with updating false. Any other state erases the time, so the clock
    // restarts next time.
    if ((record.status == "pending" || record.status == "updating") && !any_count_above_zero(record)) {
      const auto since = pending_since_.emplace(pending_key, now).first->second;
      if (now - since >= TRACKER_PENDING_TIMEOUT && record.status == "updating") {
        record.status = "pending";
        record.updating = false;
      }
    } else {
      pending_since_.erase(pending_key);
    }

    // A non-ok tracker with no message of its own shows the decoded error text instead.
    if (record.status != "ok" && message.empty()) message = record.error_text;
    record.message = message;

    record.raw_url = url;
    record.name = url;
    const auto parts = split_tracker_url(url);
    // A tracker addressed by an IPv4 literal is shown under the metadata URL with the same
    // signature key, when one exists. raw_url still keeps the real address.
    if (parts && is_ipv4_address(parts->host)) {
      const auto display = preferred.find(tracker_signature_key(url));
      if (display != preferred.end()) record.name = display->second;
    }
    record.url = record.name;

    const std::string line = "entry ih=" + ih + " url='" + record.url + "' status=" + record.status +
                             " fails=" + std::to_string(fails) + " verified=" + (entry.verified ? "1" : "0") +
                             " updating=" + (record.updating ? "1" : "0") + " seeds=" + count_text(record.seeds) +
                             " peers=" + count_text(record.peers) + " dl=" + count_text(record.downloaded) +
                             " msg='" + record.message + "' last_error='" + record.last_error + "'";
    // A line is logged only when it differs from the last one for this torrent and tracker, so
    // unchanged polls stay silent.
    auto& last_line = last_entry_line_[pending_key];
    if (last_line != line) {
      write_tracker_diag(line);
      last_line = line;
    }

    // Any status other than ok, fail and updating is counted as pending.
    if (record.status == "ok") {
      ++ok;
    } else if (record.status == "fail") {
      ++fail;
      failed_urls.push_back(record.url);
    } else if (record.status == "updating") {
      ++updating_count;
    } else {
      ++pending;
    }
    records.push_back(std::move(record));
  }

  const std::string summary = "summary ih=" + ih + " total=" + std::to_string(records.size()) +
                              " ok=" + std::to_string(ok) + " fail=" + std::to_string(fail) +
                              " updating=" + std::to_string(updating_count) + " pending=" + std::to_string(pending);
  auto previous = last_summary_.find(info_hash);
  // The summary is written on first sight, on change, or at least every 15 seconds even when
  // unchanged. At most 8 failed URLs follow it.
  if (previous == last_summary_.end() || previous->second.first != summary ||
      now - previous->second.second >= std::chrono::seconds(15)) {
    write_tracker_diag(summary);
    for (std::size_t i = 0; i < failed_urls.size() && i < 8; ++i)
      write_tracker_diag("summary-fail ih=" + ih + " url='" + failed_urls[i] + "'");
    last_summary_[info_hash] = {summary, now};
  }
  return records;
}

void TrackerListState::forget(const std::string& info_hash) {
  // The trailing pipe stops this hash from matching keys of a longer hash that merely begins with
  // the same characters.
  const std::string prefix = info_hash + "|";
  const auto drop_prefixed = [&prefix](auto& map) {
    // Map keys are sorted, so all keys with the prefix sit together starting at lower_bound;
    // erasing stops at the first key without it.
    auto it = map.lower_bound(prefix);
    while (it != map.end() && it->first.compare(0, prefix.size(), prefix) == 0) it = map.erase(it);
  };
  drop_prefixed(pending_since_);
  drop_prefixed(last_entry_line_);
  last_summary_.erase(info_hash);
}

}  // namespace qm::engine
