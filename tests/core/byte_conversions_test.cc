/*
 * Tests the byte and word helpers. Shifts take a count, where zero or negative changes nothing and
 * word inputs are rounded half to even before shifting. It also covers binary and hex text, signed
 * and unsigned views of bytes, words and dwords, and range checks that throw OverflowError with
 * code 6. The last tests cover name padding and parsing of hex text with or without a prefix.
 */
#include "decoder/byte_conversions.h"

#include <gtest/gtest.h>

#include "decoder/spare_conversions.h"

namespace tz4 {
namespace {

TEST(ByteConversionsTest, ByteShifts) {
  EXPECT_EQ(ShiftRightByte(0x9C, 1), 0x4E);
  EXPECT_EQ(ShiftRightByte(0xFF, 1), 0x7F);
  EXPECT_EQ(ShiftRightByte(0xA5, 0), 0xA5);
  // A negative count acts like zero and returns the byte unchanged.
  EXPECT_EQ(ShiftRightByte(0xA5, -3), 0xA5);
  EXPECT_EQ(ShiftRightByte(0xFF, 8), 0);
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(ShiftRightByteOnce(static_cast<std::uint8_t>(b)), b >> 1);
  }
}

TEST(ByteConversionsTest, WordShifts) {
  // 131071 is 0x1FFFF. Only its low 16 bits, 0xFFFF, are shifted, giving 0x7FFF.
  EXPECT_EQ(ShiftRightWordOnce(131071), 32767);  // bits above 15 dropped
  EXPECT_EQ(ShiftRightWordOnce(3.5), 2);         // rounded to 4 first
  EXPECT_EQ(ShiftRightWordOnce(2.5), 1);         // rounded to 2 first
  EXPECT_EQ(ShiftRightWord(1.5, 0), 1.5);        // no step, no rounding
  EXPECT_EQ(ShiftRightWord(0xFFFF, 4), 0x0FFF);
  // Values outside 32 bits, either side of zero, throw instead of wrapping.
  EXPECT_THROW(ShiftRightWordOnce(4294967296.0), OverflowError);
  EXPECT_THROW(ShiftRightWord(-3e9, 1), OverflowError);
}

TEST(ByteConversionsTest, BitAndHexText) {
  EXPECT_EQ(ByteToBinaryText(0xA5), "10100101");
  EXPECT_EQ(ByteToBinaryText(0), "00000000");
  EXPECT_EQ(ByteToBinaryText(5), "00000101");
  EXPECT_EQ(ByteToHexText(0), "00");
  EXPECT_EQ(ByteToHexText(10), "0A");
  EXPECT_EQ(ByteToHexText(16), "10");
  EXPECT_EQ(ByteToHexText(255), "FF");
}

TEST(ByteConversionsTest, SignedAndUnsignedViews) {
  EXPECT_EQ(SignedFromByte(127), 127);
  EXPECT_EQ(SignedFromByte(128), -128);
  EXPECT_EQ(SignedFromByte(255), -1);
  EXPECT_EQ(SignedFromWord(65535), -1);
  EXPECT_EQ(SignedFromWord(32768), -32768);
  EXPECT_EQ(SignedFromWord(32767), 32767);
  EXPECT_EQ(UnsignedFromInt16(-1), 65535);
  EXPECT_EQ(UnsignedFromInt32(-1), 4294967295.0);
  EXPECT_EQ(SignedFromDword(4294967295.0), -1);
  // 2^31 maps to the most negative 32-bit value, written this way because 2147483648 does not fit
  // an int.
  EXPECT_EQ(SignedFromDword(2147483648.0), -2147483647 - 1);
  EXPECT_EQ(SignedFromDword(2.5), 2);  // halves to the even neighbour
}

TEST(ByteConversionsTest, RangeChecksRaiseTheOverflowError) {
  // Both values fall outside 0 to 65535, so neither is a word.
  for (std::int32_t x : {65536, -1}) {
    try {
      SignedFromWord(x);
      ADD_FAILURE() << "no overflow for " << x;
    } catch (const OverflowError& error) {
      EXPECT_EQ(error.code(), 6);
    }
  }
  EXPECT_THROW(SignedFromDword(4294967296.0), OverflowError);
  EXPECT_THROW(SignedFromDword(-1), OverflowError);
}

TEST(ByteConversionsTest, PadName) {
  // The result is padded to width plus one: 13 characters plus 8 spaces make 21.
  EXPECT_EQ(PadName("ErrorLog Code", 20), "ErrorLog Code        ");
  EXPECT_EQ(PadName("ErrorLog Code", 20).size(), 21u);
  // A name longer than the width comes back as it is, without being cut.
  EXPECT_EQ(PadName("123456789012345678901", 20), "123456789012345678901");
  EXPECT_EQ(PadName("", 20), std::string(21, ' '));
}

TEST(ByteConversionsTest, ParseNumberText) {
  EXPECT_EQ(ParseNumberText("0x1F"), 31);
  EXPECT_EQ(ParseNumberText("1F"), 31);
  EXPECT_EQ(ParseNumberText("&H1F"), 31);
  EXPECT_EQ(ParseNumberText("&h1f"), 31);
  // A prefix with no digits, empty text or non-hex text all give 0, not an error.
  EXPECT_EQ(ParseNumberText("0X"), 0);
  EXPECT_EQ(ParseNumberText(""), 0);
  EXPECT_EQ(ParseNumberText("zz"), 0);
  // Eight hex digits are read as a signed 32-bit value, so all ones give -1.
  EXPECT_EQ(ParseNumberText("FFFFFFFF"), -1);
  EXPECT_EQ(ParseNumberText("100000000"), 0);  // does not fit 32 bits
}

}  // namespace
}  // namespace tz4
