#include "utils/sqlite_db.h"

#include "utils/portable_paths.h"

#include <sqlite3.h>

#include <system_error>
#include <utility>

namespace qm {

namespace {

constexpr int kBusyTimeoutMs = 5000;

// Prefers the connection's own message, which names the failing detail, and falls back to the
// generic text of the result code when there is no handle or the message is empty.
std::string message_of(sqlite3* db, int code) {
  if (db != nullptr) {
    const char* text = sqlite3_errmsg(db);
    if (text != nullptr && *text != '\0') return text;
  }
  return sqlite3_errstr(code);
}

// Characters that would end the path part of a URI or begin an escape: '%', '?', '#' and control
// bytes. Bytes of 0x80 and up pass through, so UTF-8 names keep their bytes.
bool needs_uri_escape(unsigned char c) {
  return c == '%' || c == '?' || c == '#' || c < 0x20 || c == 0x7f;
}

}  // namespace

// Falls back to the given path when it cannot be made absolute. Example: /data/a?b.db becomes
// file:/data/a%3Fb.db?mode=ro.
std::string sqlite_read_only_uri(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) absolute = path;
  const std::u8string generic = absolute.generic_u8string();
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(generic.size() + 16);
  for (const char8_t raw : generic) {
    const auto c = static_cast<unsigned char>(raw);
    if (needs_uri_escape(c)) {
      encoded += '%';
      // Two uppercase hex digits, high half first.
      encoded += kHex[c >> 4];
      encoded += kHex[c & 0x0f];
    } else {
      encoded += static_cast<char>(c);
    }
  }
  // "file://x" would name an authority; a path that starts with "//" gets an
  // explicit empty one.
  const std::string prefix = encoded.rfind("//", 0) == 0 ? "file://" : "file:";
  return prefix + encoded + "?mode=ro";
}

// ---------------------------------------------------------------- connection

SqliteConnection::SqliteConnection(const std::filesystem::path& path, const SqliteOpenOptions& options) {
  // NOMUTEX skips SQLite's per-connection locking, which holds only while a connection is used
  // from one thread at a time.
  int flags = SQLITE_OPEN_NOMUTEX;
  std::string target;
  if (options.read_only) {
    flags |= SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
    target = sqlite_read_only_uri(path);
  } else {
    flags |= SQLITE_OPEN_READWRITE;
    if (options.create) {
      flags |= SQLITE_OPEN_CREATE;
      if (path.has_parent_path()) {
        std::error_code ec;
        // A failure to create the folder is ignored here; it surfaces as the open failure below.
        std::filesystem::create_directories(path.parent_path(), ec);
      }
    }
    target = path_text(path);
  }
  const int rc = sqlite3_open_v2(target.c_str(), &db_, flags, nullptr);
  // sqlite3_open_v2 can hand back a handle even when it fails, so the message is taken from that
  // handle before close() releases it.
  if (rc != SQLITE_OK) {
    const std::string message = message_of(db_, rc);
    close();
    throw SqliteError(message);
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  (void)try_exec("PRAGMA busy_timeout=5000");
  if (options.wal && !options.read_only) (void)try_exec("PRAGMA journal_mode=WAL");
  (void)try_exec("PRAGMA synchronous=NORMAL");
  (void)try_exec("PRAGMA foreign_keys=ON");
}

SqliteConnection::~SqliteConnection() { close(); }

// Moving leaves the source with a null handle, so its destructor closes nothing.
SqliteConnection::SqliteConnection(SqliteConnection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

SqliteConnection& SqliteConnection::operator=(SqliteConnection&& other) noexcept {
  if (this != &other) {
    // The connection's own handle is closed before it takes over the other one.
    close();
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

void SqliteConnection::close() noexcept {
  if (db_ != nullptr) {
    // close_v2 defers the real close while statements of the connection are still unfinalised; the
    // handle is cleared at once either way.
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

void SqliteConnection::exec(std::string_view sql) {
  // sqlite3_exec needs a terminated string, so the view is copied. The text SQLite allocates for
  // an error is freed before throwing, and when there is none the connection's message is used.
  const std::string text(sql);
  char* error = nullptr;
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    std::string message = error != nullptr ? std::string(error) : message_of(db_, rc);
    sqlite3_free(error);
    throw SqliteError(message);
  }
}

bool SqliteConnection::try_exec(std::string_view sql) noexcept {
  try {
    exec(sql);
    return true;
  } catch (...) {
    return false;
  }
}

SqliteStatement SqliteConnection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The text is passed with its length, so the view needs no terminator; only the first statement
  // in it is compiled.
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    throw SqliteError(message_of(db_, rc));
  }
  return SqliteStatement(db_, stmt);
}

void SqliteConnection::backup_into(SqliteConnection& target) {
  // This connection is the source and `target` the destination, both through their main schema.
  sqlite3_backup* backup = sqlite3_backup_init(target.db_, "main", db_, "main");
  if (backup == nullptr) throw SqliteError(message_of(target.db_, sqlite3_errcode(target.db_)));
  int rc = SQLITE_OK;
  // Busy and locked steps are retried a bounded number of times; the busy
  // handler of the source already waits up to 5 s on each. Steps that copy
  // pages are progress and do not count against that bound, however large
  // the database; a copy that a writer keeps restarting still ends.
  int busy_waits = 0;
  long long copy_steps = 0;
  for (;;) {
    rc = sqlite3_backup_step(backup, 64);
    if (rc == SQLITE_DONE) break;
    if (rc == SQLITE_OK) {
      const long long pages = sqlite3_backup_pagecount(backup);
      // Caps page-copying steps at 16 times the steps one full pass needs plus two. Example: 1000
      // pages need 16 steps of 64, and the cap is 16 * (15 + 2) = 272, so a copy that writers keep
      // restarting ends as busy after about seventeen passes.
      if (++copy_steps > 16 * (pages / 64 + 2)) {
        rc = SQLITE_BUSY;
        break;
      }
      continue;
    }
    // Up to 999 waits of 10 ms on busy or locked steps; any other code ends the loop.
    if ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && ++busy_waits < 1000) {
      sqlite3_sleep(10);
      continue;
    }
    break;
  }
  // Finish always runs so the backup object is released; a step failure is reported before a
  // finish failure.
  const int finish_rc = sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) throw SqliteError(sqlite3_errstr(rc));
  if (finish_rc != SQLITE_OK) throw SqliteError(message_of(target.db_, finish_rc));
}

std::string SqliteConnection::error_message() const { return db_ != nullptr ? sqlite3_errmsg(db_) : "closed"; }

// ----------------------------------------------------------------- statement

SqliteStatement::~SqliteStatement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

SqliteStatement& SqliteStatement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the view may end right after the call.
  const int rc = sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) throw SqliteError(message_of(db_, rc));
  return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::int64_t number) {
  const int rc = sqlite3_bind_int64(stmt_, index, static_cast<sqlite3_int64>(number));
  if (rc != SQLITE_OK) throw SqliteError(message_of(db_, rc));
  return *this;
}

