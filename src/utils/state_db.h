#pragma once
// The state database: app.db in Data/, a key/value table of whole JSON
// documents. Every operation opens its own connection and closes it before
// returning. Reads and validity tests never throw; writes throw SqliteError
// (or std::filesystem errors) and the caller decides.
#include "utils/json.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

class SqliteConnection;

inline constexpr std::string_view DB_FILE_NAME = "app.db";
inline constexpr std::string_view STATE_TABLE_NAME = "app_state";
inline constexpr std::string_view META_TABLE_NAME = "app_meta";
inline constexpr int SCHEMA_VERSION = 1;

inline constexpr std::string_view STATE_KEY_CONFIG = "config";
inline constexpr std::string_view STATE_KEY_SESSION = "session";
inline constexpr std::string_view STATE_KEY_NOTIFICATIONS = "notifications";
inline constexpr std::string_view STATE_KEY_NEWS_CACHE = "news_cache";

using OptionalPath = std::optional<std::filesystem::path>;

// Data/app.db under the current portable root.
[[nodiscard]] std::filesystem::path default_database_path();
// The given path, or the default one.
[[nodiscard]] std::filesystem::path resolve_database_path(const OptionalPath& path);

// The "-wal", "-shm" and "-journal" files of a database path.
[[nodiscard]] std::filesystem::path sidecar_path(const std::filesystem::path& database, std::string_view suffix);
// Deletes each sidecar file that exists; failures are ignored.
void remove_sidecar_files(const OptionalPath& path = std::nullopt) noexcept;

// Creates both tables when missing and stores the schema version row, in
// one committed transaction.
void ensure_schema(SqliteConnection& connection);

// Opens read-write with the write-ahead log (creating folder and file) and
// makes sure the schema exists. Returns the path used.
std::filesystem::path initialize_database(const OptionalPath& path = std::nullopt);

void write_state_value(std::string_view key, const Json& value, const OptionalPath& path = std::nullopt);

// The stored value of a key, or `fallback` when the file, the table or the
// row is missing, the database cannot be read or the text is not JSON. Never
// creates the file.
[[nodiscard]] Json read_state_value(std::string_view key, const Json& fallback = Json(),
                                    const OptionalPath& path = std::nullopt);

enum class StateReadStatus {
  found,      // `value` holds the stored document
  missing,    // nothing stored: no file, no state table or no row
  failed,     // the database could not be read (locked past the busy time-out, I/O error, not a database)
  malformed,  // a row is there, but its text is not JSON
};

struct StateRead {
  StateReadStatus status = StateReadStatus::missing;
  Json value;
  std::string error;  // the driver's message, or what is wrong with the text
};

// read_state_value that tells "nothing stored" from "stored but unreadable",
// for callers that must not write over a value they could not read. Never
// creates the file.
[[nodiscard]] StateRead read_state_value_checked(std::string_view key, const OptionalPath& path = std::nullopt) noexcept;

// Writes a fresh database that nobody else has open: sidecars are deleted
// first, and with `clear_existing` every other row goes. Keys that are empty
// after trimming are skipped. One transaction, one time stamp.
void write_full_state(const std::map<std::string, Json>& state, const OptionalPath& path = std::nullopt,
                      bool clear_existing = true);

struct IntegrityReport {
  bool ok = false;
  std::string message;
};

// PRAGMA integrity_check over a read-only connection: (false, "missing") for
// a missing file, (false, driver message) on any error, (false,
// "empty_result") without rows; ok when every non-empty row says "ok".
[[nodiscard]] IntegrityReport integrity_check(const OptionalPath& path = std::nullopt) noexcept;

// Whether the file holds the table app_state; false on any error.
[[nodiscard]] bool has_state_table(const OptionalPath& path = std::nullopt) noexcept;

// The file exists, is not empty, has app_state and passes the integrity check.
[[nodiscard]] bool is_database_valid(const OptionalPath& path = std::nullopt) noexcept;

// One database path for the notifications and the news cache. Constructing
// it creates the file and its schema (and throws when that fails).
class StateStore final {
 public:
  explicit StateStore(const OptionalPath& path = std::nullopt);

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  [[nodiscard]] Json load_notifications(const Json& fallback = Json::array()) const;
  void save_notifications(const Json& value) const;

  [[nodiscard]] Json load_news_cache(const Json& fallback = Json()) const;
  void save_news_cache(const Json& value) const;

 private:
  std::filesystem::path path_;
};

}  // namespace qm
