/*
 * Turns a published list of torrent sites into a per-host table and judges a source address
 * against it. parse_trusted_sources merges a JSON payload into sorted entries, and
 * evaluate_source_trust picks the best matching entry for a host. TrustedSources keeps the current
 * list as an immutable shared record behind mutex_. _refresh_trusted_sources_cache_async starts
 * load_now on a QThread when no load is in flight and the record is stale or forced. load_now
 * publishes a new record and signals done_, which _load_trusted_sources_cache waits on.
 */
#include "session/trust/trusted_sources.h"

#include "core/record_json.h"
#include "session/trust/http_exchange.h"
#include "session/trust/source_inference.h"
#include "utils/app_log.h"
#include "utils/text.h"

#include <QDateTime>
#include <QThread>

#include <algorithm>
#include <array>
#include <exception>
#include <map>

namespace qm {

namespace {

std::int64_t now_seconds() { return QDateTime::currentSecsSinceEpoch(); }

// Returns the trimmed value of the first key holding a non-blank string, so {"host": " ",
// "domain": "a.org"} yields "a.org"; empty when none does.
std::string first_text(const Json& entry, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    const auto it = entry.find(key);
    if (it != entry.end() && it->is_string() && !trim(it->get<std::string>()).empty()) return trim(it->get<std::string>());
  }
  return {};
}

// Lenient boolean: any nonzero number, true, or 1/true/yes/on in any case with blanks around it;
// null, arrays and objects are false.
bool truthy(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0.0;
  if (value.is_string()) {
    const std::string word = to_lower_ascii(trim(value.get<std::string>()));
    return word == "1" || word == "true" || word == "yes" || word == "on";
  }
  return false;
}

// Case-insensitive scheme check; only http and https addresses count as sources or list locations.
bool is_web_address(const std::string& url) { return starts_with_ci(url, "http://") || starts_with_ci(url, "https://"); }

}  // namespace

// An explicit verified flag overrides the text. Otherwise the text is trimmed and lowercased, and
// hyphens, spaces and tabs become underscores, so "Danger-2" is looked up as "danger_2".
std::string normalize_trusted_source_status(const std::string& status, std::optional<bool> verified) {
  if (verified) return *verified ? "verified" : "unverified";
  std::string word = to_lower_ascii(trim(status));
  std::replace_if(word.begin(), word.end(), [](char c) { return c == '-' || c == ' ' || c == '\t'; }, '_');
  // An empty status means verified, so an object entry with neither status nor verified flag is
  // trusted.
  static const std::map<std::string, std::string, std::less<>> words = {
      {"", "verified"},          {"verified", "verified"},    {"trusted", "verified"},     {"ok", "verified"},
      {"allow", "verified"},     {"active", "verified"},      {"safe", "verified"},        {"green", "verified"},
      {"caution", "caution"},    {"warning", "caution"},      {"warn", "caution"},         {"review", "caution"},
      {"moderate", "caution"},   {"suspicious", "caution"},   {"unverified", "unverified"}, {"unknown", "unverified"},
      {"neutral", "unverified"}, {"none", "unverified"},      {"unchecked", "unverified"}, {"dangerous", "dangerous_1"},
      {"blocked", "dangerous_1"}, {"blacklist", "dangerous_1"}, {"malware", "dangerous_1"}, {"phishing", "dangerous_1"},
      {"fraud", "dangerous_1"},  {"scam", "dangerous_1"},     {"abuse", "dangerous_1"}};
  if (const auto it = words.find(word); it != words.end()) return it->second;
  // Words starting with a danger stem and ending in one level from 1 to 4 keep that level:
  // "danger_2" gives dangerous_2, while "dangerous_5" or bare "danger" fall through to unverified.
  // "dangerous" is tried first so "dangerous_3" is not read as "danger" plus "ous_3".
  for (const std::string_view stem : {std::string_view("dangerous"), std::string_view("danger")}) {
    if (word.rfind(stem, 0) != 0) continue;
    std::string_view rest = std::string_view(word).substr(stem.size());
    if (!rest.empty() && rest.front() == '_') rest.remove_prefix(1);
    if (rest.size() == 1 && rest[0] >= '1' && rest[0] <= '4') return "dangerous_" + std::string(rest);
  }
  return "unverified";
}

