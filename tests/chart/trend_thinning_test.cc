// Thinning a trend to the chart's pixel columns: every point while they are
// few, else the smallest and the largest of each column in their time order,
// so that the picture keeps every spike and step.
#include "chart/trend_thinning.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tz4 {

// Found by the comparisons of vectors below, so in the points' own namespace.
static bool operator==(const TrendPoint& a, const TrendPoint& b) {
  return a.unix_ms == b.unix_ms &&
         (a.value == b.value || (std::isnan(a.value) && std::isnan(b.value)));
}

namespace {

TEST(TrendThinning, FewPointsAreKeptWithinTheRangeBothEndsIncluded) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<TrendPoint> points{{5, 1}, {10, 2}, {15, nan}, {20, 3}, {25, 4}};
  EXPECT_EQ(ThinTrend(points, 10, 20, 10), (std::vector<TrendPoint>{{10, 2}, {20, 3}}));
  EXPECT_EQ(ThinTrend(points, 0, 100, 10).size(), 4u);  // the NaN is left out
  // No range, no columns: nothing.
  EXPECT_TRUE(ThinTrend(points, 20, 10, 10).empty());
  EXPECT_TRUE(ThinTrend(points, 0, 100, 0).empty());
}

// Two columns over 0..999: each keeps its smallest and largest value, in the
// order they were received, whatever lies between them.
TEST(TrendThinning, EachColumnKeepsItsExtremesInTimeOrder) {
  std::vector<TrendPoint> points;
  for (std::uint64_t t = 0; t < 1000; t += 10) points.push_back({t, 5});
  points[3].value = 9;    // the first column's high, before its low
  points[7].value = -1;   // its low
  points[60].value = -3;  // the second column's low, before its high
  points[90].value = 12;
  EXPECT_EQ(ThinTrend(points, 0, 999, 2),
            (std::vector<TrendPoint>{{30, 9}, {70, -1}, {600, -3}, {900, 12}}));
  // A flat column keeps one point.
  for (TrendPoint& p : points) p.value = 5;
  EXPECT_EQ(ThinTrend(points, 0, 999, 2), (std::vector<TrendPoint>{{0, 5}, {500, 5}}));
}

}  // namespace
}  // namespace tz4
