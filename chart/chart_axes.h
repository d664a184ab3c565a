// The arithmetic of the charts' axes, shared by the main window's chart and
// the Trends window: ticks on round values (1, 2 or 5 times a power of ten;
// whole seconds, minutes, hours or days of UTC), the value range around the
// data, and the one rule that breaks a line between two passes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "decoder/channel_catalogue.h"

namespace tz4::chart {

// The smallest of 1, 2, 5, 10, 20, 50... times `unit` that is at least
// `needed`; `unit` when `needed` is not above it.
double RoundStep(double needed, double unit);

// Every k-th row is labelled, k from 1, 2, 5, 10, 20... so that the labelled
// rows follow a steady rhythm the eye can count.
int RowLabelStep(int rows, int labels_that_fit);

// The step between time labels, in ms, for `labels_that_fit` labels over
// `span_ms`: whole seconds, minutes or hours a clock face has, or whole days.
std::int64_t TimeStep(double span_ms, int labels_that_fit);

// The interval between value ticks for a shown span, about five ticks: 1, 2
// or 5 times a power of ten; for counts and timers (`WholeNumber`) at least
// 1; for status bytes (`BitText`) a power of two, as their bits count.
double TickInterval(double span, DisplayKind kind);
// Enough decimals to tell two neighbouring ticks apart, and no more.
int TickDecimals(double interval);

struct Range {
  double low = 0;
  double high = 1;
};

// The value axis of the whole data, from its smallest and largest value: a
// margin above and below, a band around a flat channel so that its line
// runs through the middle, whole numbers for counts, and the byte's whole
// range for a status byte.
Range ValueRange(double smallest, double largest, DisplayKind kind);

// Two beacons further apart than ten typical beacon intervals, and at least
// five minutes apart, belong to different passes (a pass lasts minutes, the
// next comes an orbit later): the line is broken between them, as it is
// where the station's clock ran back. The typical interval is the median of
// `times_ms` (in time order); fewer than two times break nowhere.
double PassBreakAfter(std::span<const double> times_ms);
inline bool BreaksBetween(double earlier_ms, double later_ms, double break_after_ms) {
  const double gap = later_ms - earlier_ms;
  return gap < 0 || gap > break_after_ms;
}

// A label of the time axis: at `unix_ms`, the UTC time ("09:26", or
// "09:26:30" when the step is under a minute) and, under the first label and
// wherever the date changes, the date ("2024-03-14"; empty otherwise).
struct TimeTick {
  std::int64_t unix_ms = 0;
  std::string time;
  std::string date;
};
std::vector<TimeTick> TimeTicks(double low_ms, double high_ms, std::int64_t step_ms);

// "2024-03-14" and "09:26:53" of a Unix time in ms, UTC.
std::string UtcDateText(std::int64_t unix_ms);
std::string UtcTimeText(std::int64_t unix_ms, bool with_seconds);

}  // namespace tz4::chart
