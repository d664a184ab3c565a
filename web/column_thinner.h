// A channel's points thinned to a chart's columns as they are read, a run
// at a time: the points ThinTrend (chart/trend_thinning.h) gives for the
// same points, without holding them all. Over a whole archive of ten
// million beacons the points would be 160 MB, sorted and then walked with a
// division each; here each point costs a comparison or two, and the memory
// is two points a column.
//
// Runs may come in any order of time (beacons archived out of time order
// come late); points of equal time count in the order they came, as a
// stable sort by time would keep them.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "archive/archive.h"

namespace tz4 {

class ColumnThinner {
 public:
  // The time from `from_unix_ms` to `to_unix_ms` inclusive in `columns`
  // equal slices, as ThinTrend cuts it.
  ColumnThinner(std::uint64_t from_unix_ms, std::uint64_t to_unix_ms, int columns);

  // Points outside the time are left out.
  void Add(std::span<const TrendPoint> points);

  // Every point (NaN left out) in time order when they are no more than
  // two a column; else the smallest and the largest of each column, in
  // their time order.
  std::vector<TrendPoint> Finish();

 private:
  // The smallest and the largest point of a column; until a point comes,
  // a time no point has and the infinities, which any value beats or
  // equals.
  struct Column {
    TrendPoint low{kNoPoint, std::numeric_limits<double>::infinity()};
    TrendPoint high{kNoPoint, -std::numeric_limits<double>::infinity()};
  };
  static constexpr std::uint64_t kNoPoint = std::numeric_limits<std::uint64_t>::max();
  void AddToColumns(std::span<const TrendPoint> points);
  void FindColumn(std::uint64_t unix_ms);

  std::uint64_t from_;
  std::uint64_t to_;
  std::uint64_t span_ = 0;  // milliseconds in the time, both ends counted
  std::size_t slices_;
  bool empty_time_;
  // While the points are few, all of them; from the first point too many,
  // the columns instead.
  std::vector<TrendPoint> few_;
  bool many_ = false;
  std::vector<Column> columns_;
  // The column of the last point, and its first and last millisecond: a
  // point in it (as most are: points come in time order) needs no division.
  std::size_t column_ = 0;
  std::uint64_t column_first_ = 1;
  std::uint64_t column_last_ = 0;
};

}  // namespace tz4
