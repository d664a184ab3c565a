/*
 * The checked SQLite layer's definitions. A statement carries a flag that a failed bind clears, so
 * the next step fails without running. The connection records each failure's code, message and
 * call at the moment it happens, all through Failed. A transaction begins through Exec and, unless
 * committed, rolls back when destroyed.
 */
#include "archive/sqlite_db.h"

#include <unistd.h>

#include <utility>

namespace tz4 {

// The source is left with no handle, so its destructor finalizes nothing; sqlite3_finalize on null
// does nothing.
SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)), bound_(other.bound_) {}

// The old handle goes to `other`, whose destructor finalizes it.
SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
  std::swap(db_, other.db_);
  std::swap(stmt_, other.stmt_);
  std::swap(bound_, other.bound_);
  return *this;
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(stmt_); }

// Only the first failed bind since the last reset is recorded; later ones leave that failure in
// place. With no handle, the bind is reported as SQLITE_MISUSE.
void SqliteStatement::BindChecked(int rc, int index) {
  if (rc == SQLITE_OK || !bound_) return;
  bound_ = false;
  if (db_ != nullptr) db_->Failed(rc, "binding parameter " + std::to_string(index));
}

SqliteStatement& SqliteStatement::Bind(int index, std::int64_t value) {
  BindChecked(stmt_ ? sqlite3_bind_int64(stmt_, index, value) : SQLITE_MISUSE, index);
  return *this;
}

SqliteStatement& SqliteStatement::Bind(int index, std::optional<std::int64_t> value) {
  if (value) return Bind(index, *value);
  BindChecked(stmt_ ? sqlite3_bind_null(stmt_, index) : SQLITE_MISUSE, index);
  return *this;
}

SqliteStatement& SqliteStatement::BindText(int index, std::string_view text) {
  // SQLITE_STATIC means SQLite does not copy the text, so the caller's characters must stay valid
  // until the statement is reset.
  BindChecked(stmt_ ? sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_STATIC,
                                          SQLITE_UTF8)
                    : SQLITE_MISUSE,
              index);
  return *this;
}

SqliteStatement& SqliteStatement::BindBlob(int index, std::span<const std::uint8_t> bytes) {
  // A blob of no bytes is still a blob, not NULL: SQLite takes a null
  // pointer as NULL.
  static constexpr std::uint8_t kNone = 0;
  BindChecked(stmt_ ? sqlite3_bind_blob64(stmt_, index, bytes.empty() ? &kNone : bytes.data(),
                                          bytes.size(), SQLITE_STATIC)
                    : SQLITE_MISUSE,
              index);
  return *this;
}

SqliteStatement::Step SqliteStatement::Next() {
  // A failed prepare or bind has already recorded its reason, so nothing is stepped.
  if (stmt_ == nullptr || !bound_) return Step::kError;
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return Step::kRow;
  if (rc == SQLITE_DONE) return Step::kDone;
  db_->Failed(rc, "running " + std::string(sqlite3_sql(stmt_)));
  return Step::kError;
}

// The reset comes even after a failure, so the statement can be used again. A statement that
// yields a row counts as not done.
bool SqliteStatement::Run() {
  const bool done = Next() == Step::kDone;
  Reset();
  return done;
}

void SqliteStatement::Reset() {
  if (stmt_ == nullptr) return;
  // The step's result was checked where it was taken; reset repeats it.
  sqlite3_reset(stmt_);
  // Cleared parameters are NULL on the next use unless bound again.
  sqlite3_clear_bindings(stmt_);
  // A new use starts with no bind failure.
  bound_ = true;
}

std::optional<std::int64_t> SqliteStatement::OptionalInt(int column) const {
  if (IsNull(column)) return std::nullopt;
  return Int(column);
}

std::span<const std::uint8_t> SqliteStatement::Blob(int column) const {
  // A NULL column and a blob of no bytes both give a null pointer, and so an empty span. The
  // pointer is taken before the size, the order SQLite asks for.
  const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column));
  if (bytes == nullptr) return {};
  return {bytes, size};
}

std::string SqliteStatement::Text(int column) const {
  const auto* chars = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  if (chars == nullptr) return {};
  return {chars, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))};
}

bool SqliteDb::Open(const std::string& path, int flags) {
  const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (rc == SQLITE_OK) {
    // Extended codes make failure_.code an extended result code; failure_code() masks it to the
    // primary one.
    sqlite3_extended_result_codes(db_, 1);
    return true;
  }
  failure_.code = rc;
  // A failed open may still leave a handle holding the reason, so it is read before the handle is
  // closed.
  failure_.message = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
  failure_.call = "opening " + path;
  sqlite3_close_v2(db_);
  db_ = nullptr;
  return false;
}

SqliteDb::~SqliteDb() {
  sqlite3_close_v2(db_);
  if (kept_fd_ >= 0) ::close(kept_fd_);
}

void SqliteDb::Failed(int rc, std::string_view doing) {
  failure_.code = rc;
  // The connection's message belongs to this call only when it was the
  // last to touch the connection; a bind's range error is not recorded
  // there, so its own code's text is used.
  const int last = db_ != nullptr ? sqlite3_extended_errcode(db_) : SQLITE_OK;
  const char* message = db_ != nullptr && last == rc ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
  failure_.message = message;
  failure_.call = doing;
}

SqliteStatement SqliteDb::Prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // On failure the statement returned has no handle, and its operator bool is false.
  const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                    SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    Failed(rc, "preparing " + std::string(sql));
    return SqliteStatement(*this, nullptr);
  }
  return SqliteStatement(*this, stmt);
}

bool SqliteDb::Exec(const std::string& sql) {
  const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) return true;
  // Only the first 60 characters of the SQL are kept as the call.
  Failed(rc, "running " + sql.substr(0, 60));
  return false;
}

std::optional<std::int64_t> SqliteDb::QueryInt(std::string_view sql) {
  SqliteStatement query = Prepare(sql);
  const SqliteStatement::Step step = query.Next();
  if (step == SqliteStatement::Step::kRow) return query.Int(0);
  // A query that gives no row is a failure as well. A step that failed was already recorded by
  // Next.
  if (step == SqliteStatement::Step::kDone) Failed(SQLITE_ERROR, "no row from " + std::string(sql));
  return std::nullopt;
}

SqliteTransaction::SqliteTransaction(SqliteDb& db, Kind kind) : db_(db) {
  // open_ is set only when BEGIN succeeded, so Commit and Rollback do nothing after a failed
  // begin.
  open_ = db_.Exec(kind == Kind::kWrite ? "BEGIN IMMEDIATE" : "BEGIN");
}

SqliteTransaction::~SqliteTransaction() { Rollback(); }

bool SqliteTransaction::Commit() {
  if (!open_) return false;
  if (!db_.Exec("COMMIT")) return false;  // still open: the destructor rolls back
  open_ = false;
  return true;
}

void SqliteTransaction::Rollback() {
  if (!open_) return;
  // Not recorded as a failure: the reason the transaction is abandoned is.
  sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  open_ = false;
}

}  // namespace tz4
