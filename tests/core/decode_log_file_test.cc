#include "decoder/decode_log_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "tools/kiss_builder.h"

namespace tz4 {
namespace {

namespace fs = std::filesystem;
using kiss::Bytes;

// Records what the driver tells the window, and lets a test act in a yield.
class RecordingWindow : public DecodeNotifications {
 public:
  void ShowDecodeBusy() override { ++busy; }
  void ShowScannedFrame(std::string_view source) override { shown.emplace_back(source); }
  void YieldToWindow() override {
    ++yields;
    if (on_yield) on_yield(yields);
  }
  bool WriteTlmFileOn() const override { return write_tlm_file; }
  bool StopRequested() const override { return stop; }
  void BeaconDecoded(std::uint64_t number, const TlmRecord&) override { decoded.push_back(number); }

  int busy = 0;
  int yields = 0;
  std::vector<std::string> shown;
  std::vector<std::uint64_t> decoded;
  bool write_tlm_file = true;
  bool stop = false;
  std::function<void(int)> on_yield;
};

Bytes InfoWithSequence(int sequence) {
  Bytes info = kiss::ZeroBeaconInfo();
  info[1] = static_cast<std::uint8_t>(sequence & 0xFF);
  info[2] = static_cast<std::uint8_t>(sequence >> 8);
  return info;
}

kiss::Ax25Frame Stranger() {
  kiss::Ax25Frame frame;
  frame.destination = "CQ";
  frame.source = "QA1QRS";
  frame.source_ssid = 11;
  frame.info = Bytes(128, 0x33);
  return frame;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int CountLines(const std::string& text) {
  int lines = 0;
  for (std::size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
  return lines;
}

constexpr int kTitleLines = 2;
constexpr int kBlockLines = 114;

class DecodeLogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tz4-driver-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    state_ = std::make_unique<DecoderState>();
    BuildChannelCatalogue(state_->catalogue);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string WriteLog(const std::string& name, const kiss::LogBuilder& log) {
    const std::string path = (dir_ / name).string();
    log.WriteTo(path);
    return path;
  }
  DecodeOutcome Decode(const std::string& path) { return DecodeLogFile(path, *state_, window_); }
  const TlmRecord& Slot(int n) const { return state_->store.Slot(n); }

  fs::path dir_;
  std::unique_ptr<DecoderState> state_;
  RecordingWindow window_;
};

TEST_F(DecodeLogFileTest, TwoBeaconsAroundAStranger) {
  const std::string log = WriteLog("pass.kss", kiss::LogBuilder()
                                                   .Frame(kiss::Beacon(InfoWithSequence(7)))
                                                   .Frame(Stranger())
                                                   .Frame(kiss::Beacon(InfoWithSequence(9))));
  const DecodeOutcome outcome = Decode(log);
  EXPECT_EQ(window_.busy, 1);
  EXPECT_EQ(window_.shown, (std::vector<std::string>{"QX9Z", "QA1QRS-11", "QX9Z"}));
  EXPECT_EQ(window_.yields, 3);
  EXPECT_EQ(state_->store.count, 2);
  EXPECT_EQ(Slot(1).SequenceNumber, 7);
  EXPECT_EQ(Slot(2).SequenceNumber, 9);
  EXPECT_EQ(outcome.frames, 3u);
  EXPECT_EQ(outcome.beacons, 2u);
  EXPECT_EQ(outcome.report_path, (dir_ / "pass.tlm").string());
  EXPECT_EQ(state_->report.ReportPath(), outcome.report_path);
  EXPECT_EQ(CountLines(ReadFile(dir_ / "pass.tlm")), kTitleLines + 2 * kBlockLines);
  EXPECT_TRUE(DescribeProblems(outcome).empty());
}

TEST_F(DecodeLogFileTest, LogWithoutBeaconLeavesTheTitleOnly) {
  const std::string log = WriteLog("quiet.kss", kiss::LogBuilder().Frame(Stranger()));
  Decode(log);
  EXPECT_EQ(state_->store.count, 0);
  EXPECT_EQ(window_.shown, (std::vector<std::string>{"QA1QRS-11"}));
  EXPECT_EQ(ReadFile(dir_ / "quiet.tlm"), "TZ4 Telemetry Decoder\r\n\r\n");
}

TEST_F(DecodeLogFileTest, EmptyLogAndLogWithoutDelimiterOnlyShowBusy) {
  for (const kiss::LogBuilder& log :
       {kiss::LogBuilder(), kiss::LogBuilder().Raw({0x01, 0x02, 0x03})}) {
    RecordingWindow window;
    const DecodeOutcome outcome = DecodeLogFile(WriteLog("e.kss", log), *state_, window);
    EXPECT_EQ(window.busy, 1);
    EXPECT_EQ(window.yields, 0);
    EXPECT_TRUE(window.shown.empty());
    EXPECT_EQ(state_->store.count, 0);
    EXPECT_EQ(outcome.frames, 0u);
  }
}

TEST_F(DecodeLogFileTest, SettingOffWritesNoReport) {
  const std::string log = WriteLog("pass.kss", kiss::LogBuilder().Frame(kiss::Beacon(InfoWithSequence(1))));
  window_.write_tlm_file = false;
  const DecodeOutcome outcome = Decode(log);
  EXPECT_EQ(state_->store.count, 1);
  EXPECT_FALSE(fs::exists(dir_ / "pass.tlm"));
  EXPECT_TRUE(outcome.report_path.empty());
}

TEST_F(DecodeLogFileTest, SettingSwitchedOffDuringAYieldKeepsLaterBeaconsOut) {
  const std::string log = WriteLog("pass.kss", kiss::LogBuilder()
                                                   .Frame(kiss::Beacon(InfoWithSequence(1)))
                                                   .Frame(kiss::Beacon(InfoWithSequence(2))));
  window_.on_yield = [&](int) { window_.write_tlm_file = false; };
  Decode(log);
  EXPECT_EQ(state_->store.count, 2);
  EXPECT_EQ(CountLines(ReadFile(dir_ / "pass.tlm")), kTitleLines + kBlockLines);
}

TEST_F(DecodeLogFileTest, SettingSwitchedOnDuringADecodeThatStartedNoReportWritesNowhere) {
  const std::string first = WriteLog("first.kss", kiss::LogBuilder().Frame(kiss::Beacon(InfoWithSequence(1))));
  Decode(first);
  const std::string earlier_report = ReadFile(dir_ / "first.tlm");

  const std::string second = WriteLog("second.kss", kiss::LogBuilder()
                                                        .Frame(Stranger())
                                                        .Frame(kiss::Beacon(InfoWithSequence(2))));
  window_.write_tlm_file = false;
  window_.on_yield = [&](int) { window_.write_tlm_file = true; };
  Decode(second);
  EXPECT_EQ(state_->store.count, 1);
  EXPECT_EQ(ReadFile(dir_ / "first.tlm"), earlier_report);
  EXPECT_FALSE(fs::exists(dir_ / "second.tlm"));
  EXPECT_EQ(state_->report.ReportPath(), (dir_ / "first.tlm").string());
}

TEST_F(DecodeLogFileTest, SecondDecodeWithFewerBeaconsKeepsTheOlderSlots) {
  kiss::LogBuilder three;
  for (int s : {11, 12, 13}) three.Frame(kiss::Beacon(InfoWithSequence(s)));
  Decode(WriteLog("three.kss", three));
  Decode(WriteLog("one.kss", kiss::LogBuilder().Frame(kiss::Beacon(InfoWithSequence(21)))));
  EXPECT_EQ(state_->store.count, 1);
  EXPECT_EQ(Slot(1).SequenceNumber, 21);
  EXPECT_EQ(Slot(2).SequenceNumber, 12);
  EXPECT_EQ(Slot(3).SequenceNumber, 13);
}

TEST_F(DecodeLogFileTest, BeaconCutOffByTheEndOfTheLogIsDropped) {
  kiss::LogBuilder log;
  log.Frame(kiss::Beacon(InfoWithSequence(5)));
  Bytes cut = kiss::Framed(kiss::Beacon(InfoWithSequence(6)));
  cut.pop_back();  // no closing FEND
  log.Raw(cut);
  const DecodeOutcome outcome = Decode(WriteLog("cut.kss", log));
  EXPECT_EQ(outcome.frames, 2u);
  EXPECT_EQ(outcome.beacons, 1u);
  EXPECT_EQ(state_->store.count, 1);
  EXPECT_EQ(Slot(1).SequenceNumber, 5);
  EXPECT_EQ(window_.yields, 2);
  EXPECT_EQ(CountLines(ReadFile(dir_ / "cut.tlm")), kTitleLines + kBlockLines);
}

TEST_F(DecodeLogFileTest, BeaconsPastTheStoreAreCountedAndReported) {
  kiss::LogBuilder log;
  for (int s = 1; s <= 203; ++s) log.Frame(kiss::Beacon(InfoWithSequence(s)));
  const DecodeOutcome outcome = Decode(WriteLog("long.kss", log));
  EXPECT_EQ(state_->store.count, 200);
  EXPECT_EQ(Slot(200).SequenceNumber, 200);
  EXPECT_EQ(outcome.beacons, 203u);
  ASSERT_EQ(window_.decoded.size(), 203u);
  EXPECT_EQ(window_.decoded.back(), 203u);
  EXPECT_EQ(CountLines(ReadFile(dir_ / "long.tlm")), kTitleLines + 203 * kBlockLines);
  const std::vector<std::string> problems = DescribeProblems(outcome);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("203 beacons"), std::string::npos);
  EXPECT_NE(problems[0].find("first 200"), std::string::npos);
}

TEST_F(DecodeLogFileTest, MessageAboutManyBeaconsSaysHowManyTheReportHolds) {
  kiss::LogBuilder log;
  for (int s = 1; s <= 201; ++s) log.Frame(kiss::Beacon(InfoWithSequence(s)));
  window_.on_yield = [&](int) { window_.write_tlm_file = false; };
  const DecodeOutcome outcome = Decode(WriteLog("long.kss", log));
  EXPECT_EQ(outcome.report_blocks, 1u);
  const std::vector<std::string> problems = DescribeProblems(outcome);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("holds 1 of them"), std::string::npos) << problems[0];
}

TEST_F(DecodeLogFileTest, EveryDecodeStartsWithTheEscapeFlagOff) {
  Decode(WriteLog("first.kss", kiss::LogBuilder().Raw({0xC0, 0x00, 0xDB, 0xC0})));
  ASSERT_TRUE(state_->scanner.EscapeOn());
  // Left on, the flag would turn this frame's leading TFEND into a FEND.
  Decode(WriteLog("second.kss", kiss::LogBuilder().Raw({0xC0, 0xDC, 0x11, 0xC0})));
  EXPECT_EQ(state_->scanner.Frame()[1], 0xDC);
  EXPECT_EQ(state_->scanner.Frame().length, 3);
}

TEST_F(DecodeLogFileTest, LogThatOpensButCannotBeReadTouchesNothing) {
  // Reading this process's memory at offset 0 fails: a file that opens but
  // cannot be read, as a failing device or network share would.
  const fs::path log = dir_ / "pass.kss";
  fs::create_symlink("/proc/self/mem", log);
  std::ofstream(dir_ / "pass.tlm") << "earlier report";
  const DecodeOutcome outcome = Decode(log.string());
  ASSERT_TRUE(outcome.log_problem);
  EXPECT_FALSE(outcome.log_opened);
  EXPECT_EQ(outcome.log_problem->error, std::errc::io_error);
  EXPECT_EQ(window_.busy, 0);
  EXPECT_EQ(ReadFile(dir_ / "pass.tlm"), "earlier report");
}

TEST_F(DecodeLogFileTest, UnopenableLogTouchesNothing) {
  const fs::path report = dir_ / "gone.tlm";
  std::ofstream(report) << "earlier report";
  const std::string missing = (dir_ / "gone.kss").string();
  const DecodeOutcome outcome = Decode(missing);
  EXPECT_EQ(ReadFile(report), "earlier report");
  EXPECT_EQ(window_.busy, 0);
  ASSERT_TRUE(outcome.log_problem);
  EXPECT_EQ(outcome.log_problem->path, missing);
  EXPECT_EQ(outcome.log_problem->error, std::errc::no_such_file_or_directory);
  const std::vector<std::string> problems = DescribeProblems(outcome);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find(missing), std::string::npos);

