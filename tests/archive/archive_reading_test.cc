// The trend's points put in time order: runs merged, or many runs sorted,
// always as a stable sort by time would leave them (equal times in the
// order the beacons were archived).
#include "archive/archive_reading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tz4 {
namespace {

// Points at `times`, each valued by its place, so that a reordering of
// equal times shows.
std::vector<TrendPoint> PointsAt(const std::vector<std::uint64_t>& times) {
  std::vector<TrendPoint> points;
  for (std::size_t i = 0; i < times.size(); ++i) {
    points.push_back({times[i], static_cast<double>(i)});
  }
  return points;
}

TEST(PutInTimeOrder, LeavesWhatAStableSortByTimeLeaves) {
  // Many short runs: from a few hundred points in a scrambled order.
  std::vector<std::uint64_t> scrambled;
  for (std::uint64_t i = 0; i < 300; ++i) scrambled.push_back((i * 37) % 50);
  const std::pair<const char*, std::vector<std::uint64_t>> cases[] = {
      {"none", {}},
      {"one", {5}},
      {"in order, with equal times", {1, 2, 2, 3}},
      {"two runs sharing times", {10, 20, 30, 10, 20, 30}},
      {"three runs, the last alone", {5, 6, 1, 2, 9, 0}},
      {"descending: a run per point", {9, 8, 7, 6, 5, 4, 3, 2, 1}},
      {"more runs than are merged", scrambled},
  };
  for (const auto& [what, times] : cases) {
    SCOPED_TRACE(what);
    std::vector<TrendPoint> points = PointsAt(times);
    std::vector<TrendPoint> expected = points;
    std::stable_sort(
        expected.begin(), expected.end(),
        [](const TrendPoint& a, const TrendPoint& b) { return a.unix_ms < b.unix_ms; });
    PutInTimeOrder(points);
    ASSERT_EQ(points.size(), expected.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
      EXPECT_EQ(points[i].unix_ms, expected[i].unix_ms) << "point " << i;
      EXPECT_EQ(points[i].value, expected[i].value) << "point " << i;
    }
  }
}

}  // namespace
}  // namespace tz4
