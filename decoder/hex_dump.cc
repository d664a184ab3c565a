#include "decoder/hex_dump.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "decoder/byte_conversions.h"

namespace tz4 {
namespace {

// "XX " for every byte value, the first character in the lowest byte.
constexpr std::array<std::uint32_t, 256> kHexGroups = [] {
  std::array<std::uint32_t, 256> groups{};
  for (std::uint32_t b = 0; b < 256; ++b) {
    const auto high = static_cast<std::uint32_t>(static_cast<unsigned char>(kHexDigits[b >> 4]));
    const auto low = static_cast<std::uint32_t>(static_cast<unsigned char>(kHexDigits[b & 0x0F]));
    groups[b] = high | low << 8 | std::uint32_t{' '} << 16;
  }
  return groups;
}();

// The hex dump of eight bytes, 24 characters, written as three 64-bit words:
// the hex dump is the bulk of a dense log's decode, and three whole-word
// stores for eight bytes beat a store per byte.
void WriteHexGroupsOfEight(char* out, const std::uint8_t* bytes) {
  std::uint64_t g[8];
  for (int i = 0; i < 8; ++i) g[i] = kHexGroups[bytes[i]];
  const std::uint64_t first = g[0] | g[1] << 24 | g[2] << 48;
  const std::uint64_t second = g[2] >> 16 | g[3] << 8 | g[4] << 32 | g[5] << 56;
  const std::uint64_t third = g[5] >> 8 | g[6] << 16 | g[7] << 40;
  // The words hold the characters first-lowest: laid out in memory as text
  // on a little-endian machine, which is all this program runs on. Each is
  // stored on its own: gathered into one array first, they would be read
  // back as a wider word before the stores had landed, which stalls.
  static_assert(std::endian::native == std::endian::little);
  std::memcpy(out, &first, 8);
  std::memcpy(out + 8, &second, 8);
  std::memcpy(out + 16, &third, 8);
}

}  // namespace

void WriteHexDump(std::span<const std::uint8_t, kInfoBytes> bytes, std::string& dump) {
  static_assert(kHexDumpLength == 3 * 8 * 16);
  dump.resize(kHexDumpLength);
  for (std::size_t group = 0; group < 16; ++group) {
    WriteHexGroupsOfEight(dump.data() + 24 * group, bytes.data() + 8 * group);
  }
}

std::string HexDumpOf(std::span<const std::uint8_t> bytes) {
  std::string dump(3 * bytes.size(), ' ');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    dump[3 * i] = kHexDigits[bytes[i] >> 4];
    dump[3 * i + 1] = kHexDigits[bytes[i] & 0x0F];
  }
  return dump;
}

}  // namespace tz4
