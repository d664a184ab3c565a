#include "archive/pg_db.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>

#include "archive/libpq_on_demand.h"
#include "archive/server_name.h"
#include "decoder/printable_text.h"

namespace tz4::pg {
namespace {

// The network defaults, each a libpq keyword. A value given in the
// connection name replaces ours (libpq keeps the last of a keyword, and the
// name is expanded after these); so does libpq's own environment variable
// where it has one.
struct Default {
  const char* keyword;
  const char* value;
  const char* environment;  // null: libpq reads none
};
constexpr Default kNetworkDefaults[] = {
    // A server that takes the connection and never answers is given up
    // after 10 s, rather than the minutes the kernel would wait.
    {"connect_timeout", "10", "PGCONNECT_TIMEOUT"},
    // A peer that went away (a cable, a router, a station's link that
    // dropped) is found by keepalives after 30 + 3 x 10 s of silence,
    // rather than after the two hours of the kernel's default.
    {"keepalives", "1", nullptr},
    {"keepalives_idle", "30", nullptr},
    {"keepalives_interval", "10", nullptr},
    {"keepalives_count", "3", nullptr},
    // Data sent and never acknowledged (the server's host gone while we
    // write a log) gives up after a minute.
    {"tcp_user_timeout", "60000", nullptr},
    // The server ends a statement running longer than 10 minutes: the
    // largest log's merge takes well under one, so longer is something
    // wrong (a lock held and forgotten), and the station learns it.
    {"options", "-c statement_timeout=600000", "PGOPTIONS"},
    {"fallback_application_name", "tz4-decode", nullptr},
};

}  // namespace

void PutBig(std::string& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(value >> (8 * i)));
}

std::uint64_t GetBig(const char* bytes, int count) {
  std::uint64_t value = 0;
  for (int i = 0; i < count; ++i) value = value << 8 | static_cast<unsigned char>(bytes[i]);
  return value;
}

Result& Result::operator=(Result&& other) noexcept {
  std::swap(result_, other.result_);
  return *this;
}

Result::~Result() {
  if (result_ != nullptr) pq::PQclear(result_);
}

ExecStatusType Result::status() const {
  return result_ == nullptr ? PGRES_FATAL_ERROR : pq::PQresultStatus(result_);
}

bool Result::ok() const {
  const ExecStatusType s = status();
  return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
}

int Result::rows() const { return result_ == nullptr ? 0 : pq::PQntuples(result_); }

bool Result::Has(int row, int column) const {
  return result_ != nullptr && row >= 0 && row < pq::PQntuples(result_) && column >= 0 &&
         column < pq::PQnfields(result_);
}

bool Result::null(int row, int column) const {
  return !Has(row, column) || pq::PQgetisnull(result_, row, column) != 0;
}

std::int64_t Result::integer(int row, int column) const {
  if (null(row, column)) return 0;
  const int length = pq::PQgetlength(result_, row, column);
  if (length != 2 && length != 4 && length != 8) return 0;
  const std::uint64_t raw = GetBig(pq::PQgetvalue(result_, row, column), length);
  const int unused = 64 - 8 * length;
  return unused == 0 ? static_cast<std::int64_t>(raw)
                     : static_cast<std::int64_t>(raw << unused) >> unused;
}

std::string Result::text(int row, int column) const {
  if (null(row, column)) return {};
  return {pq::PQgetvalue(result_, row, column),
          static_cast<std::size_t>(pq::PQgetlength(result_, row, column))};
}

std::span<const std::uint8_t> Result::bytes(int row, int column) const {
  if (null(row, column)) return {};
  return {reinterpret_cast<const std::uint8_t*>(pq::PQgetvalue(result_, row, column)),
          static_cast<std::size_t>(pq::PQgetlength(result_, row, column))};
}

