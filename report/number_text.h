// Number text shared by the report, the window and the CSV export.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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

// Plain decimal text of a whole number.
void AppendWholeNumber(std::string& out, std::uint64_t value);
void AppendWholeNumber(std::string& out, std::int64_t value);

}  // namespace tz4
