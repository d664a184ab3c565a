#include "decoder/hex_dump.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace tz4 {
namespace {

// The decoder's word-at-a-time dump and the plain one agree for every byte
// value at every position within a group of eight.
TEST(HexDump, WordStoresAgreeWithThePlainDump) {
  for (int offset = 0; offset < 8; ++offset) {
    for (int start = 0; start < 256; start += 128) {
      std::array<std::uint8_t, kInfoBytes> bytes;
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(start + static_cast<int>(i) + offset);
      }
      std::string dump = "left over from an earlier beacon";
      WriteHexDump(bytes, dump);
      ASSERT_EQ(dump, HexDumpOf(bytes)) << offset << " " << start;
    }
  }
  const std::vector<std::uint8_t> some = {0x00, 0x0F, 0xA5, 0xFF};
  EXPECT_EQ(HexDumpOf(some), "00 0F A5 FF ");
}

}  // namespace
}  // namespace tz4
