/*
 * Binary-searches the time-ordered points for the window, then either copies its non-NaN points or
 * walks it once, grouping neighbours by slice index and keeping each slice's extremes.
 */
#include "chart/trend_thinning.h"

#include <algorithm>
#include <cmath>

namespace tz4 {

std::vector<TrendPoint> ThinTrend(std::span<const TrendPoint> points, std::uint64_t from_unix_ms,
                                  std::uint64_t to_unix_ms, int columns) {
  std::vector<TrendPoint> thinned;
  if (to_unix_ms < from_unix_ms || columns <= 0) return thinned;
  const auto by_time = [](const TrendPoint& p, std::uint64_t t) { return p.unix_ms < t; };
  const auto first = std::lower_bound(points.begin(), points.end(), from_unix_ms, by_time);
  const auto last =
      std::upper_bound(first, points.end(), to_unix_ms,
                       [](std::uint64_t t, const TrendPoint& p) { return t < p.unix_ms; });
  const auto count = static_cast<std::size_t>(last - first);
  const auto slices = static_cast<std::size_t>(columns);
  if (count <= 2 * slices) {
    for (auto it = first; it != last; ++it) {
      if (!std::isnan(it->value)) thinned.push_back(*it);
    }
    return thinned;
  }
  thinned.reserve(2 * slices);
  // Slice of a time: (t - from) * columns / span, in 128-bit-free
  // arithmetic: a span of centuries in milliseconds times a few thousand
  // columns still fits in 64 bits.
  const std::uint64_t span = to_unix_ms - from_unix_ms + 1;
  auto it = first;
  while (it != last) {
    // With from 0, to 999 and 10 columns the span is 1000, so a point at 250 ms falls in slice 250
    // * 10 / 1000 = 2.
    const std::uint64_t slice = (it->unix_ms - from_unix_ms) * slices / span;
    const TrendPoint* low = nullptr;
    const TrendPoint* high = nullptr;
    // Advances past the whole slice, NaNs included, so a slice holding only NaNs ends with low
    // null and is skipped below.
    for (; it != last && (it->unix_ms - from_unix_ms) * slices / span == slice; ++it) {
      if (std::isnan(it->value)) continue;
      if (low == nullptr || it->value < low->value) low = &*it;
      if (high == nullptr || it->value > high->value) high = &*it;
    }
    if (low == nullptr) continue;
    if (low == high) {
      thinned.push_back(*low);
    } else if (low->unix_ms <= high->unix_ms) {
      thinned.push_back(*low);
      thinned.push_back(*high);
    } else {
      thinned.push_back(*high);
      thinned.push_back(*low);
    }
  }
  return thinned;
}

}  // namespace tz4
