#include "decoder/decode_log_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "decoder/kiss_timestamp.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_frames.h"
#include "tools/kiss_builder.h"

namespace tz4 {
namespace {

namespace fs = std::filesystem;
using kiss::Bytes;

// Records what the driver tells the window, and lets a test act in a yield.
class RecordingWindow : public DecodeNotifications {
 public:
  void ShowDecodeBusy() override { ++busy; }
  void ShowScannedFrame(const CallsignField& source) override { shown.emplace_back(source.text()); }
  void YieldToWindow() override {
    ++yields;
    if (on_yield) on_yield(yields);
  }
  bool WriteTlmFileOn() const override { return write_tlm_file; }
  bool StopRequested() const override { return stop; }

  int busy = 0;
  int yields = 0;
  std::vector<std::string> shown;
  bool write_tlm_file = true;
  bool stop = false;
  std::function<void(int)> on_yield;
};

// A frame of another station, never a beacon.
kiss::Ax25Frame CqCall() { return Stranger("QA1QRS", "CQ", Bytes(128, 0x33), 11); }

ProblemContext ForLog(std::string path) {
  ProblemContext context;
  context.log_path = std::move(path);
  return context;
}

// An output that records what it is given, and can be made to fail.
class RecordingSink final : public BeaconSink {
 public:
  bool Write(const ReceivedBeacon& beacon) override {
    if (fail_at != 0 && beacon.number == fail_at) return false;
    numbers.push_back(beacon.number);
    sequences.push_back(beacon.record->SequenceNumber);
    times.push_back(beacon.received_unix_ms);
    return true;
  }

  std::vector<std::uint64_t> numbers;
  std::vector<double> sequences;
  std::vector<std::optional<std::uint64_t>> times;
  std::uint64_t fail_at = 0;  // the beacon number whose write fails
};

class DecodeLogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = std::make_unique<DecoderState>();
    BuildChannelCatalogue(state_->catalogue);
  }

  // Decodes the log from memory with `report_` as the report output and
  // `table_` as an output that takes every beacon.
  DecodeOutcome Decode(const kiss::LogBuilder& builder) {
    bytes_ = builder.bytes();
    MemoryLog log(bytes_);
    return DecodeLog(log, bytes_.size(), *state_, window_, DecodeOutputs{&report_, {&table_}});
  }
  const TlmRecord& Slot(int n) const { return state_->store.Slot(n); }

  Bytes bytes_;
  std::unique_ptr<DecoderState> state_;
  RecordingWindow window_;
  RecordingSink report_;
  RecordingSink table_;
};

