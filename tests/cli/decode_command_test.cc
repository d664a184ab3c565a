/*
 * Runs RunDecodeCommand in-process against a small KISS log built in SetUp and checks the summary,
 * exit status, CSV table, progress line and version text. Each test calls Run, which first clears
 * the shared out_ and err_ streams, so every check sees only the output of its own call. The
 * fixture's log holds a timestamp, a beacon, a stranger and a second beacon, which the summaries
 * count as 4 frames and 2 beacons. The tests then look at the files written into the scratch
 * folder.
 */
#include "app/decode_command.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "decoder/channel_catalogue.h"
#include "report/csv_writer.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_files.h"
#include "tests/support/test_frames.h"
#include "tools/kiss_builder.h"

namespace tz4 {
namespace {

namespace fs = std::filesystem;
using kiss::Bytes;

// The last three digits show up as the ".123" fraction of received_utc in the first CSV row.
constexpr std::uint64_t kReceived = 1710408360123;  // 2024-03-14T09:26:00.123Z

// The sequence, panel-volts, battery-current and error-entry fields are set so that each can be
// found in the first CSV row; every other byte stays zero.
Bytes FirstBeaconInfo() {
  Bytes info = kiss::ZeroBeaconInfo();
  info[1] = 0x34;  // sequence 4660
  info[2] = 0x12;
  info[9] = 200;    // -Y panel volts
  info[71] = 0xFF;  // battery A current, negative
  info[72] = 0xFF;
  // The row check below expects these ten bytes to show up as "10/3 14:5:0", error code -3 and
  // address 12345678.
  const std::uint8_t error_entry[] = {10, 3, 14, 5, 0, 0xFD, 0x78, 0x56, 0x34, 0x12};
  std::copy(std::begin(error_entry), std::end(error_entry), info.begin() + 106);
  return info;
}

// Each test gets a fresh scratch folder holding pass.kss, so a report or table left by one test
// never reaches another.
class DecodeCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // A timestamped beacon, a stranger, and a beacon whose preceding frame
    // is no timestamp.
    kiss::LogBuilder log;
    // The timestamp counts as a frame of its own, which is why the summaries say 4 frames but only
    // 2 beacons.
    log.Timestamp(kReceived)
        .Frame(kiss::Beacon(FirstBeaconInfo()))
        .Frame(Stranger("QA1QRS"))
        .Frame(kiss::Beacon(kiss::ZeroBeaconInfo()));
    log.WriteTo(Path("pass.kss"));
  }
  std::string Path(const std::string& name) const { return scratch_.Path(name); }

  // `terminal` only marks standard error as a terminal. out_fd is passed through for "--csv -",
  // which writes to that descriptor and not to out_.
  int Run(std::vector<std::string> args, bool terminal = false, int out_fd = -1) {
    out_.str("");
    err_.str("");
    return RunDecodeCommand(args, CommandStreams{.out = out_,
                                                 .err = err_,
                                                 .err_is_terminal = terminal,
                                                 .out_is_terminal = false,
                                                 .out_fd = out_fd});
  }

  ScratchDir scratch_;
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(DecodeCommand, DecodesWithReportBesideTheLog) {
  EXPECT_EQ(Run({Path("pass.kss")}), kExitSuccess) << err_.str();
  EXPECT_EQ(out_.str(), "frames: 4\nbeacons: 2\nreport: " + Path("pass.tlm") + "\n");
  EXPECT_EQ(err_.str(), "");
  EXPECT_TRUE(fs::exists(Path("pass.tlm")));

  fs::remove(Path("pass.tlm"));
  EXPECT_EQ(Run({"--no-report", Path("pass.kss")}), kExitSuccess);
  EXPECT_EQ(out_.str(), "frames: 4\nbeacons: 2\nreport: none\n");
  EXPECT_FALSE(fs::exists(Path("pass.tlm")));
}

TEST_F(DecodeCommand, ExitStatus) {
  // This log is named like its own report, so a decode that writes a report has to refuse it,
  // while "--no-report" lets the same log decode.
  kiss::LogBuilder().Frame(kiss::Beacon(kiss::ZeroBeaconInfo())).WriteTo(Path("own.tlm"));
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"--quiet", "--csv", Path("out.csv"), Path("pass.kss")}, kExitSuccess},
      {{"--help"}, kExitSuccess},
      {{Path("missing.kss")}, kExitFailure},
      {{"--csv", Path("no-such-folder/out.csv"), Path("pass.kss")}, kExitFailure},
      {{"--csv", Path("pass.kss"), Path("pass.kss")}, kExitFailure},  // would replace the log
      {{"--csv", Path("pass.tlm"), Path("pass.kss")}, kExitFailure},  // would replace the report
      {{Path("own.tlm")}, kExitFailure},  // the report would be the log: none written
      {{"--no-report", Path("own.tlm")}, kExitSuccess},
      {{}, kExitUsage},
      {{"--frobnicate", Path("pass.kss")}, kExitUsage},
      {{Path("pass.kss"), "--csv"}, kExitUsage},
      {{Path("pass.kss"), Path("pass.kss")}, kExitUsage},
  };
  // The log is read before the cases run, so the check after the loop shows that no case wrote
  // into pass.kss, not even the ones that name it as the table.
  const std::string log = ReadFile(Path("pass.kss"));
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& arg : c.args) line += arg + " ";
    EXPECT_EQ(Run(c.args), c.status) << line << "\n" << err_.str();
    // A failing run must always say why on standard error, though the text itself is not checked
    // here.
    if (c.status != kExitSuccess) {
      EXPECT_NE(err_.str(), "") << line;
    }
  }
  EXPECT_EQ(ReadFile(Path("pass.kss")), log);
}

