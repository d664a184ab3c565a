// The server archive's connection: a password in any spelling of the
// connection name never shown (names, libpq's messages, a command's output
// whether it fails or succeeds), the network defaults a name may override,
// a field read only as what it is, and a call waiting on the server ended
// from another thread.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/command_line.h"
#include "app/decode_command.h"
#include "archive/archive.h"
#include "archive/pg_db.h"
#include "archive/server_name.h"
#include "tests/support/archive_fixture.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_postgres.h"

namespace tz4 {
namespace {

using Clock = std::chrono::steady_clock;

// Parts of the test password: none may show anywhere.
constexpr const char* kSecretParts[] = {"hunter", "Pw9", "q%2F", "q/x"};

void ExpectNoSecret(const std::string& text, const std::string& where) {
  for (const char* part : kSecretParts) {
    EXPECT_EQ(text.find(part), std::string::npos) << where << ": " << text;
  }
}

// Every spelling of a password libpq takes, and some it rejects, with what
// must remain of the name.
struct Spelling {
  const char* name;
  const char* shown;  // empty: a name libpq rejects, shown as a sentence only
};
const Spelling kSpellings[] = {
    {"postgresql://op:hunterPw9@db.example:5433/tz4?sslmode=verify-full",
     "user=op dbname=tz4 host=db.example port=5433 sslmode=verify-full"},
    {"postgresql:///tz4?user=op&password=hunterPw9", "user=op dbname=tz4"},
    {"postgresql:///tz4?pass%77ord=hunterPw9", "dbname=tz4"},
    {"postgresql://op:hunter%2FPw9@db/tz4", "user=op dbname=tz4 host=db"},
    {"host=db dbname=tz4 password='hunter Pw9' sslmode=require",
     "dbname=tz4 host=db sslmode=require"},
    {"host=db password = 'hunter\\'Pw9\\\\' dbname=tz4", "dbname=tz4 host=db"},
    {"host=db password=hunter\\ Pw9 dbname=tz4", "dbname=tz4 host=db"},
    {"password=hunterPw9 host=db", "host=db"},
    {"service=tz4 password=hunterPw9", "service=tz4"},
    // Rejected by libpq: a percent-escape it cannot decode, a `/` left raw
    // in the user information, a quote never closed.
    {"postgresql://op:hunter%zzPw9@db/tz4", ""},
    {"host=db password='hunterPw9", ""},
    {"postgresql://op:hunterq/x@db/tz4?password=hunterPw9&bogus", ""},
};

TEST(ServerName, EverySpellingOfAPasswordIsRebuiltWithout) {
  for (const Spelling& s : kSpellings) {
    const std::string shown = ArchiveNameForDisplay(s.name);
    ExpectNoSecret(shown, s.name);
    EXPECT_EQ(shown.find("***"), std::string::npos) << shown;
    if (*s.shown != '\0') {
      EXPECT_EQ(shown, s.shown) << s.name;
    } else {
      EXPECT_EQ(shown.find("op"), std::string::npos) << shown;
      EXPECT_EQ(shown.find("db"), std::string::npos) << shown;
    }
    ExpectNoSecret(WithoutServerSecrets(std::string("at ") + s.name, s.name), s.name);
  }
  // A password asked for apart from the name reaches libpq whole, in either
  // form of name, and is never shown.
  for (const char* name :
       {"postgresql://op@db/tz4", "postgresql://db/tz4?sslmode=require", "host=db dbname=tz4"}) {
    const std::string given = WithServerPassword(name, "hunter Pw9'\\/%&");
    EXPECT_EQ(ArchiveNameForDisplay(given), ArchiveNameForDisplay(name)) << given;
    EXPECT_EQ(WithoutServerSecrets("[hunter Pw9'\\/%&]", given), "[(password)]") << given;
  }
  // A password that is also an ordinary word of libpq's message goes
  // everywhere it stands.
  EXPECT_EQ(WithoutServerSecrets("user \"op\" at op", "host=db user=op password=op"),
            "user \"(password)\" at (password)");
}

class ServerCommandTest : public ::testing::Test {
 protected:
  int Run(std::vector<std::string> args) {
    out_.str("");
    err_.str("");
    const CommandStreams streams{.out = out_, .err = err_};
    return RunDecodeCommand(args, streams);
  }

