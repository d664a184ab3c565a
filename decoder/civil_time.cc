/*
 * Converts Unix milliseconds to a UTC date and time of day, and a calendar date to a count of
 * days, both through std::chrono.
 */
#include "decoder/civil_time.h"

#include <chrono>

namespace tz4 {

CivilTime CivilFromUnixMs(std::int64_t unix_ms) {
  using namespace std::chrono;
  const sys_time<milliseconds> time{milliseconds{unix_ms}};
  // floor, not a cast: a time before 1970 belongs to the day that began
  // before it.
  const sys_days day = floor<days>(time);
  const year_month_day date{day};
  // Because day is floored, of_day lies between 0 and 86399999 ms: unix_ms = -1 gives 1969-12-31
  // and 86399999 ms, which is 23:59:59.999.
  const hh_mm_ss<milliseconds> of_day{time - day};
  return {static_cast<int>(date.year()),
          static_cast<int>(static_cast<unsigned>(date.month())),
          static_cast<int>(static_cast<unsigned>(date.day())),
          static_cast<int>(of_day.hours().count()),
          static_cast<int>(of_day.minutes().count()),
          static_cast<int>(of_day.seconds().count()),
          static_cast<int>(of_day.subseconds().count())};
}

std::optional<std::int64_t> DaysFromCivil(int year, int month, int day) {
  using namespace std::chrono;
  // The bounds are checked first so that a negative field is never cast to unsigned.
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  const year_month_day date{std::chrono::year{year},
                            std::chrono::month{static_cast<unsigned>(month)},
                            std::chrono::day{static_cast<unsigned>(day)}};
  // Catches days past the month's end: 2023-02-29 fails, 2024-02-29 passes.
  if (!date.ok()) return std::nullopt;
  return sys_days{date}.time_since_epoch().count();
}

}  // namespace tz4
