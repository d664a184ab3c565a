// tz4-decode's live modes, run as a user runs them: a separate process,
// ended by a signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/live/test_tnc.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_files.h"
#include "tests/support/wait_until.h"
#include "tools/kiss_builder.h"

extern char** environ;

namespace tz4 {
namespace {

namespace fs = std::filesystem;
using kiss::Bytes;
using Clock = std::chrono::steady_clock;

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

// Whether the process waits in the follower's poll for the log to grow:
// the poll with a timeout comes only after a read found the end of the log,
// so from then on the follower takes what is appended as received now.
bool WaitsForTheLogToGrow(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  std::string timeout;
  if (!(in >> number)) return false;
  if (number == SYS_ppoll) return true;
  std::string fds, count;
  in >> fds >> count >> timeout;
  return number == SYS_poll && timeout != "0x0";
}

// A scratch folder of its own for each test.
class LiveCommandTest : public ::testing::Test {
 protected:
  // Starts tz4-decode with `args`, standard output and error into files.
  pid_t Start(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string program = TZ4_DECODE_BINARY;
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (dir_ / "out.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "err.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  // Sends `signal` and waits for the exit status; -1 when the program had
  // to be killed.
  static int Stop(pid_t pid, int signal) {
    ::kill(pid, signal);
    int status = 0;
    if (!WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; })) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Waits until the report holds `blocks` beacon blocks.
  static bool WaitForBlocks(const fs::path& report, std::size_t blocks) {
    return WaitUntil([&] { return Count(ReadFile(report), "Seq No:") >= blocks; });
  }

  // Records what a TNC sends (`sent`) into pass.kss, which holds `earlier`,
  // with pass.csv, until the report holds the beacon of sequence number
  // `last_seq`; the exit status after SIGTERM.
  int RecordAfter(const kiss::LogBuilder& earlier, const Bytes& sent, int last_seq) {
    earlier.WriteTo((dir_ / "pass.kss").string());
    test::TestTnc tnc;
    tnc.Listen();
    const pid_t pid = Start({"--kiss-tcp", "127.0.0.1:" + std::to_string(tnc.port()), "--quiet",
                             "--csv", (dir_ / "pass.csv").string(), (dir_ / "pass.kss").string()});
    if (tnc.Accept()) tnc.Send(sent, 3);
    const std::string last = "Seq No: " + std::to_string(last_seq) + "\r\n";
    WaitUntil([&] { return Count(ReadFile(dir_ / "pass.tlm"), last) > 0; });
    return Stop(pid, SIGTERM);
  }

  // What `tz4-decode LOG` makes of the log now: its report and table.
  std::pair<std::string, std::string> DecodeAfterwards(const fs::path& log) {
    const fs::path copy = dir_ / "afterwards.kss";
    fs::copy_file(log, copy);
    const pid_t pid = Start({"--csv", (dir_ / "afterwards.csv").string(), copy.string()});
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {ReadFile(dir_ / "afterwards.tlm"), ReadFile(dir_ / "afterwards.csv")};
  }

  ScratchDir scratch_{"tz4-live"};
  const fs::path dir_ = scratch_.path();
};

// Beacons with sequence numbers first.., each followed by another
// station's frame, as on the air; `shared` frames share their FENDs.
Bytes Pass(int first, int n, bool shared) {
  Bytes stream;
  for (int i = 0; i < n; ++i) {
    Bytes info = kiss::ZeroBeaconInfo();
    info[1] = static_cast<std::uint8_t>(first + i);
    info[3] = 0xC0;  // escaped on the wire
    info[30] = static_cast<std::uint8_t>(i * 7);
    kiss::Ax25Frame other;
    other.destination = "APRS";
    other.source = "DL1ABC";
    other.info = {'>', 0xDB, 'i'};
    for (const Bytes& framed : {kiss::Framed(kiss::Beacon(info)), kiss::Framed(other)}) {
      const bool skip_open = shared && !stream.empty();
      stream.insert(stream.end(), framed.begin() + (skip_open ? 1 : 0), framed.end());
    }
  }
  return stream;
}

TEST_F(LiveCommandTest, RecordsAndDecodesAPassThroughALostConnection) {
  test::TestTnc tnc;
  const fs::path log = dir_ / "pass.kss";
  const pid_t pid = Start({"--kiss-tcp", "127.0.0.1:" + std::to_string(tnc.port()), "--csv",
                           (dir_ / "pass.csv").string(), log.string()});
  // The TNC is not up yet: the decoder says so once and keeps trying.
  ASSERT_TRUE(WaitUntil([&] { return Count(ReadFile(dir_ / "err.txt"), "no TNC answers") > 0; }));
  tnc.Listen();

  // First connection: garbage before the first FEND, an endless frame, and
  // the first half of the pass in random pieces with shared FENDs, then a
  // beacon cut off by the lost connection.
  ASSERT_TRUE(tnc.Accept());
  Bytes first = {0x12, 0x34, 0xDB};
  first.push_back(0xC0);
  first.insert(first.end(), 20000, 0x55);
  const Bytes half = Pass(1, 10, true);
  first.insert(first.end(), half.begin(), half.end());
  const Bytes cut = Pass(99, 1, false);
  first.insert(first.end(), cut.begin(), cut.begin() + 60);
  tnc.Send(first, 1);
  ASSERT_TRUE(WaitForBlocks(dir_ / "pass.tlm", 10));
  tnc.CloseClient();

  // Restored: the second half, in pieces.
  ASSERT_TRUE(tnc.Accept());
  tnc.Send(Pass(11, 10, false), 2);
  ASSERT_TRUE(WaitForBlocks(dir_ / "pass.tlm", 20));
  EXPECT_EQ(Stop(pid, SIGINT), 0);

  const std::string out = ReadFile(dir_ / "out.txt");
  const std::string err = ReadFile(dir_ / "err.txt");
  EXPECT_EQ(Count(out, "  seq "), 20u) << out;
  EXPECT_NE(out.find("beacons: 20\n"), std::string::npos) << out;
  EXPECT_EQ(Count(err, "no TNC answers"), 1u) << err;
  EXPECT_EQ(Count(err, "was lost"), 1u) << err;
  EXPECT_NE(err.find("1 frames longer than 511 bytes were dropped"), std::string::npos) << err;

  // The recorded log is an ordinary log: decoded afterwards it gives the
  // same report and table, byte for byte, every beacon once.
  const std::string live_report = ReadFile(dir_ / "pass.tlm");
  const std::string live_csv = ReadFile(dir_ / "pass.csv");
  const auto [report, csv] = DecodeAfterwards(log);
  EXPECT_EQ(live_report, report);
  EXPECT_EQ(live_csv, csv);
  for (int seq = 1; seq <= 20; ++seq) {
    EXPECT_EQ(Count(report, "Seq No: " + std::to_string(seq) + "\r\n"), 1u) << seq;
  }
}

// A server archive that is down: said at once, before any beacon, and
// the pass records as it would without it; the end names the command
// that adds what the archive missed.
TEST_F(LiveCommandTest, RecordsAPassWhileItsServerArchiveIsDown) {
  test::TestTnc tnc;
  tnc.Listen();
  const std::string down =
      "host=" + (dir_ / "no-server").string() + " dbname=tz4 connect_timeout=2";
  const pid_t pid = Start({"--kiss-tcp", "127.0.0.1:" + std::to_string(tnc.port()), "--archive",
                           down, "--quiet", (dir_ / "pass.kss").string()});
  ASSERT_TRUE(tnc.Accept());
  const auto told = [&] { return Count(ReadFile(dir_ / "err.txt"), "the archive is away"); };
  const auto limit = Clock::now() + std::chrono::seconds(10);
  while (told() == 0 && Clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  tnc.Send(Pass(1, 3, false), 4);
  ASSERT_TRUE(WaitForBlocks(dir_ / "pass.tlm", 3));
  EXPECT_EQ(Stop(pid, SIGINT), 0);

  const std::string err = ReadFile(dir_ / "err.txt");
  EXPECT_EQ(told(), 1u) << err;
  EXPECT_NE(err.find("3 of the 3 beacons did not reach the archive; tz4-decode --archive "),
            std::string::npos)
      << err;
  EXPECT_NE(ReadFile(dir_ / "out.txt").find("\narchived: 0 of 3 beacons\n"), std::string::npos)
      << ReadFile(dir_ / "out.txt");
}

TEST_F(LiveCommandTest, AppendsToAnExistingLogAndNumbersOn) {
  const fs::path log = dir_ / "pass.kss";
  kiss::LogBuilder earlier;
  earlier.Timestamp(1710408360123).Raw(Pass(1, 3, false));
  EXPECT_EQ(RecordAfter(earlier, Pass(4, 3, true), 6), 0);

  EXPECT_EQ(ReadFile(dir_ / "out.txt"),
            "frames: 19\nbeacons: 6\nreport: " + (dir_ / "pass.tlm").string() +
                "\ncsv: " + (dir_ / "pass.csv").string() + "\n");
  const std::string live_report = ReadFile(dir_ / "pass.tlm");
  const std::string live_csv = ReadFile(dir_ / "pass.csv");
  const auto [report, csv] = DecodeAfterwards(log);
  EXPECT_EQ(live_report, report);
  EXPECT_EQ(live_csv, csv);
}

TEST_F(LiveCommandTest, FollowsALogAsAnotherProgramWritesIt) {
  const fs::path log = dir_ / "station.kss";
  { std::ofstream create(log, std::ios::binary); }
  const pid_t pid = Start({"--follow", log.string()});

  // The station's software writes its log in pieces that end anywhere,
  // also inside a frame.
  kiss::LogBuilder whole;
  for (int i = 0; i < 8; ++i) whole.Timestamp(1710408360000 + i * 1000).Raw(Pass(i + 1, 1, false));
  const Bytes& bytes = whole.bytes();
  std::ofstream writer(log, std::ios::binary | std::ios::app);
  std::mt19937 random(5);
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t n = std::min<std::size_t>(1 + random() % 150, bytes.size() - at);
    writer.write(reinterpret_cast<const char*>(bytes.data() + at), static_cast<std::streamsize>(n));
    writer.flush();
    at += n;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(WaitForBlocks(dir_ / "station.tlm", 8));
  EXPECT_EQ(Stop(pid, SIGTERM), 0);

  const std::string out = ReadFile(dir_ / "out.txt");
  EXPECT_EQ(Count(out, "  seq "), 8u) << out;
  EXPECT_NE(out.find("2024-03-14T09:26:07.000Z  #8  seq 8"), std::string::npos) << out;
  const std::string live_report = ReadFile(dir_ / "station.tlm");
  EXPECT_EQ(live_report, DecodeAfterwards(log).first);
}

// The log followed is cut, or another file takes its name: the follow says
// so and ends with 1, its outputs holding what the old log gave, rather
// than going on silently with beacons lost.
TEST_F(LiveCommandTest, FollowStopsAndSaysSoWhenTheLogIsCutOrReplaced) {
  const fs::path log = dir_ / "station.kss";
  const fs::path other = dir_ / "other.kss";
  const auto write = [](const fs::path& path, int first, std::ios::openmode mode, int n = 3) {
    kiss::LogBuilder bytes;
    bytes.Timestamp(1710408360000).Raw(Pass(first, n, false));
    std::ofstream out(path, std::ios::binary | mode);
    out.write(reinterpret_cast<const char*>(bytes.bytes().data()),
              static_cast<std::streamsize>(bytes.bytes().size()));
  };
  // Another log that begins as the followed one did, in far more than its
  // first block, then goes on longer.
  const auto rewrite_sharing = [&](int shared) {
    kiss::LogBuilder bytes;
    bytes.Timestamp(1710408360000).Raw(Pass(1, shared, false)).Raw(Pass(100, 9, false));
    WriteFile(log, std::string_view(reinterpret_cast<const char*>(bytes.bytes().data()),
                                    bytes.bytes().size()));
  };
  const struct {
    const char* name;
    std::function<void()> change;
    const char* told;
    int beacons = 3;  // in the log before the change
  } cases[] = {
      {"rewritten from its start, sharing its first pair of frames", [&] { rewrite_sharing(1); },
       "truncated or rewritten"},
      {"rewritten from its start, sharing all but its last pair of frames",
       [&] { rewrite_sharing(39); }, "truncated or rewritten", 40},
      {"truncated and written again",
       [&] {
         // Written again to the same length and start, the log would look
         // untouched: the new bytes come once the cut was seen.
         fs::resize_file(log, 0);
         EXPECT_TRUE(WaitUntil([&] {
           return ReadFile(dir_ / "err.txt").find("truncated or rewritten") != std::string::npos;
         }));
         write(log, 10, std::ios::app);
       },
       "truncated or rewritten"},
      {"rewritten from its start, longer",
       [&] {
         kiss::LogBuilder longer;
         longer.Timestamp(1710408999000).Raw(Pass(20, 9, false));
         WriteFile(log, std::string_view(reinterpret_cast<const char*>(longer.bytes().data()),
                                         longer.bytes().size()));
       },
       "truncated or rewritten"},
      {"replaced by another file",
       [&] {
         write(other, 10, std::ios::trunc);
         fs::rename(other, log);
       },
       "another file took its name"},
      {"removed and made again",
       [&] {
         fs::remove(log);
         write(log, 10, std::ios::trunc);
       },
       "another file took its name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_ / "station.tlm");
    write(log, 1, std::ios::trunc, c.beacons);
    const pid_t pid = Start({"--follow", "--quiet", log.string()});
    ASSERT_TRUE(WaitForBlocks(dir_ / "station.tlm", c.beacons));
    c.change();
    // It ends by itself.
    EXPECT_EQ(Stop(pid, 0), 1);
    const std::string err = ReadFile(dir_ / "err.txt");
    EXPECT_NE(err.find(c.told), std::string::npos) << err;
    EXPECT_EQ(Count(ReadFile(dir_ / "station.tlm"), "Seq No:"),
              static_cast<std::size_t>(c.beacons));
  }
}

// The resident memory of a process, in KiB.
std::size_t ResidentKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6));
  }
  return 0;
}

TEST_F(LiveCommandTest, AFloodWithoutFendsKeepsMemoryFlatAndASignalEndsIt) {
  test::TestTnc tnc;
  tnc.Listen();
  const pid_t pid = Start({"--kiss-tcp", "127.0.0.1:" + std::to_string(tnc.port()), "--quiet",
                           (dir_ / "flood.kss").string()});
  ASSERT_TRUE(tnc.Accept());
  std::atomic<bool> stop = false;
  std::thread flood([&] { tnc.Flood(stop); });
  std::size_t most_kib = 0;
  for (int i = 0; i < 30; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    most_kib = std::max(most_kib, ResidentKib(pid));
  }
  // Still flooding: the signal must get through all the same, long before
  // the flood ends (it never does by itself). The bound leaves room for a
  // sanitizer build on a loaded machine; Stop's own deadline is longer.
  const auto signalled = Clock::now();
  const int status = Stop(pid, SIGINT);
  const auto took = Clock::now() - signalled;
  stop = true;
  flood.join();
  EXPECT_EQ(status, 0);
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_LT(most_kib, 64u * 1024) << "KiB resident";
  EXPECT_NE(ReadFile(dir_ / "out.txt").find("frames: 0\n"), std::string::npos);
}

// A log whose end is loose: what a recording appends after it is read the
// same live and later, and the first new beacon keeps its reception time.
TEST_F(LiveCommandTest, AppendsAfterALooseEndAsALaterReadSeesIt) {
  const Bytes beacon = kiss::Framed(kiss::Beacon(kiss::ZeroBeaconInfo()));
  const struct {
    const char* name;
    Bytes tail;
  } cases[] = {
      {"a beacon cut off", Bytes(beacon.begin(), beacon.begin() + 80)},
      {"a beacon cut off past 100 positions", Bytes(beacon.begin(), beacon.begin() + 120)},
      {"stray bytes", {0x12, 0x34, 0x56}},
      {"one stray byte", {0x12}},
      {"one stray FEND", {0xC0}},
      {"one stray FESC", {0xDB}},
      {"one stray TFEND", {0xDC}},
      {"a frame opened with one byte", {0xC0, 0x41}},
      {"a cut frame with an escape open", {0xC0, 0x00, 0x41, 0xDB}},
      {"an escape left open by an earlier frame", {0xC0, 0x00, 0xDB, 0x41, 0xC0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name : {"pass.kss", "pass.tlm", "pass.csv", "afterwards.kss", "afterwards.tlm",
                             "afterwards.csv"}) {
      fs::remove(dir_ / name);
    }
    const fs::path log = dir_ / "pass.kss";
    kiss::LogBuilder earlier;
    earlier.Timestamp(1710408360123).Raw(Pass(1, 1, false)).Raw(c.tail);
    EXPECT_EQ(RecordAfter(earlier, Pass(2, 3, false), 4), 0);

    const std::string live_report = ReadFile(dir_ / "pass.tlm");
    const std::string live_csv = ReadFile(dir_ / "pass.csv");
    const std::string live_summary = ReadFile(dir_ / "out.txt");
    const auto [report, csv] = DecodeAfterwards(log);
    EXPECT_EQ(live_report, report);
    EXPECT_EQ(live_csv, csv);
    // The frames counted as a later decode counts them.
    const std::string summary = ReadFile(dir_ / "out.txt");
    EXPECT_EQ(live_summary.substr(0, live_summary.find('\n')),
              summary.substr(0, summary.find('\n')));
    // The three beacons recorded now, the last rows, have the time they
    // were received.
    std::vector<std::string> rows;
    for (std::size_t at = 0, end; (end = csv.find("\r\n", at)) != std::string::npos; at = end + 2) {
      rows.push_back(csv.substr(at, end - at));
    }
    ASSERT_GE(rows.size(), 5u) << csv;
    for (std::size_t i = rows.size() - 3; i < rows.size(); ++i) {
      const std::size_t comma = rows[i].find(',');
      EXPECT_EQ(rows[i].substr(comma + 1, 2), "20") << rows[i].substr(0, 60);
    }
  }
}

TEST_F(LiveCommandTest, RefusesWhatCannotWork) {
  // The alarms table goes through the pass's checks like its other files:
  // naming the file the program's standard output goes to is refused
  // before anything is written, the table not written over the summary.
  const std::string limits = (dir_ / "limits.toml").string();
  std::ofstream(limits) << "[\"+Y Axis internal Temp [C]\"]\nred_high = 50\n";
  const std::string held = (dir_ / "held.kss").string();
  {
    std::ofstream log(held, std::ios::binary);
    const Bytes pass = Pass(1, 2, false);
    log.write(reinterpret_cast<const char*>(pass.data()),
              static_cast<std::streamsize>(pass.size()));
  }
  const std::string out = (dir_ / "out.txt").string();
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--kiss-tcp", "localhost", "x.kss"}, "needs HOST:PORT"},
      {{"--kiss-tcp", "localhost:0", "x.kss"}, "needs HOST:PORT"},
      {{"--kiss-tcp", "localhost:8001", "--follow", "x.kss"}, "cannot be used together"},
      {{"--follow", "--list-frames", "x.kss"}, "--list-frames"},
      {{"--follow", (dir_ / "missing.kss").string()}, "Cannot read the log"},
      {{"--follow", "--limits", limits, "--alarms", out, held},
       "standard output is the alarms table"},
      {{"--kiss-tcp", "127.0.0.1:9", "--limits", limits, "--alarms", out,
        (dir_ / "recorded.kss").string()},
       "standard output is the alarms table"},
  };
  for (const auto& c : cases) {
    const pid_t pid = Start(c.args);
    // A command that did not refuse would record or follow until stopped.
    int status = 0;
    if (!WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; })) {
      ADD_FAILURE() << "still running, not refused: " << c.message;
      Stop(pid, SIGKILL);
      continue;
    }
    EXPECT_NE(WEXITSTATUS(status), 0) << c.message;
    EXPECT_NE(ReadFile(dir_ / "err.txt").find(c.message), std::string::npos)
        << ReadFile(dir_ / "err.txt");
  }
  EXPECT_FALSE(fs::exists(dir_ / "held.tlm"));
  EXPECT_FALSE(fs::exists(dir_ / "recorded.kss"));
}

}  // namespace
}  // namespace tz4

