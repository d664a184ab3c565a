// The arithmetic of a chart over time, shared by the main window's chart and
// the Trends window and kept free of any widget: the lines of a channel
// broken between passes (and drawn as steps for counts), the point nearest
// the pointer, the ranges the operator zooms to, and how a view of an archive
// moves on as stations add beacons. The widgets map pixels to values and
// draw; what they draw is decided here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "archive/archive.h"
#include "chart/chart_axes.h"

namespace tz4::chart {

struct Point {
  double x = 0;
  double y = 0;
};

// One beacon of a channel as the main window's chart holds it: the value,
// the beacon's sequence number (its label on a row axis) and, when the log
// says, when the ground station received it (Unix ms).
struct Sample {
  double value = 0;
  double sequence = 0;
  std::optional<std::int64_t> time;
};

// The line through `points` (in row or time order), one run per pass: a
// run ends where chart_axes' BreaksBetween says, with `break_after` (ms, or
// infinite on a row axis). With `steps` the value holds until the next point
// and then jumps: a corner at the next point's x and the previous value is
// put before it, as a count or a status byte never passed through the values
// between two beacons. No points, no run.
std::vector<std::vector<Point>> LineRuns(std::span<const Point> points, double break_after,
                                         bool steps);

// The x range that shows every time from `first` to `last` (ms) with a little
// room on either side: 3 % of the span, and at least five seconds, so that a
// single beacon does not stand on the plot's edge.
Range PaddedTimeRange(double first, double last);

// A value range around the extremes of several channels sharing an axis: 5 %
// of the span above and below, or a band of at least 1 around a flat line;
// 0 to 1 when nothing was drawn (`low` above `high`, or NaN).
Range PaddedValueRange(double low, double high);

// What the shown window of the plot is, in values and in pixels, to find the
// point the operator points at.
struct PlotWindow {
  Range x;
  Range y;
  double width_px = 1;
  double height_px = 1;
};

// The index of the point of `points` nearest `target` as it is seen on the
// screen, in pixels: on a time axis an hour and a volt are not comparable,
// their distances on the plot are. Points outside the window are not
// candidates; the first of equally near points wins. None when none is shown.
std::optional<std::size_t> NearestOnScreen(std::span<const Point> points, const PlotWindow& window,
                                           Point target);

// The index of the point of `points` (in time order) received nearest
// `unix_ms`; of two equally near, the later. None when there is no point.
std::optional<std::size_t> NearestInTime(std::span<const TrendPoint> points, std::uint64_t unix_ms);

// The wheel zooms the x axis by `factor` (below 1 in, above 1 out) around
// `at`, which stays where it is on the screen; never beyond `full`, shifted
// back inside it at an edge, and the whole of it once it would show more.
// None when the result would be narrower than `min_span`: the zoom stops.
std::optional<Range> WheelZoom(Range shown, Range full, double at, double factor, double min_span);

// A time range of Unix ms, both ends included.
struct TimeSpan {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
};

// The last `span_ms` of an archive whose newest beacon is at `last` (from 0
// when the archive is younger than that).
TimeSpan LastOf(std::uint64_t last, std::uint64_t span_ms);

// Where a view of an archive moves when the archive grew from [`first`,
// `last`] to [`new_first`, `new_last`]: a view of all of it stays all of it;
// one that reached the newest beacon moves on with the same span, as a strip
// chart does; any other stays where the operator put it.
TimeSpan FollowArchive(TimeSpan shown, std::optional<std::uint64_t> first,
                       std::optional<std::uint64_t> last, std::optional<std::uint64_t> new_first,
                       std::optional<std::uint64_t> new_last);

}  // namespace tz4::chart
