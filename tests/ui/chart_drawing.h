// What a channel chart draws, read from its series and axes rather than its
// pixels, so that two ways of getting to a plot can be compared: a chart
// that followed a live pass point by point against one rebuilt from the
// same rows.
#pragma once

#include <QAbstractSeries>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QLabel>
#include <QScatterSeries>
#include <QValueAxis>
#include <QXYSeries>
#include <QtTest>
#include <vector>

#include "ui/channel_chart.h"
#include "ui/chart_limit_lines.h"

namespace tz4::test {

// One snapshot of what a ChannelChart draws, filled by DrawingOf and compared by
// ExpectSameDrawing; a series that the chart lacks leaves its field empty or zero.
struct ChartDrawing {
  QList<QPointF> points;
  QList<QList<QPointF>> lines;  // one per run of beacons without a break
  QList<QPointF> ring;
  QList<QPointF> hover;
  double marker_size = 0;
  double ring_size = 0;
  double x_min = 0, x_max = 0, value_min = 0, value_max = 0;
  double value_tick_interval = 0;
  QString value_format;
  QStringList x_labels;
  // The end value of each category label, in the same order as x_labels, so two charts with the
  // same labels but different spacing still differ.
  QList<double> x_label_ends;
  std::vector<double> limit_values;
  QList<QList<QPointF>> limit_lines;
  QList<QPointF> red_points, yellow_points;
  // One marker size per LimitPoints series; the red and yellow points come from the chart's limit
  // line helper instead.
  QList<double> limit_marker_sizes;
  QString summary;
};

// Series are told apart by objectName, and a series with any other name is skipped. The casts
// expect a QChartView child, a QCategoryAxis horizontally, a QValueAxis vertically and a QLabel
// named ChartSummary.
inline ChartDrawing DrawingOf(const ChannelChart& chart) {
  const QChart* plot = chart.findChild<QChartView*>()->chart();
  ChartDrawing drawing;
  for (QAbstractSeries* series : plot->series()) {
    const auto* xy = qobject_cast<QXYSeries*>(series);
    const QString name = series->objectName();
    if (name == "ChartPoints") {
      drawing.points = xy->points();
      drawing.marker_size = qobject_cast<const QScatterSeries*>(xy)->markerSize();
    } else if (name == "ChartLine") {
      // Each ChartLine series is appended, so lines keeps the order in which plot->series() lists
      // them.
      drawing.lines << xy->points();
    } else if (name == "ChartRing") {
      drawing.ring = xy->points();
      drawing.ring_size = qobject_cast<const QScatterSeries*>(xy)->markerSize();
    } else if (name == "ChartHover") {
      drawing.hover = xy->points();
    } else if (name.startsWith("LimitLine")) {
      // Limit lines are gathered in series order, so two charts must add them in the same order to
      // compare equal.
      drawing.limit_lines << xy->points();
    } else if (name.startsWith("LimitPoints")) {
      drawing.limit_marker_sizes << qobject_cast<const QScatterSeries*>(xy)->markerSize();
    }
  }
  auto* x = qobject_cast<QCategoryAxis*>(plot->axes(Qt::Horizontal).value(0));
  const auto* value = qobject_cast<QValueAxis*>(plot->axes(Qt::Vertical).value(0));
  drawing.x_min = x->min();
  drawing.x_max = x->max();
  drawing.x_labels = x->categoriesLabels();
  for (const QString& label : drawing.x_labels) drawing.x_label_ends << x->endValue(label);
  drawing.value_min = value->min();
  drawing.value_max = value->max();
  drawing.value_tick_interval = value->tickInterval();
  drawing.value_format = value->labelFormat();
  // Limit values and coloured points are read from the limit line helper, not from the series.
  drawing.limit_values = chart.limit_lines().LineValues();
  drawing.red_points = chart.limit_lines().RedPoints();
  drawing.yellow_points = chart.limit_lines().YellowPoints();
  drawing.summary = chart.findChild<QLabel*>("ChartSummary")->text();
  return drawing;
}

// Field by field, so that a failure names what differs.
inline void ExpectSameDrawing(const ChartDrawing& got, const ChartDrawing& want) {
  // A failed QCOMPARE returns from this helper only, so the first differing field is reported and
  // the caller's test goes on unless it checks for failure.
  QCOMPARE(got.points, want.points);
  QCOMPARE(got.lines, want.lines);
  QCOMPARE(got.ring, want.ring);
  QCOMPARE(got.hover, want.hover);
  QCOMPARE(got.marker_size, want.marker_size);
  QCOMPARE(got.ring_size, want.ring_size);
  QCOMPARE(got.x_min, want.x_min);
  QCOMPARE(got.x_max, want.x_max);
  QCOMPARE(got.value_min, want.value_min);
  QCOMPARE(got.value_max, want.value_max);
  QCOMPARE(got.value_tick_interval, want.value_tick_interval);
  QCOMPARE(got.value_format, want.value_format);
  QCOMPARE(got.x_labels, want.x_labels);
  QCOMPARE(got.x_label_ends, want.x_label_ends);
  QCOMPARE(got.limit_values, want.limit_values);
  QCOMPARE(got.limit_lines, want.limit_lines);
  QCOMPARE(got.red_points, want.red_points);
  QCOMPARE(got.yellow_points, want.yellow_points);
  QCOMPARE(got.limit_marker_sizes, want.limit_marker_sizes);
  QCOMPARE(got.summary, want.summary);
}

}  // namespace tz4::test
