#pragma once
// The maker's list of known torrent sites, its cache and the trust of a
// source address. The list is fetched on a worker thread; a record is
// replaced whole, never changed in place. A failed fetch or a list of the
// wrong shape keeps the entries of the last good list (with the failure
// noted), so a server that is down does not make every site unknown.
#include "session/add/add_rules.h"
#include "session/trust/source_inference.h"
#include "utils/json.h"

#include <QByteArray>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class QThread;

namespace qm {

inline constexpr std::chrono::seconds TRUSTED_SOURCES_TTL{1200};
inline constexpr std::chrono::seconds TRUSTED_SOURCES_MIN_TTL{10};
inline constexpr std::chrono::milliseconds TRUSTED_SOURCES_FETCH_TIMEOUT{6000};
inline constexpr std::chrono::milliseconds TRUSTED_SOURCES_FIRST_REFRESH{1200000};
inline constexpr qint64 TRUSTED_SOURCES_MAX_BYTES = 4 * 1024 * 1024;

[[nodiscard]] std::string normalize_trusted_source_status(const std::string& status, std::optional<bool> verified);
[[nodiscard]] int trusted_status_rank(const std::string& status);

struct TrustedEntry {
  std::string host;
  bool allow_subdomains = false;
  std::string status;
  std::string reason;
};

// Merged entries (the worse status wins per host), sorted by host; an error
// ("invalid_trusted_sources_payload", "trusted_sources_empty") instead when
// the payload is unusable.
struct ManifestEntries {
  std::vector<TrustedEntry> entries;
  std::string error;
};
[[nodiscard]] ManifestEntries parse_trusted_sources(const QByteArray& body);

struct TrustedSourcesCache {
  std::int64_t ts = 0;  // seconds since the epoch of the load attempt
  bool loaded = false;
  std::vector<TrustedEntry> entries;
  std::string error;
  std::string url;
};

// The trust result of a source with a given list.
[[nodiscard]] SourceTrust evaluate_source_trust(const std::string& source_url, const TrustedSourcesCache* cache);

class TrustedSources final : public SourceTrustJudge {
 public:
  struct Options {
    std::string url;
    std::string app_version = "0.1.5";
    std::chrono::milliseconds timeout = TRUSTED_SOURCES_FETCH_TIMEOUT;
    std::chrono::seconds ttl = TRUSTED_SOURCES_TTL;
  };
  explicit TrustedSources(Options options);
  ~TrustedSources() override;
  TrustedSources(const TrustedSources&) = delete;
  TrustedSources& operator=(const TrustedSources&) = delete;

  // The current record, loading the list (on a worker thread, waited for)
  // when it is missing, stale or `force`.
  std::shared_ptr<const TrustedSourcesCache> _load_trusted_sources_cache(bool force);
  // Starts a load on the thread "TrustedSourcesRefresh" unless one is running.
  void _refresh_trusted_sources_cache_async(bool force);
  [[nodiscard]] std::shared_ptr<const TrustedSourcesCache> current() const;

  [[nodiscard]] SourceTrust evaluate(const std::string& source_url) const override;
  [[nodiscard]] std::string resolve_source(const std::string& path, const TorrentInspection& metadata) override;
  [[nodiscard]] std::string infer_from_metadata(const TorrentInspection& metadata) override;
  [[nodiscard]] const SourceInference& source_inference() const override;
  [[nodiscard]] TorrentSources& sources() { return sources_; }

 private:
  [[nodiscard]] bool fresh(const TrustedSourcesCache* cache) const;
  void load_now();  // on the worker thread
  void wait_for_refresh();

  Options options_;
  TorrentSources sources_;
  mutable std::mutex mutex_;
  std::condition_variable done_;
  std::shared_ptr<const TrustedSourcesCache> cache_;
  bool in_flight_ = false;
  std::unique_ptr<QThread> thread_;
};

}  // namespace qm
