// Thinning a channel's points to columns as they are read. See
// column_thinner.h.
#include "web/column_thinner.h"

#include <algorithm>
#include <cmath>

namespace tz4 {

ColumnThinner::ColumnThinner(std::uint64_t from_unix_ms, std::uint64_t to_unix_ms, int columns)
    : from_(from_unix_ms),
      to_(to_unix_ms),
      slices_(columns > 0 ? static_cast<std::size_t>(columns) : 0),
      empty_time_(to_unix_ms < from_unix_ms || columns <= 0) {
  if (!empty_time_) span_ = to_ - from_ + 1;
}

void ColumnThinner::Add(std::span<const TrendPoint> points) {
  if (empty_time_) return;
  if (many_) {
    AddToColumns(points);
    return;
  }
  for (std::size_t i = 0; i < points.size(); ++i) {
    const TrendPoint& point = points[i];
    if (point.unix_ms < from_ || point.unix_ms > to_) continue;
    few_.push_back(point);
    if (few_.size() <= 2 * slices_) continue;
    // Too many to give them all: the columns from here on, starting with
    // those kept so far, in the order they came.
    many_ = true;
    columns_.assign(slices_, {});
    AddToColumns(few_);
    few_ = {};
    AddToColumns(points.subspan(i + 1));
    return;
  }
}

void ColumnThinner::FindColumn(std::uint64_t unix_ms) {
  // The slice of a time, (t - from) * slices / span, as ThinTrend finds it;
  // a span of centuries in milliseconds times a few thousand columns still
  // fits in 64 bits. Then its first and last millisecond, so that the
  // points after it in the same column (most of them: points come in time
  // order) need no division.
  column_ = static_cast<std::size_t>((unix_ms - from_) * slices_ / span_);
  const auto start = [&](std::size_t column) {
    return from_ + (column * span_ + slices_ - 1) / slices_;
  };
  column_first_ = start(column_);
  column_last_ = start(column_ + 1) - 1;
}

void ColumnThinner::AddToColumns(std::span<const TrendPoint> points) {
  // The column in locals: the stores into a column could otherwise alias
  // them, and every point would read them again.
  Column* const columns = columns_.data();
  Column* column = columns + column_;
  const std::uint64_t from = from_;
  const std::uint64_t to = to_;
  std::uint64_t first = column_first_;
  std::uint64_t last = column_last_;
  for (const TrendPoint& point : points) {
    const std::uint64_t t = point.unix_ms;
    if (t < from || t > to) continue;
    if (t < first || t > last) {
      FindColumn(t);
      column = columns + column_;
      first = column_first_;
      last = column_last_;
    }
    const double value = point.value;
    if (std::isnan(value)) continue;
    // The first of the smallest and of the largest in time order; a point
    // of the same value and time that came later is not taken.
    if (value < column->low.value || (value == column->low.value && t < column->low.unix_ms)) {
      column->low = point;
    }
    if (value > column->high.value || (value == column->high.value && t < column->high.unix_ms)) {
      column->high = point;
    }
  }
}

std::vector<TrendPoint> ColumnThinner::Finish() {
  std::vector<TrendPoint> thinned;
  if (!many_) {
    std::stable_sort(few_.begin(), few_.end(), [](const TrendPoint& a, const TrendPoint& b) {
      return a.unix_ms < b.unix_ms;
    });
    for (const TrendPoint& point : few_) {
      if (!std::isnan(point.value)) thinned.push_back(point);
    }
    return thinned;
  }
  thinned.reserve(2 * slices_);
  for (const Column& column : columns_) {
    if (column.low.unix_ms == kNoPoint) continue;
    const TrendPoint& low = column.low;
    const TrendPoint& high = column.high;
    // One point when the smallest is the largest: the same time and value
    // can only be the same point, the first of them taken for both.
    if (low.unix_ms == high.unix_ms && low.value == high.value) {
      thinned.push_back(low);
    } else if (low.unix_ms <= high.unix_ms) {
      thinned.push_back(low);
      thinned.push_back(high);
    } else {
      thinned.push_back(high);
      thinned.push_back(low);
    }
  }
  return thinned;
}

}  // namespace tz4
