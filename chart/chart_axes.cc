/*
 * Turns a chart's data extent into axis ticks, ranges and labels, with no state kept between
 * calls. RoundStep supplies the 1-2-5 rounding that RowLabelStep, TickInterval and TimeStep's
 * whole-day fallback build on. TimeTicks walks the multiples of a step from TimeStep across a span
 * and formats each through UtcTimeText and UtcDateText.
 */
#include "chart/chart_axes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

#include "decoder/civil_time.h"

namespace tz4::chart {

namespace {

constexpr std::int64_t kDayMs = 86'400'000;

// The clock-face steps below a day.
constexpr std::array<std::int64_t, 17> kTimeSteps = {
    1000,    2000,    5000,      10'000,    15'000,    30'000,     60'000,     120'000,   300'000,
    600'000, 900'000, 1'800'000, 3'600'000, 7'200'000, 10'800'000, 21'600'000, 43'200'000};

// Part of the value range added above and below the data.
constexpr double kValueMargin = 0.08;
// A status byte is eight flags: its axis always shows the byte's whole range.
constexpr double kStatusByteMax = 255;

constexpr double kPassBreakIntervals = 10;
constexpr double kPassBreakMinMs = 5 * 60 * 1000;

}  // namespace

double RoundStep(double needed, double unit) {
  if (!(needed > unit)) return unit;
  // The decade at or below needed/unit, scaled back by unit. For needed 37 and unit 1 it is 10,
  // and the loop tries 10 and 20 before returning 50.
  double decade = std::pow(10.0, std::floor(std::log10(needed / unit))) * unit;
  for (;; decade *= 10) {
    for (const double factor : {1.0, 2.0, 5.0}) {
      if (factor * decade >= needed) return factor * decade;
    }
  }
}

int RowLabelStep(int rows, int labels_that_fit) {
  labels_that_fit = std::max(labels_that_fit, 1);
  // Rounds up, so 23 rows with room for 5 labels need a step of 5, and RoundStep keeps 5.
  const int needed = (std::max(rows, 1) + labels_that_fit - 1) / labels_that_fit;
  return static_cast<int>(RoundStep(needed, 1));
}

std::int64_t TimeStep(double span_ms, int labels_that_fit) {
  const double needed = span_ms / std::max(labels_that_fit, 1);
  for (const std::int64_t step : kTimeSteps) {
    if (static_cast<double>(step) >= needed) return step;
  }
  // Past the 12-hour step the count is in days. For example, 30 days over 6 labels needs 5 days
  // and gets 5 * kDayMs.
  return static_cast<std::int64_t>(RoundStep(needed / kDayMs, 1)) * kDayMs;
}

double TickInterval(double span, DisplayKind kind) {
  const double needed = span / 5;
  if (kind == DisplayKind::BitText) {
    double interval = 1;
    while (interval < needed) interval *= 2;
    return interval;
  }
  if (kind == DisplayKind::WholeNumber) return RoundStep(needed, 1);
  // Zero, negative, NaN or infinite spans would make log10 meaningless, so they get a step of 1.
  if (!(needed > 0) || !std::isfinite(needed)) return 1;
  // The decade at or below `needed`, as a unit the round steps start from.
  const double unit = std::pow(10.0, std::floor(std::log10(needed)));
  return RoundStep(needed, unit);
}

int TickDecimals(double interval) {
  if (!(interval > 0)) return 0;
  // For 0.05, floor(log10) is -2, so the result is 2 decimals. The 1e-9 keeps 0.1, whose log10 may
  // land a hair below -1, at 1 decimal.
  return std::clamp(static_cast<int>(-std::floor(std::log10(interval) + 1e-9)), 0, 12);
}

Range ValueRange(double smallest, double largest, DisplayKind kind) {
  if (kind == DisplayKind::BitText) return {0, kStatusByteMax};
  // Inverted or NaN bounds fall back to 0..1.
  if (!(smallest <= largest)) return {0, 1};
  double margin = (largest - smallest) * kValueMargin;
  // A flat channel at 20 gets a margin of 2 and the range 18..22. A flat channel at 0 gets 1 and
  // the range -1..1.
  if (margin <= 0) margin = std::max(std::abs(smallest) * 0.1, 1.0);
  if (kind == DisplayKind::WholeNumber) {
    return {std::floor(smallest - margin), std::ceil(largest + margin)};
  }
  return {smallest - margin, largest + margin};
}

double PassBreakAfter(std::span<const double> times_ms) {
  if (times_ms.size() < 2) return std::numeric_limits<double>::infinity();
  std::vector<double> intervals;
  intervals.reserve(times_ms.size() - 1);
  for (std::size_t i = 1; i < times_ms.size(); ++i) {
    intervals.push_back(times_ms[i] - times_ms[i - 1]);
  }
  // For an even count this takes the upper of the two middle intervals. nth_element only reorders
  // this local copy.
  const auto middle = intervals.begin() + static_cast<std::ptrdiff_t>(intervals.size() / 2);
  std::nth_element(intervals.begin(), middle, intervals.end());
  return std::max(kPassBreakIntervals * *middle, kPassBreakMinMs);
}

std::string UtcDateText(std::int64_t unix_ms) {
  const CivilTime t = CivilFromUnixMs(unix_ms);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", t.year, t.month, t.day);
  return text;
}

std::string UtcTimeText(std::int64_t unix_ms, bool with_seconds) {
  const CivilTime t = CivilFromUnixMs(unix_ms);
  char text[64];
  if (with_seconds) {
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  } else {
    std::snprintf(text, sizeof text, "%02d:%02d", t.hour, t.minute);
  }
  return text;
}

std::vector<TimeTick> TimeTicks(double low_ms, double high_ms, std::int64_t step_ms) {
  std::vector<TimeTick> ticks;
  if (step_ms <= 0 || !(low_ms <= high_ms)) return ticks;
  const bool seconds = step_ms < 60'000;
  // The first multiple of the step at or above low_ms. With low 90 000 and step 60 000 it is 120
  // 000.
  auto tick = static_cast<std::int64_t>(std::ceil(low_ms / static_cast<double>(step_ms))) * step_ms;
  std::string previous_date;
  for (; static_cast<double>(tick) <= high_ms; tick += step_ms) {
    TimeTick label{tick, UtcTimeText(tick, seconds), UtcDateText(tick)};
    // previous_date starts empty, so the first tick keeps its date.
    if (label.date == previous_date) {
      label.date.clear();
    } else {
      previous_date = label.date;
    }
    ticks.push_back(std::move(label));
  }
  return ticks;
}

}  // namespace tz4::chart
