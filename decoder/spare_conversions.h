// Conversions of the byte toolbox that no field of today's beacon needs:
// kept, with their tests, so that a field added to the beacon layout finds
// the same arithmetic the station's software has always used.
#pragma once

#include <cstdint>
#include <string_view>

#include "decoder/byte_conversions.h"

namespace tz4 {

// The 16-bit shifts carry their value in a double, as unsigned 16-bit values
// do not fit a signed 16-bit integer. The value is first rounded to a 32-bit
// integer (halves to even); out of range raises OverflowError.
double ShiftRightWordOnce(double v);
double ShiftRightWord(double v, std::int16_t n);

std::int16_t SignedFromWord(std::int32_t x);     // 0..65535, else OverflowError
std::int32_t UnsignedFromInt16(std::int16_t x);  // 0..65535
std::int32_t SignedFromDword(double x);          // 0..4294967295, else OverflowError
double UnsignedFromInt32(std::int32_t x);        // 0..4294967295

// Hexadecimal text, with an optional "0x" or "&H" prefix, to a 32-bit
// integer. Reading stops at the first character that is not a hex digit;
// anything unreadable, or a value above 0xFFFFFFFF, gives 0. Eight digits
// with the top bit set read as a negative number, as a 32-bit pattern does.
std::int32_t ParseNumberText(std::string_view text);

}  // namespace tz4
