/*
 * Stores whole JSON documents under text keys in an SQLite file. Every writer runs ensure_schema
 * first, so the app_state and app_meta tables and the schema_version row exist before any upsert.
 * Readers never create anything and report an absent file, table or row as "missing" rather than
 * as a failure. Validity is tested in layers, cheapest first: a non-empty regular file, then the
 * app_state table, then the integrity check. StateStore fixes one resolved path at construction
 * and forwards to the free read and write functions.
 */
#include "utils/state_db.h"

#include "utils/portable_paths.h"
#include "utils/sqlite_db.h"
#include "utils/text.h"

#include <ctime>
#include <system_error>
#include <utility>
#include <vector>

namespace qm {

namespace {

// Appended to the full file name, not swapped for its extension: "app.db" gives "app.db-wal",
// "app.db-shm" and "app.db-journal".
constexpr std::string_view kSidecarSuffixes[] = {"-wal", "-shm", "-journal"};

// Both tables share one shape; updated_at holds whole Unix seconds from unix_now.
constexpr std::string_view kCreateStateTable =
    "CREATE TABLE IF NOT EXISTS app_state (key TEXT PRIMARY KEY, value TEXT NOT NULL, updated_at INTEGER NOT NULL)";
constexpr std::string_view kCreateMetaTable =
    "CREATE TABLE IF NOT EXISTS app_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL, updated_at INTEGER NOT NULL)";
// An existing key keeps its row and only gets the new value and time stamp, so writing the same
// key twice never trips the primary key.
constexpr std::string_view kUpsertMeta =
    "INSERT INTO app_meta (key, value, updated_at) VALUES (?1, ?2, ?3) "
    "ON CONFLICT(key) DO UPDATE SET value=excluded.value, updated_at=excluded.updated_at";
constexpr std::string_view kUpsertState =
    "INSERT INTO app_state (key, value, updated_at) VALUES (?1, ?2, ?3) "
    "ON CONFLICT(key) DO UPDATE SET value=excluded.value, updated_at=excluded.updated_at";

// Whole seconds, so two writes within the same second get equal updated_at values.
std::int64_t unix_now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// The error_code overload makes a path that cannot be inspected count as "not a file" instead of
// throwing.
bool is_plain_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// Writers may create the file; the readers below open with create = false instead.
SqliteConnection open_read_write(const std::filesystem::path& path, bool wal) {
  return SqliteConnection(path, SqliteOpenOptions{.read_only = false, .wal = wal, .create = true});
}

}  // namespace

std::filesystem::path default_database_path() { return data_path({DB_FILE_NAME}); }

std::filesystem::path resolve_database_path(const OptionalPath& path) {
  // An empty path counts as no path, so a present but empty optional also falls back to
  // Data/app.db.
  return path.has_value() && !path->empty() ? *path : default_database_path();
}

std::filesystem::path sidecar_path(const std::filesystem::path& database, std::string_view suffix) {
  std::filesystem::path result = database;
  // += concatenates onto the last name; operator/ would add a path component ("app.db/-wal")
  // instead.
  result += path_from_text(suffix);
  return result;
}

void remove_sidecar_files(const OptionalPath& path) noexcept {
  // The catch keeps the function noexcept even if resolving the path throws.
  try {
    const std::filesystem::path database = resolve_database_path(path);
    for (std::string_view suffix : kSidecarSuffixes) {
      std::error_code ec;
      // A separate error_code per file, so a sidecar that is absent or cannot be removed does not
      // stop the others from being tried.
      std::filesystem::remove(sidecar_path(database, suffix), ec);
    }
  } catch (...) {
  }
}

void ensure_schema(SqliteConnection& connection) {
  // The version row is upserted on every call, so its updated_at moves each time a writer runs,
  // not only when the schema is first created.
  SqliteTransaction transaction(connection);
  connection.exec(kCreateStateTable);
  connection.exec(kCreateMetaTable);
  connection.prepare(kUpsertMeta)
      .bind(1, std::string_view("schema_version"))
      .bind(2, std::to_string(SCHEMA_VERSION))
      .bind(3, unix_now())
      .run();
  transaction.commit();
}

std::filesystem::path initialize_database(const OptionalPath& path) {
  const std::filesystem::path database = resolve_database_path(path);
  SqliteConnection connection = open_read_write(database, true);
  ensure_schema(connection);
  return database;
}

// The value is serialized before the connection is opened, so a failing dump never touches the
// file.
void write_state_value(std::string_view key, const Json& value, const OptionalPath& path) {
  const std::string text = dump_compact(value);
  SqliteConnection connection = open_read_write(resolve_database_path(path), true);
  // Running the schema on every write lets a new or table-less file be written without calling
  // initialize_database first.
  ensure_schema(connection);
  SqliteTransaction transaction(connection);
  connection.prepare(kUpsertState).bind(1, key).bind(2, text).bind(3, unix_now()).run();
  transaction.commit();
}

Json read_state_value(std::string_view key, const Json& fallback, const OptionalPath& path) {
  StateRead read = read_state_value_checked(key, path);
  // Folds missing, failed and malformed into the fallback; callers that must tell them apart use
  // the checked form.
  return read.status == StateReadStatus::found ? std::move(read.value) : fallback;
}

StateRead read_state_value_checked(std::string_view key, const OptionalPath& path) noexcept {
  try {
    const std::filesystem::path database = resolve_database_path(path);
    // Checked before opening, so a read never creates the file; a directory at the path also reads
    // as missing.
    if (!is_plain_file(database)) return {StateReadStatus::missing, Json(), {}};
    SqliteConnection connection(database, SqliteOpenOptions{.read_only = false, .wal = false, .create = false});
    // Asked first, so that a missing table reads as nothing stored while any
    // other failure of the select stays a failure.
    SqliteStatement table = connection.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
    table.bind(1, STATE_TABLE_NAME);
    if (!table.step()) return {StateReadStatus::missing, Json(), {}};
    SqliteStatement select = connection.prepare("SELECT value FROM app_state WHERE key = ?1");
    select.bind(1, key);
    // A row whose value is NULL reads as missing, the same as no row.
    if (!select.step() || select.column_is_null(0)) return {StateReadStatus::missing, Json(), {}};
    Json parsed = parse_json(select.column_text("value"));
    // A discarded parse result is reported as malformed rather than missing, so a stored but
    // broken value is not mistaken for an empty slot.
    if (parsed.is_discarded()) return {StateReadStatus::malformed, Json(), "the stored text is not JSON"};
    return {StateReadStatus::found, std::move(parsed), {}};
  } catch (const std::exception& error) {
    return {StateReadStatus::failed, Json(), error.what()};
  } catch (...) {
    return {StateReadStatus::failed, Json(), "unknown error"};
  }
}

void write_full_state(const std::map<std::string, Json>& state, const OptionalPath& path, bool clear_existing) {
  const std::filesystem::path database = resolve_database_path(path);
  // Stale sidecar files next to an existing file are deleted before opening, so SQLite does not
  // replay an old log or journal into the new contents.
  if (is_plain_file(database)) remove_sidecar_files(database);
  SqliteConnection connection = open_read_write(database, true);
  ensure_schema(connection);
  const std::int64_t now = unix_now();
  SqliteTransaction transaction(connection);
  // The delete runs in the same transaction as the inserts, so another connection never sees the
  // table emptied before the new rows are in.
  if (clear_existing) connection.exec("DELETE FROM app_state");
  SqliteStatement upsert = connection.prepare(kUpsertState);
  for (const auto& [key, value] : state) {
    // The map's keys are unique and sorted, so each key is written once, in key order.
    if (trim(key).empty()) continue;
    upsert.bind(1, key).bind(2, dump_compact(value)).bind(3, now).run();
    // Resetting lets the one prepared statement serve every row; the next bind calls overwrite the
    // previous values.
    upsert.reset();
  }
  transaction.commit();
}

IntegrityReport integrity_check(const OptionalPath& path) noexcept {
  try {
    const std::filesystem::path database = resolve_database_path(path);
    std::error_code ec;
    // exists, not is_regular_file: a directory gets past this check, fails at open and is reported
    // with the driver's message.
    if (!std::filesystem::exists(database, ec)) return {false, "missing"};
    SqliteConnection connection(database, SqliteOpenOptions{.read_only = true});
    SqliteStatement check = connection.prepare("PRAGMA integrity_check");
    std::vector<std::string> messages;
    bool any_row = false;
    bool ok = true;
    while (check.step()) {
      any_row = true;
      std::string message = trim(check.column_text(0));
      // Blank rows neither clear ok nor appear in the message.
      if (message.empty()) continue;
      if (!equals_ci(message, "ok")) ok = false;
      messages.push_back(std::move(message));
    }
    if (!any_row) return {false, "empty_result"};
    std::string joined;
    for (const std::string& message : messages) {
      if (!joined.empty()) joined += "; ";
      joined += message;
    }
    return {ok, joined};
  } catch (const std::exception& error) {
    return {false, error.what()};
  } catch (...) {
    return {false, "unknown error"};
  }
}

bool has_state_table(const OptionalPath& path) noexcept {
  try {
    const std::filesystem::path database = resolve_database_path(path);
    if (!is_plain_file(database)) return false;
    SqliteConnection connection(database, SqliteOpenOptions{.read_only = true});
    SqliteStatement select = connection.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
    select.bind(1, STATE_TABLE_NAME);
    return select.step();
  } catch (...) {
    return false;
  }
}

bool is_database_valid(const OptionalPath& path) noexcept {
  try {
    const std::filesystem::path database = resolve_database_path(path);
    if (!is_plain_file(database)) return false;
    std::error_code ec;
    const auto size = std::filesystem::file_size(database, ec);
    // An empty file is rejected without opening a connection at all.
    if (ec || size == 0) return false;
    // Short-circuit: the integrity check, the slowest test, runs only when the state table is
    // present.
    return has_state_table(database) && integrity_check(database).ok;
  } catch (...) {
    return false;
  }
}

// ------------------------------------------------------------------- facade

StateStore::StateStore(const OptionalPath& path) : path_(initialize_database(path)) {}

// Each call goes through the free functions with path_, which the constructor resolved and
// initialized.
Json StateStore::load_notifications(const Json& fallback) const {
  return read_state_value(STATE_KEY_NOTIFICATIONS, fallback, path_);
}

void StateStore::save_notifications(const Json& value) const {
  write_state_value(STATE_KEY_NOTIFICATIONS, value, path_);
}

Json StateStore::load_news_cache(const Json& fallback) const {
  return read_state_value(STATE_KEY_NEWS_CACHE, fallback, path_);
}

void StateStore::save_news_cache(const Json& value) const { write_state_value(STATE_KEY_NEWS_CACHE, value, path_); }

}  // namespace qm