// A stream whose every write fails, as standard output redirected to a full
// disk does.
class FullStream : public std::streambuf {
 protected:
  // Failing both paths sets badbit on the ostream, which the command has to notice after writing
  // the frame list and summary.
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST_F(DecodeCommand, SummaryThatCannotBeWrittenFailsTheCommand) {
  FullStream full;
  std::ostream out(&full);
  const std::vector<std::string> args{"--no-report", "--list-frames", Path("pass.kss")};
  EXPECT_EQ(RunDecodeCommand(args, CommandStreams{.out = out, .err = err_}), kExitFailure);
  EXPECT_EQ(err_.str(), "tz4-decode: cannot write standard output\n");
}

TEST_F(DecodeCommand, CsvHasHeaderAndOneRowPerBeacon) {
  // "--no-report" keeps this check to the table alone and leaves the fixture's report path unused.
  ASSERT_EQ(Run({"--no-report", "--csv", Path("out.csv"), Path("pass.kss")}), kExitSuccess)
      << err_.str();
  EXPECT_EQ(out_.str(), "frames: 4\nbeacons: 2\nreport: none\ncsv: " + Path("out.csv") + "\n");

  std::istringstream table(ReadFile(Path("out.csv")));
  std::vector<std::string> rows;
  // Every row must end in CRLF: getline splits at '\n', and the '\r' it leaves behind is checked
  // and then dropped.
  for (std::string row; std::getline(table, row, '\n');) {
    ASSERT_TRUE(row.ends_with('\r')) << row;
    row.pop_back();
    rows.push_back(row);
  }
  ASSERT_EQ(rows.size(), 3u);

  // The header is rebuilt from the channel catalogue, so a new channel changes both sides alike.
  // The prefix check pins down the fixed leading columns.
  ChannelCatalogue catalogue;
  BuildChannelCatalogue(catalogue);
  std::string header;
  for (const std::string& column : BeaconCsvColumns(catalogue)) header += column + ",";
  header.pop_back();
  EXPECT_TRUE(
      header.starts_with("slot,received_utc,sequence,date_time,error_code,error_address,"
                         "-Y Axis Solar Panel Volts [V],-Y Axis Solar Panel Curr [mA],"));
  EXPECT_EQ(rows[0], header);

  const std::string first = rows[1];
  // -Y panel volts: 3 x 0.007843 x 200 = 4.7058, whose nearest 64-bit real
  // is written with the digits that read back as it, 4.705799999999999.
  EXPECT_TRUE(first.starts_with(
      "1,2024-03-14T09:26:00.123Z,4660,10/3 14:5:0,-3,12345678,4.705799999999999,0,0,"))
      << first;
  EXPECT_NE(first.find(",-7.128,"), std::string::npos) << first;  // battery A current
  const std::string hex_dump = first.substr(first.rfind(',') + 1);
  // 128 bytes as two hex digits each, joined by single spaces: 128 * 3 - 1 = 383.
  EXPECT_EQ(hex_dump.size(), 383u);  // 128 bytes, no trailing space
  EXPECT_TRUE(hex_dump.starts_with("00 34 12 ")) << hex_dump;
  // 99 commas make 100 columns, and none of the values may hold a comma of its own.
  EXPECT_EQ(std::count(first.begin(), first.end(), ','), 99);

  // The frame before the second beacon is no timestamp: the time is empty.
  EXPECT_TRUE(rows[2].starts_with("2,,0,0/0 0:0:0,0,00000000,0,")) << rows[2];
}

TEST_F(DecodeCommand, CsvOnStandardOutputMovesTheSummaryToStandardError) {
  // A real file stands in for standard output, so the table written through out_fd can be read
  // back after the descriptor is closed.
  const int out_fd = ::open(Path("stdout").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(out_fd, 0);
  const int status = Run({"--no-report", "--csv", "-", Path("pass.kss")}, false, out_fd);
  ::close(out_fd);
  ASSERT_EQ(status, kExitSuccess) << err_.str();
  EXPECT_EQ(out_.str(), "");
  const std::string table = ReadFile(Path("stdout"));
  EXPECT_TRUE(table.starts_with("slot,received_utc,")) << table;
  // Three newlines are the header plus one row for each of the 2 beacons.
  EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 3);
  // Since standard output holds the table, the summary goes to the error stream, and its csv line
  // names "-".
  EXPECT_EQ(err_.str(), "frames: 4\nbeacons: 2\nreport: none\ncsv: -\n");
}

TEST_F(DecodeCommand, ProgressOnlyOnATerminalAndNotWhenQuiet) {
  // With standard error marked as a terminal, progress is drawn, and it ends in '\r' so the line
  // can be written over.
  ASSERT_EQ(Run({"--no-report", Path("pass.kss")}, true), kExitSuccess);
  EXPECT_NE(err_.str().find("100% of "), std::string::npos) << err_.str();
  EXPECT_TRUE(err_.str().ends_with("\r")) << "the progress line is cleared at the end";

  // Neither "--quiet" on a terminal nor a non-terminal standard error gets any progress text.
  ASSERT_EQ(Run({"--no-report", "--quiet", Path("pass.kss")}, true), kExitSuccess);
  EXPECT_EQ(err_.str(), "");
  ASSERT_EQ(Run({"--no-report", Path("pass.kss")}, false), kExitSuccess);
  EXPECT_EQ(err_.str(), "");
}

TEST_F(DecodeCommand, Version) {
  EXPECT_EQ(Run({"--version"}), kExitSuccess);
  EXPECT_EQ(out_.str(), "tz4-decode 1.0.2\n");
}

}  // namespace
}  // namespace tz4