  ScratchDir dir_{"tz4-server-connection"};
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(ServerCommandTest, FailingCommandsShowNoPassword) {
  const std::string log = dir_.Path("a.kss");
  WriteTestLog(log, {{1, 1000}});
  for (const Spelling& s : kSpellings) {
    // Nothing answers on port 1: every name fails, each in its own way.
    std::string name = s.name;
    if (name.find("postgresql://") == 0 && *s.shown != '\0') {
      name += (name.find('?') == std::string::npos ? "?" : "&");
      name += "host=127.0.0.1&port=1&connect_timeout=2";
    } else if (*s.shown != '\0') {
      name += " host=127.0.0.1 port=1 connect_timeout=2";
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--archive", name, "--no-report", "--quiet", log},
          std::vector<std::string>{"--check-archive", name}}) {
      EXPECT_NE(Run(args), 0) << name;
      ExpectNoSecret(out_.str() + err_.str(), name);
      EXPECT_FALSE(err_.str().empty()) << name;
    }
  }
}

TEST_F(ServerCommandTest, SucceedingCommandsShowNoPassword) {
  TZ4_REQUIRE_POSTGRES();
  TestDatabase database;
  ASSERT_FALSE(database.conninfo().empty());
  // The test server trusts its users: the password is given and ignored.
  const std::string name = database.conninfo() + " password='hunter Pw9'";
  const std::string log = dir_.Path("a.kss");
  WriteTestLog(log, {{1, 1000}, {2, 2000}});
  ASSERT_EQ(Run({"--archive", name, log}), 0) << err_.str();
  ExpectNoSecret(out_.str() + err_.str(), "--archive");
  ASSERT_EQ(Run({"--check-archive", name}), 0) << err_.str();
  EXPECT_NE(out_.str().find("archive: "), std::string::npos) << out_.str();
  ExpectNoSecret(out_.str() + err_.str(), "--check-archive");
}

TEST(ServerConnection, FieldsAreReadOnlyAsWhatTheyAre) {
  TZ4_REQUIRE_POSTGRES();
  TestDatabase database;
  std::string problem;
  auto conn = pg::Connection::Open(database.conninfo(), problem);
  ASSERT_TRUE(conn) << problem;
  const pg::Result row = conn->Exec(
      "SELECT NULL::bigint, (-3)::int2, (-70000)::int4, 5::bigint, 'abc'::text", {}, true);
  ASSERT_TRUE(row.ok()) << conn->Message();
  EXPECT_TRUE(row.null(0, 0));
  EXPECT_EQ(row.integer(0, 0), 0);
  EXPECT_EQ(row.integer(0, 1), -3);
  EXPECT_EQ(row.integer(0, 2), -70000);
  EXPECT_EQ(row.integer(0, 3), 5);
  EXPECT_EQ(row.integer(0, 4), 0);  // three bytes of text are no integer
  EXPECT_EQ(row.integer(1, 0), 0);  // no such row
  EXPECT_EQ(row.text(0, 9), "");    // no such column
  // The network defaults are in force, and a name may override them.
  EXPECT_EQ(conn->Exec("SHOW statement_timeout").text(0, 0), "10min");
  auto own = pg::Connection::Open(
      database.conninfo() + " options='-c statement_timeout=3s' keepalives=0", problem);
  ASSERT_TRUE(own) << problem;
  EXPECT_EQ(own->Exec("SHOW statement_timeout").text(0, 0), "3s");
  EXPECT_FALSE(own->Set("no_such_setting", "1"));
  EXPECT_TRUE(own->Set("work_mem", "8MB"));
}

// A server that takes the connection and never answers.
class SilentServer {
 public:
  SilentServer() {
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(socket_, reinterpret_cast<sockaddr*>(&address), size);
    ::listen(socket_, 4);
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~SilentServer() { ::close(socket_); }
  int port() const { return port_; }

 private:
  int socket_ = -1;
  int port_ = 0;
};

TEST(ServerConnection, ServerThatNeverAnswersIsGivenUp) {
  SilentServer server;
  const auto start = Clock::now();
  const ArchiveOpening opening = OpenArchive(
      "host=127.0.0.1 port=" + std::to_string(server.port()) + " dbname=tz4 connect_timeout=2",
      ArchiveAccess::kExisting);
  const auto waited = Clock::now() - start;
  EXPECT_FALSE(opening.archive);
  EXPECT_NE(opening.problem.find("cannot be reached"), std::string::npos) << opening.problem;
  EXPECT_LT(waited, std::chrono::seconds(6));
}

TEST(ServerConnection, InterruptEndsAReadAndAnImportWaitingOnALock) {
  TZ4_REQUIRE_POSTGRES();
  TestDatabase database;
  ScratchDir dir{"tz4-server-interrupt"};
  const std::string log = dir.Path("a.kss");
  WriteTestLog(log, {{1, 1000}, {2, 2000}});
  {
    ArchiveOpening created = OpenArchive(database.conninfo(), ArchiveAccess::kCreateIfMissing);
    ASSERT_TRUE(created.archive) << created.problem;
  }
  // Another session holds every table: reads and merges wait on it.
  std::string problem;
  auto holder = pg::Connection::Open(database.conninfo(), problem);
  ASSERT_TRUE(holder) << problem;
  pg::Transaction hold(*holder);
  ASSERT_TRUE(holder->Exec("LOCK TABLE beacon, reception IN ACCESS EXCLUSIVE MODE").ok());

  for (const bool importing : {false, true}) {
    ArchiveOpening opening = OpenArchive(database.conninfo(), ArchiveAccess::kCreateIfMissing);
    ASSERT_TRUE(opening.archive) << opening.problem;
    Archive& archive = *opening.archive;
    std::unique_ptr<ArchiveImport> import;
    if (importing) {
      import = archive.BeginImport({log, true});
      ASSERT_TRUE(import) << archive.problem();
      LogFile file(log);
      ASSERT_FALSE(file.ReadFirstBlock());
      DecodeInto(file, *import);
    }
    auto waiting = std::async(std::launch::async, [&] {
      if (importing) return import->Commit();
      ArchiveTotals totals;
      return archive.Totals(totals);
    });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    const auto start = Clock::now();
    if (importing) {
      import->Interrupt();
    } else {
      archive.Interrupt();
    }
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    EXPECT_FALSE(waiting.get());
    const std::string said = importing ? import->problem() : archive.problem();
    EXPECT_NE(said.find("interrupted"), std::string::npos) << said;
  }
  hold.Rollback();
  EXPECT_EQ(database.Value("SELECT count(*) FROM beacon"), "0");
}

}  // namespace
}  // namespace tz4
