/*
 * Checks that KissStreamReader turns a byte stream into KISS frames, however the stream is split
 * across Feed calls. The reader undoes escapes, ignores empty frames and bytes before the first
 * FEND, and drops frames that are too long or broken off, counting them. FeedAll feeds the stream
 * in fixed-size pieces and collects every frame the callback receives. The last test writes frames
 * with AppendRecordedFrame and reads them back with KissScanner, one timestamp frame before each
 * data frame.
 */
#include "decoder/kiss_stream.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "decoder/kiss_scanner.h"
#include "decoder/kiss_timestamp.h"
#include "tools/kiss_builder.h"

namespace tz4 {
namespace {

using kiss::Bytes;

// Feeds `stream` in pieces of `chunk` bytes, with 0 meaning all at once. For example, 7 bytes with
// chunk 2 make Feed calls of 2, 2, 2 and 1 bytes. Each delivered span is copied into its own
// Bytes.
std::vector<Bytes> FeedAll(KissStreamReader& reader, const Bytes& stream, std::size_t chunk = 0) {
  std::vector<Bytes> frames;
  const auto take = [&](std::span<const std::uint8_t> frame) {
    frames.emplace_back(frame.begin(), frame.end());
  };
  if (chunk == 0) chunk = stream.size();
  // The last piece is cut to what remains. An empty stream makes no Feed call at all.
  for (std::size_t at = 0; at < stream.size(); at += chunk) {
    reader.Feed(std::span(stream).subspan(at, std::min(chunk, stream.size() - at)), take);
  }
  return frames;
}

struct StreamCase {
  const char* what;
  Bytes stream;
  std::vector<Bytes> frames;
};

TEST(KissStreamReaderTest, FramesByTheKissRules) {
  const StreamCase cases[] = {
      {"one frame", {0xC0, 0x00, 0x41, 0x42, 0xC0}, {{0x00, 0x41, 0x42}}},
      {"a shared FEND closes one and opens the next",
       {0xC0, 0x00, 0x01, 0xC0, 0x00, 0x02, 0xC0},
       {{0x00, 0x01}, {0x00, 0x02}}},
      {"escapes undone", {0xC0, 0x00, 0xDB, 0xDC, 0xDB, 0xDD, 0xC0}, {{0x00, 0xC0, 0xDB}}},
      {"empty frames ignored", {0xC0, 0xC0, 0xC0, 0x00, 0x05, 0xC0, 0xC0}, {{0x00, 0x05}}},
      {"bytes before the first FEND belong to no frame",
       {0x11, 0x22, 0xDB, 0xC0, 0x00, 0x07, 0xC0},
       {{0x00, 0x07}}},
      {"a frame still open at the end is not delivered",
       {0xC0, 0x00, 0x01, 0xC0, 0x00, 0x02},
       {{0x00, 0x01}}},
      {"FESC before another byte keeps the byte", {0xC0, 0x00, 0xDB, 0x41, 0xC0}, {{0x00, 0x41}}},
      {"the escape state ends with the frame",
       {0xC0, 0x00, 0xDB, 0xC0, 0xDC, 0xC0},
       {{0x00}, {0xDC}}},
  };
  for (const StreamCase& c : cases) {
    // Chunk 1 and chunk 2 make a FESC and the byte it escapes, or a frame's closing FEND, fall in
    // a later call than the bytes before them.
    for (const std::size_t chunk : {std::size_t{0}, std::size_t{1}, std::size_t{2}}) {
      KissStreamReader reader;
      EXPECT_EQ(FeedAll(reader, c.stream, chunk), c.frames) << c.what << ", chunk " << chunk;
    }
  }
}

TEST(KissStreamReaderTest, AnyChunkingGivesTheSameFrames) {
  Bytes stream;
  std::vector<Bytes> sent;
  std::mt19937 random(7);
  // 200 frames of 1 to 300 random bytes, so FEND and FESC show up inside frames and must be
  // escaped and then restored.
  for (int i = 0; i < 200; ++i) {
    Bytes frame(1 + random() % 300);
    for (std::uint8_t& b : frame) b = static_cast<std::uint8_t>(random());
    sent.push_back(frame);
    const Bytes framed = kiss::Framed(frame);
    // Every other frame shares its opening FEND with the previous frame's
    // closing one.
    stream.insert(stream.end(), framed.begin() + (i % 2 == 1 ? 1 : 0), framed.end());
  }
  KissStreamReader reader;
  std::vector<Bytes> received;
  for (std::size_t at = 0; at < stream.size();) {
    // Pieces of 1 to 700 bytes, cut across frame boundaries wherever they fall.
    const std::size_t n = std::min<std::size_t>(1 + random() % 700, stream.size() - at);
    reader.Feed(std::span(stream).subspan(at, n), [&](std::span<const std::uint8_t> f) {
      received.emplace_back(f.begin(), f.end());
    });
    at += n;
  }
  EXPECT_EQ(received, sent);
}

TEST(KissStreamReaderTest, OverlongFramesAreDroppedAndCounted) {
  // A frame of exactly kMaxFrameBytes is still delivered, and one byte more is dropped.
  Bytes longest(KissStreamReader::kMaxFrameBytes, 0x41);
  Bytes too_long(KissStreamReader::kMaxFrameBytes + 1, 0x42);
  Bytes stream = kiss::Framed(longest);
  const Bytes framed_long = kiss::Framed(too_long);
  stream.insert(stream.end(), framed_long.begin(), framed_long.end());
  // An endless frame: a TNC sending garbage without any FEND.
  stream.push_back(0xC0);
  // 100000 bytes with no closing FEND: the second dropped frame. The reader must still find the
  // frame after it.
  stream.insert(stream.end(), 100000, 0x55);
  stream.insert(stream.end(), {0xC0, 0x00, 0x09, 0xC0});

  KissStreamReader reader;
  const std::vector<Bytes> frames = FeedAll(reader, stream, 4096);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0], longest);
  EXPECT_EQ(frames[1], (Bytes{0x00, 0x09}));
  // The two drops are the one-byte-too-long frame and the endless one.
  EXPECT_EQ(reader.frames_too_long(), 2u);
}