namespace tz4 {
namespace {

// A pass followed with limits: an ALARM line per broken limit as each
// beacon arrives, and the alarm program run for the beacons received now,
// not for those the log held already.
TEST_F(LiveCommandTest, FollowedPassRaisesAlarms) {
  const fs::path limits = dir_ / "limits.toml";
  std::ofstream(limits) << "[\"+Y Axis internal Temp [C]\"]\nred_high = 50\n";
  const fs::path paged = dir_ / "paged.txt";
  const fs::path script = dir_ / "page.sh";
  std::ofstream(script) << "#!/bin/sh\necho \"$TZ4_BEACON $TZ4_CHANNEL $TZ4_VALUE\" >> '"
                        << paged.string() << "'\n";
  fs::permissions(script, fs::perms::owner_all);
  // Pass() puts i * 7 into the byte of the +Y panel's internal thermistor:
  // 0 C for its first beacon, 71 C for the second.
  const fs::path log = dir_ / "station.kss";
  {
    std::ofstream old(log, std::ios::binary);
    const Bytes before = Pass(1, 2, false);
    old.write(reinterpret_cast<const char*>(before.data()),
              static_cast<std::streamsize>(before.size()));
  }
  const pid_t pid =
      Start({"--follow", "--quiet", "--limits", limits.string(), "--alarms",
             (dir_ / "alarms.csv").string(), "--on-alarm", script.string(), log.string()});
  ASSERT_TRUE(WaitForBlocks(dir_ / "station.tlm", 2));
  ASSERT_TRUE(WaitUntil([&] { return WaitsForTheLogToGrow(pid); }));
  {
    std::ofstream more(log, std::ios::binary | std::ios::app);
    const Bytes after = Pass(3, 2, false);
    more.write(reinterpret_cast<const char*>(after.data()),
               static_cast<std::streamsize>(after.size()));
  }
  ASSERT_TRUE(WaitForBlocks(dir_ / "station.tlm", 4));
  EXPECT_EQ(Stop(pid, SIGTERM), 0);

  const std::string out = ReadFile(dir_ / "out.txt");
  EXPECT_EQ(Count(out, "ALARM "), 2u) << out;
  EXPECT_NE(out.find("ALARM - #2 seq 2 red +Y Axis internal Temp [C] 70.9"), std::string::npos)
      << out;
  EXPECT_NE(out.find("red: 2\nyellow: 0\n"), std::string::npos) << out;
  EXPECT_EQ(Count(ReadFile(dir_ / "alarms.csv"), ",red,red_high,50\r\n"), 2u);
  // Beacon 2 was in the log before; beacon 4 (i = 1 of the new pass) is new.
  const std::string pages = ReadFile(paged);
  EXPECT_EQ(Count(pages, "\n"), 1u) << pages;
  EXPECT_TRUE(pages.starts_with("4 +Y Axis internal Temp [C] 70.9")) << pages;
  EXPECT_EQ(ReadFile(dir_ / "err.txt"), "");
}

}  // namespace
}  // namespace tz4
