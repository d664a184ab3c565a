#include "report/tlm_report.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>

#include "decoder/decode_log_file.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/quiet_notifications.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_files.h"
#include "tests/support/test_frames.h"
#include "tools/kiss_builder.h"

namespace tz4 {
namespace {

namespace fs = std::filesystem;
using kiss::Bytes;

class TlmReportFile : public ::testing::Test {
 protected:
  void SetUp() override { BuildChannelCatalogue(catalogue_); }

  ScratchDir scratch_;
  const fs::path& dir_ = scratch_.path();
  ChannelCatalogue catalogue_;
};

// Every information byte different, so that a channel reading the wrong
// position or a section holding the wrong channels shows in the file.
Bytes SpreadInfo() {
  Bytes info(128);
  for (std::size_t i = 0; i < info.size(); ++i) info[i] = static_cast<std::uint8_t>(i * 37 + 11);
  info[1] = 0xD2;  // sequence 1234
  info[2] = 0x04;
  return info;
}

// Negative values in every kind of channel that has them, and status bytes
// with high bits set.
Bytes NegativeInfo() {
  Bytes info = kiss::ZeroBeaconInfo();
  info[1] = 0xFF;  // sequence 65535
  info[2] = 0xFF;
  info[9] = 200;    // -Y panel volts
  info[14] = 200;   // -Y internal temp, below zero
  info[15] = 255;   // -Y external temp, the coldest
  info[67] = 0xA5;  // battery A protection byte
  info[68] = 0xFF;  // battery A status byte
  info[70] = 0xF6;  // battery A temperature, -10
  info[71] = 0xFF;  // battery A current -7.128
  info[72] = 0xFF;
  info[73] = 0x00;  // battery A charge -8192
  info[74] = 0x80;
  info[75] = 0x80;  // battery B protection byte
  info[78] = 0x80;  // battery B temperature, -128
  info[79] = 0x00;  // battery B current -29196.288
  info[80] = 0x80;
  info[81] = 0xFF;  // battery B charge -0.25
  info[82] = 0xFF;
  info[83] = 0x81;  // CDH status byte
  info[96] = 0xFF;  // time left in normal operations, 16777215 s
  info[97] = 0xFF;
  info[98] = 0xFF;
  info[111] = 0xFD;  // error code -3
  info[112] = 0xF4;  // error address 0001A2F4
  info[113] = 0xA2;
  info[114] = 0x01;
  return info;
}

// The whole report of a small log, byte for byte: title, a block of a
// beacon, a stranger's frame that leaves no block, and a block with
// negative values and status bytes.
TEST_F(TlmReportFile, SmallLogGivesTheExpectedReport) {
  kiss::LogBuilder builder;
  builder.Frame(kiss::Beacon(SpreadInfo()))
      .Frame(Stranger("QA1QRS", "APRS", Bytes(120, 0x41), 9))
      .Frame(kiss::Beacon(NegativeInfo()));

  auto state = std::make_unique<DecoderState>();
  BuildChannelCatalogue(state->catalogue);
  OutputFile file = TlmReport::OpenReport((dir_ / "pass.tlm").string());
  ReportOutput report(file, state->catalogue);
  ASSERT_FALSE(report.Start());
  QuietNotifications silent(/*write_tlm_file=*/true);
  MemoryLog log(builder.bytes());
  const DecodeOutcome outcome =
      DecodeLog(log, builder.bytes().size(), *state, silent, DecodeOutputs{&report, {}});
  ASSERT_FALSE(file.Finish());
  ASSERT_EQ(outcome.beacons, 2u);
  EXPECT_EQ(report.blocks(), 2u);

  const std::string expected = ReadFile(fs::path(TZ4_TEST_DATA_DIR) / "two_beacons.tlm");
  ASSERT_FALSE(expected.empty());
  const std::string actual = ReadFile(dir_ / "pass.tlm");
  if (actual != expected) {
    const fs::path kept = fs::temp_directory_path() / "two_beacons.actual.tlm";
    fs::copy_file(dir_ / "pass.tlm", kept, fs::copy_options::overwrite_existing);
    FAIL() << "the report differs from two_beacons.tlm; it was kept as " << kept;
  }
}

TEST(TlmReportPath, CutsTheFileNameAtItsFirstDot) {
  const struct {
    const char* log;
    const char* report;
  } cases[] = {
      {"/data/logs/pass.kss", "/data/logs/pass.tlm"},
      {"/data/logs/pass.2012.kss", "/data/logs/pass.tlm"},
      {"/data/my.logs/pass.kss", "/data/my.logs/pass.tlm"},  // never at a folder's "."
      {"/data/my.logs/pass", "/data/my.logs/pass.tlm"},
      {"pass", "pass.tlm"},
      {"./pass.kss", "./pass.tlm"},
      {"x.tlm", "x.tlm"},  // the driver keeps such a log from being overwritten
  };
  for (const auto& c : cases) EXPECT_EQ(TlmReport::ReportPathFor(c.log), c.report) << c.log;
}

// A report is only ever written over a report: an earlier one (or an
// empty file) is replaced, anything else is left as it was.
TEST_F(TlmReportFile, ReplacesOnlyAnEarlierReport) {
  const struct {
    const char* before;
    bool replaced;
  } cases[] = {
      {"TZ4 Telemetry Decoder\r\n\r\nan older report, longer than the title\r\n", true},
      {"", true},
      {"TZ4 Telemetry Decoder", false},  // not even the whole first line
      {"\xC0\x00QX9Z a log named like a report\xC0", false},
  };
  for (const auto& c : cases) {
    const fs::path path = dir_ / "pass.tlm";
    WriteFile(path, c.before);
    OutputFile file = TlmReport::OpenReport(path.string());
    ReportOutput report(file, catalogue_);
    if (c.replaced) {
      ASSERT_FALSE(file.error()) << c.before;
      ASSERT_FALSE(report.Start());
      ASSERT_FALSE(file.Finish());
      EXPECT_EQ(ReadFile(path), "TZ4 Telemetry Decoder\r\n\r\n");
    } else {
      EXPECT_EQ(file.error(), OutputError::kNotOurs) << c.before;
      file.Abandon();
      EXPECT_EQ(ReadFile(path), c.before);
    }
  }
}

// A disk that fills up in the middle of a block: the part of the block that
// was written is taken back, so the report still ends with a whole block.
TEST_F(TlmReportFile, FailedAppendLeavesWholeBlocks) {
  OutputFile file = TlmReport::OpenReport((dir_ / "pass.tlm").string());
  ReportOutput report(file, catalogue_);
  ASSERT_FALSE(report.Start());
  TlmRecord record;
  ASSERT_TRUE(report.Write({1, {}, &record}));
  const std::string before = ReadFile(dir_ / "pass.tlm");

  // The file size limit stands in for the full disk: the block's write
  // stops at the limit, part-way through, and the next write fails.
  bool written = true;
  {
    const FileSizeLimit full(before.size() + 1000);
    ASSERT_TRUE(full.in_force());
    written = report.Write({2, {}, &record});
  }

  EXPECT_FALSE(written);
  EXPECT_EQ(file.error(), std::errc::file_too_large);
  EXPECT_EQ(ReadFile(dir_ / "pass.tlm"), before);
  EXPECT_EQ(report.blocks(), 1u);
  // A failed report takes no more blocks, even ones that would fit.
  EXPECT_FALSE(report.Write({3, {}, &record}));
  EXPECT_EQ(ReadFile(dir_ / "pass.tlm"), before);
  EXPECT_EQ(CountCrLfLines(before), kReportTitleLines + kReportBlockLines);
}

// Blocks gathered into one write (the command line's way): none is on disk
// before its batch is written, and a batch whose write stops part-way keeps
// the blocks that reached the file whole and takes back the rest.
TEST_F(TlmReportFile, BatchedBlocksLandWhole) {
  const fs::path path = dir_ / "pass.tlm";
  OutputFile file = TlmReport::OpenReport(path.string());
  ReportOutput report(file, catalogue_);
  ASSERT_FALSE(report.Start());
  const std::string title = ReadFile(path);
  TlmRecord record;
  std::string one_block;
  TlmReport().AppendFrameBlock(one_block, record, catalogue_);
  report.SetBatchBytes(one_block.size() * 5 / 2);  // the third block fills a batch

  ASSERT_TRUE(report.Write({1, {}, &record}));
  ASSERT_TRUE(report.Write({2, {}, &record}));
  EXPECT_EQ(ReadFile(path), title);
  EXPECT_EQ(report.blocks(), 0u);
  ASSERT_TRUE(report.Write({3, {}, &record}));
  const std::string three = title + one_block + one_block + one_block;
  EXPECT_EQ(ReadFile(path), three);
  EXPECT_EQ(report.blocks(), 3u);

  bool fourth = false, fifth = false, sixth = true;
  {
    // Stops inside the 5th block.
    const FileSizeLimit full(three.size() + one_block.size() + 100);
    ASSERT_TRUE(full.in_force());
    fourth = report.Write({4, {}, &record});
    fifth = report.Write({5, {}, &record});
    sixth = report.Write({6, {}, &record});
  }

  EXPECT_TRUE(fourth);
  EXPECT_TRUE(fifth);
  EXPECT_FALSE(sixth);
  EXPECT_EQ(file.error(), std::errc::file_too_large);
  EXPECT_EQ(ReadFile(path), three + one_block);
  EXPECT_EQ(report.blocks(), 4u);
  EXPECT_EQ(report.Flush(), std::errc::file_too_large);
  EXPECT_EQ(ReadFile(path), three + one_block);
}

}  // namespace
}  // namespace tz4
