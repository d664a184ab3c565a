// tz4-decode on logs and folders that are not what a decode hopes for: each
// case gives the exit status, standard output, the one line on standard
// error, and the files that must come through the run as they were. The log
// itself is never written, whatever happens.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/decode_command.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_files.h"
#include "tests/support/test_frames.h"
#include "tools/kiss_builder.h"

namespace tz4 {
namespace {

namespace fs = std::filesystem;
using kiss::Bytes;

constexpr int kTitleLines = kReportTitleLines;
constexpr int kBlockLines = kReportBlockLines;
constexpr std::string_view kEarlierReport =
    "TZ4 Telemetry Decoder\r\n\r\nan earlier report, which must survive a log that cannot be "
    "read\r\n";

// `text` equals `pattern`, where each "{N}" in the pattern stands for a run
// of decimal digits.
bool MatchesWithNumbers(std::string_view text, std::string_view pattern) {
  for (;;) {
    const std::size_t hole = pattern.find("{N}");
    const std::string_view literal = pattern.substr(0, hole);
    if (!text.starts_with(literal)) return false;
    text.remove_prefix(literal.size());
    if (hole == std::string_view::npos) return text.empty();
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits == 0) return false;
    text.remove_prefix(digits);
    pattern.remove_prefix(hole + 3);
  }
}

// A beacon whose -Y panel volts count changes with its sequence number.
kiss::Ax25Frame NumberedBeacon(int n) {
  return kiss::Beacon(BeaconInfo(n, {{9, static_cast<std::uint8_t>(n * 7)}}));
}

kiss::LogBuilder Beacons(int count) {
  kiss::LogBuilder log;
  for (int n = 1; n <= count; ++n) log.Frame(NumberedBeacon(n));
  return log;
}

// Where a case runs: a folder of its own, and a tmpfs mounted in it when the
// case needs a small disk.
struct Scratch {
  fs::path dir;
  std::vector<fs::path> mounts;

  std::string Path(const std::string& name) const { return (dir / name).string(); }
};

struct BadInputCase {
  const char* name;
  // Makes the case's files; returns a reason to skip the case, or "".
  std::function<std::string(Scratch&)> prepare;
  std::vector<std::string> args;  // "{dir}" stands for the case's folder
  int status;
  // As above; "{N}" also stands for a number. None: checked by `also`.
  std::optional<std::string> out;
  std::string err;
  std::vector<std::string> untouched{};  // besides the log, which always is
  // The report whose blocks are checked after the run: whole blocks only,
  // and exactly `report_blocks` of them unless that is -1.
  std::string report{};
  int report_blocks = -1;
  // Anything else to check afterwards.
  std::function<void(const Scratch&, const std::string& out)> also{};
};

// Test names show the case, not its bytes.
void PrintTo(const BadInputCase& c, std::ostream* out) { *out << c.name; }

std::string Expand(std::string text, const Scratch& scratch) {
  const std::string dir = scratch.dir.string();
  for (std::size_t at = 0; (at = text.find("{dir}", at)) != std::string::npos; at += dir.size()) {
    text.replace(at, 5, dir);
  }
  return text;
}

// What a file or folder was before the run: kind, content and time of the
// last change.
struct Snapshot {
  bool exists = false;
  bool is_directory = false;
  std::string content;
  struct timespec modified {};

  static Snapshot Of(const std::string& path) {
    Snapshot snapshot;
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) return snapshot;
    snapshot.exists = true;
    snapshot.is_directory = S_ISDIR(info.st_mode);
    snapshot.modified = info.st_mtim;
    if (S_ISREG(info.st_mode)) snapshot.content = ReadFile(path);
    return snapshot;
  }

  bool operator==(const Snapshot& other) const {
    return exists == other.exists && is_directory == other.is_directory &&
           content == other.content && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec;
  }
};

std::string CannotOpen(const std::string& path, const std::string& reason) {
  return "tz4-decode: Cannot read the log \"" + path + "\": " + reason + ". No file was changed.\n";
}

