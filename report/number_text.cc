// Number text for the report, the window and the CSV export.
//
// The "0.00" pattern is written for 93 values of every beacon, so the common
// case stays in integer arithmetic: the value is scaled by 100 and rounded.
// The multiplication rounds once, to the nearest double, and halves k + 0.5
// are doubles themselves, so the scaled value falls on the same side of a
// half as the exact product does; only a scaled value that lands exactly on
// a half cannot tell. Those rare values, and values too large for 64-bit
// hundredths, go through std::to_chars, which rounds the exact binary value
// correctly. Neither path looks at the locale, so the decimal mark is always
// ".".
#include "report/number_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

namespace tz4 {
namespace {

// Below this magnitude the value times 100 stays below 2^52, where every
// half k + 0.5 is a double and the hundredths fit 64 bits.
constexpr double kFastPathLimit = 1e13;

void AppendHundredths(std::string& out, bool negative, std::uint64_t hundredths) {
  std::array<char, 32> text;  // sign, 18 digits at most, point, two decimals
  char* end = text.data();
  if (negative && hundredths != 0) *end++ = '-';
  end = std::to_chars(end, text.data() + text.size() - 3, hundredths / 100).ptr;
  const auto cents = static_cast<unsigned>(hundredths % 100);
  *end++ = '.';
  *end++ = static_cast<char>('0' + cents / 10);
  *end++ = static_cast<char>('0' + cents % 10);
  out.append(text.data(), end);
}

// The slow path: `magnitude` is not negative.
void AppendExact(std::string& out, bool negative, double magnitude) {
  // Only a value with a fraction of exactly 1/8, 3/8, 5/8 or 7/8 lies exactly
  // halfway between two hundredths (k + 0.5 hundredths is a binary fraction
  // only when it is a multiple of 1/8). std::to_chars rounds such a half to
  // even, so these are rounded away from zero here, in whole eighths.
  const double eighths = magnitude * 8;  // exact: a power of two
  if (eighths < 0x1p53 && eighths == std::floor(eighths) && std::fmod(eighths, 2.0) == 1.0) {
    const auto k = static_cast<std::uint64_t>(eighths);
    AppendHundredths(out, negative, (k * 25 + 1) / 2);  // k * 12.5, half up
    return;
  }
  // Any other value: the correctly rounded decimal of the exact binary value.
  // 309 integer digits at most, two decimals, the point.
  std::array<char, 320> text;
  const auto [end, ec] =
      std::to_chars(text.data(), text.data() + text.size(), magnitude, std::chars_format::fixed, 2);
  if (ec != std::errc{}) {
    out.append("0.00");  // cannot happen: the buffer holds the largest double
    return;
  }
  const std::string_view digits(text.data(), static_cast<std::size_t>(end - text.data()));
  if (negative && digits != "0.00") out.push_back('-');
  out.append(digits);
}

}  // namespace

void AppendTwoDecimals(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out.append(std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf"));
    return;
  }
  const bool negative = std::signbit(value);
  const double magnitude = std::fabs(value);
  if (magnitude < kFastPathLimit) {
    const double scaled = magnitude * 100;
    const double whole = std::floor(scaled);
    const double fraction = scaled - whole;  // exact
    if (fraction != 0.5) {
      const auto hundredths = static_cast<std::uint64_t>(whole) + (fraction > 0.5 ? 1 : 0);
      AppendHundredths(out, negative, hundredths);
      return;
    }
  }
  AppendExact(out, negative, magnitude);
}

std::string FormatTwoDecimals(double value) {
  std::string out;
  AppendTwoDecimals(out, value);
  return out;
}

void AppendShortest(std::string& out, double value) {
  std::array<char, 32> text;  // the longest shortest form has 24 characters
  const auto [end, ec] = std::to_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc{}) out.append(text.data(), end);
}

void AppendWholeNumber(std::string& out, std::uint64_t value) {
  std::array<char, 24> digits;
  out.append(digits.data(), std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr);
}

void AppendWholeNumber(std::string& out, std::int64_t value) {
  std::array<char, 24> digits;
  out.append(digits.data(), std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr);
}

std::string FormatShortest(double value) {
  std::string out;
  AppendShortest(out, value);
  return out;
}

}  // namespace tz4
