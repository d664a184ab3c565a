// Byte conversion toolbox: the byte shift built from bit tests, the signed
// view of a byte, bit and hexadecimal text, and the report's name padding.
// The address check uses `ShiftRightByte` for AX.25 address bytes, the
// decoder `SignedFromByte` for the error code and the hex digits for the
// hex dump; the window uses `ByteToBinaryText` for status bytes, the report
// `PadName` for its name column, and every text shown from outside
// `AppendByteHex`. The wider conversions no field needs today are in
// spare_conversions.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tz4 {

// A value that does not fit the target type. Carries the classic overflow
// error code (6) so that a caller can tell it from other failures.
class OverflowError : public std::overflow_error {
 public:
  static constexpr int kCode = 6;
  explicit OverflowError(const std::string& what) : std::overflow_error(what) {}
  int code() const noexcept { return kCode; }
};

namespace internal {

// The shifts test each bit against its power of two and add the next lower
// power for every bit found set, one place per step: the long way to write
// `b >> 1`, kept as the old ground software wrote it. Every AX.25 address
// byte of a log passes through it, so the byte step is evaluated once, at
// compile time, into a table.
constexpr std::uint8_t ShiftOnceByBitTests(int b) {
  int result = 0;
  for (int k = 7; k >= 1; --k) {
    const int p = 1 << k;
    if ((b & p) == p) result += 1 << (k - 1);
  }
  return static_cast<std::uint8_t>(result);
}

inline constexpr std::array<std::uint8_t, 256> kShiftedOnce = [] {
  std::array<std::uint8_t, 256> table{};
  for (int b = 0; b < 256; ++b) table[static_cast<std::size_t>(b)] = ShiftOnceByBitTests(b);
  return table;
}();

}  // namespace internal

inline std::uint8_t ShiftRightByteOnce(std::uint8_t b) { return internal::kShiftedOnce[b]; }

inline std::uint8_t ShiftRightByte(std::uint8_t b, std::int16_t n) {
  std::uint8_t x = b;
  for (int i = 1; i <= n; ++i) x = ShiftRightByteOnce(x);
  return x;
}

// Upper-case hexadecimal digits, the one table of them.
inline constexpr char kHexDigits[] = "0123456789ABCDEF";

std::string ByteToBinaryText(std::uint8_t b);
std::string ByteToHexText(std::uint8_t b);
// Appends the two hex digits of `b` to `out`: the hex dump's hot path.
void AppendByteHex(std::string& out, std::uint8_t b);

std::int16_t SignedFromByte(std::uint8_t b);

// The text followed by one space for each whole number from its length up to
// `width`, both included: a text of at most `width` characters comes back
// `width` + 1 long; a longer one unchanged.
std::string PadName(std::string_view text, std::int16_t width);

}  // namespace tz4
