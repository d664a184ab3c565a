#include "decoder/kiss_scanner.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tz4 {

namespace {

// How many bytes at the start of [p, p + limit) are neither FEND nor FESC:
// with the escape flag off, those are the only bytes that end a plain run.
// Sixteen bytes are tested at a time where the processor has SSE2.
std::size_t PlainPrefix(const std::uint8_t* p, std::size_t limit) {
  std::size_t n = 0;
#if defined(__SSE2__)
  const __m128i fend = _mm_set1_epi8(static_cast<char>(kFend));
  const __m128i fesc = _mm_set1_epi8(static_cast<char>(kFesc));
  while (n + 16 <= limit) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n));
    const int special =
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(chunk, fend), _mm_cmpeq_epi8(chunk, fesc)));
    if (special != 0)
      return n + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(special)));
    n += 16;
  }
#endif
  while (n < limit && p[n] != kFend && p[n] != kFesc) ++n;
  return n;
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
      // so a run of plain bytes is copied at once, as far as it fits.
      if (!escape_ && length < kFrameBufferSize) {
        const std::size_t room = static_cast<std::size_t>(kFrameBufferSize - length);
        const std::size_t run = PlainPrefix(p, std::min(room, static_cast<std::size_t>(end - p)));
        std::memcpy(positions + length + 1, p, run);
        p += run;
        length += static_cast<std::int64_t>(run);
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
