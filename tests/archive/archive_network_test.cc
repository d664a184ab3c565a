// tz4-decode with a server archive: a live pass committed beacon by beacon
// (another connection sees each within a second), and --archive-copy from a
// file archive to the server and back giving the same table.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/decode_command.h"
#include "tests/live/test_tnc.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_files.h"
#include "tests/support/test_frames.h"
#include "tests/support/test_postgres.h"
#include "tests/support/wait_until.h"
#include "tools/kiss_builder.h"

extern char** environ;

namespace tz4 {
namespace {

class ArchiveNetworkTest : public ::testing::Test {
 protected:
  // Each test gets its own server database through the macro; `database_` is what `Count`, the
  // conninfo arguments and the SQL checks below all use.
  void SetUp() override { TZ4_MAKE_TEST_DATABASE(database_); }

  // Both streams are emptied first, so after each call `out_` and `err_` hold only that run's
  // output, which the exact `EXPECT_EQ` on `out_.str()` below relies on.
  int Run(std::vector<std::string> args) {
    out_.str("");
    err_.str("");
    const CommandStreams streams{.out = out_, .err = err_};
    return RunDecodeCommand(args, streams);
  }

  // A pass of `count` beacons 10 s apart, from `first_id`.
  std::string Pass(const std::string& name, int first_id, int count, std::uint64_t start) {
    kiss::LogBuilder log;
    for (int i = 0; i < count; ++i)
      log.Timestamp(start + 10000u * static_cast<unsigned>(i))
          .Frame(kiss::Beacon(SpreadBeaconInfo(first_id + i)));
    log.WriteTo(dir_.Path(name));
    return dir_.Path(name);
  }

  // "(none)" stands in when the query gives no value, so a failed count reads as a mismatch in the
  // message rather than as an empty string.
  std::string Count(const std::string& table) {
    return database_->Value("SELECT count(*) FROM " + table).value_or("(none)");
  }

