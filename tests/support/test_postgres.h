// A database of its own on the tests' PostgreSQL server for each test:
// created empty, dropped at the end, named after the process and a counter,
// so that parallel tests and the sanitizer stage never meet. The server is
// named by TZ4_TEST_POSTGRES (a libpq connection string; build.sh starts a
// throwaway one, tests/pg_server.sh starts one by hand), or by the variable
// a test program names in TZ4_TEST_POSTGRES_VARIABLE (the stall tests, which
// stop their server, have one of their own). Without it a test is skipped
// on a developer's machine and fails in CI, where the server must be there.
#pragma once

#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#ifndef TZ4_TEST_POSTGRES_VARIABLE
#define TZ4_TEST_POSTGRES_VARIABLE "TZ4_TEST_POSTGRES"
#endif

namespace tz4 {

class TestDatabase {
 public:
  // Why there is no server to test with; empty when there is one.
  static std::string Missing() {
    const char* server = std::getenv(TZ4_TEST_POSTGRES_VARIABLE);
    if (server != nullptr && *server != '\0') return {};
    return TZ4_TEST_POSTGRES_VARIABLE " names no PostgreSQL server (tests/pg_server.sh starts one)";
  }
  // Whether a missing server fails the test rather than skips it.
  static bool Required() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
  }

  TestDatabase() {
    static std::atomic<int> counter{0};
    const char* server = std::getenv(TZ4_TEST_POSTGRES_VARIABLE);
    if (server == nullptr) return;
    server_ = server;
    name_ = "tz4_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    Admin("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    if (Admin("CREATE DATABASE " + name_)) conninfo_ = server_ + " dbname=" + name_;
  }
  ~TestDatabase() {
    if (!name_.empty()) Admin("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  }
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  // The new database's connection string; empty when it could not be made.
  const std::string& conninfo() const { return conninfo_; }
  const std::string& name() const { return name_; }
  // The same as another role (trust authentication on the test server).
  std::string As(const std::string& role) const { return conninfo_ + " user=" + role; }

  // Runs `sql` (several statements may be given) in the test's database;
  // the error, or empty.
  std::string Run(const std::string& sql) const { return RunOn(conninfo_, sql); }
  static std::string RunOn(const std::string& conninfo, const std::string& sql) {
    PGconn* conn = PQconnectdb(conninfo.c_str());
    std::string error;
    if (PQstatus(conn) != CONNECTION_OK) {
      error = PQerrorMessage(conn);
    } else {
      PQsetNoticeProcessor(
          conn, [](void*, const char*) {}, nullptr);
      PGresult* result = PQexec(conn, sql.c_str());
      const ExecStatusType status = PQresultStatus(result);
      if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) error = PQerrorMessage(conn);
      PQclear(result);
    }
    PQfinish(conn);
    return error;
  }
  // The first field of the first row of `sql`, as text.
  std::optional<std::string> Value(const std::string& sql) const {
    PGconn* conn = PQconnectdb(conninfo_.c_str());
    std::optional<std::string> value;
    if (PQstatus(conn) == CONNECTION_OK) {
      PGresult* result = PQexec(conn, sql.c_str());
      if (PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) > 0)
        value = PQgetvalue(result, 0, 0);
      PQclear(result);
    }
    PQfinish(conn);
    return value;
  }

 private:
  bool Admin(const std::string& sql) const { return RunOn(server_, sql).empty(); }

  std::string server_;
  std::string name_;
  std::string conninfo_;
};

}  // namespace tz4

// Skips the test without a server, or fails it where one is required.
#define TZ4_REQUIRE_POSTGRES()                                      \
  do {                                                              \
    const std::string tz4_missing = ::tz4::TestDatabase::Missing(); \
    if (!tz4_missing.empty()) {                                     \
      if (::tz4::TestDatabase::Required()) FAIL() << tz4_missing;   \
      GTEST_SKIP() << tz4_missing;                                  \
    }                                                               \
  } while (false)

// In a fixture's SetUp: skips or fails as above without a server, else
// makes the test's own database in `database` (a
// std::unique_ptr<TestDatabase>) and fails when it could not be made.
#define TZ4_MAKE_TEST_DATABASE(database)                                            \
  do {                                                                              \
    TZ4_REQUIRE_POSTGRES();                                                         \
    database = std::make_unique<::tz4::TestDatabase>();                             \
    ASSERT_FALSE(database->conninfo().empty()) << "no test database could be made"; \
  } while (false)