TEST(KissStreamReaderTest, ResetDropsTheFrameInProgress) {
  KissStreamReader reader;
  // The frame is opened but never closed, so nothing is delivered until Reset counts it as broken
  // off.
  EXPECT_TRUE(FeedAll(reader, {0xC0, 0x00, 0x01, 0x02}).empty());
  reader.Reset();
  EXPECT_EQ(reader.frames_broken_off(), 1u);
  // The new connection's first bytes do not complete the old frame.
  EXPECT_EQ(FeedAll(reader, {0x03, 0xC0, 0x00, 0x04, 0xC0}), (std::vector<Bytes>{{0x00, 0x04}}));
}

// The log scanner, with its old habits, reads back every recorded frame and
// the time before it, whatever the frame holds.
TEST(RecordedFrameTest, TheLogScannerReadsBackFrameAndTime) {
  // The frames hold FEND, FESC, TFEND and TFESC bytes, so the writer must escape them and the
  // scanner must undo them.
  const Bytes frames[] = {{0x00, 0xC0, 0xDB, 0xDC, 0xDD}, {0xDB}, {0x09, 0xC0}, {0x00, 0x00}};
  std::string log;
  std::uint64_t time = 0xC0DB00C0DBDCDD01;  // escapes in the time too
  for (const Bytes& frame : frames) AppendRecordedFrame(log, time++, frame);

  MemoryLog input({reinterpret_cast<const std::uint8_t*>(log.data()), log.size()});
  KissScanner scanner;
  time = 0xC0DB00C0DBDCDD01;
  // Each recorded frame reads back as two scanner frames: first the one carrying its time, then
  // the frame itself.
  for (const Bytes& frame : frames) {
    ASSERT_EQ(scanner.NextFrame(input), ScanResult::FrameComplete);
    EXPECT_EQ(TimestampOf(scanner.Frame(), ScanResult::FrameComplete), time++);
    ASSERT_EQ(scanner.NextFrame(input), ScanResult::FrameComplete);
    const FrameBuffer& got = scanner.Frame();
    // The data frame comes back with one leading byte before the recorded bytes, so its length is
    // the frame's size plus 1 and the comparison starts at index 1.
    ASSERT_EQ(got.length, static_cast<std::int16_t>(frame.size() + 1));
    EXPECT_EQ(Bytes(got.bytes.begin() + 1, got.bytes.begin() + got.length), frame);
  }
  EXPECT_EQ(scanner.NextFrame(input), ScanResult::EndOfLog);
}

}  // namespace
}  // namespace tz4