  ScratchDir dir_{"tz4-archive-network"};
  std::unique_ptr<TestDatabase> database_;
  std::ostringstream out_;
  std::ostringstream err_;
};

// The archive first takes "earlier.kss" with beacons 1 to 3, so the live pass starts against a
// count of 3.
TEST_F(ArchiveNetworkTest, LivePassCommitsEachBeaconAsItArrives) {
  ASSERT_EQ(Run({"--archive", database_->conninfo(), "--no-report", "--quiet",
                 Pass("earlier.kss", 1, 3, 1710408360000)}),
            0)
      << err_.str();
  test::TestTnc tnc;
  tnc.Listen();
  // The decoder runs as a separate process so this test can watch the server through its own
  // connection while the recording is still going on.
  std::vector<std::string> args{TZ4_DECODE_BINARY,
                                "--kiss-tcp",
                                "127.0.0.1:" + std::to_string(tnc.port()),
                                "--archive",
                                database_->conninfo(),
                                "--station",
                                "north",
                                "--no-report",
                                "--quiet",
                                dir_.Path("live.kss")};
  std::vector<char*> argv;
  // `posix_spawn` takes `char*` elements, so the strings in `args` must stay alive and unchanged
  // until the spawn call.
  for (std::string& arg : args) argv.push_back(arg.data());
  // The argument vector passed to `posix_spawn` must end with a null pointer.
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string err_path = dir_.Path("err.txt");
  const std::string out_path = dir_.Path("out.txt");
  // The child's standard output (descriptor 1) and standard error (descriptor 2) go to files, so
  // its error text can be shown if its exit status is wrong.
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ASSERT_TRUE(tnc.Accept());

  // Beacon 2 is one the archive holds already; 10 and 11 are new. Each is
  // in the archive for every other connection as it arrives: before the
  // next one is sent, while the recording goes on. (How soon is a matter
  // for the network and the machine, not for this test.)
  const std::pair<int, int> beacons_after[] = {{2, 3}, {10, 4}, {11, 5}, {10, 5}};
  // Each pair is a beacon id and the beacon count the server should then hold: 2 is already there
  // (3), 10 is new (4), 11 is new (5), and 10 again leaves it at 5.
  for (const auto& [id, beacons] : beacons_after) {
    tnc.Send(kiss::Framed(kiss::Beacon(SpreadBeaconInfo(id))), static_cast<unsigned>(id));
    const std::string want = std::to_string(beacons);
    EXPECT_TRUE(WaitUntil([&] { return Count("beacon") == want; }))
        << "after beacon " << id << ": " << Count("beacon");
    // With `WNOHANG`, `waitpid` gives 0 while the child is still running, so this checks that the
    // recording did not stop after a beacon.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "the recording ended";
  }
  // Beacon 10 twice in the live log: one reception row saying so.
  const auto receptions = [&] {
    return database_
        ->Value(
            "SELECT string_agg(r.count::text, ',' ORDER BY r.first_number) FROM reception r"
            " JOIN log l ON l.id = r.log_id JOIN station s ON s.id = l.station_id"
            " WHERE s.name = 'north'")
        .value_or("(none)");
  };
  // This only waits; the result is checked on the next line, so a timeout shows the actual string
  // in the failure message.
  WaitUntil([&] { return receptions() == "1,2,1"; });
  EXPECT_EQ(receptions(), "1,2,1");
  EXPECT_EQ(database_->Value("SELECT l.beacons FROM log l JOIN station s ON s.id = l.station_id"
                             " WHERE s.name = 'north'"),
            "4");
  ::kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(err_path);

  // Added afterwards as a whole log, it adds nothing and says the same.
  ASSERT_EQ(Run({"--archive", database_->conninfo(), "--station", "north", "--no-report", "--quiet",
                 dir_.Path("live.kss")}),
            0)
      << err_.str();
  // The four beacons of "live.kss" (2, 10, 11, 10) are already archived beacon by beacon, so
  // adding the file gives no new ones.
  EXPECT_NE(out_.str().find("archived: 0 new, 4 already there"), std::string::npos) << out_.str();
  EXPECT_EQ(receptions(), "1,2,1");
}

TEST_F(ArchiveNetworkTest, CopyToTheServerAndBackGivesTheSameTableAndTwiceAddsNothing) {
  const std::string file = dir_.Path("station.db");
  // "a.kss" holds ids 1 to 40 and "b.kss" holds ids 30 to 69, so they share 11 ids: 80 receptions
  // but 69 distinct beacons.
  ASSERT_EQ(Run({"--archive", file, "--no-report", "--quiet", Pass("a.kss", 1, 40, 1710408360000),
                 Pass("b.kss", 30, 40, 1710408300000)}),
            0)
      << err_.str();
  ASSERT_EQ(Run({"--from-archive", file, "--csv", dir_.Path("file.csv")}), 0) << err_.str();

  ASSERT_EQ(Run({"--archive-copy", file, database_->conninfo(), "--station", "north"}), 0)
      << err_.str();
  EXPECT_EQ(out_.str(), "logs: 2\nreceptions: 80\narchived: 69 new\n");
  ASSERT_EQ(Run({"--archive-copy", file, database_->conninfo(), "--station", "north"}), 0)
      << err_.str();
  // A second copy into the same server archive adds no beacon; the logs and receptions it reports
  // are unchanged.
  EXPECT_EQ(out_.str(), "logs: 2\nreceptions: 80\narchived: 0 new\n");
  EXPECT_EQ(Count("beacon"), "69");
  EXPECT_EQ(Count("log"), "2");
  EXPECT_EQ(database_->Value("SELECT sum(count) FROM reception"), "80");

  const std::string back = dir_.Path("back.db");
  // The copy back goes into a new file archive, which must again take all 69 beacons as new.
  ASSERT_EQ(Run({"--archive-copy", database_->conninfo(), back, "--station", "north"}), 0)
      << err_.str();
  EXPECT_EQ(out_.str(), "logs: 2\nreceptions: 80\narchived: 69 new\n");
  ASSERT_EQ(Run({"--from-archive", database_->conninfo(), "--csv", dir_.Path("server.csv")}), 0)
      << err_.str();
  ASSERT_EQ(Run({"--from-archive", back, "--csv", dir_.Path("back.csv")}), 0) << err_.str();
  const std::string table = ReadFile(dir_.Path("file.csv"));
  // The 70 lines are one header plus one row for each of the 69 beacons.
  EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 70);
  EXPECT_EQ(ReadFile(dir_.Path("server.csv")), table);
  EXPECT_EQ(ReadFile(dir_.Path("back.csv")), table);
}

}  // namespace
}  // namespace tz4
