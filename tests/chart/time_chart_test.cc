// The arithmetic behind both time charts: lines broken between passes and
// drawn as steps, the point under the pointer, the wheel's zoom, and how a
// view of a growing archive moves on.
#include "chart/time_chart.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace tz4::chart {
namespace {

constexpr double kNoBreak = std::numeric_limits<double>::infinity();

std::vector<std::vector<std::pair<double, double>>> RunsAsPairs(
    const std::vector<std::vector<Point>>& runs) {
  std::vector<std::vector<std::pair<double, double>>> pairs;
  for (const auto& run : runs) {
    pairs.emplace_back();
    for (const Point& p : run) pairs.back().emplace_back(p.x, p.y);
  }
  return pairs;
}

TEST(LineRuns, BreaksBetweenPassesAndWhereTheClockRanBack) {
  using Runs = std::vector<std::vector<std::pair<double, double>>>;
  const std::vector<Point> points{{0, 1}, {10, 2}, {500, 3}, {510, 4}, {505, 5}};
  // Straight lines: a gap over 100 and the step back from 510 to 505 break.
  EXPECT_EQ(RunsAsPairs(LineRuns(points, 100, false)),
            (Runs{{{0, 1}, {10, 2}}, {{500, 3}, {510, 4}}, {{505, 5}}}));
  // Steps: the value holds until the next point's x, then jumps; a break
  // leaves no corner behind.
  EXPECT_EQ(RunsAsPairs(LineRuns(points, 100, true)),
            (Runs{{{0, 1}, {10, 1}, {10, 2}}, {{500, 3}, {510, 3}, {510, 4}}, {{505, 5}}}));
  // A row axis never breaks; no points, no line.
  EXPECT_EQ(LineRuns(std::vector<Point>{{1, 0}, {2, 0}, {3, 0}}, kNoBreak, false).size(), 1u);
  EXPECT_TRUE(LineRuns({}, 100, true).empty());
}

TEST(PaddedRanges, LeaveRoomAroundTheData) {
  // 3 % of a long span, five seconds around a short one or a single time.
  EXPECT_DOUBLE_EQ(PaddedTimeRange(0, 1'000'000).low, -30'000);
  EXPECT_DOUBLE_EQ(PaddedTimeRange(0, 1'000'000).high, 1'030'000);
  EXPECT_DOUBLE_EQ(PaddedTimeRange(7'000, 7'000).low, 2'000);
  EXPECT_DOUBLE_EQ(PaddedTimeRange(7'000, 7'000).high, 12'000);

  struct Case {
    double low, high, want_low, want_high;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const Case& c : {Case{10, 30, 9, 31}, Case{40, 40, 38, 42}, Case{0.2, 0.2, -0.8, 1.2},
                        Case{inf, -inf, 0, 1}, Case{nan, nan, 0, 1}}) {
    const Range range = PaddedValueRange(c.low, c.high);
    EXPECT_DOUBLE_EQ(range.low, c.want_low) << c.low << ".." << c.high;
    EXPECT_DOUBLE_EQ(range.high, c.want_high) << c.low << ".." << c.high;
  }
}

// A plot 400 px wide over an hour and 100 px high over 10 V: a point a
// minute away is 6.7 px off, one 1 V away is 10 px off, though in raw
// numbers the minute is 60,000 and the volt 1.
TEST(NearestOnScreen, MeasuresInPixelsAndSkipsWhatIsZoomedAway) {
  const PlotWindow window{{0, 3'600'000}, {0, 10}, 400, 100};
  const std::vector<Point> points{{1'800'000, 6}, {1'860'000, 5}, {5'000'000, 5}, {1'800'000, 11}};
  EXPECT_EQ(NearestOnScreen(points, window, {1'800'000, 5}), 1u);
  // Outside the window (the third beyond x, the fourth above y): never named.
  EXPECT_EQ(NearestOnScreen(points, window, {3'600'000, 10}), 1u);
  EXPECT_EQ(NearestOnScreen(std::vector<Point>{{5'000'000, 5}}, window, {0, 0}), std::nullopt);
}

TEST(NearestInTime, TakesTheCloserNeighbourAndTheLaterOnATie) {
  const std::vector<TrendPoint> points{{100, 1}, {200, 2}, {400, 3}};
  struct Case {
    std::uint64_t at;
    std::size_t want;
  };
  for (const Case& c : {Case{0, 0}, Case{100, 0}, Case{149, 0}, Case{150, 1}, Case{290, 1},
                        Case{300, 2}, Case{9'999, 2}}) {
    EXPECT_EQ(NearestInTime(points, c.at), c.want) << c.at;
  }
  EXPECT_EQ(NearestInTime({}, 5), std::nullopt);
}

TEST(WheelZoom, KeepsThePointerStillAndStaysWithinTheWhole) {
  const Range full{0, 100};
  // In around 50 of 0..100: 10..90, 50 stays in the middle.
  std::optional<Range> in = WheelZoom(full, full, 50, 0.8, 2);
  ASSERT_TRUE(in);
  EXPECT_DOUBLE_EQ(in->low, 10);
  EXPECT_DOUBLE_EQ(in->high, 90);
  // Out near the left edge: shifted back inside the whole, span kept.
  std::optional<Range> out = WheelZoom({5, 55}, full, 45, 1.5, 2);
  ASSERT_TRUE(out);
  EXPECT_DOUBLE_EQ(out->low, 0);
  EXPECT_DOUBLE_EQ(out->high, 75);
  // Out past the whole: the whole; in past the narrowest span: no change.
  out = WheelZoom({10, 90}, full, 50, 1.5, 2);
  ASSERT_TRUE(out);
  EXPECT_DOUBLE_EQ(out->low, 0);
  EXPECT_DOUBLE_EQ(out->high, 100);
  EXPECT_EQ(WheelZoom({49, 51}, full, 50, 0.8, 2), std::nullopt);
}

TEST(FollowArchive, MovesOnOnlyAViewThatReachedTheNewest) {
  struct Case {
    const char* what;
    TimeSpan shown;
    TimeSpan want;
  };
  // The archive grew from 1000..5000 to 1000..8000.
  for (const Case& c : {Case{"all of it stays all of it", {1000, 5000}, {1000, 8000}},
                        Case{"the newest moves on, same span", {4000, 5000}, {7000, 8000}},
                        Case{"a view of the past stays", {2000, 3000}, {2000, 3000}}}) {
    const TimeSpan got = FollowArchive(c.shown, 1000, 5000, 1000, 8000);
    EXPECT_EQ(got.from, c.want.from) << c.what;
    EXPECT_EQ(got.to, c.want.to) << c.what;
  }
  // An archive that had no timed beacon before: nothing was shown to follow.
  const TimeSpan none = FollowArchive({0, 0}, std::nullopt, std::nullopt, 1000, 8000);
  EXPECT_EQ(none.to, 0u);
  // The last day of an archive younger than a day starts at 0.
  EXPECT_EQ(LastOf(5000, 86'400'000).from, 0u);
  EXPECT_EQ(LastOf(86'400'500, 86'400'000).from, 500u);
}

}  // namespace
}  // namespace tz4::chart
