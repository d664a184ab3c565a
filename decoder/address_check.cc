#include "decoder/address_check.h"

#include "decoder/byte_conversions.h"

namespace tz4 {

// An AX.25 address field: six callsign characters, each shifted left one
// place, padded with spaces, then the SSID byte with the SSID in bits 1 to 4.
// The other SSID bits (command/response, reserved, end of address) play no
// part in telling a beacon.
std::string ReadCallsign(const FrameBuffer& frame, std::int16_t first) {
  std::string text;
  for (int p = first; p <= first + 5; ++p) {
    text.push_back(static_cast<char>(ShiftRightByte(frame[p], 1)));
  }
  // Only spaces are trimmed: a NUL from a corrupted address stays, so such a
  // callsign never equals the satellite's.
  const std::size_t begin = text.find_first_not_of(' ');
  if (begin == std::string::npos) {
    text.clear();
  } else {
    text = text.substr(begin, text.find_last_not_of(' ') - begin + 1);
  }
  const int ssid = (frame[first + 6] & 0x1E) / 2;
  if (ssid > 0) {
    text.push_back('-');
    if (ssid >= 10) text.push_back('1');
    text.push_back(static_cast<char>('0' + ssid % 10));
  }
  return text;
}

bool IsAcceptedBeacon(std::string_view destination, std::string_view source, std::int16_t length) {
  return source == kSatelliteCallsign && destination == kSatelliteCallsign && length > 100;
}

}  // namespace tz4
