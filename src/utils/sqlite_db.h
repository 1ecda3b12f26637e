#pragma once
// Thin owners of the sqlite3 C API: a connection opened with the program's
// flags and pragmas, a prepared statement, and a transaction that rolls back
// unless committed. A connection lives inside one operation and is closed by
// its destructor; nothing here is shared between threads.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace qm {

// Any failure reported by SQLite; what() carries the driver's message.
class SqliteError final : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct SqliteOpenOptions {
  // Open through the URI "file:...?mode=ro"; the file is never created.
  bool read_only = false;
  // Switch the journal to the write-ahead log (read-write connections only).
  bool wal = false;
  // Read-write only: create the parent folder and the file when missing.
  bool create = true;
};

class SqliteStatement;

class SqliteConnection final {
 public:
  // Opens the file and applies busy_timeout=5000, journal_mode=WAL (when
  // asked and writable), synchronous=NORMAL and foreign_keys=ON; a pragma
  // that fails is ignored. Throws SqliteError when the file cannot be opened.
  SqliteConnection(const std::filesystem::path& path, const SqliteOpenOptions& options);
  ~SqliteConnection();
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;
  SqliteConnection(SqliteConnection&& other) noexcept;
  SqliteConnection& operator=(SqliteConnection&& other) noexcept;

  // Runs one or more statements without results; throws SqliteError.
  void exec(std::string_view sql);
  // Like exec, but reports failure instead of throwing.
  [[nodiscard]] bool try_exec(std::string_view sql) noexcept;
  [[nodiscard]] SqliteStatement prepare(std::string_view sql);

  // Copies this whole database into `target` with the online backup
  // facility, page by page; throws SqliteError.
  void backup_into(SqliteConnection& target);

  [[nodiscard]] std::string error_message() const;
  [[nodiscard]] sqlite3* handle() const { return db_; }

 private:
  void close() noexcept;
  sqlite3* db_ = nullptr;
};

class SqliteStatement final {
 public:
  SqliteStatement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  ~SqliteStatement();
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;
  SqliteStatement(SqliteStatement&& other) noexcept;
  SqliteStatement& operator=(SqliteStatement&& other) noexcept = delete;

  // Parameters are numbered from 1.
  SqliteStatement& bind(int index, std::string_view text);
  SqliteStatement& bind(int index, std::int64_t number);

  // Advances to the next row: true while a row is available, false when
  // done; throws SqliteError on failure.
  [[nodiscard]] bool step();
  // Runs a statement that returns no rows.
  void run();
  void reset();

  [[nodiscard]] int column_count() const;
  // Column index by result name, or -1.
  [[nodiscard]] int column_index(std::string_view name) const;
  [[nodiscard]] bool column_is_null(int column) const;
  [[nodiscard]] std::string column_text(int column) const;
  [[nodiscard]] std::string column_text(std::string_view name) const;
  [[nodiscard]] std::int64_t column_int64(int column) const;
  [[nodiscard]] std::int64_t column_int64(std::string_view name) const;

 private:
  [[nodiscard]] int require_column(std::string_view name) const;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// BEGIN IMMEDIATE on construction; ROLLBACK in the destructor unless
// commit() succeeded.
class SqliteTransaction final {
 public:
  explicit SqliteTransaction(SqliteConnection& connection);
  ~SqliteTransaction();
  SqliteTransaction(const SqliteTransaction&) = delete;
  SqliteTransaction& operator=(const SqliteTransaction&) = delete;

  void commit();

 private:
  SqliteConnection& connection_;
  bool done_ = false;
};

// The read-only URI of a path: "file:" + the absolute path with forward
// slashes, characters that would change the URI's meaning percent-encoded,
// + "?mode=ro".
[[nodiscard]] std::string sqlite_read_only_uri(const std::filesystem::path& path);

}  // namespace qm
