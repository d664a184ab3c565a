#include "archive/archive.h"

#include <array>

namespace tz4 {
namespace {

// The value of each hex digit character, -1 for any other.
constexpr std::array<std::int8_t, 256> kHexValues = [] {
  std::array<std::int8_t, 256> values{};
  values.fill(-1);
  for (int c = 0; c < 10; ++c)
    values[static_cast<std::size_t>('0' + c)] = static_cast<std::int8_t>(c);
  for (int c = 0; c < 6; ++c) {
    values[static_cast<std::size_t>('A' + c)] = static_cast<std::int8_t>(10 + c);
    values[static_cast<std::size_t>('a' + c)] = static_cast<std::int8_t>(10 + c);
  }
  return values;
}();

int HexDigit(char c) { return kHexValues[static_cast<unsigned char>(c)]; }

}  // namespace

bool InfoBytesInto(const std::string& hex_dump, std::uint8_t* out, std::size_t count) {
  if (count == 0 || hex_dump.size() < 3 * count - 1) return false;
  int bad = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const int high = HexDigit(hex_dump[3 * i]);
    const int low = HexDigit(hex_dump[3 * i + 1]);
    bad |= high | low;
    out[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return bad >= 0;
}

std::vector<std::uint8_t> InfoBytesOf(const std::string& hex_dump) {
  std::vector<std::uint8_t> bytes(kInfoFieldLast - kInfoFieldFirst + 1);
  if (!InfoBytesInto(hex_dump, bytes.data(), bytes.size())) return {};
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
