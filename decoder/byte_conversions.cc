/*
 * Small stateless helpers that turn a byte into bit or hex text, give its signed value and pad
 * report names.
 */
#include "decoder/byte_conversions.h"

#include <cstdint>

namespace tz4 {

std::string ByteToBinaryText(std::uint8_t b) {
  std::string text(8, '0');
  // Bit 7 is written first: 0x05 gives "00000101".
  for (int i = 0; i < 8; ++i) {
    const int mask = 0x80 >> i;
    if ((b & mask) == mask) text[static_cast<std::size_t>(i)] = '1';
  }
  return text;
}

void AppendByteHex(std::string& out, std::uint8_t b) {
  const char digits[2] = {kHexDigits[b >> 4], kHexDigits[b & 0x0F]};
  out.append(digits, 2);
}

std::string ByteToHexText(std::uint8_t b) {
  std::string text;
  AppendByteHex(text, b);
  return text;
}

std::int16_t SignedFromByte(std::uint8_t b) {
  // Two's complement: 200 becomes 200 - 256 = -56, while 0 to 127 pass through unchanged.
  return static_cast<std::int16_t>(b > 127 ? b - 256 : b);
}

std::string PadName(std::string_view text, std::int16_t width) {
  std::string padded(text);
  for (std::int64_t i = static_cast<std::int64_t>(text.size()); i <= width; ++i) {
    padded.push_back(' ');
  }
  return padded;
}

}  // namespace tz4
