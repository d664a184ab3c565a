/*
 * Tests DaysFromCivil and CivilFromUnixMs. DaysFromCivil turns a calendar date into a day count
 * from 1970-01-01, or nullopt for a date that does not exist. CivilFromUnixMs turns Unix
 * milliseconds into date and time fields. The tests check one against the other over eight
 * centuries, plus times of day and dates before 1970.
 */
#include "decoder/civil_time.h"

#include <gtest/gtest.h>

#include <array>

namespace tz4 {
namespace {

// Every day from 1600 to 2400 (leap centuries and common ones, both sides
// of 1970) goes to its date and back to the same day, and consecutive days
// are consecutive dates.
TEST(CivilTime, EveryDayRoundTrips) {
  const std::int64_t first = *DaysFromCivil(1600, 1, 1);
  const std::int64_t last = *DaysFromCivil(2400, 12, 31);
  // The run starts from the day before the first, so the first day is also checked for following
  // on.
  CivilTime previous = CivilFromUnixMs((first - 1) * 86'400'000);
  for (std::int64_t day = first; day <= last; ++day) {
    const CivilTime t = CivilFromUnixMs(day * 86'400'000);
    ASSERT_EQ(DaysFromCivil(t.year, t.month, t.day), day)
        << t.year << "-" << t.month << "-" << t.day;
    const bool next_day = t.day == previous.day + 1 && t.month == previous.month;
    const bool next_month =
        t.day == 1 && (t.month == previous.month + 1 ||
                       (t.month == 1 && previous.month == 12 && t.year == previous.year + 1));
    ASSERT_TRUE(next_day || next_month) << t.year << "-" << t.month << "-" << t.day;
    previous = t;
  }
}

TEST(CivilTime, TimeOfDayAndDaysBefore1970) {
  const struct {
    std::int64_t unix_ms;
    CivilTime expected;
  } cases[] = {
      {0, {1970, 1, 1, 0, 0, 0, 0}},
      {-1, {1969, 12, 31, 23, 59, 59, 999}},
      {951'782'400'000, {2000, 2, 29, 0, 0, 0, 0}},
      {1'710'408'360'123, {2024, 3, 14, 9, 26, 0, 123}},
      {253'402'300'799'999, {9999, 12, 31, 23, 59, 59, 999}},
  };
  for (const auto& c : cases) {
    const CivilTime t = CivilFromUnixMs(c.unix_ms);
    EXPECT_EQ((std::array{t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond}),
              (std::array{c.expected.year, c.expected.month, c.expected.day, c.expected.hour,
                          c.expected.minute, c.expected.second, c.expected.millisecond}))
        << c.unix_ms;
  }
}

TEST(CivilTime, DaysThatDoNotExist) {
  const struct {
    int year, month, day;
  } cases[] = {{2023, 2, 29}, {1900, 2, 29}, {2024, 4, 31}, {2024, 0, 1},
               {2024, 13, 1}, {2024, 1, 0},  {2024, 1, 32}, {2024, -1, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(DaysFromCivil(c.year, c.month, c.day), std::nullopt)
        << c.year << "-" << c.month << "-" << c.day;
  }
  // Trace: 1970 to 2000 is 30 years with 7 leap days, which gives 10957. Adding 31 days for
  // January and 28 for February gives 11016. Unlike 1900, 2000 has a 29 February.
  EXPECT_EQ(DaysFromCivil(2000, 2, 29), 11'016);
}

}  // namespace
}  // namespace tz4
