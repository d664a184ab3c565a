// The plot both charts draw in: the main window's chart of one channel and
// the Trends window's channels over an archive. A QChartView with its chart
// and an x axis that is labelled in UTC on whole seconds, minutes, hours or
// days (or, for the main window's chart of a log without reception times,
// by its owner with row labels), the lines of a channel one per pass, the
// mapping between the pointer and the values, and the operator's zoom:
//  - the main window's way (`EnableZooming`): dragging a rectangle zooms in,
//    the wheel zooms the x axis around the pointer, a double-click asks for
//    everything again, and a readout floats beside the point it names;
//  - the Trends window's way (`ZoomByBand`): dragging across picks a time
//    range, a right click zooms back out (Qt Charts' own rubber band).
// What is drawn (which points, which readout text, which ranges are whole)
// is the owner's; the arithmetic is chart/time_chart's.
#pragma once

#include <QChartView>
#include <QPointF>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "chart/time_chart.h"

class QAbstractAxis;
class QAbstractSeries;
class QCategoryAxis;
class QLabel;
class QLineSeries;
class QRubberBand;

namespace tz4 {

class TimeChartView : public QChartView {
  Q_OBJECT

 public:
  explicit TimeChartView(QWidget* parent = nullptr);

  // The x axis: Unix ms on a time axis. Owned by the view until the chart
  // takes it (`AttachXAxis`).
  QCategoryAxis* x_axis() const { return x_axis_; }
  // Puts the x axis on the chart, once. Qt Charts never draws an axis added
  // to a chart without series, so a chart that starts empty attaches it with
  // its first series.
  void AttachXAxis();
  // Labels the x axis in UTC over its shown range, as many labels as the
  // plot's width holds (`fallback_width` before the first layout).
  void LabelTime(double fallback_width);
  // The plot's width in pixels; `fallback` before the first layout.
  double PlotWidthOr(double fallback) const;

  // Draws `runs` as the lines of one channel: the lines in `lines` are
  // reused in order, the ones left over removed, and missing ones made by
  // `make_line` (which adds it to the chart against its axes).
  void SetRuns(std::vector<QLineSeries*>& lines, const std::vector<std::vector<chart::Point>>& runs,
               const std::function<QLineSeries*()>& make_line);
  void RemoveLines(std::vector<QLineSeries*>& lines);
  // Puts `series` above every other series, against the x axis and `y`.
  void Raise(std::initializer_list<QAbstractSeries*> series, QAbstractAxis* y);

  // Pointer and values. `series` gives the axes a value is measured on.
  bool InPlot(const QPoint& view_pos) const;
  QPointF ValueAt(const QPoint& view_pos, QAbstractSeries* series) const;
  QPointF PositionOf(const QPointF& value, QAbstractSeries* series) const;
  // How far across the plot `view_pos` is, 0 at its left edge and 1 at its
  // right; none off the plot.
  std::optional<double> FractionAcross(const QPoint& view_pos) const;
  // The shown ranges and the plot's size, for chart::NearestOnScreen.
  chart::PlotWindow Window(const QAbstractAxis& y) const;

  // The main window's zoom. `active` says whether there is anything to
  // point at; `full_x` is the whole x range, `min_x_span` the narrowest the
  // wheel goes to and `min_drag_span` the narrowest a dragged rectangle
  // zooms x to; values are measured on `series`' axes.
  struct Zooming {
    std::function<bool()> active;
    std::function<chart::Range()> full_x;
    std::function<double()> min_x_span;
    std::function<double()> min_drag_span;
    QAbstractSeries* series = nullptr;
  };
  void EnableZooming(Zooming zooming);
  // Calls nothing and signals nothing any more: for the owner's destructor,
  // as the view still sees events (a closing window hands its focus on)
  // while the widget it belongs to is taken down, after the owner's own
  // part is gone.
  void ForgetOwner();
  // The Trends window's zoom.
  void ZoomByBand();

  // The readout floating beside the point at `at` (view coordinates), turned
  // to the other side where the plot ends; hidden again by HideReadout.
  void ShowReadout(const QPointF& at, const QString& text);
  void HideReadout();
  bool ReadoutShown() const;

 signals:
  // The pointer moved over the plot's widget, or left it.
  void PointerMoved(const QPoint& view_pos);
  void PointerLeft();
  // A click that dragged no rectangle (main window's zoom only).
  void Clicked(const QPoint& view_pos);
  void DoubleClicked();
  void ContextMenuRequested(const QPoint& global_pos);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool ZoomingEvent(QEvent* event);
  void ZoomToRect(const QRect& rect);
  void WheelAround(const QPoint& view_pos, double factor);

  QCategoryAxis* x_axis_ = nullptr;
  QLabel* readout_ = nullptr;
  QRubberBand* rubber_band_ = nullptr;
  std::optional<Zooming> zooming_;
  // A left-button drag in progress: where it began, and whether it has
  // moved far enough to be a zoom rather than a click.
  std::optional<QPoint> press_pos_;
  bool dragging_ = false;
};

}  // namespace tz4
