#include "decoder/address_check.h"

#include <cstring>

#include "decoder/byte_conversions.h"

namespace tz4 {

// An AX.25 address field: six callsign characters, each shifted left one
// place, padded with spaces, then the SSID byte with the SSID in bits 1 to 4.
// The other SSID bits (command/response, reserved, end of address) play no
// part in telling a beacon.
CallsignText ReadCallsignText(const FrameBuffer& frame, std::int16_t first) {
  CallsignText text;
  char* const c = text.chars_.data();
  for (int i = 0; i < 6; ++i) c[i] = static_cast<char>(ShiftRightByte(frame[first + i], 1));
  // Only spaces are trimmed: a NUL from a corrupted address stays, so such a
  // callsign never equals the satellite's.
  std::size_t begin = 0;
  std::size_t end = 6;
  while (begin < end && c[begin] == ' ') ++begin;
  while (end > begin && c[end - 1] == ' ') --end;
  if (begin > 0) std::memmove(c, c + begin, end - begin);
  text.size_ = end - begin;

  const int ssid = (frame[first + 6] & 0x1E) / 2;
  if (ssid > 0) {
    c[text.size_++] = '-';
    if (ssid >= 10) c[text.size_++] = '1';
    c[text.size_++] = static_cast<char>('0' + ssid % 10);
  }
  return text;
}

std::string ReadCallsign(const FrameBuffer& frame, std::int16_t first) {
  return std::string(ReadCallsignText(frame, first).view());
}

bool IsAcceptedBeacon(std::string_view destination, std::string_view source, std::int16_t length) {
  return source == kSatelliteCallsign && destination == kSatelliteCallsign && length > 100;
}

}  // namespace tz4
