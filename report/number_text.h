// Number text shared by the report, the window and the CSV export.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tz4 {

// The "0.00" pattern: rounded to two decimals, at least one digit before the
// point, "." as decimal mark whatever the locale, "-" when negative, no
// thousands separators. A value exactly halfway between two hundredths
// rounds away from zero (7.125 gives 7.13); a negative value that rounds to
// zero is written without sign (0.00).
std::string FormatTwoDecimals(double value);
void AppendTwoDecimals(std::string& out, double value);

// The same text written at `out`, which has room for at least
// `TwoDecimalsLengthBound(value)` characters; returns its end. For the
// report's 93 values a beacon, written in place without a string append.
char* WriteTwoDecimals(char* out, double value);
// The longest text: sign, 309 integer digits, point and two decimals.
inline constexpr std::size_t kTwoDecimalsMaxLength = 313;
// Room enough for the text of `value`: 17 characters for every value below
// 1e13 (a sign, 13 integer digits, point and two decimals), else the most.
std::size_t TwoDecimalsLengthBound(double value);

// Shortest decimal text that reads back to the same double ("0.1", "1e+20").
std::string FormatShortest(double value);
void AppendShortest(std::string& out, double value);

// AppendShortest with a memory of the texts it made last: a channel's value
// comes from one or two raw bytes through its calibration, so a table of
// many beacons writes the same few thousand doubles again and again, and a
// text looked up costs a fraction of one made anew. The bytes are those of
// AppendShortest: the text is keyed by the double's every bit.
class ShortestTextCache {
 public:
  void Append(std::string& out, double value);

 private:
  static constexpr int kIndexBits = 13;
  struct Entry {
    std::uint64_t bits = 0;
    std::uint8_t length = 0;  // 0: empty; every text has a character
    char text[31];            // the longest shortest text has 24
  };
  std::vector<Entry> entries_ = std::vector<Entry>(std::size_t{1} << kIndexBits);
};

// Plain decimal text of a whole number.
void AppendWholeNumber(std::string& out, std::uint64_t value);
void AppendWholeNumber(std::string& out, std::int64_t value);

}  // namespace tz4