// A report that fails while it is written: the decode goes on, and the
// report keeps its whole blocks.
std::string ReportFailed(const std::string& path, const std::string& reason) {
  return "tz4-decode: The report \"" + path + "\" could not be written: " + reason +
         ". It keeps what reached it whole before the failure.\n";
}

// A report refused when it is opened: nothing at all is written.
std::string ReportRefused(const std::string& path, const std::string& reason) {
  return "tz4-decode: The report \"" + path + "\" could not be written: " + reason +
         ". Nothing was written.\n";
}

const std::vector<BadInputCase>& BadInputCases() {
  static const auto* const cases = new std::vector<BadInputCase>{
      {
          .name = "MissingFile",
          .prepare =
              [](Scratch& s) {
                WriteFile(s.Path("missing.tlm"), kEarlierReport);
                return std::string();
              },
          .args = {"--csv", "{dir}/missing.csv", "{dir}/missing.kss"},
          .status = kExitFailure,
          .out = "",
          .err = CannotOpen("{dir}/missing.kss", "No such file or directory"),
          .untouched = {"{dir}/missing.tlm", "{dir}/missing.csv"},
      },
      {
          // The file opens; its first read fails, as on a failing device:
          // this process's memory at offset 0 cannot be read.
          .name = "LogOpensButCannotBeRead",
          .prepare =
              [](Scratch& s) {
                fs::create_symlink("/proc/self/mem", s.Path("bad.kss"));
                WriteFile(s.Path("bad.tlm"), kEarlierReport);
                WriteFile(s.Path("out.csv"), "earlier table");
                return std::string();
              },
          .args = {"--csv", "{dir}/out.csv", "{dir}/bad.kss"},
          .status = kExitFailure,
          .out = "",
          .err = CannotOpen("{dir}/bad.kss", "Input/output error"),
          .untouched = {"{dir}/bad.tlm", "{dir}/out.csv"},
      },
      {
          .name = "Folder",
          .prepare =
              [](Scratch& s) {
                fs::create_directory(s.Path("folder.kss"));
                WriteFile(s.Path("folder.tlm"), kEarlierReport);
                return std::string();
              },
          .args = {"{dir}/folder.kss"},
          .status = kExitFailure,
          .out = "",
          .err = CannotOpen("{dir}/folder.kss", "Is a directory"),
          .untouched = {"{dir}/folder.tlm"},
      },
      {
          // A readable log starts its report anew, even an empty one.
          .name = "EmptyFile",
          .prepare =
              [](Scratch& s) {
                WriteFile(s.Path("empty.kss"), "");
                WriteFile(s.Path("empty.tlm"), kEarlierReport);
                return std::string();
              },
          .args = {"{dir}/empty.kss"},
          .status = kExitSuccess,
          .out = "frames: 0\nbeacons: 0\nreport: {dir}/empty.tlm\n",
          .err = "",
          .report = "{dir}/empty.tlm",
          .report_blocks = 0,
      },
      {
          .name = "NoFrameDelimiter",
          .prepare =
              [](Scratch& s) {
                std::string text;
                for (int i = 0; i < 2000; ++i) text.push_back(static_cast<char>(i % 0xC0));
                WriteFile(s.Path("plain.kss"), text);
                return std::string();
              },
          .args = {"{dir}/plain.kss"},
          .status = kExitSuccess,
          .out = "frames: 0\nbeacons: 0\nreport: {dir}/plain.tlm\n",
          .err = "",
          .report = "{dir}/plain.tlm",
          .report_blocks = 0,
      },
      {
          .name = "RandomBytes",
          .prepare =
              [](Scratch& s) {
                std::mt19937 random(20240314);
                std::string bytes(64 * 1024, '\0');
                for (char& byte : bytes) byte = static_cast<char>(random() & 0xFF);
                WriteFile(s.Path("noise.kss"), bytes);
                return std::string();
              },
          .args = {"--list-frames", "--csv", "{dir}/noise.csv", "{dir}/noise.kss"},
          .status = kExitSuccess,
          .out = std::nullopt,  // the frame list; checked below
          .err = "",
          .report = "{dir}/noise.tlm",
          .report_blocks = 0,
          .also =
              [](const Scratch& s, const std::string& out) {
                // One line per frame, then the summary; nothing unprintable.
                EXPECT_TRUE(MatchesWithNumbers(
                    out.substr(out.rfind("frames: ")),
                    Expand("frames: {N}\nbeacons: 0\nreport: {dir}/noise.tlm\ncsv: "
                           "{dir}/noise.csv\n",
                           s)))
                    << out.substr(out.rfind("frames: "));
                for (const char c : out) {
                  EXPECT_TRUE(c == '\t' || c == '\n' || (c >= 0x20 && c < 0x7F))
                      << "byte " << static_cast<int>(static_cast<unsigned char>(c));
                }
                EXPECT_EQ(CountCrLfLines(ReadFile(s.Path("noise.csv"))), 1);  // the header
              },
      },
      {
          // The beacon cut off by the end of the log is shown, not kept.
          .name = "EndsInsideAFrame",
          .prepare =
              [](Scratch& s) {
                Bytes cut = kiss::Framed(NumberedBeacon(2));
                cut.resize(cut.size() - 30);
                kiss::LogBuilder log = Beacons(1);
                log.Raw(cut).WriteTo(s.Path("cut.kss"));
                return std::string();
              },
          .args = {"--list-frames", "{dir}/cut.kss"},
          .status = kExitSuccess,
          .out = "1\tcomplete\t146\tQX9Z\tQX9Z\taccepted\n"
                 "2\tcut off\t116\tQX9Z\tQX9Z\trejected\n"
                 "frames: 2\nbeacons: 1\nreport: {dir}/cut.tlm\n",
          .err = "",
          .report = "{dir}/cut.tlm",
          .report_blocks = 1,
      },
      {
          // Its report would be the log itself: no report, and the log is
          // left as it was.
          .name = "LogNamedLikeItsReport",
          .prepare =
              [](Scratch& s) {
                Beacons(1).WriteTo(s.Path("x.tlm"));
                return std::string();
              },
          .args = {"{dir}/x.tlm"},
          .status = kExitFailure,
          .out = "",
          .err = "tz4-decode: Refused: the report \"{dir}/x.tlm\" would be the log itself, "
                 "which is never written. Nothing was written.\n",
      },
      {
          // The table goes nowhere: refused before the report is begun.
          .name = "TableInAFolderThatIsNotThere",
          .prepare =
              [](Scratch& s) {
                Beacons(2).WriteTo(s.Path("pass.kss"));
                return std::string();
              },
          .args = {"--csv", "{dir}/no-such-folder/out.csv", "{dir}/pass.kss"},
          .status = kExitFailure,
          .out = "",
          .err = "tz4-decode: The CSV table \"{dir}/no-such-folder/out.csv\" could not be "
                 "written: No such file or directory. Nothing was written.\n",
          .untouched = {"{dir}/pass.tlm"},
      },
      {
          // A table is only ever written over a table: the operator's notes
          // at its path stay as they are, and no report is begun.
          .name = "TableOverAFileThatIsNotATable",
          .prepare =
              [](Scratch& s) {
                Beacons(2).WriteTo(s.Path("pass.kss"));
                WriteFile(s.Path("notes.csv"), "my notes,not a table\r\n");
                return std::string();
              },
          .args = {"--csv", "{dir}/notes.csv", "{dir}/pass.kss"},
          .status = kExitFailure,
          .out = "",
          .err = "tz4-decode: The CSV table \"{dir}/notes.csv\" could not be written: a file "
                 "there was not written by this program and is left as it is. Nothing was "
                 "written.\n",
          .untouched = {"{dir}/notes.csv", "{dir}/pass.tlm"},
      },
      {
          .name = "ReportPathIsAFolder",
          .prepare =
              [](Scratch& s) {
                Beacons(2).WriteTo(s.Path("pass.kss"));
                fs::create_directory(s.Path("pass.tlm"));
                return std::string();
              },
          .args = {"{dir}/pass.kss"},
          .status = kExitFailure,
          .out = "",
          .err = ReportRefused("{dir}/pass.tlm", "Is a directory"),
          .untouched = {"{dir}/pass.tlm"},
      },
      {
          // A device where the report would go is no report: refused
          // before anything is written, not written into.
          .name = "ReportPathIsADevice",
          .prepare =
              [](Scratch& s) {
                Beacons(2).WriteTo(s.Path("full.kss"));
                if (::mknod(s.Path("full.tlm").c_str(), S_IFCHR | 0666, ::makedev(1, 7)) != 0) {
                  return "cannot make a device here: " + std::string(std::strerror(errno));
                }
                return std::string();
              },
          .args = {"{dir}/full.kss"},
          .status = kExitFailure,
          .out = "",
          .err = ReportRefused("{dir}/full.tlm", "it is not a regular file"),
      },
      {
          // A small disk that fills up in the middle of the report: the
          // report keeps whole blocks only.
          .name = "DiskFullHalfWay",
          .prepare =
              [](Scratch& s) {
                const fs::path disk = s.dir / "disk";
                fs::create_directory(disk);
                if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0) {
                  return "cannot mount a small tmpfs here: " + std::string(std::strerror(errno));
                }
                s.mounts.push_back(disk);
                Beacons(40).WriteTo(s.Path("disk/pass.kss"));
                return std::string();
              },
          .args = {"{dir}/disk/pass.kss"},
          .status = kExitFailure,
          // The summary says what the report holds, as the file does.
          .out = "frames: 40\nbeacons: 40\nreport: {dir}/disk/pass.tlm (cut short: it holds 15 of "
                 "the 40 beacons)\n",
          .err = ReportFailed("{dir}/disk/pass.tlm", "No space left on device"),
          .report = "{dir}/disk/pass.tlm",
          .also =
              [](const Scratch& s, const std::string&) {
                // The 15 blocks the summary tells made it before the disk
                // was full.
                EXPECT_EQ(CountCrLfLines(ReadFile(s.Path("disk/pass.tlm"))),
                          kTitleLines + 15 * kBlockLines);
              },
      },
      {
          // Every beacon reaches the report and the table, not only the
          // 200 the window can browse; that limit is not the command's.
          .name = "ThreeHundredBeacons",
          .prepare =
              [](Scratch& s) {
                Beacons(300).WriteTo(s.Path("many.kss"));
                return std::string();
              },
          .args = {"--csv", "{dir}/many.csv", "{dir}/many.kss"},
          .status = kExitSuccess,
          .out = "frames: 300\nbeacons: 300\nreport: {dir}/many.tlm\ncsv: {dir}/many.csv\n",
          .err = "",
          .report = "{dir}/many.tlm",
          .report_blocks = 300,
          .also =
              [](const Scratch& s, const std::string&) {
                const std::string table = ReadFile(s.Path("many.csv"));
                EXPECT_EQ(CountCrLfLines(table), 301);
                EXPECT_NE(table.find("\r\n300,,300,"), std::string::npos);
              },
      },
      {
          // Callsigns come from the log: a log must not be able to clear
          // the screen, ring the bell or retitle the terminal.
          .name = "CallsignsWithTerminalControls",
          .prepare =
              [](Scratch& s) {
                kiss::LogBuilder log;
                log.Frame(Stranger("\x1b]0;\x07\x7f", "\x1b[2J"));
                log.Frame(
                    Stranger("\x1b"
                             "c",
                             "\x9b"
                             "1m"));
                log.WriteTo(s.Path("odd.kss"));
                return std::string();
              },
          .args = {"--no-report", "--list-frames", "{dir}/odd.kss"},
          .status = kExitSuccess,
          .out = "1\tcomplete\t58\t\\x1B[2J\t\\x1B]0;\\x07\\x7F\trejected\n"
                 // 0x9B shifted left loses its top bit: the window and the
                 // report see 0x1B as well.
                 "2\tcomplete\t58\t\\x1B1m\t\\x1Bc\trejected\n"
                 "frames: 2\nbeacons: 0\nreport: none\n",
          .err = "",
      },
      {
          // Control bytes and a backslash in a callsign, among a beacon and
          // a frame the log's end cuts off: each shown as text that cannot
          // be taken for anything else.
          .name = "CallsignsWithControlsAndABackslash",
          .prepare =
              [](Scratch& s) {
                Bytes cut_off = kiss::Framed(kiss::Unescaped(kiss::Beacon(kiss::ZeroBeaconInfo())));
                cut_off.resize(60);  // the log ends inside this frame
                kiss::LogBuilder()
                    .Frame(kiss::Beacon(kiss::ZeroBeaconInfo()))
                    .Frame(Stranger(std::string("Q\x18\x1b[2J")))
                    .Frame(Stranger("A\\B"))
                    .Raw(cut_off)
                    .WriteTo(s.Path("odd.kss"));
                return std::string();
              },
          .args = {"--no-report", "--list-frames", "{dir}/odd.kss"},
          .status = kExitSuccess,
          .out = "1\tcomplete\t146\tQX9Z\tQX9Z\taccepted\n"
                 "2\tcomplete\t58\tAPRS\tQ\\x18\\x1B[2J\trejected\n"
                 "3\tcomplete\t58\tAPRS\tA\\\\B\trejected\n"
                 "4\tcut off\t59\tQX9Z\tQX9Z\trejected\n"
                 "frames: 4\nbeacons: 1\nreport: none\n",
          .err = "",
      },
  };
  return *cases;
}

