// The UTC calendar date and time of day of a reception time, and the other
// way round, on the proleptic Gregorian calendar of <chrono>. Reception
// times are Unix milliseconds (the KISS timestamp frame's unit); times
// before 1970 are negative and still fall on the day they belong to. Text
// formats are left to their callers: the CSV table, the chart's axis labels
// and the command line's --since and --until each have their own.
#pragma once

#include <cstdint>
#include <optional>

namespace tz4 {

struct CivilTime {
  int year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

// The UTC date and time of day of unix_ms milliseconds since 1970-01-01.
CivilTime CivilFromUnixMs(std::int64_t unix_ms);

// Days since 1970-01-01 of a date; empty when no such day exists (a 13th
// month, February 29th of a common year).
std::optional<std::int64_t> DaysFromCivil(int year, int month, int day);

}  // namespace tz4
