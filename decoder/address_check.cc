#include "decoder/address_check.h"

#include <cstring>

#include "decoder/byte_conversions.h"

namespace tz4 {

// An AX.25 address field: six callsign characters, each shifted left one
// place, padded with spaces, then the SSID byte with the SSID in bits 1 to 4
// (AX.25 Link Access Protocol for Amateur Packet Radio, version 2.2, section
// 3.12, "Address-Field Encoding"; the destination comes first, section 3.12.2).
// The other SSID bits (command/response, reserved, end of address) play no
// part in telling a beacon.
CallsignText CallsignTextOf(const std::uint8_t* address) {
  CallsignText text;
  char* const c = text.chars_.data();
  for (int i = 0; i < 6; ++i) c[i] = static_cast<char>(ShiftRightByte(address[i], 1));
  // Only spaces are trimmed: a NUL from a corrupted address stays, so such a
  // callsign never equals the satellite's.
  std::size_t begin = 0;
  std::size_t end = 6;
  while (begin < end && c[begin] == ' ') ++begin;
  while (end > begin && c[end - 1] == ' ') --end;
  if (begin > 0) std::memmove(c, c + begin, end - begin);
  text.size_ = end - begin;

  const int ssid = (address[6] & 0x1E) / 2;
  if (ssid > 0) {
    c[text.size_++] = '-';
    if (ssid >= 10) c[text.size_++] = '1';
    c[text.size_++] = static_cast<char>('0' + ssid % 10);
  }
  return text;
}

CallsignText ReadCallsignText(const FrameBuffer& frame, std::int16_t first) {
  return CallsignTextOf(frame.bytes.data() + first);
}

std::string ReadCallsign(const FrameBuffer& frame, std::int16_t first) {
  return std::string(ReadCallsignText(frame, first).view());
}

bool IsAcceptedBeacon(std::string_view destination, std::string_view source, std::int16_t length) {
  return source == kSatelliteCallsign && destination == kSatelliteCallsign && length > 100;
}

namespace {

// The six characters of an address field, each byte shifted down to its
// character, packed into one number (first character lowest): `callsign`
// after `lead` spaces, padded with spaces to six.
constexpr std::uint64_t PackCharacters(std::string_view callsign, std::size_t lead) {
  std::uint64_t packed = 0;
  for (std::size_t i = 6; i-- > 0;) {
    const char c = i >= lead && i - lead < callsign.size() ? callsign[i - lead] : ' ';
    packed = (packed << 8) | static_cast<std::uint8_t>(c);
  }
  return packed;
}

// A callsign's text is its six characters trimmed of spaces on both sides,
// so the satellite's four-character callsign reads the same wherever it
// stands among its two spaces of padding.
static_assert(kSatelliteCallsign.size() == 4);
constexpr std::uint64_t kSatelliteLeft = PackCharacters(kSatelliteCallsign, 0);
constexpr std::uint64_t kSatelliteMiddle = PackCharacters(kSatelliteCallsign, 1);
constexpr std::uint64_t kSatelliteRight = PackCharacters(kSatelliteCallsign, 2);

bool IsSatelliteAddress(const std::uint8_t* address) {
  // SSID 0: bits 1 to 4 of the seventh byte clear.
  if ((address[6] & 0x1E) != 0) return false;
  std::uint64_t packed = 0;
  for (int i = 5; i >= 0; --i) packed = (packed << 8) | (address[i] >> 1);
  return packed == kSatelliteLeft || packed == kSatelliteMiddle || packed == kSatelliteRight;
}

}  // namespace

bool HasSatelliteAddresses(const FrameBuffer& frame) {
  return IsSatelliteAddress(frame.bytes.data() + kSourceCallsign) &&
         IsSatelliteAddress(frame.bytes.data() + kDestinationCallsign);
}

}  // namespace tz4
