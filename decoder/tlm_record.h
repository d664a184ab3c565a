// Shared types of the TZ-4 beacon decoder: the frame buffer that the KISS
// scanner fills, one decoded beacon (`TlmRecord`) and the store of decoded
// beacons (`FrameStore`), plus the channel index constants that tie the
// decoder, the report and the window together.
//
// Positions and slots are 1-based, as the beacon layout and the frame browser
// count them; index 0 of the arrays below exists but is never used, so that a
// position read from the layout tables can be used as it stands.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tz4 {

// Channel indices. 0 to 92 are decoded channels; 93 to 95 are the three
// fields of the satellite's last error-log entry, which have a name in the
// channel catalogue but no value in `TlmRecord::Values`.
inline constexpr int kChannelCount = 93;
inline constexpr int kCatalogueSize = 96;
inline constexpr int kDateIndex = 93;
inline constexpr int kErrorCodeIndex = 94;
inline constexpr int kErrorAddressIndex = 95;

// The KISS frame of a beacon: command byte, 14 address bytes, control and
// protocol bytes, 128 information bytes and the closing FEND.
inline constexpr int kBeaconFrameLength = 146;
inline constexpr int kInfoFieldFirst = 18;  // position of information byte 0
inline constexpr int kInfoFieldLast = 145;  // position of information byte 127
inline constexpr std::size_t kInfoBytes = kInfoFieldLast - kInfoFieldFirst + 1;
inline constexpr int kHexDumpLength = 3 * static_cast<int>(kInfoBytes);

// The scanner's view of one KISS frame after unescaping. Position 1 holds the
// KISS command byte; a complete frame's closing FEND is stored at `length`.
// The buffer is never cleared: positions above `length` keep what earlier
// frames left there, and the address check and the beacon decoder read fixed
// positions up to 145 whatever the length, so short frames show that older
// content. Keeping it is part of how logs have always decoded.
inline constexpr std::int16_t kFrameBufferSize = 512;

struct FrameBuffer {
  std::array<std::uint8_t, kFrameBufferSize + 1> bytes{};  // [0] unused
  std::int16_t length = 0;

  std::uint8_t operator[](int position) const { return bytes[static_cast<std::size_t>(position)]; }
};

// One decoded beacon.
struct TlmRecord {
  std::array<double, kChannelCount> Values{};
  std::string RtcTimeText;    // nothing on board sends it; stays empty
  double SequenceNumber = 0;  // whole number 0 to 65535
  // The 128 information bytes as received, and their dump, "XX " per byte.
  std::array<std::uint8_t, kInfoBytes> InfoBytes{};
  std::string HexDump;
  std::string DateTimeText;  // date of the last error-log entry, "d/m h:m:s"
  std::int16_t ErrorCode = 0;
  std::string ErrorAddress;  // 8 hex digits, most significant first
  // Not from the beacon: when the ground station received it, in Unix
  // milliseconds, from the KISS timestamp frame written just before it.
  // Empty when the log has none there. Set by the driver.
  std::optional<std::uint64_t> ReceivedUnixMs;
};

// The decoded beacons of the running or last decode. Slots 1 to `count` hold
// them in log order; slots above the count may still hold an earlier log's
// beacons and are never cleared.
inline constexpr std::int16_t kFrameStoreSlots = 200;

struct FrameStore {
  std::array<TlmRecord, kFrameStoreSlots + 1> records{};  // [0] unused
  std::int16_t count = 0;

  TlmRecord& Slot(int n) { return records[static_cast<std::size_t>(n)]; }
  const TlmRecord& Slot(int n) const { return records[static_cast<std::size_t>(n)]; }
};

}  // namespace tz4
