// Thinning a channel's trend to the pixels that show it. A chart a thousand
// pixels wide cannot show a million values, and drawing them all costs
// seconds; each pixel column shows at most the range of the values that fall
// into it. Keeping the smallest and the largest value of each column, in
// their time order, draws the same picture (every spike, every step) from at
// most two points per column.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "archive/archive.h"

namespace tz4 {

// The points of `points` (in time order) between `from_unix_ms` and
// `to_unix_ms` inclusive, thinned to `columns` equal slices of that time:
// every point when they are no more than two per slice, else the smallest
// and the largest of each slice. NaN values are left out.
std::vector<TrendPoint> ThinTrend(std::span<const TrendPoint> points, std::uint64_t from_unix_ms,
                                  std::uint64_t to_unix_ms, int columns);

}  // namespace tz4