std::unique_ptr<Connection> Connection::Open(const std::string& conninfo, std::string& problem) {
  if (!pq::Load(problem)) return nullptr;
  std::vector<const char*> keywords;
  std::vector<const char*> values;
  for (const Default& d : kNetworkDefaults) {
    const char* set = d.environment != nullptr ? std::getenv(d.environment) : nullptr;
    if (set != nullptr && *set != '\0') continue;
    keywords.push_back(d.keyword);
    values.push_back(d.value);
  }
  // The name goes to libpq untouched, expanded as a whole: its service
  // file, password file and `sslmode` apply as they do for psql.
  keywords.push_back("dbname");
  values.push_back(conninfo.c_str());
  keywords.push_back(nullptr);
  values.push_back(nullptr);
  PGconn* conn = pq::PQconnectdbParams(keywords.data(), values.data(), 1);
  if (conn == nullptr) {
    problem = "out of memory";
    return nullptr;
  }
  std::unique_ptr<Connection> connection(new Connection(conn, conninfo));
  if (pq::PQstatus(conn) != CONNECTION_OK) {
    problem = connection->Message();
    return nullptr;
  }
  // Notices (CREATE ... IF NOT EXISTS and the like) are not ours to print.
  pq::PQsetNoticeProcessor(
      conn, [](void*, const char*) {}, nullptr);
  return connection;
}

Connection::~Connection() {
  const std::lock_guard lock(interrupt_mutex_);
  pq::PQfinish(conn_);
}

Result Connection::Exec(const char* sql, std::initializer_list<std::string> params,
                        bool binary_result) {
  std::vector<const char*> values;
  for (const std::string& p : params) values.push_back(p.c_str());
  return Result(pq::PQexecParams(conn_, sql, static_cast<int>(values.size()), nullptr,
                                 values.data(), nullptr, nullptr, binary_result ? 1 : 0));
}

Result Connection::Exec(const char* sql, const std::vector<Param>& params) {
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats;
  for (const Param& p : params) {
    // A null pointer would be SQL's NULL, not an empty value.
    values.push_back(p.binary
                         ? (p.bytes.empty() ? "" : reinterpret_cast<const char*>(p.bytes.data()))
                         : p.text.c_str());
    lengths.push_back(p.binary ? static_cast<int>(p.bytes.size()) : 0);
    formats.push_back(p.binary ? 1 : 0);
  }
  return Result(pq::PQexecParams(conn_, sql, static_cast<int>(values.size()), nullptr,
                                 values.data(), lengths.data(), formats.data(), 0));
}

Result Connection::Script(const char* sql) { return Result(pq::PQexec(conn_, sql)); }

bool Connection::Set(const char* name, const std::string& value) {
  return Exec("SELECT set_config($1, $2, false)", {name, value}).ok();
}

std::string Connection::Message() const {
  if (interrupted()) return "the wait for the server was interrupted";
  std::string message = pq::PQerrorMessage(conn_);
  if (message.rfind("ERROR:", 0) == 0) message.erase(0, message.find_first_not_of(' ', 6));
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  std::replace(message.begin(), message.end(), '\n', ' ');
  if (message.empty()) message = "the server gave no reason";
  return PrintableText(WithoutServerSecrets(message, conninfo_));
}

void Connection::Interrupt() {
  const std::lock_guard lock(interrupt_mutex_);
  if (interrupted_) return;
  interrupted_ = true;
  // Shutting the socket, rather than asking the server to cancel, works
  // when the server itself is what does not answer: the call waiting on it
  // sees the connection end at once.
  const int socket = pq::PQsocket(conn_);
  if (socket >= 0) ::shutdown(socket, SHUT_RDWR);
}

bool Connection::interrupted() const {
  const std::lock_guard lock(interrupt_mutex_);
  return interrupted_;
}

Transaction::Transaction(Connection& conn, const char* begin) : conn_(conn) {
  open_ = conn_.Exec(begin).ok();
}

Transaction::~Transaction() { Rollback(); }

bool Transaction::Commit() {
  if (!open_) return false;
  open_ = false;
  return conn_.Exec("COMMIT").ok();
}

void Transaction::Rollback() {
  if (!open_) return;
  open_ = false;
  PGconn* conn = conn_.get();
  // A COPY still running ends first (where none runs this only fails),
  // with its results read; PQexec discards any other result left unread.
  if (pq::PQputCopyEnd(conn, "abandoned") == 1) {
    while (PGresult* r = pq::PQgetResult(conn)) pq::PQclear(r);
  }
  conn_.Exec("ROLLBACK");
}

}  // namespace tz4::pg