  // A folder is no log either, and says so before anything is written.
  fs::create_directories(dir_ / "folder.kss");
  std::ofstream(dir_ / "folder.tlm") << "earlier report";
  const DecodeOutcome folder = Decode((dir_ / "folder.kss").string());
  ASSERT_TRUE(folder.log_problem);
  EXPECT_EQ(folder.log_problem->error, std::errc::is_a_directory);
  EXPECT_EQ(ReadFile(dir_ / "folder.tlm"), "earlier report");
}

TEST_F(DecodeLogFileTest, LogNamedLikeItsReportIsNeverWritten) {
  const kiss::LogBuilder builder = kiss::LogBuilder().Frame(kiss::Beacon(InfoWithSequence(3)));
  const std::string log = WriteLog("x.tlm", builder);
  const DecodeOutcome outcome = Decode(log);
  EXPECT_TRUE(outcome.report_would_overwrite_log);
  EXPECT_EQ(state_->store.count, 1);
  const std::string after = ReadFile(log);
  EXPECT_EQ(after, std::string(builder.bytes().begin(), builder.bytes().end()));
  EXPECT_EQ(DescribeProblems(outcome).size(), 1u);
}

TEST_F(DecodeLogFileTest, UnwritableReportDoesNotStopTheDecode) {
  fs::create_directories(dir_ / "pass.tlm");  // a folder where the report would go
  const std::string log = WriteLog("pass.kss", kiss::LogBuilder()
                                                   .Frame(kiss::Beacon(InfoWithSequence(1)))
                                                   .Frame(kiss::Beacon(InfoWithSequence(2))));
  const DecodeOutcome outcome = Decode(log);
  EXPECT_EQ(state_->store.count, 2);
  ASSERT_TRUE(outcome.report_problem);
  EXPECT_EQ(outcome.report_problem->path, (dir_ / "pass.tlm").string());
  EXPECT_TRUE(outcome.report_path.empty());
  const std::vector<std::string> problems = DescribeProblems(outcome);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("pass.tlm"), std::string::npos);
}

