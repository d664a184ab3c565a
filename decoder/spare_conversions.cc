/*
 * Conversions between doubles and 16- or 32-bit words in the manner of classic integer arithmetic:
 * rounding to nearest with ties to even, two's-complement reinterpretation, a right shift of a
 * word, and hex text parsing. Out-of-range input throws OverflowError rather than wrapping;
 * ParseNumberText returns 0 instead.
 */
#include "decoder/spare_conversions.h"

#include <cmath>
#include <limits>

namespace tz4 {

namespace {

// Rounds to the nearest 32-bit integer, halves to the even neighbour, as the
// classic integer conversions do; out of range is an overflow.
std::int32_t RoundToInt32(double v, const char* what) {
  const double r = std::nearbyint(v);  // default rounding mode: to nearest, ties to even
  // A negated range test, so NaN, which fails every comparison, throws too.
  if (!(r >= std::numeric_limits<std::int32_t>::min() &&
        r <= std::numeric_limits<std::int32_t>::max())) {
    throw OverflowError(what);
  }
  return static_cast<std::int32_t>(r);
}

}  // namespace

double ShiftRightWordOnce(double v) {
  const std::int32_t word = RoundToInt32(v, "ShiftRightWordOnce: value out of range");
  std::int32_t result = 0;
  // Moves bits 15..1 down one place, dropping bit 0 and everything above bit 15: 0x18003 gives
  // 0x4001, and -1 gives 32767.
  for (int k = 15; k >= 1; --k) {
    const std::int32_t p = 1 << k;
    if ((word & p) == p) result += 1 << (k - 1);
  }
  return result;
}

double ShiftRightWord(double v, std::int16_t n) {
  double x = v;
  // An n of zero or less returns v as it came, unrounded.
  for (int i = 1; i <= n; ++i) x = ShiftRightWordOnce(x);
  return x;
}

std::int16_t SignedFromWord(std::int32_t x) {
  if (x < 0 || x >= 65536) throw OverflowError("SignedFromWord: value out of range");
  // For example, 65535 gives -1 and 32768 gives -32768.
  return static_cast<std::int16_t>(x <= 32767 ? x : x - 65536);
}

std::int32_t UnsignedFromInt16(std::int16_t x) { return x < 0 ? x + 65536 : x; }

std::int32_t SignedFromDword(double x) {
  if (!(x >= 0 && x < 4294967296.0)) throw OverflowError("SignedFromDword: value out of range");
  // The range test comes before rounding: 4294967295.6 passes it, becomes -0.4 and rounds to 0.
  const double y = x <= 2147483647.0 ? x : x - 4294967296.0;
  return RoundToInt32(y, "SignedFromDword: value out of range");
}

double UnsignedFromInt32(std::int32_t x) { return x < 0 ? x + 4294967296.0 : x; }

std::int32_t ParseNumberText(std::string_view text) {
  std::string_view digits = text;
  const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
  // Digits are read as hex with or without a prefix, so "10" gives 16.
  if (text.size() >= 2 && upper(text[0]) == '0' && upper(text[1]) == 'X') {
    digits = text.substr(2);
  } else if (text.size() >= 2 && text[0] == '&' && upper(text[1]) == 'H') {
    digits = text.substr(2);
  }
  std::uint64_t value = 0;
  std::size_t count = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (upper(c) >= 'A' && upper(c) <= 'F') {
      d = upper(c) - 'A' + 10;
    } else {
      // Parsing stops at the first non-hex character, so "1Fz" gives 31; more than 32 bits, or no
      // digits (a leading sign included), gives 0.
      break;
    }
    value = value * 16 + static_cast<std::uint64_t>(d);
    if (value > 0xFFFFFFFFu) return 0;
    ++count;
  }
  if (count == 0) return 0;
  // Values from 0x80000000 up come back negative: "FFFFFFFF" gives -1.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

}  // namespace tz4
