// KISS timestamp frames. Several ground-station programs write one just
// before each frame they receive: KISS command byte 0x09 (a vendor-specific
// command, not a data frame for port 0), then the time of reception as 8
// bytes of big-endian Unix milliseconds. Escaped like any KISS frame, so in
// the frame buffer it is 10 positions: command, 8 bytes, closing FEND.
#pragma once

#include <bit>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>

#include "decoder/kiss_scanner.h"
#include "decoder/tlm_record.h"

namespace tz4 {

inline constexpr std::uint8_t kTimestampCommand = 0x09;
inline constexpr std::int16_t kTimestampFrameLength = 10;
// The last moment a reception time is written or shown,
// 9999-12-31T23:59:59.999Z: a station clock far off, or a damaged timestamp
// frame, can carry any 64 bits, and a four-digit year ends there.
inline constexpr std::uint64_t kLatestShownUnixMs = 253402300799999;

// The time a complete timestamp frame carries; empty for any other frame.
inline std::optional<std::uint64_t> TimestampOf(const FrameBuffer& frame, ScanResult result) {
  if (result != ScanResult::FrameComplete || frame.length != kTimestampFrameLength ||
      frame[1] != kTimestampCommand) {
    return std::nullopt;
  }
  // Half the frames of a log are timestamp frames: the eight bytes are read
  // as one word rather than shifted in one at a time.
  std::uint64_t millis;
  std::memcpy(&millis, frame.bytes.data() + 2, sizeof millis);
  if constexpr (std::endian::native == std::endian::little) millis = __builtin_bswap64(millis);
  return millis;
}

// The system clock now, in the Unix milliseconds a timestamp frame carries:
// the reception time of a frame as it is recorded, and the time of an
// archive import.
inline std::uint64_t NowUnixMs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

}  // namespace tz4
