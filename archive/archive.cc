#include "archive/archive.h"

namespace tz4 {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::vector<std::uint8_t> InfoBytesOf(const std::string& hex_dump) {
  constexpr std::size_t kBytes = kInfoFieldLast - kInfoFieldFirst + 1;
  if (hex_dump.size() < 3 * kBytes - 1) return {};
  std::vector<std::uint8_t> bytes(kBytes);
  for (std::size_t i = 0; i < kBytes; ++i) {
    const int high = HexDigit(hex_dump[3 * i]);
    const int low = HexDigit(hex_dump[3 * i + 1]);
    if (high < 0 || low < 0) return {};
    bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return bytes;
}

std::string HexDumpOf(const std::uint8_t* bytes, std::size_t count) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::string dump(3 * count, ' ');
  for (std::size_t i = 0; i < count; ++i) {
    dump[3 * i] = kDigits[bytes[i] >> 4];
    dump[3 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  return dump;
}

}  // namespace tz4