class BadInput : public ::testing::TestWithParam<BadInputCase> {
 protected:
  void SetUp() override { scratch_.dir = dir_.path(); }
  void TearDown() override {
    for (const fs::path& mount : scratch_.mounts) ::umount2(mount.c_str(), MNT_DETACH);
  }

  ScratchDir dir_{"tz4-bad-input"};
  Scratch scratch_;
};

TEST_P(BadInput, ExitStatusMessageAndUntouchedFiles) {
  const BadInputCase& c = GetParam();
  if (const std::string skip = c.prepare(scratch_); !skip.empty()) GTEST_SKIP() << skip;

  std::vector<std::string> args;
  for (const std::string& arg : c.args) args.push_back(Expand(arg, scratch_));
  const std::string log = args.back();
  std::vector<std::string> untouched{log};
  for (const std::string& path : c.untouched) untouched.push_back(Expand(path, scratch_));
  std::vector<Snapshot> before;
  for (const std::string& path : untouched) before.push_back(Snapshot::Of(path));

  std::ostringstream out;
  std::ostringstream err;
  const int status = RunDecodeCommand(args, CommandStreams{.out = out, .err = err});

  EXPECT_EQ(status, c.status);
  if (c.out) {
    EXPECT_EQ(out.str(), Expand(*c.out, scratch_));
  }
  EXPECT_EQ(err.str(), Expand(c.err, scratch_));
  for (std::size_t i = 0; i < untouched.size(); ++i) {
    EXPECT_TRUE(Snapshot::Of(untouched[i]) == before[i]) << untouched[i] << " was changed";
  }
  if (!c.report.empty()) {
    const std::string report = ReadFile(Expand(c.report, scratch_));
    EXPECT_TRUE(report.starts_with("TZ4 Telemetry Decoder\r\n\r\n")) << report.substr(0, 40);
    EXPECT_TRUE(report.ends_with("\r\n"));
    const int lines = CountCrLfLines(report);
    EXPECT_EQ((lines - kTitleLines) % kBlockLines, 0) << lines << " lines: not whole blocks";
    if (c.report_blocks >= 0) {
      EXPECT_EQ(lines, kTitleLines + kBlockLines * c.report_blocks);
    }
  }
  if (c.also) c.also(scratch_, out.str());
}

INSTANTIATE_TEST_SUITE_P(Cases, BadInput, ::testing::ValuesIn(BadInputCases()),
                         [](const ::testing::TestParamInfo<BadInputCase>& test) {
                           return std::string(test.param.name);
                         });

}  // namespace
}  // namespace tz4
