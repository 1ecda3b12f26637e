/*
 * Keeps a search-result cache and a record of torrents in two SQLite tables, by default in the
 * same file as the state database. The constructor creates both tables once; each write then opens
 * its own connection and runs a single statement in its own committed transaction through run_one.
 * Reads open their own connection and turn any std::exception into an empty result. Time comes
 * from the injected clock when one is set, otherwise from the system clock, so the caller controls
 * cache ages and torrent time stamps.
 */
#include "utils/storage.h"

#include <ctime>
#include <system_error>
#include <utility>

#include "utils/sqlite_db.h"

namespace qm {

namespace {

// The composite key allows one cached result per source and query pair; a later write for the same
// pair replaces it.
constexpr std::string_view kCreateSearchCache =
    "CREATE TABLE IF NOT EXISTS search_cache (source TEXT NOT NULL, query TEXT NOT NULL, ts INTEGER NOT "
    "NULL, "
    "results TEXT NOT NULL, PRIMARY KEY (source, query))";
constexpr std::string_view kCreateTorrents =
    "CREATE TABLE IF NOT EXISTS torrents (info_hash TEXT PRIMARY KEY, name TEXT, save_path TEXT, "
    "added_at INTEGER, last_seen INTEGER)";

SqliteConnection open_connection(const std::filesystem::path& path) {
  // Reads use the same options, so a read on an absent file also creates it.
  return SqliteConnection(path, SqliteOpenOptions{.read_only = false, .wal = true, .create = true});
}

// One statement in its own committed transaction.
template <typename Bind>
void run_one(const std::filesystem::path& path, std::string_view sql, Bind&& bind) {
  SqliteConnection connection = open_connection(path);
  SqliteTransaction transaction(connection);
  SqliteStatement statement = connection.prepare(sql);
  // The callback fills the parameters between prepare and run.
  bind(statement);
  statement.run();
  transaction.commit();
}

}  // namespace

Storage::Storage(const OptionalPath& database, Clock clock)
    : path_(resolve_database_path(database)), clock_(std::move(clock)) {
  SqliteConnection connection = open_connection(path_);
  SqliteTransaction transaction(connection);
  connection.exec(kCreateSearchCache);
  connection.exec(kCreateTorrents);
  transaction.commit();
}

std::int64_t Storage::now() const {
  // An empty clock falls back to whole Unix seconds.
  return clock_ ? clock_() : static_cast<std::int64_t>(std::time(nullptr));
}

void Storage::cache_search(const std::string& source, const std::string& query, const Json& results) {
  const std::string text = dump_compact(results);
  const std::int64_t ts = now();
  run_one(path_, "INSERT OR REPLACE INTO search_cache (source, query, ts, results) VALUES (?1, ?2, ?3, ?4)",
          [&](SqliteStatement& s) { s.bind(1, source).bind(2, query).bind(3, ts).bind(4, text); });
}

std::optional<Json> Storage::get_cached_search(const std::string& source, const std::string& query,
                                               std::int64_t max_age_seconds) const {
  try {
    SqliteConnection connection = open_connection(path_);
    SqliteStatement statement =
        connection.prepare("SELECT ts, results FROM search_cache WHERE source = ?1 AND query = ?2");
    statement.bind(1, source).bind(2, query);
    if (!statement.step()) return std::nullopt;
    // Example: stored ts 1000, now 1400, max age 300 gives an age of 400 > 300, so the entry is
    // treated as absent; an age exactly equal to the maximum still counts as a hit.
    if (now() - statement.column_int64(0) > max_age_seconds) return std::nullopt;
    Json results = parse_json(statement.column_text(1));
    // Text that does not parse is treated the same as no cache entry.
    if (results.is_discarded()) return std::nullopt;
    return results;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void Storage::record_torrent(const std::string& info_hash, const std::string& name,
                             const std::string& save_path) {
  const std::int64_t ts = now();
  // ?4 is bound once and used twice, so added_at equals last_seen; recording the same hash again
  // replaces the row and resets added_at as well.
  run_one(path_,
          "INSERT OR REPLACE INTO torrents (info_hash, name, save_path, added_at, last_seen) "
          "VALUES (?1, ?2, ?3, ?4, ?4)",
          [&](SqliteStatement& s) { s.bind(1, info_hash).bind(2, name).bind(3, save_path).bind(4, ts); });
}

void Storage::touch_torrent(const std::string& info_hash) {
  const std::int64_t ts = now();
  // An unknown hash updates no row and raises no error.
  run_one(path_, "UPDATE torrents SET last_seen = ?1 WHERE info_hash = ?2",
          [&](SqliteStatement& s) { s.bind(1, ts).bind(2, info_hash); });
}

std::optional<std::string> Storage::get_torrent_path(const std::string& info_hash) const {
  try {
    SqliteConnection connection = open_connection(path_);
    SqliteStatement statement = connection.prepare("SELECT save_path FROM torrents WHERE info_hash = ?1");
    statement.bind(1, info_hash);
    // A NULL save_path gives nothing, the same as an unknown hash.
    if (!statement.step() || statement.column_is_null(0)) return std::nullopt;
    return statement.column_text(0);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace qm
