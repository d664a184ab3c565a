// Number text shared by the report, the window and the CSV export.
#pragma once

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

// Shortest decimal text that reads back to the same double ("0.1", "1e+20").
std::string FormatShortest(double value);
void AppendShortest(std::string& out, double value);

// Plain decimal text of a whole number.
void AppendWholeNumber(std::string& out, std::uint64_t value);
void AppendWholeNumber(std::string& out, std::int64_t value);

}  // namespace tz4
