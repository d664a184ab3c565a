// The limits of a charted channel on a chart: a dashed line across the plot
// at each limit (red limits long-dashed, yellow ones short-dashed), and a
// marker on every point beyond them: a red triangle for a red limit, an
// amber diamond for a yellow one, so that the two differ in shape as well as
// in colour. A status byte has no lines, only its markers where the byte
// differs from its pattern. The channel chart and the Trends window both
// draw them.
//
// Where several channels share a chart (Trends), each channel's limits are
// told apart by its owner's colour and name: every limit line runs over a
// line in the channel's colour, every marker is edged in it, and the legend
// names the channel's limits.
#pragma once

#include <QColor>
#include <QList>
#include <QPointF>
#include <QString>
#include <vector>

#include "limits/limits.h"

class QAbstractAxis;
class QAbstractSeries;
class QChart;
class QLineSeries;
class QScatterSeries;

namespace tz4 {

inline const QColor kRedLimitColour{200, 30, 30};
inline const QColor kYellowLimitColour{215, 150, 0};

class ChartLimitLines {
 public:
  explicit ChartLimitLines(QChart* chart) : chart_(chart) {}
  ~ChartLimitLines() { Clear(); }
  ChartLimitLines(const ChartLimitLines&) = delete;
  ChartLimitLines& operator=(const ChartLimitLines&) = delete;

  // The channel the limits belong to, for the next Draw: its colour and
  // the name the legend gives it. Unset, nothing tells the owner (a chart
  // of one channel).
  void SetOwner(const QColor& colour, const QString& name) {
    owner_colour_ = colour;
    owner_name_ = name;
  }

  // Replaces what was drawn: the limits of `channel` from `x_low` to
  // `x_high` against the axes `x` and `y`, and the markers on the `points`
  // beyond them. Nothing when `limits` is null or the channel has none.
  void Draw(const LimitSet* limits, int channel, QAbstractAxis* x, QAbstractAxis* y, double x_low,
            double x_high, const QList<QPointF>& points, double marker_size);
  void Clear();

  // A live pass changes what was drawn a point at a time, without drawing
  // anew: the lines now run from `x_low` to `x_high`; the markers take the
  // points' new size; `point`, when beyond a limit of the channel drawn,
  // gets its marker (true when that opened a series of markers, which then
  // lies on top of every other series), or loses it.
  void SetSpan(double x_low, double x_high);
  void SetMarkerSize(double marker_size);
  bool AddPoint(const QPointF& point);
  void RemovePoint(const QPointF& point);

  // What is drawn: the value of each limit line, and the points beyond a
  // red and a yellow limit.
  std::vector<double> LineValues() const;
  const QList<QPointF>& RedPoints() const { return red_points_; }
  const QList<QPointF>& YellowPoints() const { return yellow_points_; }
  // The series to keep on top of the limit markers' neighbours.
  std::vector<QAbstractSeries*> Series() const;

 private:
  void Add(QAbstractSeries* series, QAbstractAxis* x, QAbstractAxis* y);
  void ShowInLegend(QAbstractSeries* series);
  void AddMarkers(QScatterSeries*& series, const QList<QPointF>& at, bool red);

  QChart* chart_;
  QColor owner_colour_;
  QString owner_name_;
  // What the last Draw drew against.
  const LimitSet* limits_ = nullptr;
  int channel_ = 0;
  QAbstractAxis* x_ = nullptr;
  QAbstractAxis* y_ = nullptr;
  double marker_size_ = 0;
  std::vector<QLineSeries*> lines_;
  std::vector<double> line_values_;
  QScatterSeries* red_ = nullptr;
  QScatterSeries* yellow_ = nullptr;
  QList<QPointF> red_points_;
  QList<QPointF> yellow_points_;
};

}  // namespace tz4
