#include "decoder/kiss_scanner.h"

#include <algorithm>
#include <cstring>

namespace tz4 {

namespace {

// True when none of the eight bytes at `p` is FEND or FESC. The classic
// "has a zero byte" test, applied to the word XORed with each special byte.
bool PlainWord(const std::uint8_t* p) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighs = 0x8080808080808080ull;
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  const auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  return (has_zero(word ^ (kOnes * kFend)) | has_zero(word ^ (kOnes * kFesc))) == 0;
}

}  // namespace

ScanResult KissScanner::NextFrame(LogInput& log) {
  std::uint8_t byte;
  for (;;) {
    if (!log.Next(byte)) return log.failed() ? ScanResult::ReadFailed : ScanResult::EndOfLog;
    if (byte == kFend) return ReadFrameBody(log);
    // Any other byte between frames starts a skip that runs up to and
    // including the next FEND; that FEND opens nothing.
    if (!log.SkipPast(kFend)) {
      return log.failed() ? ScanResult::ReadFailed : ScanResult::EndOfLog;
    }
  }
}

// Reads one frame after its opening FEND, consuming the buffered block in
// bulk rather than byte by byte through `Next`.
ScanResult KissScanner::ReadFrameBody(LogInput& log) {
  // Positions the frame needs so far. An overlong frame is read on to its
  // closing FEND, so that the frames after it are found as usual, but only
  // its first 512 positions are stored: hence a type wider than the buffer's.
  std::int64_t length = 0;
  bool too_long = false;
  std::uint8_t* const positions = frame_.bytes.data();
  const auto store = [&](std::uint8_t value) {
    if (length <= kFrameBufferSize) positions[length] = value;
  };
  const auto finish = [&](ScanResult result) {
    frame_.length = static_cast<std::int16_t>(std::min<std::int64_t>(length, kFrameBufferSize));
    return result;
  };

  for (;;) {
    if (!log.Refill()) {
      return finish(log.failed() ? ScanResult::ReadFailed : ScanResult::FrameCutOff);
    }
    const std::span<const std::uint8_t> block = log.Buffered();
    const std::uint8_t* p = block.data();
    const std::uint8_t* const end = p + block.size();
    while (p != end) {
      // Bulk path: with the escape flag off only FEND and FESC are special,
      // so runs of eight plain bytes are copied at once while they fit.
      if (!escape_) {
        while (end - p >= 8 && length + 8 <= kFrameBufferSize && PlainWord(p)) {
          std::memcpy(positions + length + 1, p, 8);
          p += 8;
          length += 8;
        }
        if (p == end) break;
      }
      const std::uint8_t b = *p++;
      ++length;
      if (b < kFend) [[likely]] {
        store(b);
      } else if (b == kFesc) {
        // FESC takes a position and stores nothing; the translated byte of
        // the TFEND or TFESC that uses the flag steps back into it.
        escape_ = true;
      } else if ((b == kTfend || b == kTfesc) && escape_) {
        // At the first position of a frame (the flag was left on by an
        // earlier frame) there is no position to step back to: the byte
        // stays at position 1.
        if (length > 1) --length;
        store(b == kTfend ? kFend : kFesc);
        escape_ = false;
      } else {
        store(b);  // FEND, or TFEND/TFESC with the flag off: plain data
      }
      if (length > kFrameBufferSize) too_long = true;
      if (b == kFend) {
        // The byte as read, not as translated, closes the frame: FESC TFEND
        // stores 0xC0 without ending it.
        log.Consume(static_cast<std::size_t>(p - block.data()));
        return finish(too_long ? ScanResult::FrameTooLong : ScanResult::FrameComplete);
      }
    }
    log.Consume(block.size());
  }
}

}  // namespace tz4
