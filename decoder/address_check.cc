#include "decoder/address_check.h"

#include "decoder/byte_conversions.h"

namespace tz4 {

// An AX.25 address field: six callsign characters, each shifted left one
// place, padded with spaces, then the SSID byte with the SSID in bits 1 to 4.
// The other SSID bits (command/response, reserved, end of address) play no
// part in telling a beacon.
std::string ReadCallsign(const FrameBuffer& frame, std::int16_t first) {
  char characters[6];
  for (int i = 0; i < 6; ++i) {
    characters[i] = static_cast<char>(ShiftRightByte(frame[first + i], 1));
  }
  // Only spaces are trimmed: a NUL from a corrupted address stays, so such a
  // callsign never equals the satellite's.
  int begin = 0;
  int end = 6;
  while (begin < end && characters[begin] == ' ') ++begin;
  while (end > begin && characters[end - 1] == ' ') --end;
  std::string text(characters + begin, static_cast<std::size_t>(end - begin));

  const int ssid = (frame[first + 6] & 0x1E) / 2;
  if (ssid > 0) {
    text += '-';
    text += std::to_string(ssid);
  }
  return text;
}

bool IsAcceptedBeacon(std::string_view destination, std::string_view source, std::int16_t length) {
  return source == kSatelliteCallsign && destination == kSatelliteCallsign && length > 100;
}

}  // namespace tz4