// An input that fails after a number of bytes, as a disk error would.
class FailingLog final : public LogInput {
 public:
  FailingLog(Bytes bytes, std::size_t good) : bytes_(std::move(bytes)), good_(good) {}

 protected:
  std::size_t ReadSome(std::span<std::uint8_t> into, std::error_code& error) override {
    if (offset_ >= good_) {
      error = std::make_error_code(std::errc::io_error);
      return 0;
    }
    const std::size_t n = std::min(into.size(), good_ - offset_);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset_), n, into.begin());
    offset_ += n;
    return n;
  }

 private:
  Bytes bytes_;
  std::size_t good_;
  std::size_t offset_ = 0;
};

TEST_F(DecodeLogFileTest, ReadErrorInTheMiddleKeepsWhatWasDecoded) {
  kiss::LogBuilder builder;
  builder.Frame(kiss::Beacon(InfoWithSequence(1))).Frame(kiss::Beacon(InfoWithSequence(2)));
  const std::size_t first_frame = kiss::Framed(kiss::Beacon(InfoWithSequence(1))).size();
  FailingLog input(builder.bytes(), first_frame + 10);
  const std::string log_path = (dir_ / "bad.kss").string();
  const DecodeOutcome outcome = DecodeLog(log_path, input, 0, *state_, window_);
  EXPECT_EQ(state_->store.count, 1);
  ASSERT_TRUE(outcome.log_problem);
  EXPECT_TRUE(outcome.log_opened);
  EXPECT_EQ(outcome.log_problem->error, std::errc::io_error);
  EXPECT_NE(DescribeProblems(outcome)[0].find("bad.kss"), std::string::npos);
  EXPECT_FALSE(state_->decoding);
}