bool SqliteStatement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Any other code, such as busy after the time-out or a constraint failure, throws.
  throw SqliteError(message_of(db_, rc));
}

void SqliteStatement::run() {
  while (step()) {
  }
}

void SqliteStatement::reset() {
  // Besides rewinding, the bound values are dropped, so every parameter has to be bound again
  // before the next run.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int SqliteStatement::column_count() const { return sqlite3_column_count(stmt_); }

// A linear search with exact name comparison; the first column of that name wins.
int SqliteStatement::column_index(std::string_view name) const {
  const int count = column_count();
  for (int i = 0; i < count; ++i) {
    const char* column_name = sqlite3_column_name(stmt_, i);
    if (column_name != nullptr && name == column_name) return i;
  }
  return -1;
}

int SqliteStatement::require_column(std::string_view name) const {
  const int index = column_index(name);
  if (index < 0) throw SqliteError("no such column: " + std::string(name));
  return index;
}

bool SqliteStatement::column_is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

std::string SqliteStatement::column_text(int column) const {
  // The text pointer is taken before the byte count, the order SQLite asks for. A NULL value reads
  // as an empty string; column_is_null tells the two apart.
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  if (text == nullptr) return {};
  const int size = sqlite3_column_bytes(stmt_, column);
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

std::string SqliteStatement::column_text(std::string_view name) const { return column_text(require_column(name)); }

std::int64_t SqliteStatement::column_int64(int column) const { return sqlite3_column_int64(stmt_, column); }

std::int64_t SqliteStatement::column_int64(std::string_view name) const {
  return column_int64(require_column(name));
}

// --------------------------------------------------------------- transaction

SqliteTransaction::SqliteTransaction(SqliteConnection& connection) : connection_(connection) {
  // IMMEDIATE takes the write lock at the start, so a busy database fails here rather than at the
  // first write inside the transaction.
  connection_.exec("BEGIN IMMEDIATE");
}

SqliteTransaction::~SqliteTransaction() {
  if (!done_) (void)connection_.try_exec("ROLLBACK");
}

void SqliteTransaction::commit() {
  // A failed COMMIT throws before done_ is set, so the destructor still rolls back.
  connection_.exec("COMMIT");
  done_ = true;
}

}  // namespace qm
