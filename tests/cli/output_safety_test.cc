// tz4-decode in a hostile environment: links, FIFOs, devices, locks, size
// limits, closed descriptors and redirections around the files it writes.
// Each case runs the real program from a shell in a fresh folder holding
// pass.kss (1,000 beacons, more than one read block), and says what must
// hold afterwards.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "tests/support/scratch_dir.h"
#include "tests/support/test_files.h"
#include "tools/kiss_builder.h"

namespace tz4 {
namespace {

namespace fs = std::filesystem;

constexpr int kBeacons = 1000;
constexpr std::string_view kSecret = "a file of someone else's\n";

struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};

struct HostileCase {
  const char* name;
  // A shell script run in the case's folder; $B is tz4-decode. Its
  // standard output and error are kept in the files out and err.
  std::string script;
  int status;
  std::string err_has;  // a part of standard error; "" for none at all
  std::function<void(const ScratchDir&, const ProgramRun&)> check{};
};

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

// The report holds its title and whole blocks only.
void ExpectWholeBlocks(const std::string& report) {
  ASSERT_TRUE(report.starts_with("TZ4 Telemetry Decoder\r\n\r\n"));
  const int lines = CountCrLfLines(report);
  EXPECT_EQ((lines - kReportTitleLines) % kReportBlockLines, 0) << lines << " lines";
  EXPECT_TRUE(report.ends_with("\r\n"));
}

// The table holds its header and whole rows of 100 fields only.
void ExpectWholeRows(const std::string& table) {
  ASSERT_TRUE(table.starts_with("slot,received_utc,"));
  ASSERT_TRUE(table.ends_with("\r\n"));
  std::size_t start = 0;
  for (std::size_t end; (end = table.find("\r\n", start)) != std::string::npos; start = end + 2) {
    const std::string_view row(table.data() + start, end - start);
    EXPECT_EQ(std::count(row.begin(), row.end(), ','), 99) << row.substr(0, 40);
  }
}

std::string Expect(const ScratchDir& dir, const std::string& name) {
  return ReadFile(dir.path() / name);
}

const std::vector<HostileCase>& HostileCases() {
  static const auto* const cases = new std::vector<HostileCase>{
      {
          // Another user's link where the report would go: never followed.
          .name = "ReportPathIsASymbolicLink",
          .script = "ln -s secret pass.tlm && $B pass.kss",
          .status = 1,
          .err_has = "symbolic link",
          .check = [](const ScratchDir& d,
                      const ProgramRun&) { EXPECT_EQ(Expect(d, "secret"), kSecret); },
      },
      {
          .name = "CsvIsTheReportUnderAnotherSpelling",
          .script = "mkdir sub && $B --csv ./pass.tlm pass.kss; a=$?; "
                    "$B --csv sub/../pass.tlm pass.kss; b=$?; "
                    "$B --csv \"$PWD/pass.tlm\" pass.kss; exit $((a + b + $?))",
          .status = 3,
          .err_has = "the CSV table and the report are one file",
          .check = [](const ScratchDir& d,
                      const ProgramRun&) { EXPECT_FALSE(fs::exists(d.path() / "pass.tlm")); },
      },
      {
          .name = "CsvIsADanglingLink",
          .script = "ln -s nowhere out.csv && $B --csv out.csv pass.kss",
          .status = 1,
          .err_has = "symbolic link",
          .check = [](const ScratchDir& d,
                      const ProgramRun&) { EXPECT_FALSE(fs::exists(d.path() / "nowhere")); },
      },
      {
          // A pipe is read once: nothing of its first block is lost.
          .name = "LogFromAPipe",
          .script = "cat pass.kss | $B --no-report --csv out.csv /dev/stdin",
          .status = 0,
          .err_has = "",
          .check =
              [](const ScratchDir& d, const ProgramRun& run) {
                EXPECT_NE(run.out.find("beacons: 1000\n"), std::string::npos) << run.out;
                EXPECT_EQ(CountCrLfLines(Expect(d, "out.csv")), kBeacons + 1);
              },
      },
      {
          .name = "LogFromAFifo",
          .script = "mkfifo f && { cat pass.kss > f & } && $B --no-report f",
          .status = 0,
          .err_has = "",
          .check =
              [](const ScratchDir&, const ProgramRun& run) {
                EXPECT_EQ(run.out, "frames: 1000\nbeacons: 1000\nreport: none\n");
              },
      },
      {
          // A second decode of the same report while the first holds it.
          .name = "ReportInUse",
          .script = "printf 'TZ4 Telemetry Decoder\\r\\n\\r\\n' > pass.tlm && "
                    "flock pass.tlm $B pass.kss",
          .status = 1,
          .err_has = "in use by another decode",
          .check =
              [](const ScratchDir& d, const ProgramRun&) {
                EXPECT_EQ(Expect(d, "pass.tlm"), "TZ4 Telemetry Decoder\r\n\r\n");
              },
      },
      {
          // A name can hold a newline and an escape sequence; neither may
          // forge a summary line or reach the terminal.
          .name = "FileNameWithControlBytes",
          .script = "cp pass.kss \"$(printf 'p\\nbeacons: 9\\033[2J.kss')\" && "
                    "$B \"$(printf 'p\\nbeacons: 9\\033[2J.kss')\"",
          .status = 0,
          .err_has = "",
          .check =
              [](const ScratchDir&, const ProgramRun& run) {
                EXPECT_EQ(run.out,
                          "frames: 1000\nbeacons: 1000\nreport: p\\x0Abeacons: 9\\x1B[2J.tlm\n");
              },
      },
      {
          .name = "StandardOutputIsTheLog",
          .script = "$B --no-report --csv - pass.kss >> pass.kss; a=$?; "
                    "$B --no-report --list-frames pass.kss >> pass.kss; exit $((a + $?))",
          .status = 2,
          .err_has = "standard output is the log",
      },
      {
          // The report path cuts at the first "."; the file there is a log.
          .name = "ReportPathHoldsAnotherLog",
          .script = "cp pass.kss pass.tlm && cp pass.kss pass.tlm.kss && $B pass.tlm.kss",
          .status = 1,
          .err_has = "not written by this program",
          .check =
              [](const ScratchDir& d, const ProgramRun&) {
                EXPECT_EQ(Expect(d, "pass.tlm"), Expect(d, "pass.kss"));
              },
      },
      {
          .name = "ReportPathIsAFifo",
          .script = "mkfifo pass.tlm && timeout 20 $B pass.kss",
          .status = 1,
          .err_has = "not a regular file",
      },
      {
          // A file size limit part-way through: whole blocks, an error, no
          // signal.
          .name = "FileSizeLimitOnTheReport",
          .script = "ulimit -f 200 && $B pass.kss",
          .status = 1,
          .err_has = "File too large",
          .check =
              [](const ScratchDir& d, const ProgramRun& run) {
                // The summary tells how many beacons the cut report holds.
                const std::string report = Expect(d, "pass.tlm");
                ExpectWholeBlocks(report);
                const int blocks = (CountCrLfLines(report) - kReportTitleLines) / kReportBlockLines;
                EXPECT_NE(run.out.find("report: pass.tlm (cut short: it holds " +
                                       std::to_string(blocks) + " of the 1000 beacons)\n"),
                          std::string::npos)
                    << run.out;
              },
      },
      {
          .name = "FileSizeLimitOnTheTable",
          .script = "ulimit -f 200 && $B --no-report --csv out.csv pass.kss",
          .status = 1,
          .err_has = "File too large",
          .check =
              [](const ScratchDir& d, const ProgramRun& run) {
                const std::string table = Expect(d, "out.csv");
                ExpectWholeRows(table);
                // Every beacon was decoded; the table's line says how many
                // of them it holds.
                EXPECT_NE(run.out.find("frames: 1000\nbeacons: 1000\nreport: none\n"
                                       "csv: out.csv (cut short: it holds " +
                                       std::to_string(CountCrLfLines(table) - 1) +
                                       " of the 1000 beacons)\n"),
                          std::string::npos)
                    << run.out;
              },
      },
      {
          // A table that cannot even begin costs the report and the alarms
          // table nothing, and the summary gives the true counts.
          .name = "FailedTableCostsNoOtherOutputItsContent",
          .script = "printf '[\"VSUM [V]\"]\\nred_low = 100\\n' > lim.toml && "
                    "$B pass.kss > /dev/null && "
                    "$B --csv - --limits lim.toml --alarms al.csv pass.kss > /dev/full",
          .status = 1,
          .err_has = "could not be written: No space left on device",
          .check =
              [](const ScratchDir& d, const ProgramRun& run) {
                const std::string report = Expect(d, "pass.tlm");
                ExpectWholeBlocks(report);
                EXPECT_EQ(CountCrLfLines(report), kReportTitleLines + kBeacons * kReportBlockLines);
                EXPECT_EQ(CountCrLfLines(Expect(d, "al.csv")), kBeacons + 1);
                EXPECT_NE(run.err.find("frames: 1000\nbeacons: 1000\nreport: pass.tlm\n"
                                       "csv: none\nlimits: lim.toml\nred: 1000\nyellow: 0\n"
                                       "alarms: al.csv\n"),
                          std::string::npos)
                    << run.err;
              },
      },
      {
          // With standard output closed, the table must not take its
          // number and receive the frame list.
          .name = "StandardOutputClosed",
          .script = "$B --no-report --list-frames --csv out.csv pass.kss >&-",
          .status = 0,
          .err_has = "",
          .check =
              [](const ScratchDir& d, const ProgramRun&) {
                const std::string table = Expect(d, "out.csv");
                ExpectWholeRows(table);
                EXPECT_EQ(CountCrLfLines(table), kBeacons + 1);
              },
      },
      {
          // A size limit that cuts the table part-way through a batch of
          // rows: every row that fits stays.
          .name = "FileSizeLimitOnTheTableKeepsEveryWholeRow",
          .script = "$B --no-report --csv full.csv pass.kss && "
                    "(ulimit -f 50 && $B --no-report --csv out.csv pass.kss)",
          .status = 1,
          .err_has = "File too large",
          .check =
              [](const ScratchDir& d, const ProgramRun&) {
                const std::string table = Expect(d, "out.csv");
                ExpectWholeRows(table);
                // 50 blocks of 512 bytes: every whole row of the full table
                // that fits in them.
                const std::string full = Expect(d, "full.csv");
                std::size_t fits = 0;
                for (std::size_t end;
                     (end = full.find("\r\n", fits)) != std::string::npos && end + 2 <= 50 * 512;) {
                  fits = end + 2;
                }
                EXPECT_EQ(table, full.substr(0, fits));
              },
      },
      {
          // Standard error is the log, or an output: not a byte goes to it,
          // the refusal included.
          .name = "StandardErrorIsTheLogOrAnOutput",
          .script = "cp pass.kss before && $B --csv - pass.kss 2>> pass.kss > /dev/null; a=$?; "
                    "$B --no-report pass.kss 2>> pass.kss; b=$?; "
                    ": > t.csv && $B --no-report --csv t.csv pass.kss 2>> t.csv; c=$?; "
                    "$B --follow --no-report pass.kss 2>> pass.kss; d=$?; "
                    "cmp -s before pass.kss && test ! -s t.csv && exit $((a + b + c + d))",
          .status = 4,
          .err_has = "",
      },
      {
          // An empty file named as the archive and as the log: refused
          // before the archive is made, and left empty.
          .name = "ArchiveIsTheLog",
          .script = ": > E.kss && $B --archive E.kss --no-report E.kss; a=$?; "
                    "test ! -s E.kss && exit $a",
          .status = 1,
          .err_has = "Refused: the archive \"E.kss\" would be the log itself",
      },
      {
          // SQLite's journal files beside an archive are the archive: no
          // output, log or standard stream may be one, in any spelling, and
          // a command that only reads an archive prints into none of its
          // files. Each refused run counts 1.
          .name = "ArchiveAndItsJournalFilesAreNeverAnOutput",
          .script = "mkdir sub && $B --no-report --archive a.db pass.kss >/dev/null || exit 99; "
                    "n=0; "
                    "$B --no-report --archive a.db --csv a.db-wal pass.kss; n=$((n + $?)); "
                    "$B --no-report --archive ./a.db --csv sub/../a.db-shm pass.kss; "
                    "n=$((n + $?)); "
                    "$B --from-archive a.db --csv \"$PWD/a.db-journal\"; n=$((n + $?)); "
                    "ln pass.kss a.db-shm && $B --no-report --archive a.db a.db-shm; "
                    "n=$((n + $?)); rm a.db-shm; "
                    "$B --check-archive a.db >> a.db-wal; n=$((n + $?)); rm a.db-wal; "
                    "$B --check-archive sub/../a.db >> a.db; n=$((n + $?)); "
                    "$B --from-archive a.db --csv t.csv >> a.db; n=$((n + $?)); "
                    "$B --archive-copy a.db b.db >> b.db; n=$((n + $?)); "
                    "$B --archive-copy a.db b.db >> a.db; n=$((n + $?)); "
                    "ls > files; $B --check-archive a.db > check; exit $n",
          .status = 9,
          .err_has = "the CSV table \"a.db-wal\" is the archive's journal file \"a.db-wal\"",
          .check =
              [](const ScratchDir& d, const ProgramRun& run) {
                for (const char* refusal :
                     {"the CSV table \"sub/../a.db-shm\" is the archive's journal file "
                      "\"./a.db-shm\"",
                      "a.db-journal\" would be the archive's journal file \"a.db-journal\"",
                      "the log \"a.db-shm\" is the archive's journal file",
                      "standard output is the archive's journal file \"a.db-wal\"",
                      "standard output is the archive.",
                      "standard output is the archive copied to."}) {
                  EXPECT_NE(run.err.find(refusal), std::string::npos) << refusal;
                }
                EXPECT_EQ(Expect(d, "check"),
                          "archive: a.db\nbeacons: 1000\nchunks: 95 checked\ncheck: sound\n");
                EXPECT_EQ(Expect(d, "files"),
                          "a.db\nb.db\ncase.sh\nfiles\nout.stderr\nout.stdout\n"
                          "pass.kss\nsecret\nsub\n");
                EXPECT_EQ(fs::file_size(d.path() / "b.db"), 0u);
              },
      },
      {
          // The limits file and the alarm program are read, never written.
          .name = "InputsOtherThanTheLogAreNeverWritten",
          .script = "printf '[\"VSUM [V]\"]\\nred_low = 1\\n' > E.toml && cp E.toml E.before && "
                    "$B --no-report --limits E.toml --alarms E.toml pass.kss; a=$?; "
                    "$B --no-report --limits E.toml --csv ./E.toml pass.kss; b=$?; "
                    "$B --from-archive none.db --limits E.toml --alarms E.toml; "
                    "exit $((a + b + $?))",
          .status = 3,
          .err_has = "Refused: the alarms table \"E.toml\" would be the limits file itself",
          .check =
              [](const ScratchDir& d, const ProgramRun& run) {
                EXPECT_EQ(Expect(d, "E.toml"), Expect(d, "E.before"));
                EXPECT_NE(run.err.find("the CSV table \"./E.toml\" would be the limits file"),
                          std::string::npos);
              },
      },
      {
          // Standard output closed at the start can take no table.
          .name = "TableToAClosedStandardOutput",
          .script = "$B --no-report --csv - pass.kss >&-",
          .status = 1,
          .err_has = "standard output, which was closed when the program started",
      },
      {
          // Help and version that cannot be written are a failure.
          .name = "HelpAndVersionIntoAFullDevice",
          .script = "$B --help > /dev/full; a=$?; $B --version > /dev/full; exit $((a + $?))",
          .status = 2,
          .err_has = "cannot write standard output: No space left on device",
      },
      {
          .name = "TableIntoAClosedPipe",
          .script = "{ $B --no-report --csv - pass.kss; echo $? > status; } | head -c 10 "
                    ">/dev/null; exit $(cat status)",
          .status = 1,
          .err_has = "standard output could not be written: Broken pipe",
      },
  };
  return *cases;
}

class HostileEnvironment : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileEnvironment, RefusesOrKeepsEveryFileWhole) {
  const HostileCase& c = GetParam();
  const ScratchDir dir("tz4-hostile");
  kiss::LogBuilder log;
  for (int n = 1; n <= kBeacons; ++n) {
    kiss::Bytes info = kiss::ZeroBeaconInfo();
    info[1] = static_cast<std::uint8_t>(n & 0xFF);
    info[2] = static_cast<std::uint8_t>(n >> 8);
    log.Frame(kiss::Beacon(info));
  }
  log.WriteTo(dir.Path("pass.kss"));
  WriteFile(dir.path() / "secret", kSecret);
  const std::string log_before = ReadFile(dir.path() / "pass.kss");

