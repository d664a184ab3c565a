// Thinning a channel as the archive gives it, a run at a time, against the
// thinning of the whole trend sorted by time: the same points, bit for bit.
#include "web/column_thinner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "chart/trend_thinning.h"

namespace tz4 {
namespace {

// The points in the order an archive gives them: mostly in time order,
// with some runs archived late; equal times and values among them.
std::vector<TrendPoint> ArchiveOrder(std::mt19937_64& random, std::size_t count) {
  std::vector<TrendPoint> points;
  std::uint64_t time = 1'700'000'000'000;
  for (std::size_t i = 0; i < count; ++i) {
    time += random() % 4 == 0 ? 0 : random() % 30'000;
    const double value = random() % 10 == 0  ? std::numeric_limits<double>::quiet_NaN()
                         : random() % 3 == 0 ? 5.0
                                             : static_cast<double>(random() % 200) / 8.0;
    points.push_back({time, value});
  }
  // A few stretches archived after later ones: a station's late upload.
  for (int late = 0; late < 3 && count > 20; ++late) {
    const std::size_t begin = random() % (count - 10);
    std::rotate(points.begin() + static_cast<std::ptrdiff_t>(begin),
                points.begin() + static_cast<std::ptrdiff_t>(begin + 5), points.end());
  }
  return points;
}

void ExpectSamePoints(const std::vector<TrendPoint>& got, const std::vector<TrendPoint>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].unix_ms, want[i].unix_ms) << "point " << i;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got[i].value),
              std::bit_cast<std::uint64_t>(want[i].value))
        << "point " << i;
  }
}

TEST(ColumnThinnerTest, GivesWhatThinningTheSortedTrendGives) {
  std::mt19937_64 random(4);
  // Few points (all given), as many as two a column, and many more.
  for (const std::size_t count : {0u, 1u, 7u, 40u, 41u, 3000u}) {
    for (const int columns : {1, 20, 997}) {
      const std::vector<TrendPoint> points = ArchiveOrder(random, count);
      std::vector<TrendPoint> sorted = points;
      std::stable_sort(sorted.begin(), sorted.end(), [](const TrendPoint& a, const TrendPoint& b) {
        return a.unix_ms < b.unix_ms;
      });
      // The whole time, and a part of it that leaves points out at both
      // ends.
      std::vector<std::pair<std::uint64_t, std::uint64_t>> times{{0, 0}};
      if (!sorted.empty()) {
        times = {{sorted.front().unix_ms, sorted.back().unix_ms},
                 {sorted[sorted.size() / 4].unix_ms + 1, sorted[sorted.size() * 3 / 4].unix_ms}};
      }
      for (const auto& [from, to] : times) {
        ColumnThinner thinner(from, to, columns);
        // In runs of uneven length, as chunks come.
        for (std::size_t at = 0; at < points.size();) {
          const std::size_t run = std::min<std::size_t>(points.size() - at, 1 + random() % 300);
          thinner.Add(std::span(points).subspan(at, run));
          at += run;
        }
        SCOPED_TRACE(testing::Message() << count << " points, " << columns << " columns");
        ExpectSamePoints(thinner.Finish(), ThinTrend(sorted, from, to, columns));
      }
    }
  }
}

TEST(ColumnThinnerTest, AnEmptyTimeOrNoColumnsGiveNothing) {
  const TrendPoint points[] = {{10, 1.0}, {20, 2.0}};
  ColumnThinner backwards(20, 10, 100);
  backwards.Add(points);
  EXPECT_TRUE(backwards.Finish().empty());
  ColumnThinner none(10, 20, 0);
  none.Add(points);
  EXPECT_TRUE(none.Finish().empty());
}

}  // namespace
}  // namespace tz4
