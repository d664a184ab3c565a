// The charts' axis arithmetic, without a window: round tick steps, the time
// labels in UTC, the value range around the data and where a line breaks
// between passes.
#include "chart/chart_axes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tz4::chart {
namespace {

constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;
// 2024-03-14T09:26:53.589Z
constexpr std::int64_t kMarch14 = 1710408413589;

// 1, 2 or 5 times a power of ten.
bool IsRound(double step) {
  const double mantissa = step / std::pow(10.0, std::floor(std::log10(step) + 1e-9));
  for (double want : {1.0, 2.0, 5.0}) {
    if (std::abs(mantissa - want) < 1e-9) return true;
  }
  return false;
}

TEST(ChartAxes, RoundStepsAreOneTwoOrFiveTimesAPowerOfTen) {
  struct Case {
    double needed, unit, step;
  };
  for (const Case& c : {Case{0.3, 1, 1}, Case{1, 1, 1}, Case{1.01, 1, 2}, Case{2.5, 1, 5},
                        Case{7, 1, 10}, Case{11, 1, 20}, Case{499, 1, 500},
                        Case{0.0034, 0.001, 0.005}, Case{0.0011, 0.001, 0.002}}) {
    EXPECT_DOUBLE_EQ(RoundStep(c.needed, c.unit), c.step) << c.needed;
  }
  EXPECT_EQ(RowLabelStep(200, 25), 10);
  EXPECT_EQ(RowLabelStep(200, 7), 50);
  EXPECT_EQ(RowLabelStep(3, 40), 1);
  EXPECT_EQ(RowLabelStep(200, 0), 200);
}

// Values like 2.633, 0.03483 or 3.206e+04 never make a tick interval.
TEST(ChartAxes, ValueTicksAreRoundForEveryKindAndSpan) {
  for (double span : {0.0034, 0.13, 2.633, 17.0, 3.206e4, 7.7e7}) {
    const double decimals = TickInterval(span, DisplayKind::TwoDecimals);
    EXPECT_TRUE(IsRound(decimals)) << span << " gives " << decimals;
    EXPECT_LE(span / decimals, 5.0 + 1e-9);
    EXPECT_GE(span / decimals, 2.0 - 1e-9);
    const double whole = TickInterval(span, DisplayKind::WholeNumber);
    EXPECT_TRUE(IsRound(whole) && whole >= 1) << span << " gives " << whole;
  }
  EXPECT_DOUBLE_EQ(TickInterval(255, DisplayKind::BitText), 64);
  EXPECT_DOUBLE_EQ(TickInterval(3, DisplayKind::BitText), 1);
  EXPECT_EQ(TickDecimals(0.05), 2);
  EXPECT_EQ(TickDecimals(0.1), 1);
  EXPECT_EQ(TickDecimals(20), 0);
}

TEST(ChartAxes, ValueRangeHoldsTheDataWithRoom) {
  const Range spread = ValueRange(-5, 12, DisplayKind::TwoDecimals);
  EXPECT_LT(spread.low, -5);
  EXPECT_GT(spread.high, 12);
  // A flat channel runs through the middle of a band around it.
  const Range flat = ValueRange(3.3, 3.3, DisplayKind::TwoDecimals);
  EXPECT_DOUBLE_EQ(flat.low + flat.high, 6.6);
  EXPECT_GT(flat.high, flat.low);
  const Range count = ValueRange(31400, 31410, DisplayKind::WholeNumber);
  EXPECT_EQ(count.low, std::floor(count.low));
  EXPECT_EQ(count.high, std::floor(count.high));
  const Range bits = ValueRange(3, 7, DisplayKind::BitText);
  EXPECT_EQ(bits.low, 0);
  EXPECT_EQ(bits.high, 255);
  // No data at all.
  const Range none = ValueRange(std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::lowest(), DisplayKind::TwoDecimals);
  EXPECT_EQ(none.low, 0);
  EXPECT_EQ(none.high, 1);
}

TEST(ChartAxes, TimeStepsAreWholeSecondsMinutesHoursOrDays) {
  EXPECT_EQ(TimeStep(60'000, 6), 10'000);
  EXPECT_EQ(TimeStep(50 * kMinute, 6), 10 * kMinute);
  EXPECT_EQ(TimeStep(95 * kMinute, 5), 30 * kMinute);
  EXPECT_EQ(TimeStep(6 * kDay, 6), kDay);
  EXPECT_EQ(TimeStep(30 * kDay, 7), 5 * kDay);
  EXPECT_EQ(TimeStep(30 * kDay, 0), 50 * kDay);
}

TEST(ChartAxes, TimeTicksAreUtcWithTheDateWhereItChanges) {
  // From 22:47 to 01:13 of the next day, every half hour.
  const std::int64_t midnight = 1710374400000;  // 2024-03-14T00:00Z
  const std::int64_t low = midnight + 22 * kHour + 47 * kMinute;
  const std::vector<TimeTick> ticks =
      TimeTicks(static_cast<double>(low), static_cast<double>(low + 146 * kMinute), 30 * kMinute);
  ASSERT_EQ(ticks.size(), 5u);
  EXPECT_EQ(ticks[0].time, "23:00");
  EXPECT_EQ(ticks[0].date, "2024-03-14");
  EXPECT_EQ(ticks[1].time, "23:30");
  EXPECT_EQ(ticks[1].date, "");
  EXPECT_EQ(ticks[2].time, "00:00");
  EXPECT_EQ(ticks[2].date, "2024-03-15");
  EXPECT_EQ(ticks[4].time, "01:00");
  for (const TimeTick& tick : ticks) EXPECT_EQ(tick.unix_ms % (30 * kMinute), 0);

  const std::vector<TimeTick> seconds =
      TimeTicks(static_cast<double>(kMarch14), static_cast<double>(kMarch14 + 20'000), 10'000);
  ASSERT_EQ(seconds.size(), 2u);
  EXPECT_EQ(seconds[0].time, "09:27:00");
  EXPECT_TRUE(TimeTicks(10, 0, 1000).empty());
}

TEST(ChartAxes, UtcTextsAcrossYearsAndBeforeTheEpoch) {
  EXPECT_EQ(UtcDateText(0), "1970-01-01");
  EXPECT_EQ(UtcDateText(kMarch14), "2024-03-14");
  EXPECT_EQ(UtcTimeText(kMarch14, true), "09:26:53");
  EXPECT_EQ(UtcDateText(951782400000), "2000-02-29");  // a leap day of a century
  EXPECT_EQ(UtcDateText(-1), "1969-12-31");
  EXPECT_EQ(UtcTimeText(-1, true), "23:59:59");
  EXPECT_EQ(UtcDateText(253402300799999), "9999-12-31");
}

// Two passes of beacons ten seconds apart, an orbit between them; a clock
// that ran back; a handful of beacons minutes apart, which is one pass.
TEST(ChartAxes, LinesBreakBetweenPassesAndWhereTheClockRanBack) {
  std::vector<double> times;
  for (int i = 0; i < 20; ++i) times.push_back(i * 10'000.0);
  for (int i = 0; i < 20; ++i) times.push_back(95 * 60'000.0 + i * 10'000.0);
  const double after = PassBreakAfter(times);
  EXPECT_EQ(after, 5 * 60'000.0);
  EXPECT_FALSE(BreaksBetween(times[18], times[19], after));
  EXPECT_TRUE(BreaksBetween(times[19], times[20], after));
  EXPECT_TRUE(BreaksBetween(times[5], times[4], after));

  const std::vector<double> sparse = {0, 4 * 60'000.0, 8 * 60'000.0, 12 * 60'000.0};
  EXPECT_FALSE(BreaksBetween(sparse[0], sparse[1], PassBreakAfter(sparse)));
  EXPECT_TRUE(std::isinf(PassBreakAfter(std::vector<double>{5})));
}

}  // namespace
}  // namespace tz4::chart
