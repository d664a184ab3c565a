// A live pass into a server archive that stops answering: another session
// holds the archive's tables locked, or the server's processes are stopped
// outright. The pass records, reports and tabulates each beacon as it
// arrives all the same, says once that the archive is behind, answers
// SIGINT at once, and the archive gets every beacon once it answers again
// (or by adding the log afterwards, as the program says).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/decode_command.h"
#include "tests/live/test_tnc.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_postgres.h"
#include "tools/kiss_builder.h"

extern char** environ;

namespace tz4 {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

constexpr int kBeacons = 40;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

kiss::Bytes Info(int id) {
  kiss::Bytes info = kiss::ZeroBeaconInfo();
  for (std::size_t b = 0; b < 128; ++b)
    info[b] = static_cast<std::uint8_t>(id * 31 + static_cast<int>(b) * (id % 7 + 1));
  return info;
}

// Polls `condition` until it holds or `limit` has passed.
bool WaitFor(const std::function<bool()>& condition, Clock::duration limit = seconds(20)) {
  const auto until = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// An archive that stops answering until the object is destroyed; why it
// could not be made to stop, or empty.
class Stall {
 public:
  virtual ~Stall() = default;
  const std::string& problem() const { return problem_; }

 protected:
  std::string problem_;
};

// Another station's long import: a session holding every table of the
// archive in ACCESS EXCLUSIVE mode until it ends.
class TablesLocked final : public Stall {
 public:
  explicit TablesLocked(const TestDatabase& database)
      : conn_(PQconnectdb(database.conninfo().c_str())) {
    const std::string tables =
        database
            .Value(
                "SELECT string_agg(quote_ident(tablename), ', ') FROM pg_tables"
                " WHERE schemaname = current_schema()")
            .value_or("");
    PQclear(PQexec(conn_, "BEGIN"));
    PGresult* locked =
        PQexec(conn_, ("LOCK TABLE " + tables + " IN ACCESS EXCLUSIVE MODE").c_str());
    problem_ = PQresultStatus(locked) == PGRES_COMMAND_OK ? "" : PQerrorMessage(conn_);
    PQclear(locked);
  }
  ~TablesLocked() override {
    PQclear(PQexec(conn_, "COMMIT"));
    PQfinish(conn_);
  }

 private:
  PGconn* conn_;
};

// The server hung: the postmaster and every process of it stopped with
// SIGSTOP until the end, when SIGCONT wakes them again.
class ServerStopped final : public Stall {
 public:
  explicit ServerStopped(const TestDatabase& database) {
    const std::string data =
        database.Value("SELECT setting FROM pg_settings WHERE name = 'data_directory'")
            .value_or("");
    std::ifstream pid_file(data + "/postmaster.pid");
    pid_t postmaster = 0;
    pid_file >> postmaster;
    if (postmaster <= 0) {
      problem_ = "no postmaster.pid in " + data;
      return;
    }
    pids_.push_back(postmaster);
    for (const auto& entry : fs::directory_iterator("/proc")) {
      std::ifstream status(entry.path() / "status");
      std::string line;
      while (std::getline(status, line)) {
        if (line.starts_with("PPid:") && std::stoi(line.substr(5)) == postmaster) {
          pids_.push_back(std::stoi(entry.path().filename().string()));
        }
      }
    }
    // A process that ended since it was listed (the backend of a session
    // just closed) needs no stopping.
    for (const pid_t pid : pids_) {
      if (::kill(pid, SIGSTOP) != 0 && errno != ESRCH) {
        problem_ = "cannot stop the server: " + std::to_string(errno);
      }
    }
  }
  ~ServerStopped() override {
    for (const pid_t pid : pids_) ::kill(pid, SIGCONT);
  }

 private:
  std::vector<pid_t> pids_;
};

enum class StallKind { kTablesLocked, kServerStopped };

std::string StallName(StallKind kind) {
  return kind == StallKind::kTablesLocked ? "TablesLocked" : "ServerStopped";
}
void PrintTo(StallKind kind, std::ostream* out) { *out << StallName(kind); }

std::unique_ptr<Stall> BeginStall(StallKind kind, const TestDatabase& database) {
  if (kind == StallKind::kTablesLocked) return std::make_unique<TablesLocked>(database);
  return std::make_unique<ServerStopped>(database);
}

class LivePassStallTest : public ::testing::Test {
 protected:
  void SetUp() override { TZ4_MAKE_TEST_DATABASE(database_); }

  std::string Archived() {
    return database_
        ->Value(
            "SELECT count(*) || ' ' || sum(count) FROM beacon b JOIN reception r"
            " ON r.beacon_id = b.id")
        .value_or("(none)");
  }

  // Records a pass from the test's TNC into pass.kss with its report and
  // table, committing to the test's archive as station "north".
  pid_t StartPass(const test::TestTnc& tnc) {
    return Start({"--kiss-tcp", "127.0.0.1:" + std::to_string(tnc.port()), "--archive",
                  database_->conninfo(), "--station", "north", "--quiet", "--csv",
                  dir_.Path("pass.csv"), dir_.Path("pass.kss")});
  }

  // Starts tz4-decode with `options`, its output and errors into out.txt
  // and err.txt.
  pid_t Start(const std::vector<std::string>& options) {
    std::vector<std::string> args{TZ4_DECODE_BINARY};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, dir_.Path("out.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, dir_.Path("err.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  // Sends beacon `id` and waits for it in the log, the report and the
  // table; how long that took.
  Clock::duration SendAndSee(test::TestTnc& tnc, int id) {
    const kiss::Bytes frame = kiss::Framed(kiss::Beacon(Info(id)));
    const std::string framed(frame.begin(), frame.end());
    const auto sent = Clock::now();
    tnc.Send(frame, static_cast<unsigned>(id));
    const bool seen = WaitFor([&] {
      return Count(ReadFile(dir_.Path("pass.kss")), framed) == 1 &&
             Count(ReadFile(dir_.Path("pass.tlm")), " Seq No: ") == static_cast<std::size_t>(id) &&
             Count(ReadFile(dir_.Path("pass.csv")), "\r\n") == static_cast<std::size_t>(id) + 1;
    });
    EXPECT_TRUE(seen) << "beacon " << id;
    return Clock::now() - sent;
  }

  // Sends SIGINT: the exit status, and how long the program took to end.
  static std::pair<int, Clock::duration> Interrupt(pid_t pid) {
    const auto signalled = Clock::now();
    ::kill(pid, SIGINT);
    int status = 0;
    if (!WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, seconds(10))) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return {-1, Clock::now() - signalled};
    }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Clock::now() - signalled};
  }

  ScratchDir dir_{"tz4-live-stall"};
  std::unique_ptr<TestDatabase> database_;
};

// The two ways an archive stalls, each run through the same pass.
class StalledArchiveTest : public LivePassStallTest,
                           public ::testing::WithParamInterface<StallKind> {
 protected:
  // Starts a pass whose first beacon reaches the archive, stalls the
  // archive, and sends the other 39 while it is stalled: each is in the log,
  // the report and the table within a second of its arrival, and the
  // operator hears once that the archive is behind. `stall` is left held,
  // or the test skipped where this machine cannot stall the server.
  void PassIntoAStall(test::TestTnc& tnc, pid_t& pid, std::unique_ptr<Stall>& stall) {
    tnc.Listen();
    pid = StartPass(tnc);
    ASSERT_TRUE(tnc.Accept());
    SendAndSee(tnc, 1);
    ASSERT_TRUE(WaitFor([&] { return Archived() == "1 1"; })) << Archived();
    stall = BeginStall(GetParam(), *database_);
    if (!stall->problem().empty()) {
      Interrupt(pid);
      GTEST_SKIP() << stall->problem();
    }
    for (int id = 2; id <= kBeacons; ++id) EXPECT_LT(SendAndSee(tnc, id), seconds(1)) << id;
    EXPECT_TRUE(WaitFor([&] { return Count(ReadFile(dir_.Path("err.txt")), "behind") == 1; }))
        << ReadFile(dir_.Path("err.txt"));
  }
};

// The pass's first beacon reaches the archive; then the archive stalls
// for the other 39. Each is in the log, the report and the table within a
// second of its arrival, and the operator hears once that the archive is
// behind. Once it answers, the 39 that waited follow without being sent
// again.
TEST_P(StalledArchiveTest, AStalledArchiveHoldsUpNothingAndCatchesUpWhenItAnswers) {
  test::TestTnc tnc;
  pid_t pid = 0;
  {
    std::unique_ptr<Stall> stall;
    PassIntoAStall(tnc, pid, stall);
    if (HasFatalFailure() || IsSkipped()) return;
  }
  ASSERT_TRUE(WaitFor([&] { return Archived() == "40 40"; })) << Archived();
  ASSERT_TRUE(WaitFor(
      [&] { return ReadFile(dir_.Path("err.txt")).find("caught up") != std::string::npos; }));

  const auto [status, took] = Interrupt(pid);
  EXPECT_EQ(status, 0);
  EXPECT_LT(took, seconds(2));
  const std::string out = ReadFile(dir_.Path("out.txt"));
  EXPECT_NE(out.find("beacons: 40\n"), std::string::npos) << out;
  EXPECT_NE(out.find("archived: 40 of 40 beacons\n"), std::string::npos) << out;
  const std::string err = ReadFile(dir_.Path("err.txt"));
  EXPECT_EQ(Count(err, "the archive is"), 1u) << err;
}

// SIGINT during the stall ends the pass within two seconds with a true
// summary; the import it interrupted left nothing half done, and the
// command it names adds what the archive missed once the server answers.
TEST_P(StalledArchiveTest, SigintDuringTheStallEndsThePassAndTheLogCompletesTheArchive) {
  test::TestTnc tnc;
  pid_t pid = 0;
  {
    std::unique_ptr<Stall> stall;
    PassIntoAStall(tnc, pid, stall);
    if (HasFatalFailure() || IsSkipped()) return;

    const auto [status, took] = Interrupt(pid);
    EXPECT_EQ(status, 0);
    EXPECT_LT(took, seconds(2));
  }
  const std::string out = ReadFile(dir_.Path("out.txt"));
  EXPECT_NE(out.find("beacons: 40\n"), std::string::npos) << out;
  EXPECT_NE(out.find("archived: 1 of 40 beacons\n"), std::string::npos) << out;
  const std::string err = ReadFile(dir_.Path("err.txt"));
  // The command that completes the archive, as the program names it.
  EXPECT_NE(err.find("39 of the 40 beacons did not reach the archive; tz4-decode --archive "),
            std::string::npos)
      << err;
  EXPECT_NE(err.find(" --station \"north\" \"" + dir_.Path("pass.kss") + "\" adds them"),
            std::string::npos)
      << err;

  std::ostringstream command_out;
  std::ostringstream command_err;
  const std::vector<std::string> later{
      "--archive", database_->conninfo(), "--station", "north", "--no-report",
      "--quiet",   dir_.Path("pass.kss")};
  EXPECT_EQ(RunDecodeCommand(later, {.out = command_out, .err = command_err}), 0)
      << command_err.str();
  EXPECT_NE(command_out.str().find("archived: 39 new, 1 already there"), std::string::npos)
      << command_out.str();
  EXPECT_EQ(Archived(), "40 40");
}

INSTANTIATE_TEST_SUITE_P(Stalls, StalledArchiveTest,
                         ::testing::Values(StallKind::kTablesLocked, StallKind::kServerStopped),
                         [](const ::testing::TestParamInfo<StallKind>& stall) {
                           return StallName(stall.param);
                         });

// A log followed while the server hangs from the start, so that the
// archive cannot even be opened: the report is written all the same, and
// SIGINT ends the follow at once. Followed again once the server answers,
// the log's beacons reach the archive.
TEST_F(LivePassStallTest, AFollowedLogIsDecodedWhileTheServerHangsFromTheStart) {
  kiss::LogBuilder log;
  for (int id = 1; id <= 3; ++id)
    log.Timestamp(1710408360000 + 1000u * id).Frame(kiss::Beacon(Info(id)));
  log.WriteTo(dir_.Path("station.kss"));
  const std::vector<std::string> follow{"--follow", "--archive", database_->conninfo(), "--quiet",
                                        dir_.Path("station.kss")};
  {
    const ServerStopped stopped(*database_);
    if (!stopped.problem().empty()) GTEST_SKIP() << stopped.problem();
    const pid_t pid = Start(follow);
    EXPECT_TRUE(
        WaitFor([&] { return Count(ReadFile(dir_.Path("station.tlm")), " Seq No: ") == 3; }));
    EXPECT_TRUE(WaitFor([&] { return Count(ReadFile(dir_.Path("err.txt")), "behind") == 1; }))
        << ReadFile(dir_.Path("err.txt"));
    const auto [status, took] = Interrupt(pid);
    EXPECT_EQ(status, 0);
    EXPECT_LT(took, seconds(2));
    EXPECT_NE(ReadFile(dir_.Path("out.txt")).find("archived: 0 of 3 beacons\n"), std::string::npos)
        << ReadFile(dir_.Path("out.txt"));
  }
  const pid_t pid = Start(follow);
  ASSERT_TRUE(WaitFor([&] { return Archived() == "3 3"; })) << Archived();
  EXPECT_EQ(Interrupt(pid).first, 0);
  EXPECT_NE(ReadFile(dir_.Path("out.txt")).find("archived: 3 of 3 beacons\n"), std::string::npos)
      << ReadFile(dir_.Path("out.txt"));
}

}  // namespace
}  // namespace tz4
