#include "ui/chart_limit_lines.h"

#include <QChart>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPen>
#include <QScatterSeries>

namespace tz4 {

void ChartLimitLines::Clear() {
  for (QLineSeries* line : lines_) {
    chart_->removeSeries(line);
    delete line;
  }
  lines_.clear();
  line_values_.clear();
  for (QScatterSeries** markers : {&red_, &yellow_}) {
    if (*markers == nullptr) continue;
    chart_->removeSeries(*markers);
    delete *markers;
    *markers = nullptr;
  }
  red_points_.clear();
  yellow_points_.clear();
}

void ChartLimitLines::Add(QAbstractSeries* series, QAbstractAxis* x, QAbstractAxis* y) {
  chart_->addSeries(series);
  series->attachAxis(x);
  series->attachAxis(y);
  // A limit is no channel of its own: no entry in a legend.
  for (QLegendMarker* marker : chart_->legend()->markers(series)) marker->setVisible(false);
}

void ChartLimitLines::Draw(const LimitSet* limits, int channel, QAbstractAxis* x, QAbstractAxis* y,
                           double x_low, double x_high, const QList<QPointF>& points,
                           double marker_size) {
  Clear();
  if (limits == nullptr || limits->Of(channel).empty()) return;
  const ChannelLimits& of = limits->Of(channel);
  for (const LimitKind kind :
       {LimitKind::kRedLow, LimitKind::kYellowLow, LimitKind::kYellowHigh, LimitKind::kRedHigh}) {
    if (!of[kind]) continue;
    const bool red = LevelOf(kind) == AlarmLevel::kRed;
    QPen pen(red ? kRedLimitColour : kYellowLimitColour);
    pen.setWidthF(1.5);
    pen.setDashPattern(red ? QList<qreal>{8, 4} : QList<qreal>{3, 3});
    auto* line = new QLineSeries();
    line->setObjectName(red ? "LimitLineRed" : "LimitLineYellow");
    line->setPen(pen);
    line->append(x_low, *of[kind]);
    line->append(x_high, *of[kind]);
    Add(line, x, y);
    lines_.push_back(line);
    line_values_.push_back(*of[kind]);
  }
  for (const QPointF& point : points) {
    const auto breach = limits->Check(channel, point.y());
    if (!breach) continue;
    (breach->level == AlarmLevel::kRed ? red_points_ : yellow_points_).append(point);
  }
  const auto markers = [&](QScatterSeries*& series, const QList<QPointF>& at, const QColor& colour,
                           QScatterSeries::MarkerShape shape, const char* name) {
    if (at.isEmpty()) return;
    series = new QScatterSeries();
    series->setObjectName(name);
    series->setMarkerShape(shape);
    series->setMarkerSize(marker_size);
    series->setColor(colour);
    series->setBorderColor(colour.darker(160));
    series->replace(at);
    Add(series, x, y);
  };
  markers(red_, red_points_, kRedLimitColour, QScatterSeries::MarkerShapeTriangle,
          "LimitPointsRed");
  markers(yellow_, yellow_points_, kYellowLimitColour, QScatterSeries::MarkerShapeRotatedRectangle,
          "LimitPointsYellow");
}

std::vector<double> ChartLimitLines::LineValues() const { return line_values_; }

std::vector<QAbstractSeries*> ChartLimitLines::Series() const {
  std::vector<QAbstractSeries*> series(lines_.begin(), lines_.end());
  if (red_ != nullptr) series.push_back(red_);
  if (yellow_ != nullptr) series.push_back(yellow_);
  return series;
}

}  // namespace tz4