TEST_F(DecodeLogFileTest, StopRequestedEndsTheDecodeAtTheYield) {
  kiss::LogBuilder builder;
  for (int s = 1; s <= 5; ++s) builder.Frame(kiss::Beacon(InfoWithSequence(s)));
  window_.on_yield = [&](int yields) { window_.stop = yields == 2; };
  const DecodeOutcome outcome = Decode(WriteLog("stop.kss", builder));
  EXPECT_TRUE(outcome.stopped);
  EXPECT_EQ(state_->store.count, 2);
  EXPECT_EQ(CountLines(ReadFile(dir_ / "stop.tlm")), kTitleLines + 2 * kBlockLines);
}

TEST_F(DecodeLogFileTest, SecondDecodeFromAYieldIsRefused) {
  const std::string log = WriteLog("pass.kss", kiss::LogBuilder()
                                                   .Frame(kiss::Beacon(InfoWithSequence(1)))
                                                   .Frame(kiss::Beacon(InfoWithSequence(2))));
  DecodeOutcome nested;
  window_.on_yield = [&](int yields) {
    if (yields == 1) nested = DecodeLogFile(log, *state_, window_);
  };
  Decode(log);
  EXPECT_TRUE(nested.refused);
  EXPECT_EQ(state_->store.count, 2);
  EXPECT_EQ(window_.busy, 1);
}

}  // namespace
}  // namespace tz4