// Higher means worse; unknown strings rank as unverified (1). Both merging and matching use it to
// prefer the worse status.
int trusted_status_rank(const std::string& status) {
  static const std::map<std::string, int, std::less<>> ranks = {
      {"verified", 0},    {"unverified", 1},  {"caution", 2},     {"dangerous_1", 3},
      {"dangerous_2", 4}, {"dangerous_3", 5}, {"dangerous_4", 6}};
  const auto it = ranks.find(status);
  return it == ranks.end() ? 1 : it->second;
}

// Bare string items become verified entries without subdomains; items of any other non-object
// type, and items whose host normalizes to empty, are skipped.
ManifestEntries parse_trusted_sources(const QByteArray& body) {
  ManifestEntries out;
  Json payload;
  try {
    payload = parse_json(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
  } catch (const std::exception&) {
    out.error = "invalid_trusted_sources_payload";
    return out;
  }
  if (!payload.is_object()) {
    out.error = "invalid_trusted_sources_payload";
    return out;
  }
  const auto sources = payload.find("sources");
  // Keyed by normalized host, so duplicates merge and the output comes out sorted by host.
  std::map<std::string, TrustedEntry> merged;
  if (sources != payload.end() && sources->is_array()) {
    for (const Json& item : *sources) {
      TrustedEntry entry;
      if (item.is_string()) {
        entry.host = normalize_source_host(item.get<std::string>());
        entry.status = "verified";
      } else if (item.is_object()) {
        entry.host = normalize_source_host(first_text(item, {"host", "domain", "url"}));
        if (const auto allow = item.find("allow_subdomains"); allow != item.end()) entry.allow_subdomains = truthy(*allow);
        std::optional<bool> verified;
        if (const auto v = item.find("verified"); v != item.end() && !v->is_null()) verified = truthy(*v);
        const auto status = item.find("status");
        entry.status = normalize_trusted_source_status(
            status != item.end() && status->is_string() ? status->get<std::string>() : std::string(), verified);
        entry.reason = first_text(item, {"reason", "note", "description"});
      }
      if (entry.host.empty()) continue;
      // For a duplicate host, a worse status replaces the kept entry, keeping the earlier reason
      // if the new one has none; otherwise the first entry stays and only fills an empty reason.
      // allow_subdomains is ORed, so one permissive duplicate enables it for the host.
      auto [it, fresh] = merged.try_emplace(entry.host, entry);
      if (fresh) continue;
      TrustedEntry& kept = it->second;
      const bool later_wins = trusted_status_rank(entry.status) > trusted_status_rank(kept.status);
      const std::string earlier_reason = kept.reason;
      const bool subdomains = kept.allow_subdomains || entry.allow_subdomains;
      if (later_wins) {
        kept = entry;
        if (kept.reason.empty()) kept.reason = earlier_reason;
      } else if (kept.reason.empty()) {
        kept.reason = entry.reason;
      }
      kept.allow_subdomains = subdomains;
    }
  }
  for (auto& [host, entry] : merged) out.entries.push_back(std::move(entry));  // the map keeps them sorted
  // A payload that parses but yields no usable host counts as empty, which load_now treats as a
  // failed load.
  if (out.entries.empty()) out.error = "trusted_sources_empty";
  return out;
}

// Only trimmed http(s) addresses have a source; anything else gives "missing". A source starts as
// "unverified", and only a loaded, non-empty list can change that.
SourceTrust evaluate_source_trust(const std::string& source_url, const TrustedSourcesCache* cache) {
  SourceTrust trust;
  const std::string source = trim(source_url);
  trust.source_url = is_web_address(source) ? source : std::string();
  trust.host = trust.source_url.empty() ? std::string() : normalize_source_host(trust.source_url);
  trust.has_source = !trust.host.empty();
  trust.list_loaded = cache != nullptr && cache->loaded && !cache->entries.empty();
  trust.list_error = cache != nullptr ? cache->error : std::string();
  trust.status = trust.has_source ? "unverified" : "missing";
  if (trust.has_source && trust.list_loaded) {
    const TrustedEntry* best = nullptr;
    bool best_exact = false;
    for (const TrustedEntry& entry : cache->entries) {
      const bool exact = entry.host == trust.host;
      // Dot-bounded suffix match for entries allowing subdomains: "example.org" covers
      // "dl.example.org" but not "badexample.org"; the equal host is the exact case.
      const bool below = entry.allow_subdomains && trust.host.size() > entry.host.size() + 1 &&
                         trust.host.compare(trust.host.size() - entry.host.size(), entry.host.size(), entry.host) == 0 &&
                         trust.host[trust.host.size() - entry.host.size() - 1] == '.';
      if (!exact && !below) continue;
      // Candidates order by exact match, then worse status, then longer host: an exact verified
      // entry beats a dangerous subdomain entry, but between two subdomain entries the dangerous
      // one wins.
      const auto key = [](bool ex, const TrustedEntry& e) {
        return std::make_tuple(ex, trusted_status_rank(e.status), e.host.size());
      };
      if (best == nullptr || key(exact, entry) > key(best_exact, *best)) {
        best = &entry;
        best_exact = exact;
      }
    }
    if (best != nullptr) {
      trust.status = to_lower_ascii(best->status);
      trust.reason = best->reason;
    }
  }
  trust.verified = trust.status == "verified";
  return trust;
}

// Clamps the interval so a zero or tiny ttl cannot start a load on every evaluation.
TrustedSources::TrustedSources(Options options) : options_(std::move(options)) {
  if (options_.ttl < TRUSTED_SOURCES_MIN_TTL) options_.ttl = TRUSTED_SOURCES_MIN_TTL;
}

// Waits for a running load so load_now never touches a destroyed object.
TrustedSources::~TrustedSources() {
  if (thread_) thread_->wait();
}

// Callers keep a stable snapshot even when a later load replaces cache_.
std::shared_ptr<const TrustedSourcesCache> TrustedSources::current() const {
  const std::lock_guard lock(mutex_);
  return cache_;
}

// A record counts from its attempt time whether or not it loaded, so a failed load is not retried
// before the ttl runs out unless forced.
bool TrustedSources::fresh(const TrustedSourcesCache* cache) const {
  return cache != nullptr && now_seconds() - cache->ts < options_.ttl.count();
}

// Reuses a fresh record, otherwise starts or joins a load and waits; after a timed-out wait the
// returned record may be the stale one or null.
std::shared_ptr<const TrustedSourcesCache> TrustedSources::_load_trusted_sources_cache(bool force) {
  if (!force && fresh(current().get())) return current();
  _refresh_trusted_sources_cache_async(force);
  wait_for_refresh();
  return current();
}

void TrustedSources::wait_for_refresh() {
  std::unique_lock lock(mutex_);
  // The load ends on its own time-out; the margin covers a slow thread start.
  done_.wait_for(lock, options_.timeout + std::chrono::seconds(2), [this] { return !in_flight_; });
}

// in_flight_, set under the lock, makes concurrent callers share one load; the staleness check
// repeats because this entry point is public.
void TrustedSources::_refresh_trusted_sources_cache_async(bool force) {
  {
    const std::lock_guard lock(mutex_);
    if (in_flight_) return;
    if (!force && fresh(cache_.get())) return;
    in_flight_ = true;
  }
  // The previous worker has cleared in_flight_ but may still be returning; waiting before reset
  // avoids destroying a running QThread.
  if (thread_) thread_->wait();
  thread_.reset(QThread::create([this] { load_now(); }));
  thread_->setObjectName(QStringLiteral("TrustedSourcesRefresh"));
  thread_->start();
}

// The attempt time and address are recorded first, so a failed attempt still yields a record
// carrying its error.
void TrustedSources::load_now() {
  auto record = std::make_shared<TrustedSourcesCache>();
  record->ts = now_seconds();
  record->url = options_.url;
  ManifestEntries parsed;
  // A non-http(s) list address fails without any network request.
  if (!is_web_address(trim(options_.url))) {
    parsed.error = "invalid_trusted_sources_url";
  } else {
    try {
      HttpClient client;
      HttpExchange exchange;
      exchange.url = QUrl(qs(trim(options_.url)));
      exchange.timeout = options_.timeout;
      exchange.max_reply_bytes = TRUSTED_SOURCES_MAX_BYTES;
      exchange.headers = {{"User-Agent", QByteArray::fromStdString("Quillmere/" + options_.app_version)},
                          {"Accept", "application/json,text/plain;q=0.8,*/*;q=0.5"}};
      const HttpOutcome reply = client.run(exchange);
      // No answer keeps the client's error, a non-2xx reply gives e.g. "http 404", and only a 2xx
      // body reaches the parser.
      if (!reply.answered) {
        parsed.error = reply.error;
      } else if (reply.status < 200 || reply.status >= 300) {
        parsed.error = "http " + std::to_string(reply.status);
      } else {
        parsed = parse_trusted_sources(reply.body);
      }
    } catch (const std::exception& error) {
      parsed.error = error.what();
    }
  }
  record->entries = std::move(parsed.entries);
  record->error = parsed.error;
  record->loaded = !record->entries.empty();
  {
    const std::lock_guard lock(mutex_);
    // A failed load keeps the last good entries: the list does not vanish
    // while the server is down or serves something broken.
    if (!record->loaded && cache_ && cache_->loaded) {
      record->entries = cache_->entries;
      record->loaded = true;
    }
    cache_ = std::move(record);
    // Cleared in the same critical section that publishes the record, so a waiter woken by done_
    // sees the new cache.
    in_flight_ = false;
  }
  if (!parsed.error.empty()) log_line("Trusted sources cache refresh failed: " + parsed.error);
  done_.notify_all();
}

// May block the caller up to the fetch timeout plus the margin when the list is stale.
SourceTrust TrustedSources::evaluate(const std::string& source_url) const {
  // Loading changes only the cache, which evaluation is allowed to refresh.
  auto* self = const_cast<TrustedSources*>(this);
  const auto cache = self->_load_trusted_sources_cache(false);
  return evaluate_source_trust(source_url, cache.get());
}

std::string TrustedSources::resolve_source(const std::string& path, const TorrentInspection& metadata) {
  return sources_._resolve_torrent_source_url(path, to_json(metadata));
}

// If the reduced record yields nothing, retries with only the name and file list; whatever was
// found is then normalized non-strictly, unlike the free-text guesses.
std::string TrustedSources::infer_from_metadata(const TorrentInspection& metadata) {
  // Trackers and nodes name the swarm's helpers, not the site the torrent came from.
  Json record = to_json(metadata);
  for (const char* key : {"trackers", "announce", "announce_list", "nodes"}) record.erase(key);
  std::string found = infer_source_url_from_torrent_meta(record);
  if (found.empty()) {
    Json named = Json::object();
    named["name"] = metadata.name;
    named["files"] = record["files"];
    found = infer_source_url_from_torrent_meta(named);
  }
  return normalize_source_candidate_url(found, false);
}

const SourceInference& TrustedSources::source_inference() const { return trusted_source_inference(); }

}  // namespace qm
