/*
 * Owns the line and scatter series it adds to a single chart. Draw first clears everything, then
 * adds a dashed line for each limit that is set, optionally over a solid line in the owner's
 * colour. It then sorts the given points into red and yellow marker lists using LimitSet::Check.
 * Draw also records the limits, channel, axes and marker size, so that SetSpan, SetMarkerSize,
 * AddPoint and RemovePoint can change the drawing without redrawing. A marker series exists only
 * while its point list is non-empty. Clear, which the destructor also runs, removes and deletes
 * every series.
 */
#include "ui/chart_limit_lines.h"

#include <QChart>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPen>
#include <QScatterSeries>

namespace tz4 {

void ChartLimitLines::Clear() {
  // Dropping limits_ makes AddPoint refuse every point until the next Draw brings limits.
  limits_ = nullptr;
  for (QLineSeries* line : lines_) {
    chart_->removeSeries(line);
    delete line;
  }
  lines_.clear();
  line_values_.clear();
  // Both pointers are walked by address, so each can be set back to null after its series is
  // deleted.
  for (QScatterSeries** markers : {&red_, &yellow_}) {
    if (*markers == nullptr) continue;
    chart_->removeSeries(*markers);
    delete *markers;
    *markers = nullptr;
  }
  red_points_.clear();
  yellow_points_.clear();
}

// Adds the series, attaches it to both axes, and hides its legend entries; ShowInLegend can show
// them again.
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
  // The state is recorded even when nothing gets drawn, so a later AddPoint sees the missing
  // limits and returns false.
  Clear();
  limits_ = limits;
  channel_ = channel;
  x_ = x;
  y_ = y;
  marker_size_ = marker_size;
  if (limits == nullptr || limits->Of(channel).empty()) return;
  const ChannelLimits& of = limits->Of(channel);
  // Lines are added from red low up to red high, skipping unset limits. With an owner colour,
  // lines_ holds two series per limit, while line_values_ holds one value per limit.
  for (const LimitKind kind :
       {LimitKind::kRedLow, LimitKind::kYellowLow, LimitKind::kYellowHigh, LimitKind::kRedHigh}) {
    if (!of[kind]) continue;
    const bool red = LevelOf(kind) == AlarmLevel::kRed;
    QPen pen(red ? kRedLimitColour : kYellowLimitColour);
    pen.setWidthF(1.5);
    pen.setDashPattern(red ? QList<qreal>{8, 4} : QList<qreal>{3, 3});
    if (owner_colour_.isValid()) {
      // Under the dashes, so that their gaps show whose limit it is.
      auto* under = new QLineSeries();
      under->setObjectName("LimitLineOwner");
      QPen owner(owner_colour_);
      owner.setWidthF(1.5);
      under->setPen(owner);
      under->append(x_low, *of[kind]);
      under->append(x_high, *of[kind]);
      Add(under, x, y);
      lines_.push_back(under);
    }
    auto* line = new QLineSeries();
    line->setObjectName(red ? "LimitLineRed" : "LimitLineYellow");
    line->setPen(pen);
    line->append(x_low, *of[kind]);
    line->append(x_high, *of[kind]);
    Add(line, x, y);
    // Only the first dashed line is named and shown, because line_values_ is still empty at that
    // point; each owner thus gets one legend entry.
    if (!owner_name_.isEmpty() && line_values_.empty()) {
      line->setName(owner_name_ + " limits");
      ShowInLegend(line);
    }
    lines_.push_back(line);
    line_values_.push_back(*of[kind]);
  }
  for (const QPointF& point : points) {
    // A point that breaches no limit gets no marker.
    const auto breach = limits->Check(channel, point.y());
    if (!breach) continue;
    (breach->level == AlarmLevel::kRed ? red_points_ : yellow_points_).append(point);
  }
  AddMarkers(red_, red_points_, true);
  AddMarkers(yellow_, yellow_points_, false);
}

void ChartLimitLines::AddMarkers(QScatterSeries*& series, const QList<QPointF>& at, bool red) {
  // An empty list creates no series and leaves the pointer null, which keeps the non-empty rule.
  if (at.isEmpty()) return;
  const QColor& colour = red ? kRedLimitColour : kYellowLimitColour;
  series = new QScatterSeries();
  series->setObjectName(red ? "LimitPointsRed" : "LimitPointsYellow");
  series->setMarkerShape(red ? QScatterSeries::MarkerShapeTriangle
                             : QScatterSeries::MarkerShapeRotatedRectangle);
  series->setMarkerSize(marker_size_);
  series->setColor(colour);
  // With an owner, the marker's edge is in the owner's colour, 2 wide; without one, the edge is a
  // darker shade of the marker's own colour.
  if (owner_colour_.isValid()) {
    QPen edge(owner_colour_);
    edge.setWidthF(2);
    series->setPen(edge);
  } else {
    series->setBorderColor(colour.darker(160));
  }
  series->replace(at);
  Add(series, x_, y_);
}

void ChartLimitLines::ShowInLegend(QAbstractSeries* series) {
  for (QLegendMarker* marker : chart_->legend()->markers(series)) marker->setVisible(true);
}

void ChartLimitLines::SetSpan(double x_low, double x_high) {
  for (QLineSeries* line : lines_) {
    // Each line keeps the y of its first point, so owner lines and dashed lines move alike.
    const double value = line->at(0).y();
    line->replace(0, QPointF(x_low, value));
    line->replace(1, QPointF(x_high, value));
  }
}

void ChartLimitLines::SetMarkerSize(double marker_size) {
  marker_size_ = marker_size;
  for (QScatterSeries* series : {red_, yellow_}) {
    if (series != nullptr) series->setMarkerSize(marker_size);
  }
}

// Returns true only when this call created the series. For example, the first red breach creates
// red_ and returns true, while a second red breach only appends and returns false.
bool ChartLimitLines::AddPoint(const QPointF& point) {
  if (limits_ == nullptr || limits_->Of(channel_).empty()) return false;
  const auto breach = limits_->Check(channel_, point.y());
  if (!breach) return false;
  const bool red = breach->level == AlarmLevel::kRed;
  QScatterSeries*& series = red ? red_ : yellow_;
  QList<QPointF>& at = red ? red_points_ : yellow_points_;
  at.append(point);
  if (series != nullptr) {
    series->append(point);
    return false;
  }
  AddMarkers(series, at, red);
  return true;
}

void ChartLimitLines::RemovePoint(const QPointF& point) {
  for (QScatterSeries** series : {&red_, &yellow_}) {
    if (*series == nullptr) continue;
    // List and series were appended in the same order, so the list index is also the series index.
    // Points must match exactly, and the first match found wins.
    QList<QPointF>& at = *series == red_ ? red_points_ : yellow_points_;
    const qsizetype index = at.indexOf(point);
    if (index < 0) continue;
    at.removeAt(index);
    (*series)->remove(static_cast<int>(index));
    // As drawn anew: no markers, no series.
    if (at.isEmpty()) {
      chart_->removeSeries(*series);
      delete *series;
      *series = nullptr;
    }
    return;
  }
}

// Returns a copy, one value per dashed line.
std::vector<double> ChartLimitLines::LineValues() const { return line_values_; }

std::vector<QAbstractSeries*> ChartLimitLines::Series() const {
  // Lines come first, owner lines included, then the red markers, then the yellow ones.
  std::vector<QAbstractSeries*> series(lines_.begin(), lines_.end());
  if (red_ != nullptr) series.push_back(red_);
  if (yellow_ != nullptr) series.push_back(yellow_);
  return series;
}

}  // namespace tz4