TEST_F(DecodeLogFileTest, TwoBeaconsAroundAStranger) {
  const DecodeOutcome outcome = Decode(kiss::LogBuilder()
                                           .Frame(kiss::Beacon(BeaconInfo(7)))
                                           .Frame(CqCall())
                                           .Frame(kiss::Beacon(BeaconInfo(9))));
  EXPECT_EQ(window_.busy, 1);
  EXPECT_EQ(window_.shown, (std::vector<std::string>{"QX9Z", "QA1QRS-11", "QX9Z"}));
  EXPECT_EQ(window_.yields, 3);
  EXPECT_EQ(state_->store.count, 2);
  EXPECT_EQ(Slot(1).SequenceNumber, 7);
  EXPECT_EQ(Slot(2).SequenceNumber, 9);
  EXPECT_EQ(outcome.frames, 3u);
  EXPECT_EQ(outcome.beacons, 2u);
  EXPECT_EQ(outcome.report_blocks, 2u);
  EXPECT_EQ(report_.sequences, (std::vector<double>{7, 9}));
  EXPECT_EQ(table_.numbers, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_TRUE(DescribeProblems(outcome, ForLog("pass.kss")).empty());
}

TEST_F(DecodeLogFileTest, EmptyLogAndLogWithoutDelimiterOnlyShowBusy) {
  for (const kiss::LogBuilder& log :
       {kiss::LogBuilder(), kiss::LogBuilder().Raw({0x01, 0x02, 0x03})}) {
    window_ = RecordingWindow();
    const DecodeOutcome outcome = Decode(log);
    EXPECT_EQ(window_.busy, 1);
    EXPECT_EQ(window_.yields, 0);
    EXPECT_TRUE(window_.shown.empty());
    EXPECT_EQ(state_->store.count, 0);
    EXPECT_EQ(outcome.frames, 0u);
  }
  EXPECT_TRUE(report_.numbers.empty());
}

// The report output gets a beacon only while the setting is on; the other
// outputs get every one.
TEST_F(DecodeLogFileTest, ReportSettingIsReadForEveryBeacon) {
  kiss::LogBuilder log;
  for (int s = 1; s <= 3; ++s) log.Frame(kiss::Beacon(BeaconInfo(s)));
  window_.on_yield = [&](int yields) { window_.write_tlm_file = yields != 1; };
  const DecodeOutcome outcome = Decode(log);
  EXPECT_EQ(state_->store.count, 3);
  EXPECT_EQ(report_.sequences, (std::vector<double>{1, 3}));
  EXPECT_EQ(outcome.report_blocks, 2u);
  EXPECT_EQ(table_.sequences, (std::vector<double>{1, 2, 3}));
}

// A failed output keeps its reason and gets nothing more in this decode;
// the other outputs and the store go on.
TEST_F(DecodeLogFileTest, FailedOutputGetsNoMoreBeacons) {
  kiss::LogBuilder log;
  for (int s = 1; s <= 4; ++s) log.Frame(kiss::Beacon(BeaconInfo(s)));
  report_.fail_at = 2;
  const DecodeOutcome outcome = Decode(log);
  EXPECT_EQ(report_.numbers, (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(outcome.report_blocks, 1u);
  EXPECT_EQ(table_.numbers.size(), 4u);
  EXPECT_EQ(state_->store.count, 4);
}

// A beacon's reception time is the timestamp frame written just before it;
// a frame in between, or none, leaves it without one.
TEST_F(DecodeLogFileTest, ReceptionTimeComesFromTheTimestampFrameJustBefore) {
  constexpr std::uint64_t kTime = 1710408413589;  // 2024-03-14T09:26:53.589Z
  const Bytes stamp = kiss::TimestampFrame(kTime);
  const DecodeOutcome outcome = Decode(kiss::LogBuilder()
                                           .Raw(kiss::Framed(stamp))
                                           .Frame(kiss::Beacon(BeaconInfo(1)))
                                           .Frame(kiss::Beacon(BeaconInfo(2)))
                                           .Raw(kiss::Framed(kiss::TimestampFrame(kTime + 1)))
                                           .Frame(CqCall())
                                           .Frame(kiss::Beacon(BeaconInfo(3))));
  EXPECT_EQ(outcome.beacons, 3u);
  EXPECT_EQ(table_.times, (std::vector<std::optional<std::uint64_t>>{kTime, {}, {}}));
  EXPECT_EQ(Slot(1).ReceivedUnixMs, kTime);
  EXPECT_FALSE(Slot(2).ReceivedUnixMs);
}

TEST_F(DecodeLogFileTest, SecondDecodeWithFewerBeaconsKeepsTheOlderSlots) {
  kiss::LogBuilder three;
  for (int s : {11, 12, 13}) three.Frame(kiss::Beacon(BeaconInfo(s)));
  Decode(three);
  Decode(kiss::LogBuilder().Frame(kiss::Beacon(BeaconInfo(21))));
  EXPECT_EQ(state_->store.count, 1);
  EXPECT_EQ(Slot(1).SequenceNumber, 21);
  EXPECT_EQ(Slot(2).SequenceNumber, 12);
  EXPECT_EQ(Slot(3).SequenceNumber, 13);
}

TEST_F(DecodeLogFileTest, BeaconCutOffByTheEndOfTheLogIsDropped) {
  kiss::LogBuilder log;
  log.Frame(kiss::Beacon(BeaconInfo(5)));
  Bytes cut = kiss::Framed(kiss::Beacon(BeaconInfo(6)));
  cut.pop_back();  // no closing FEND
  log.Raw(cut);
  const DecodeOutcome outcome = Decode(log);
  EXPECT_EQ(outcome.frames, 2u);
  EXPECT_EQ(outcome.beacons, 1u);
  EXPECT_EQ(state_->store.count, 1);
  EXPECT_EQ(Slot(1).SequenceNumber, 5);
  EXPECT_EQ(window_.yields, 2);
  EXPECT_EQ(report_.sequences, (std::vector<double>{5}));
}

TEST_F(DecodeLogFileTest, BeaconsPastTheStoreAreCountedAndHandedOn) {
  kiss::LogBuilder log;
  for (int s = 1; s <= 203; ++s) log.Frame(kiss::Beacon(BeaconInfo(s)));
  const DecodeOutcome outcome = Decode(log);
  EXPECT_EQ(state_->store.count, 200);
  EXPECT_EQ(Slot(200).SequenceNumber, 200);
  EXPECT_EQ(outcome.beacons, 203u);
  ASSERT_EQ(report_.numbers.size(), 203u);
  EXPECT_EQ(report_.sequences.back(), 203);

  // The window can show 200 and says so; the command line shows them all.
  const std::vector<std::string> window =
      DescribeProblems(outcome, {.log_path = "long.kss", .shown_limit = 200, .report_blocks = 203});
  ASSERT_EQ(window.size(), 1u);
  EXPECT_EQ(window[0],
            "The log \"long.kss\" holds 203 beacons; the first 200 can be browsed and charted. "
            "The report holds them all.");
  EXPECT_EQ(
      DescribeProblems(outcome, {.log_path = "long.kss", .shown_limit = 200, .report_blocks = 1})[0]
          .substr(window[0].size() - 26),
      "The report holds 1 of them.");
  EXPECT_TRUE(DescribeProblems(outcome, ForLog("long.kss")).empty());
}

TEST_F(DecodeLogFileTest, EveryDecodeStartsWithTheEscapeFlagOff) {
  Decode(kiss::LogBuilder().Raw({0xC0, 0x00, 0xDB, 0xC0}));
  ASSERT_TRUE(state_->scanner.EscapeOn());
  // Left on, the flag would turn this frame's leading TFEND into a FEND.
  Decode(kiss::LogBuilder().Raw({0xC0, 0xDC, 0x11, 0xC0}));
  EXPECT_EQ(state_->scanner.Frame()[1], 0xDC);
  EXPECT_EQ(state_->scanner.Frame().length, 3);
}

// Logs that cannot be decoded at all, told with the file's name made
// printable: a name can hold a newline or an escape sequence.
TEST(DecodeLogFileOpen, LogThatCannotBeOpenedOrReadIsTold) {
  const ScratchDir dir;
  // Reading this process's memory at offset 0 fails: a file that opens but
  // cannot be read, as a failing device or network share would.
  fs::create_symlink("/proc/self/mem", dir.Path("mem.kss"));
  fs::create_directories(dir.Path("folder.kss"));
  const struct {
    std::string path;
    std::errc error;
  } cases[] = {
      {dir.Path("mem.kss"), std::errc::io_error},
      {dir.Path("folder.kss"), std::errc::is_a_directory},
      {dir.Path("gone\n\x1b[2J.kss"), std::errc::no_such_file_or_directory},
  };
  for (const auto& c : cases) {
    LogFile log(c.path);
    EXPECT_EQ(log.ReadFirstBlock(), c.error) << c.path;
  }
  EXPECT_EQ(DescribeOpenProblem({dir.Path("gone\n\x1b[2J.kss"),
                                 std::make_error_code(std::errc::no_such_file_or_directory)}),
            "Cannot read the log \"" + dir.Path("gone\\x0A\\x1B[2J.kss") +
                "\": No such file or directory. No file was changed.");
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
  builder.Frame(kiss::Beacon(BeaconInfo(1))).Frame(kiss::Beacon(BeaconInfo(2)));
  const std::size_t first_frame = kiss::Framed(kiss::Beacon(BeaconInfo(1))).size();
  FailingLog input(builder.bytes(), first_frame + 10);
  const DecodeOutcome outcome = DecodeLog(input, 0, *state_, window_);
  EXPECT_EQ(state_->store.count, 1);
  ASSERT_TRUE(outcome.read_error);
  EXPECT_EQ(*outcome.read_error, std::errc::io_error);
  const std::vector<std::string> problems = DescribeProblems(outcome, ForLog("bad.kss"));
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("\"bad.kss\" failed: "), std::string::npos) << problems[0];
  EXPECT_FALSE(state_->decoding);
}

// A log cut short by another program while it is read: what was decoded
// is kept, and the decode says the log changed.
TEST(DecodeLogFileOpen, LogTruncatedWhileReadIsTold) {
  const ScratchDir dir;
  kiss::LogBuilder builder;
  for (int s = 1; s <= 5000; ++s) builder.Frame(kiss::Beacon(BeaconInfo(s)));
  const std::string path = dir.Path("pass.kss");
  builder.WriteTo(path);
  ASSERT_GT(fs::file_size(path), LogInput::kBlockSize + 100000);
  LogFile log(path);
  ASSERT_FALSE(log.ReadFirstBlock());
  fs::resize_file(path, LogInput::kBlockSize + 100000);  // after the first block
  DecoderState state;
  RecordingWindow window;
  const DecodeOutcome outcome = DecodeLog(log, log.size(), state, window);
  EXPECT_TRUE(outcome.log_changed);
  EXPECT_GT(outcome.beacons, 0u);
  EXPECT_LT(outcome.beacons, 5000u);
  const std::vector<std::string> problems = DescribeProblems(outcome, ForLog(path));
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("changed while it was read"), std::string::npos);
}

TEST_F(DecodeLogFileTest, StopRequestedEndsTheDecodeAtTheYield) {
  kiss::LogBuilder builder;
  for (int s = 1; s <= 5; ++s) builder.Frame(kiss::Beacon(BeaconInfo(s)));
  window_.on_yield = [&](int yields) { window_.stop = yields == 2; };
  const DecodeOutcome outcome = Decode(builder);
  EXPECT_TRUE(outcome.stopped);
  EXPECT_EQ(state_->store.count, 2);
  EXPECT_EQ(report_.numbers.size(), 2u);
}

TEST_F(DecodeLogFileTest, SecondDecodeFromAYieldIsRefused) {
  const kiss::LogBuilder builder =
      kiss::LogBuilder().Frame(kiss::Beacon(BeaconInfo(1))).Frame(kiss::Beacon(BeaconInfo(2)));
  DecodeOutcome nested;
  window_.on_yield = [&](int yields) {
    if (yields != 1) return;
    MemoryLog again(builder.bytes());
    nested = DecodeLog(again, 0, *state_, window_);
  };
  Decode(builder);
  EXPECT_TRUE(nested.refused);
  EXPECT_EQ(state_->store.count, 2);
  EXPECT_EQ(window_.busy, 1);
}

}  // namespace
}  // namespace tz4