  // The script is kept in a file of the folder, so that no quoting of it
  // stands between the case and the shell.
  WriteFile(dir.path() / "case.sh", "B='" TZ4_DECODE_BINARY "'\n" + c.script + "\n");
  const std::string command =
      "cd '" + dir.path().string() + "' && /bin/sh case.sh >out.stdout 2>out.stderr";
  const int status = std::system(command.c_str());
  ProgramRun run;
  ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal: " << status;
  run.status = WEXITSTATUS(status);
  run.out = ReadFile(dir.path() / "out.stdout");
  run.err = ReadFile(dir.path() / "out.stderr");

  EXPECT_EQ(run.status, c.status) << run.err;
  if (c.err_has.empty()) {
    EXPECT_EQ(run.err, "");
  } else {
    EXPECT_NE(run.err.find(c.err_has), std::string::npos) << run.err;
  }
  // Whatever happened, the log is as it was and nothing unprintable reached
  // the terminal.
  EXPECT_EQ(ReadFile(dir.path() / "pass.kss"), log_before);
  for (const std::string* text : {&run.out, &run.err}) {
    EXPECT_EQ(text->find('\x1b'), std::string::npos) << *text;
  }
  if (c.check) c.check(dir, run);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileEnvironment, ::testing::ValuesIn(HostileCases()),
                         [](const ::testing::TestParamInfo<HostileCase>& test) {
                           return std::string(test.param.name);
                         });

}  // namespace
}  // namespace tz4
