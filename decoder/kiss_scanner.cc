#include "decoder/kiss_scanner.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tz4 {

namespace {

// Copies exactly `n` bytes, fewer than 32, with at most two overlapping
// moves of a fixed width: a library call per run would cost more than the
// run, and positions past the run must keep what they hold (the frame
// buffer is never cleared, and a short beacon's decode reads past its end).
inline void CopyShort(std::uint8_t* to, const std::uint8_t* from, std::size_t n) {
  if (n >= 16) {
    std::memcpy(to, from, 16);
    std::memcpy(to + n - 16, from + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else {
    for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
  }
}

// Copies the bytes at the start of [from, from + limit) that are neither FEND
// nor FESC to `to`, and returns how many: with the escape flag off, those
// are the only bytes that end a plain run. The search and the copy go
// sixteen bytes at a time with SSE2 (every x86-64 processor has it).
std::size_t CopyPlainRunSse2(std::uint8_t* to, const std::uint8_t* from, std::size_t limit) {
  std::size_t n = 0;
#if defined(__SSE2__)
  const __m128i fend = _mm_set1_epi8(static_cast<char>(kFend));
  const __m128i fesc = _mm_set1_epi8(static_cast<char>(kFesc));
  while (n + 16 <= limit) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + n));
    const int special =
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(chunk, fend), _mm_cmpeq_epi8(chunk, fesc)));
    if (special != 0) {
      const auto run = static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(special)));
      CopyShort(to + n, from + n, run);
      return n + run;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + n), chunk);
    n += 16;
  }
#endif
  const std::size_t start = n;
  while (n < limit && from[n] != kFend && from[n] != kFesc) ++n;
  CopyShort(to + start, from + start, n - start);
  return n;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TZ4_SCANNER_AVX2 1
// The same, 32 bytes at a time, for processors with AVX2 (checked once, at
// run time): a frame of another station's text is then two or three steps.
__attribute__((target("avx2"))) std::size_t CopyPlainRunAvx2(std::uint8_t* to,
                                                             const std::uint8_t* from,
                                                             std::size_t limit) {
  std::size_t n = 0;
  const __m256i fend = _mm256_set1_epi8(static_cast<char>(kFend));
  const __m256i fesc = _mm256_set1_epi8(static_cast<char>(kFesc));
  const __m256i positions_in_chunk =
      _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                       22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
  while (n + 32 <= limit) {
    const __m256i chunk = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + n));
    const auto special = static_cast<unsigned>(_mm256_movemask_epi8(
        _mm256_or_si256(_mm256_cmpeq_epi8(chunk, fend), _mm256_cmpeq_epi8(chunk, fesc))));
    if (special != 0) {
      const auto run = static_cast<std::size_t>(__builtin_ctz(special));
      // The run's bytes, and what the positions after it already hold,
      // in one store: no branch on the run's length.
      const __m256i keep =
          _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(run)), positions_in_chunk);
      const __m256i held = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(to + n));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + n),
                          _mm256_blendv_epi8(held, chunk, keep));
      return n + run;
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + n), chunk);
    n += 32;
  }
  return n + CopyPlainRunSse2(to + n, from + n, limit - n);
}
#endif

// Reads one frame after its opening FEND, consuming the buffered block in
// bulk rather than byte by byte through `Next`. Made once for each way of
// copying plain runs, with that way inlined: the run is copied several times
// in every frame.
template <typename CopyPlainRun>
[[gnu::always_inline]] inline ScanResult ReadFrameBodyWith(FrameBuffer& frame, bool& escape,
                                                           LogInput& log,
                                                           CopyPlainRun copy_plain_run) {
  // Positions the frame needs so far. An overlong frame is read on to its
  // closing FEND, so that the frames after it are found as usual, but only
  // its first 512 positions are stored: hence a type wider than the buffer's.
  std::int64_t length = 0;
  bool too_long = false;
  std::uint8_t* const positions = frame.bytes.data();
  const auto store = [&](std::uint8_t value) {
    if (length <= kFrameBufferSize) positions[length] = value;
  };
  const auto finish = [&](ScanResult result) {
    frame.length = static_cast<std::int16_t>(std::min<std::int64_t>(length, kFrameBufferSize));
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
      if (!escape && length < kFrameBufferSize) {
        const std::size_t room = static_cast<std::size_t>(kFrameBufferSize - length);
        const std::size_t run = copy_plain_run(positions + length + 1, p,
                                               std::min(room, static_cast<std::size_t>(end - p)));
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
        escape = true;
      } else if ((b == kTfend || b == kTfesc) && escape) {
        // At the first position of a frame (the flag was left on by an
        // earlier frame) there is no position to step back to: the byte
        // stays at position 1.
        if (length > 1) --length;
        store(b == kTfend ? kFend : kFesc);
        escape = false;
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

ScanResult ReadFrameBodySse2(FrameBuffer& frame, bool& escape, LogInput& log) {
  return ReadFrameBodyWith(frame, escape, log, CopyPlainRunSse2);
}

#if defined(TZ4_SCANNER_AVX2)
__attribute__((target("avx2"))) ScanResult ReadFrameBodyAvx2(FrameBuffer& frame, bool& escape,
                                                             LogInput& log) {
  return ReadFrameBodyWith(frame, escape, log, CopyPlainRunAvx2);
}
#endif

using ReadFrameBodyFunction = ScanResult (*)(FrameBuffer&, bool&, LogInput&);

ReadFrameBodyFunction ChooseReadFrameBody() {
#if defined(TZ4_SCANNER_AVX2)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return ReadFrameBodyAvx2;
#endif
  return ReadFrameBodySse2;
}

// Asked when a scanner is made, never per frame.
ReadFrameBodyFunction WidestReadFrameBody() {
  static const ReadFrameBodyFunction widest = ChooseReadFrameBody();
  return widest;
}

}  // namespace

KissScanner::KissScanner(ScanWidth width)
    : read_frame_body_(width == ScanWidth::kSse2 ? ReadFrameBodySse2 : WidestReadFrameBody()) {}

ScanResult KissScanner::NextFrame(LogInput& log) {
  std::uint8_t byte;
  for (;;) {
    if (!log.Next(byte)) return log.failed() ? ScanResult::ReadFailed : ScanResult::EndOfLog;
    if (byte == kFend) return read_frame_body_(frame_, escape_, log);
    // Any other byte between frames starts a skip that runs up to and
    // including the next FEND; that FEND opens nothing.
    if (!log.SkipPast(kFend)) {
      return log.failed() ? ScanResult::ReadFailed : ScanResult::EndOfLog;
    }
  }
}

}  // namespace tz4
