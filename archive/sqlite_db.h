// A thin, checked layer over SQLite for the archive's back end. Every
// prepare, bind and step goes through it, and a call that fails keeps its
// own error text at once (SQLite's message is per connection, and the next
// call, a ROLLBACK for one, would replace it). A transaction is an object
// that rolls back in its destructor unless it was committed, so that no
// early return leaves one open.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tz4 {

// What failed, as SQLite said it at the call that failed.
struct SqliteFailure {
  int code = SQLITE_OK;  // extended result code
  std::string message;   // "no such table: x"
  std::string call;      // what was being done: "preparing SELECT ..."
};

class SqliteDb;

class SqliteStatement {
 public:
  enum class Step { kRow, kDone, kError };

  SqliteStatement() = default;
  SqliteStatement(SqliteStatement&& other) noexcept;
  SqliteStatement& operator=(SqliteStatement&& other) noexcept;
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;
  ~SqliteStatement();

  // False when the prepare failed (its reason is the connection's failure).
  explicit operator bool() const { return stmt_ != nullptr; }

  // Each bind is checked; a failed one makes the next Step fail without
  // running, with the bind's reason. `index` counts from 1.
  SqliteStatement& Bind(int index, std::int64_t value);
  SqliteStatement& Bind(int index, std::optional<std::int64_t> value);
  SqliteStatement& BindText(int index, std::string_view text);
  // The bytes must stay as they are until the statement is reset.
  SqliteStatement& BindBlob(int index, std::span<const std::uint8_t> bytes);

  Step Next();
  // Steps a statement that returns no row, then resets it: true when done.
  bool Run();
  // Ready for the next use: bindings and the failure of a bind are cleared.
  void Reset();

  std::int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
  bool IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  std::optional<std::int64_t> OptionalInt(int column) const;
  std::span<const std::uint8_t> Blob(int column) const;
  std::string Text(int column) const;

 private:
  friend class SqliteDb;
  SqliteStatement(SqliteDb& db, sqlite3_stmt* stmt) : db_(&db), stmt_(stmt) {}
  void BindChecked(int rc, int index);

  SqliteDb* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  bool bound_ = true;  // every bind since the last reset succeeded
};

class SqliteDb {
 public:
  // Opens `path` with `flags` (SQLITE_OPEN_*; URI names are taken). On
  // failure the connection is closed and failure() says why.
  bool Open(const std::string& path, int flags);
  SqliteDb() = default;
  SqliteDb(const SqliteDb&) = delete;
  SqliteDb& operator=(const SqliteDb&) = delete;
  ~SqliteDb();

  sqlite3* get() const { return db_; }

  // A statement to use many times (kept prepared for the connection's life).
  SqliteStatement Prepare(std::string_view sql);
  // Runs one or more statements that return no rows.
  bool Exec(const std::string& sql);
  // The first column of the first row of `sql`, an integer.
  std::optional<std::int64_t> QueryInt(std::string_view sql);

  const SqliteFailure& failure() const { return failure_; }
  // The primary result code of the last failure (SQLITE_BUSY, SQLITE_CORRUPT...).
  int failure_code() const { return failure_.code & 0xFF; }
  // Records a failure of the connection's last call, with what was done.
  void Failed(int rc, std::string_view doing);

  // A descriptor of the database file that must stay open as long as the
  // connection (one holding a lock of the caller's): closed after it.
  // Closing any descriptor of the file drops the process's record locks on
  // it, SQLite's own among them, so it is never closed before.
  void KeepOpenWhileConnected(int fd) { kept_fd_ = fd; }

 private:
  sqlite3* db_ = nullptr;
  SqliteFailure failure_;
  int kept_fd_ = -1;
};

// A transaction: BEGIN (a read) or BEGIN IMMEDIATE (a write, which takes
// the write lock at once so that a second writer waits at the start rather
// than failing part-way). Rolled back when destroyed uncommitted.
class SqliteTransaction {
 public:
  enum class Kind { kRead, kWrite };
  SqliteTransaction(SqliteDb& db, Kind kind);
  SqliteTransaction(const SqliteTransaction&) = delete;
  SqliteTransaction& operator=(const SqliteTransaction&) = delete;
  ~SqliteTransaction();

  // Whether BEGIN succeeded.
  bool begun() const { return open_; }
  bool Commit();
  void Rollback();

 private:
  SqliteDb& db_;
  bool open_ = false;
};

}  // namespace tz4
