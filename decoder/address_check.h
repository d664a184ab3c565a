// AX.25 address check: reads the destination and source callsigns of the
// frame in the buffer and tells whether the frame is a beacon of TZ-4.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "decoder/tlm_record.h"

namespace tz4 {

inline constexpr std::string_view kSatelliteCallsign = "QX9Z";
inline constexpr std::int16_t kDestinationCallsign = 2;  // SSID byte at 8
inline constexpr std::int16_t kSourceCallsign = 9;       // SSID byte at 15

// The callsign whose six character bytes start at `first`, trimmed of
// spaces, with "-SSID" when the SSID is not 0. Reads seven positions
// whatever the frame's length.
std::string ReadCallsign(const FrameBuffer& frame, std::int16_t first);

// The same text in a fixed buffer: the driver reads two callsigns for every
// frame of a log, and this keeps that off the heap and out of std::string.
class CallsignText {
 public:
  std::string_view view() const { return {chars_.data(), size_}; }
  operator std::string_view() const { return view(); }

 private:
  friend CallsignText ReadCallsignText(const FrameBuffer& frame, std::int16_t first);
  std::array<char, 9> chars_{};  // six characters, "-" and two SSID digits
  std::size_t size_ = 0;
};

CallsignText ReadCallsignText(const FrameBuffer& frame, std::int16_t first);

// True for a frame from TZ-4 to TZ-4, both with SSID 0, of more than 100
// positions (command byte and closing FEND counted).
bool IsAcceptedBeacon(std::string_view destination, std::string_view source, std::int16_t length);

}  // namespace tz4
