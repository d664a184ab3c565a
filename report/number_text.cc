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
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <system_error>

namespace tz4 {
namespace {

// Below this magnitude the value times 100 stays below 2^52, where every
// half k + 0.5 is a double and the hundredths fit 64 bits.
constexpr double kFastPathLimit = 1e13;

// Two decimal digits at a time: a division by 100 per pair instead of one
// by 10 per digit.
constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[static_cast<std::size_t>(2 * i)] = static_cast<char>('0' + i / 10);
    pairs[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

char* WritePair(char* out, std::uint64_t pair) {
  std::memcpy(out, &kDigitPairs[static_cast<std::size_t>(2 * pair)], 2);
  return out + 2;
}

char* WriteHundredths(char* out, bool negative, std::uint64_t hundredths) {
  if (negative && hundredths != 0) *out++ = '-';
  std::uint64_t whole = hundredths / 100;
  // Telemetry values mostly have one to three whole digits: those are
  // written in place.
  if (whole < 10) {
    *out++ = static_cast<char>('0' + whole);
  } else if (whole < 100) {
    out = WritePair(out, whole);
  } else if (whole < 1000) {
    *out++ = static_cast<char>('0' + whole / 100);
    out = WritePair(out, whole % 100);
  } else {
    // The whole part's digits, last pair first, from the end of `digits`.
    std::array<char, 20> digits;  // 2^64 has 20 digits
    char* first = digits.data() + digits.size();
    while (whole >= 100) {
      first -= 2;
      WritePair(first, whole % 100);
      whole /= 100;
    }
    if (whole >= 10) {
      first -= 2;
      WritePair(first, whole);
    } else {
      *--first = static_cast<char>('0' + whole);
    }
    const auto count = static_cast<std::size_t>(digits.data() + digits.size() - first);
    std::memcpy(out, first, count);
    out += count;
  }
  *out++ = '.';
  return WritePair(out, hundredths % 100);
}

// The slow path: `magnitude` is not negative.
char* WriteExact(char* out, bool negative, double magnitude) {
  // Only a value with a fraction of exactly 1/8, 3/8, 5/8 or 7/8 lies exactly
  // halfway between two hundredths (k + 0.5 hundredths is a binary fraction
  // only when it is a multiple of 1/8). std::to_chars rounds such a half to
  // even, so these are rounded away from zero here, in whole eighths.
  const double eighths = magnitude * 8;  // exact: a power of two
  if (eighths < 0x1p53 && eighths == std::floor(eighths) && std::fmod(eighths, 2.0) == 1.0) {
    const auto k = static_cast<std::uint64_t>(eighths);
    return WriteHundredths(out, negative, (k * 25 + 1) / 2);  // k * 12.5, half up
  }
  // Any other value: the correctly rounded decimal of the exact binary value,
  // written after room for the sign.
  char* const digits = out + 1;
  const auto [end, ec] =
      std::to_chars(digits, out + kTwoDecimalsMaxLength, magnitude, std::chars_format::fixed, 2);
  if (ec != std::errc{}) {
    std::memcpy(out, "0.00", 4);  // cannot happen: the room holds the largest double
    return out + 4;
  }
  const auto length = static_cast<std::size_t>(end - digits);
  if (negative && std::string_view(digits, length) != "0.00") {
    *out = '-';
    return end;
  }
  std::memmove(out, digits, length);
  return out + length;
}

}  // namespace

char* WriteTwoDecimals(char* out, double value) {
  if (!std::isfinite(value)) {
    const std::string_view text = std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf");
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
  }
  const bool negative = std::signbit(value);
  const double magnitude = std::fabs(value);
  if (magnitude < kFastPathLimit) {
    const double scaled = magnitude * 100;
    const double whole = std::floor(scaled);
    const double fraction = scaled - whole;  // exact
    if (fraction != 0.5) {
      const auto hundredths = static_cast<std::uint64_t>(whole) + (fraction > 0.5 ? 1 : 0);
      return WriteHundredths(out, negative, hundredths);
    }
  }
  return WriteExact(out, negative, magnitude);
}

std::size_t TwoDecimalsLengthBound(double value) {
  return std::fabs(value) < kFastPathLimit ? 17 : kTwoDecimalsMaxLength;
}

void AppendTwoDecimals(std::string& out, double value) {
  std::array<char, kTwoDecimalsMaxLength> text;
  out.append(text.data(), WriteTwoDecimals(text.data(), value));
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

void ShortestTextCache::Append(std::string& out, double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  Entry& entry =
      entries_[static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15u) >> (64 - kIndexBits))];
  if (entry.length == 0 || entry.bits != bits) {
    const auto [end, ec] = std::to_chars(entry.text, entry.text + sizeof entry.text, value);
    if (ec != std::errc{}) return;
    entry.bits = bits;
    entry.length = static_cast<std::uint8_t>(end - entry.text);
  }
  out.append(entry.text, entry.length);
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
