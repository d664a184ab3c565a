#include "decoder/kiss_scanner.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <vector>

#include "fuzz/checked_decode.h"
#include "tools/kiss_builder.h"

namespace tz4 {
namespace {

using kiss::Bytes;

std::vector<std::uint8_t> Positions(const FrameBuffer& frame) {
  return {frame.bytes.begin() + 1, frame.bytes.begin() + 1 + frame.length};
}

Bytes Filler(std::size_t n, std::uint8_t first = 0x01) {
  Bytes out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(first + i % 0x80));
  return out;
}

class KissScannerTest : public ::testing::Test {
 protected:
  // Feeds `log` through the scanner; the scanner (and so its buffer and
  // escape flag) lives on across calls, as it does across decodes.
  ScanResult Next() { return scanner_.NextFrame(*input_); }
  void Open(const Bytes& log) {
    log_ = log;
    input_ = std::make_unique<MemoryLog>(log_);
  }

  KissScanner scanner_;
  Bytes log_;
  std::unique_ptr<MemoryLog> input_;
};

TEST_F(KissScannerTest, FramesBackToBackAreAllFound) {
  const Bytes body = [] {
    Bytes b{0x00};
    const Bytes more = Filler(115);
    b.insert(b.end(), more.begin(), more.end());
    return b;
  }();
  Open(kiss::LogBuilder().Frame(body).Frame(body).bytes());
  ASSERT_EQ(Next(), ScanResult::FrameComplete);
  EXPECT_EQ(scanner_.Frame().length, 117);
  ASSERT_EQ(Next(), ScanResult::FrameComplete);
  EXPECT_EQ(scanner_.Frame().length, 117);
  EXPECT_EQ(Next(), ScanResult::EndOfLog);
  EXPECT_EQ(Next(), ScanResult::EndOfLog);
}

// Logs whose delimiters are shared, doubled or preceded by stray bytes: the
// closing FEND never opens the next frame, and a stray byte starts a skip to
// the next FEND. `expected` lists the command byte of each delivered frame.
TEST_F(KissScannerTest, DelimiterArrangementsDecideWhichFramesAreSeen) {
  struct Case {
    const char* name;
    Bytes log;
    std::vector<std::vector<std::uint8_t>> expected;
  };
  const Case cases[] = {
      {"shared delimiter loses the second frame",
       {0xC0, 0x00, 0x11, 0xC0, 0x00, 0x22, 0xC0},
       {{0x00, 0x11, 0xC0}}},
      {"stray bytes before the first frame lose it",
       {0x41, 0x42, 0xC0, 0x0A, 0x11, 0xC0, 0xC0, 0x0B, 0x22, 0xC0},
       {{0x0B, 0x22, 0xC0}}},
      {"a doubled delimiter gives a frame of length 1, then loses the next",
       {0xC0, 0xC0, 0x0A, 0x11, 0xC0, 0xC0, 0x0B, 0x22, 0xC0},
       {{0xC0}, {0x0B, 0x22, 0xC0}}},
      {"escapes are undone",
       {0xC0, 0x00, 0x11, 0xDB, 0xDC, 0x22, 0xDB, 0xDD, 0x33, 0xC0},
       {{0x00, 0x11, 0xC0, 0x22, 0xDB, 0x33, 0xC0}}},
      {"TFEND and TFESC without FESC are data",
       {0xC0, 0x00, 0xDC, 0xDD, 0xC0},
       {{0x00, 0xDC, 0xDD, 0xC0}}},
      {"FESC TFEND does not end the frame",
       {0xC0, 0x00, 0xDB, 0xDC, 0x44, 0xC0},
       {{0x00, 0xC0, 0x44, 0xC0}}},
      {"bytes after the last frame end the log", {0xC0, 0x00, 0xC0, 0x55, 0x66}, {{0x00, 0xC0}}},
      {"no delimiter at all", {0x01, 0x02, 0x03}, {}},
      {"empty log", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KissScanner scanner;
    MemoryLog log(c.log);
    std::vector<std::vector<std::uint8_t>> seen;
    ScanResult r;
    while ((r = scanner.NextFrame(log)) == ScanResult::FrameComplete) {
      seen.push_back(Positions(scanner.Frame()));
    }
    EXPECT_EQ(r, ScanResult::EndOfLog);
    EXPECT_EQ(seen, c.expected);
    EXPECT_FALSE(scanner.EscapeOn());
  }
}

TEST_F(KissScannerTest, FescBeforeAnOrdinaryByteLeavesATranslationPendingForTheNextFrame) {
  // First fill position 3 so that its older content shows.
  Open({0xC0, 0x00, 0x11, 0x99, 0xC0,        //
        0xC0, 0x00, 0x11, 0xDB, 0x41, 0xC0,  // FESC, then an ordinary byte
        0xC0, 0x00, 0xDD, 0x55, 0xC0});      // TFESC steps back over the command
  ASSERT_EQ(Next(), ScanResult::FrameComplete);
  ASSERT_EQ(Next(), ScanResult::FrameComplete);
  EXPECT_EQ(Positions(scanner_.Frame()), (Bytes{0x00, 0x11, 0x99, 0x41, 0xC0}));
  EXPECT_TRUE(scanner_.EscapeOn());
  ASSERT_EQ(Next(), ScanResult::FrameComplete);
  EXPECT_EQ(Positions(scanner_.Frame()), (Bytes{0xDB, 0x55, 0xC0}));
  EXPECT_FALSE(scanner_.EscapeOn());
}

TEST_F(KissScannerTest, FescBeforeTheClosingDelimiterLeavesTheFlagOn) {
  Open({0xC0, 0x00, 0x11, 0xDB, 0xC0});
  ASSERT_EQ(Next(), ScanResult::FrameComplete);
  EXPECT_EQ(scanner_.Frame().length, 4);
  EXPECT_EQ(scanner_.Frame()[4], 0xC0);
  EXPECT_TRUE(scanner_.EscapeOn());
  scanner_.ResetEscape();
  EXPECT_FALSE(scanner_.EscapeOn());
}

TEST_F(KissScannerTest, PendingTranslationAtTheFirstPositionStaysAtPositionOne) {
  Open({0xC0, 0x00, 0xDB, 0xC0,    // flag left on
        0xC0, 0xDC, 0x22, 0xC0});  // TFEND as the new frame's first byte
  ASSERT_EQ(Next(), ScanResult::FrameComplete);
  ASSERT_EQ(Next(), ScanResult::FrameComplete);
  EXPECT_EQ(Positions(scanner_.Frame()), (Bytes{0xC0, 0x22, 0xC0}));
  EXPECT_FALSE(scanner_.EscapeOn());
}

TEST_F(KissScannerTest, CutOffFrameThenEndOfLog) {
  Open({0xC0, 0x00, 0x11, 0x22});
  ASSERT_EQ(Next(), ScanResult::FrameCutOff);
  EXPECT_EQ(Positions(scanner_.Frame()), (Bytes{0x00, 0x11, 0x22}));
  EXPECT_EQ(Next(), ScanResult::EndOfLog);
}

TEST_F(KissScannerTest, ShortFrameKeepsTheOlderBytesAboveItsLength) {
  Bytes long_body{0x00};
  const Bytes filler = Filler(115, 0x10);
  long_body.insert(long_body.end(), filler.begin(), filler.end());
  const Bytes short_body(19, 0x07);
  Open(kiss::LogBuilder().Frame(long_body).Frame(short_body).bytes());
  ASSERT_EQ(Next(), ScanResult::FrameComplete);
  const FrameBuffer before = scanner_.Frame();
  ASSERT_EQ(Next(), ScanResult::FrameComplete);
  EXPECT_EQ(scanner_.Frame().length, 20);
  for (int p = 21; p <= 117; ++p) EXPECT_EQ(scanner_.Frame()[p], before[p]) << p;
}

// Every byte value, escaped and framed, comes back unchanged, whether or not
// a stray delimiter stands in front (which then costs the frame, as between
// frames a closing FEND opens nothing).
TEST_F(KissScannerTest, EveryByteValueRoundTripsThroughEscaping) {
  Bytes body;
  for (int b = 0; b < 256; ++b) body.push_back(static_cast<std::uint8_t>(b));
  Open(kiss::LogBuilder().Frame(body).Frame(body).bytes());
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(Next(), ScanResult::FrameComplete);
    Bytes expected = body;
    expected.push_back(0xC0);
    EXPECT_EQ(Positions(scanner_.Frame()), expected);
  }
  EXPECT_EQ(Next(), ScanResult::EndOfLog);
  EXPECT_FALSE(scanner_.EscapeOn());

  // A stray FEND in front opens a frame that the frame's own opening FEND
  // closes at once; the frame's bytes are then skipped to its closing FEND,
  // which opens nothing, and only the frame after it comes through.
  Open(kiss::LogBuilder().Raw({0xC0}).Frame(body).Frame(body).bytes());
  ASSERT_EQ(Next(), ScanResult::FrameComplete);
  EXPECT_EQ(scanner_.Frame().length, 1);
  ASSERT_EQ(Next(), ScanResult::FrameComplete);
  Bytes expected = body;
  expected.push_back(0xC0);
  EXPECT_EQ(Positions(scanner_.Frame()), expected);
  EXPECT_EQ(Next(), ScanResult::EndOfLog);
}

TEST_F(KissScannerTest, OverlongFrameIsReadToItsEndAndTheNextFrameIsFound) {
  Bytes huge(100000, 0x41);
  huge[600] = 0xC0;  // escaped in the log: must stay data
  huge[700] = 0xDB;
  const Bytes next{0x00, 0x12, 0x34};
  Open(kiss::LogBuilder().Frame(huge).Frame(next).bytes());
  ASSERT_EQ(Next(), ScanResult::FrameTooLong);
  EXPECT_EQ(scanner_.Frame().length, kFrameBufferSize);
  EXPECT_EQ(scanner_.Frame()[512], 0x41);
  ASSERT_EQ(Next(), ScanResult::FrameComplete);
  EXPECT_EQ(Positions(scanner_.Frame()), (Bytes{0x00, 0x12, 0x34, 0xC0}));
  EXPECT_EQ(Next(), ScanResult::EndOfLog);
}

TEST_F(KissScannerTest, FrameOfExactly512PositionsIsComplete) {
  Open(kiss::LogBuilder().Frame(Bytes(511, 0x01)).Frame(Bytes(512, 0x02)).bytes());
  EXPECT_EQ(Next(), ScanResult::FrameComplete);
  EXPECT_EQ(scanner_.Frame().length, 512);
  EXPECT_EQ(Next(), ScanResult::FrameTooLong);
}

TEST_F(KissScannerTest, FramesSpanningReadBlocksAreWhole) {
  // Frames straddle the read blocks of the input at every offset.
  kiss::LogBuilder builder;
  const Bytes body = Filler(145);
  const int frames = static_cast<int>(3 * LogInput::kBlockSize / 147) + 1;
  for (int i = 0; i < frames; ++i) builder.Frame(body);
  Open(builder.bytes());
  Bytes expected = body;
  expected.push_back(0xC0);
  for (int i = 0; i < frames; ++i) {
    ASSERT_EQ(Next(), ScanResult::FrameComplete) << i;
    ASSERT_EQ(Positions(scanner_.Frame()), expected) << i;
  }
  EXPECT_EQ(Next(), ScanResult::EndOfLog);
}

// The scanner made for this processor's widest vector steps, the SSE2 one
// that processors without AVX2 run, and a byte-at-a-time model of the
// reading rules find the same frames, leave the same
// buffer and the same escape flag, over logs dense with delimiters and
// escapes of every arrangement, runs of every length and frames that
// straddle the read blocks.
TEST(KissScannerWidths, WidestAndSse2FindTheSameFrames) {
  for (const unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    std::mt19937 engine(seed);
    Bytes log;
    const std::size_t longest_run = seed == 1 ? 40 : 600;
    while (log.size() < 3 * LogInput::kBlockSize) {
      // A frame: runs of plain bytes, each followed by one of the bytes the
      // framing gives a meaning to (or a plain one); now and then a stray
      // byte between frames.
      log.push_back(kFend);
      for (std::size_t runs = engine() % 6; runs > 0; --runs) {
        for (std::size_t i = engine() % longest_run; i > 0; --i) {
          log.push_back(static_cast<std::uint8_t>(engine() % 0xC0));
        }
        static constexpr std::uint8_t kMarks[] = {kFesc, kTfend, kTfesc, 0x55};
        const std::size_t mark = engine() % (std::size(kMarks) + 2);
        if (mark < std::size(kMarks)) {
          log.push_back(kMarks[mark]);
        } else {  // an escaped pair, which the bulk path takes in its stride
          log.push_back(kFesc);
          log.push_back(mark == std::size(kMarks) ? kTfend : kTfesc);
        }
      }
      log.push_back(kFend);
      if (engine() % 10 == 0) log.push_back(0x55);
    }
    MemoryLog widest_input(log);
    MemoryLog sse2_input(log);
    KissScanner widest;
    KissScanner sse2(ScanWidth::kSse2);
    fuzz::ModelScanner model(log);  // one byte at a time, no bulk path
    int frames = 0;
    for (;;) {
      const ScanResult result = widest.NextFrame(widest_input);
      ASSERT_EQ(sse2.NextFrame(sse2_input), result) << "frame " << frames;
      ASSERT_EQ(model.NextFrame(), result) << "frame " << frames;
      if (result == ScanResult::EndOfLog) break;
      ASSERT_EQ(widest.Frame().length, sse2.Frame().length) << "frame " << frames;
      ASSERT_EQ(widest.Frame().bytes, sse2.Frame().bytes) << "frame " << frames;
      ASSERT_EQ(widest.EscapeOn(), sse2.EscapeOn()) << "frame " << frames;
      ASSERT_EQ(widest.Frame().length, model.length) << "frame " << frames;
      ASSERT_EQ(widest.Frame().bytes, model.frame.bytes) << "frame " << frames;
      ASSERT_EQ(widest.EscapeOn(), model.escape) << "frame " << frames;
      ++frames;
    }
    EXPECT_GT(frames, 100);
  }
}

// An input whose reads fail after a given number of bytes.
class LogFailingAfter final : public LogInput {
 public:
  LogFailingAfter(Bytes bytes, std::size_t fail_after)
      : bytes_(std::move(bytes)), left_(fail_after) {}

