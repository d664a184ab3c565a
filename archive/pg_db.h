// A thin, checked layer over libpq for the server archive, as sqlite_db is
// for the file one: a connection that closes itself, results that clear
// themselves and read a field only as what it is (a NULL or a field of the
// wrong size is never taken apart as a number), and a transaction that
// rolls back in its destructor unless it was committed.
//
// A connection is opened with defaults that suit a network: libpq waits at
// most 10 s for a server to answer the connection, TCP keepalives find a
// peer that went away within about a minute, and the server ends any one
// statement after 10 minutes. Each is a libpq keyword, so that the
// connection name (or libpq's environment variables) can say otherwise:
// `connect_timeout=30`, `keepalives=0`, `options='-c statement_timeout=0'`.
//
// A statement that waits (on a lock another station holds, or on a server
// that stopped answering) can be ended from another thread by `Interrupt`,
// which shuts the connection's socket: every call waiting on it returns at
// once with a failure, and the server rolls back what the session had not
// committed.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace tz4::pg {

// Network byte order, as the binary formats of COPY and of results have it.
void PutBig(std::string& out, std::uint64_t value, int bytes);
std::uint64_t GetBig(const char* bytes, int count);

// One result, cleared when it goes. Accessors look at the field first: a
// row or column out of range or a NULL reads as nothing (0, empty), never
// as bytes that are not there.
class Result {
 public:
  explicit Result(PGresult* result = nullptr) : result_(result) {}
  Result(Result&& other) noexcept : result_(other.result_) { other.result_ = nullptr; }
  Result& operator=(Result&& other) noexcept;
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  ~Result();

  PGresult* get() const { return result_; }
  ExecStatusType status() const;
  // A command done or rows given back.
  bool ok() const;
  int rows() const;
  bool null(int row, int column) const;
  // A binary int2, int4 or int8 field; 0 for a NULL or a field of another
  // size.
  std::int64_t integer(int row, int column) const;
  std::string text(int row, int column) const;
  // The field's bytes as they came (a bytea in binary).
  std::span<const std::uint8_t> bytes(int row, int column) const;

 private:
  bool Has(int row, int column) const;
  PGresult* result_;
};

// A bound parameter: text the server converts, or bytes (a packed chunk)
// sent as they are. Every value reaches SQL this way, never spliced in.
struct Param {
  std::string text;
  std::span<const std::uint8_t> bytes;
  bool binary = false;
};
inline Param Text(std::string text) { return {std::move(text), {}, false}; }
inline Param Bytes(std::span<const std::uint8_t> bytes) { return {{}, bytes, true}; }

class Connection {
 public:
  // Connects to the server named by `conninfo` with the network defaults
  // above. Null with `problem` (libpq's reason, cleaned of any password)
  // when it cannot.
  static std::unique_ptr<Connection> Open(const std::string& conninfo, std::string& problem);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  PGconn* get() const { return conn_; }

  // Statements with text parameters; the result in binary when asked.
  Result Exec(const char* sql, std::initializer_list<std::string> params = {},
              bool binary_result = false);
  Result Exec(const char* sql, const std::vector<Param>& params);
  // Statements without parameters, several at once (the schema's steps).
  Result Script(const char* sql);
  // Sets a setting for the session; false when the server refused it.
  bool Set(const char* name, const std::string& value);

  // libpq's last message, on one line, with no password in it.
  std::string Message() const;

  // Ends whatever the connection is waiting for, from any thread; the
  // connection is then lost for good. Safe to call at any time while the
  // object lives, and more than once.
  void Interrupt();
  bool interrupted() const;

 private:
  explicit Connection(PGconn* conn, std::string conninfo)
      : conn_(conn), conninfo_(std::move(conninfo)) {}

  PGconn* conn_;
  std::string conninfo_;  // to clean its secrets out of libpq's messages
  mutable std::mutex interrupt_mutex_;
  bool interrupted_ = false;
};

// A transaction: rolled back when it goes unless committed. A COPY still
// running is ended first, so that the rollback can run.
class Transaction {
 public:
  explicit Transaction(Connection& conn, const char* begin = "BEGIN");
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // Whether it began (and is not yet ended).
  bool open() const { return open_; }
  bool Commit();
  void Rollback();

 private:
  Connection& conn_;
  bool open_ = false;
};

}  // namespace tz4::pg
