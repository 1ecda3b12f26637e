#pragma once
// A small store beside the state in app.db: cached search results per
// (plugin, query) and the save folder of each torrent. Every operation opens
// its own connection and runs one statement. Reads never throw; writes throw
// SqliteError.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "utils/json.h"
#include "utils/state_db.h"

namespace qm {

class Storage final {
 public:
  // Unix seconds; tests pass a fixed clock.
  using Clock = std::function<std::int64_t()>;

  // Creates the folder, the file and both tables when missing (default file:
  // app.db in Data). Throws when the database cannot be created.
  explicit Storage(const OptionalPath& database = std::nullopt, Clock clock = {});

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  void cache_search(const std::string& source, const std::string& query, const Json& results);
  // Nothing when there is no row, the row is older than `max_age_seconds`
  // or its results do not parse.
  [[nodiscard]] std::optional<Json> get_cached_search(const std::string& source, const std::string& query,
                                                      std::int64_t max_age_seconds) const;

  // Insert or replace; added_at and last_seen both become now.
  void record_torrent(const std::string& info_hash, const std::string& name, const std::string& save_path);
  // last_seen becomes now (nothing happens for an unknown hash).
  void touch_torrent(const std::string& info_hash);
  [[nodiscard]] std::optional<std::string> get_torrent_path(const std::string& info_hash) const;

 private:
  [[nodiscard]] std::int64_t now() const;

  std::filesystem::path path_;
  Clock clock_;
};

}  // namespace qm
