/*
 * Stateless arithmetic behind the chart widgets: splitting points into drawable runs, padding axis
 * ranges, hit-testing the pointer, and deciding wheel zooms and how a view follows a growing
 * archive.
 */
#include "chart/time_chart.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace tz4::chart {

std::vector<std::vector<Point>> LineRuns(std::span<const Point> points, double break_after,
                                         bool steps) {
  std::vector<std::vector<Point>> runs;
  for (const Point& point : points) {
    // The first point, or a break after the last x of the current run, opens a new run, so
    // runs.back() always holds at least one point here.
    if (runs.empty() || BreaksBetween(runs.back().back().x, point.x, break_after)) {
      runs.emplace_back();
    } else if (steps) {
      // Step corner: points (0,2) then (10,5) become (0,2), (10,2), (10,5), a flat line followed
      // by a vertical jump.
      runs.back().push_back(Point{point.x, runs.back().back().y});
    }
    runs.back().push_back(point);
  }
  return runs;
}

Range PaddedTimeRange(double first, double last) {
  // Half the narrowest span the wheel zooms to (ten seconds).
  constexpr double kLeastMargin = 5'000;
  // Beacons spanning one hour (3 600 000 ms) get 108 000 ms on each side, while a single beacon
  // falls back to the 5 000 ms floor.
  const double margin = std::max((last - first) * 0.03, kLeastMargin);
  return {first - margin, last + margin};
}

Range PaddedValueRange(double low, double high) {
  // Written as a negation so that a NaN on either side, which fails every comparison, also takes
  // the 0 to 1 fallback.
  if (!(low <= high)) return {0, 1};
  const double pad = high > low ? (high - low) * 0.05 : std::max(1.0, std::abs(high) * 0.05);
  return {low - pad, high + pad};
}

std::optional<std::size_t> NearestOnScreen(std::span<const Point> points, const PlotWindow& window,
                                           Point target) {
  const double x_scale = window.width_px / (window.x.high - window.x.low);
  const double y_scale = window.height_px / (window.y.high - window.y.low);
  std::optional<std::size_t> nearest;
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Point& p = points[i];
    if (p.x < window.x.low || p.x > window.x.high || p.y < window.y.low || p.y > window.y.high) {
      continue;
    }
    const double dx = (p.x - target.x) * x_scale;
    const double dy = (p.y - target.y) * y_scale;
    const double distance = dx * dx + dy * dy;
    if (distance < best) {
      best = distance;
      nearest = i;
    }
  }
  return nearest;
}

std::optional<std::size_t> NearestInTime(std::span<const TrendPoint> points,
                                         std::uint64_t unix_ms) {
  if (points.empty()) return std::nullopt;
  const auto later =
      std::lower_bound(points.begin(), points.end(), unix_ms,
                       [](const TrendPoint& p, std::uint64_t t) { return p.unix_ms < t; });
  auto nearest = later;
  // lower_bound gives the first point at or after unix_ms, and the one before it lies below
  // unix_ms, so both unsigned subtractions stay non-negative.
  if (later == points.end() ||
      (later != points.begin() && unix_ms - std::prev(later)->unix_ms < later->unix_ms - unix_ms)) {
    nearest = std::prev(later);
  }
  return static_cast<std::size_t>(std::distance(points.begin(), nearest));
}

std::optional<Range> WheelZoom(Range shown, Range full, double at, double factor, double min_span) {
  // Scaling each side's distance from at keeps at fixed: shown [0,100], at 25 and factor 0.5 give
  // [12.5, 62.5].
  double low = at - (at - shown.low) * factor;
  double high = at + (shown.high - at) * factor;
  if (high - low >= full.high - full.low) return full;
  if (high - low < min_span) return std::nullopt;
  if (low < full.low) {
    high += full.low - low;
    low = full.low;
  }
  if (high > full.high) {
    low -= high - full.high;
    high = full.high;
  }
  return Range{low, high};
}

TimeSpan LastOf(std::uint64_t last, std::uint64_t span_ms) {
  return {last - std::min(span_ms, last), last};
}

TimeSpan FollowArchive(TimeSpan shown, std::optional<std::uint64_t> first,
                       std::optional<std::uint64_t> last, std::optional<std::uint64_t> new_first,
                       std::optional<std::uint64_t> new_last) {
  const bool at_newest = last && shown.to >= *last;
  if (!at_newest || !new_last) return shown;
  const bool all = first && shown.from <= *first;
  if (all && new_first) return {*new_first, *new_last};
  // Keeps the width: shown [1000, 5000] with new_last 9000 becomes [5000, 9000].
  return LastOf(*new_last, shown.to - shown.from);
}

}  // namespace tz4::chart