 protected:
  std::size_t ReadSome(std::span<std::uint8_t> into, std::error_code& error) override {
    if (left_ == 0) {
      error = std::make_error_code(std::errc::io_error);
      return 0;
    }
    const std::size_t n = std::min({into.size(), left_, bytes_.size() - offset_});
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset_), n, into.begin());
    offset_ += n;
    left_ -= n;
    return n;
  }

 private:
  Bytes bytes_;
  std::size_t offset_ = 0;
  std::size_t left_;
};

TEST_F(KissScannerTest, FailedReadIsNotTheEndOfTheLog) {
  const Bytes log{0xC0, 0x00, 0x11, 0xC0, 0xC0, 0x00, 0x22, 0x33, 0xC0};
  for (std::size_t fail_after : {std::size_t{0}, std::size_t{4}, std::size_t{6}}) {
    SCOPED_TRACE(fail_after);
    KissScanner scanner;
    LogFailingAfter input(log, fail_after);
    if (fail_after > 0) {
      ASSERT_EQ(scanner.NextFrame(input), ScanResult::FrameComplete);
    }
    EXPECT_EQ(scanner.NextFrame(input), ScanResult::ReadFailed);
    EXPECT_EQ(input.error(), std::errc::io_error);
  }
}

}  // namespace
}  // namespace tz4
