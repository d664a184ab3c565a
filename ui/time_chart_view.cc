#include "ui/time_chart_view.h"

#include <QApplication>
#include <QCategoryAxis>
#include <QChart>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QLabel>
#include <QLineSeries>
#include <QMouseEvent>
#include <QRubberBand>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "ui/axis_labels.h"

namespace tz4 {
namespace {

// A mouse that moved this far with the button down drags a zoom rectangle;
// a rectangle thinner than this zooms only the other axis.
constexpr int kDragDistance = 5;

// Every wheel notch shows this part of the x range.
constexpr double kWheelZoomPerNotch = 0.8;

}  // namespace

TimeChartView::TimeChartView(QWidget* parent) : QChartView(new QChart(), parent) {
  chart()->setBackgroundRoundness(0);
  // A category axis ends a category at every labelled position and carries
  // its label there, so that a label and its grid line stand exactly on
  // their time.
  x_axis_ = new QCategoryAxis(this);
  x_axis_->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  viewport()->setMouseTracking(true);
  viewport()->installEventFilter(this);
}

void TimeChartView::AttachXAxis() {
  if (!chart()->axes(Qt::Horizontal).contains(x_axis_)) chart()->addAxis(x_axis_, Qt::AlignBottom);
}

double TimeChartView::PlotWidthOr(double fallback) const {
  const double plot_width = chart()->plotArea().width();
  return plot_width > 0 ? plot_width : fallback;
}

void TimeChartView::LabelTime(double fallback_width) {
  tz4::LabelTimeAxis(*x_axis_, PlotWidthOr(fallback_width));
}

void TimeChartView::SetRuns(std::vector<QLineSeries*>& lines,
                            const std::vector<std::vector<chart::Point>>& runs,
                            const std::function<QLineSeries*()>& make_line) {
  while (lines.size() > runs.size()) {
    chart()->removeSeries(lines.back());
    delete lines.back();
    lines.pop_back();
  }
  while (lines.size() < runs.size()) lines.push_back(make_line());
  for (std::size_t i = 0; i < runs.size(); ++i) {
    QList<QPointF> points;
    points.reserve(static_cast<qsizetype>(runs[i].size()));
    for (const chart::Point& p : runs[i]) points.append(QPointF(p.x, p.y));
    // One replace, not a clear and 200 appends: the chart redraws once.
    lines[i]->replace(points);
  }
}

void TimeChartView::RemoveLines(std::vector<QLineSeries*>& lines) {
  for (QLineSeries* line : lines) {
    chart()->removeSeries(line);
    delete line;
  }
  lines.clear();
}

void TimeChartView::Raise(std::initializer_list<QAbstractSeries*> series, QAbstractAxis* y) {
  for (QAbstractSeries* one : series) chart()->removeSeries(one);
  for (QAbstractSeries* one : series) {
    chart()->addSeries(one);
    one->attachAxis(x_axis_);
    one->attachAxis(y);
  }
}

bool TimeChartView::InPlot(const QPoint& view_pos) const {
  return chart()->plotArea().contains(chart()->mapFromScene(mapToScene(view_pos)));
}

QPointF TimeChartView::ValueAt(const QPoint& view_pos, QAbstractSeries* series) const {
  return chart()->mapToValue(chart()->mapFromScene(mapToScene(view_pos)), series);
}

QPointF TimeChartView::PositionOf(const QPointF& value, QAbstractSeries* series) const {
  return mapFromScene(chart()->mapToScene(chart()->mapToPosition(value, series)));
}

std::optional<double> TimeChartView::FractionAcross(const QPoint& view_pos) const {
  const QRectF plot = chart()->plotArea();
  const QPointF in_chart = chart()->mapFromScene(mapToScene(view_pos));
  if (plot.width() <= 0 || !plot.contains(in_chart)) return std::nullopt;
  return (in_chart.x() - plot.left()) / plot.width();
}

chart::PlotWindow TimeChartView::Window(const QAbstractAxis& y) const {
  const auto* values = qobject_cast<const QValueAxis*>(&y);
  const QRectF plot = chart()->plotArea();
  return {{x_axis_->min(), x_axis_->max()},
          {values ? values->min() : 0, values ? values->max() : 1},
          plot.width(),
          plot.height()};
}

void TimeChartView::ZoomByBand() {
  zooming_.reset();
  setRubberBand(QChartView::HorizontalRubberBand);
}

void TimeChartView::ForgetOwner() {
  zooming_.reset();
  disconnect();
}

void TimeChartView::EnableZooming(Zooming zooming) {
  zooming_ = std::move(zooming);
  setRubberBand(QChartView::NoRubberBand);
  if (rubber_band_ == nullptr) rubber_band_ = new QRubberBand(QRubberBand::Rectangle, viewport());
  if (readout_ == nullptr) {
    readout_ = new QLabel(viewport());
    readout_->setObjectName("ChartReadout");
    readout_->setFont(x_axis_->labelsFont());
    readout_->setStyleSheet(
        "QLabel { background: rgba(255, 255, 225, 235); border: 1px solid #8a8a70; padding: "
        "2px; }");
    readout_->setAttribute(Qt::WA_TransparentForMouseEvents);
    readout_->hide();
  }
}

void TimeChartView::ShowReadout(const QPointF& at, const QString& text) {
  if (readout_ == nullptr) return;
  readout_->setText(text);
  readout_->adjustSize();
  // Beside the point, up and to the right, turned to the other side where
  // the plot ends.
  const QRect area = viewport()->rect();
  int x = static_cast<int>(at.x()) + 12;
  int y = static_cast<int>(at.y()) - 12 - readout_->height();
  if (x + readout_->width() > area.right()) x = static_cast<int>(at.x()) - 12 - readout_->width();
  if (y < area.top()) y = static_cast<int>(at.y()) + 12;
  readout_->move(std::max(x, 0), std::clamp(y, 0, std::max(area.bottom() - readout_->height(), 0)));
  readout_->show();
  readout_->raise();
}

void TimeChartView::HideReadout() {
  if (readout_ != nullptr) readout_->hide();
}

bool TimeChartView::ReadoutShown() const { return readout_ != nullptr && !readout_->isHidden(); }

// A rectangle zooms both axes; one that is little more than a line zooms
// only the axis along it.
void TimeChartView::ZoomToRect(const QRect& rect) {
  const QRectF plot = chart()->plotArea();
  const auto value_at = [&](QPoint pos) {
    QPointF in_chart = chart()->mapFromScene(mapToScene(pos));
    in_chart.setX(std::clamp(in_chart.x(), plot.left(), plot.right()));
    in_chart.setY(std::clamp(in_chart.y(), plot.top(), plot.bottom()));
    return chart()->mapToValue(in_chart, zooming_->series);
  };
  const QPointF a = value_at(rect.topLeft());
  const QPointF b = value_at(rect.bottomRight());
  if (rect.width() >= kDragDistance && std::abs(b.x() - a.x()) >= zooming_->min_drag_span()) {
    x_axis_->setRange(std::min(a.x(), b.x()), std::max(a.x(), b.x()));
  }
  if (rect.height() >= kDragDistance && a.y() != b.y()) {
    for (QAbstractAxis* axis : zooming_->series->attachedAxes()) {
      if (axis->orientation() == Qt::Vertical)
        axis->setRange(std::min(a.y(), b.y()), std::max(a.y(), b.y()));
    }
  }
}

// The wheel zooms the x axis, keeping the time or row under the mouse where
// it is; it never shows more than the whole.
void TimeChartView::WheelAround(const QPoint& view_pos, double factor) {
  const double at = ValueAt(view_pos, zooming_->series).x();
  const std::optional<chart::Range> zoomed = chart::WheelZoom(
      {x_axis_->min(), x_axis_->max()}, zooming_->full_x(), at, factor, zooming_->min_x_span());
  if (zoomed) x_axis_->setRange(zoomed->low, zoomed->high);
}

bool TimeChartView::eventFilter(QObject* watched, QEvent* event) {
  if (watched != viewport()) return QChartView::eventFilter(watched, event);
  if (event->type() == QEvent::MouseMove) {
    const QPoint pos = static_cast<QMouseEvent*>(event)->position().toPoint();
    if (zooming_ && press_pos_ &&
        (dragging_ || (pos - *press_pos_).manhattanLength() >= kDragDistance)) {
      dragging_ = true;
      rubber_band_->setGeometry(QRect(*press_pos_, pos).normalized());
      rubber_band_->show();
    }
    // The readout follows the mouse over the plot, not only onto a line.
    emit PointerMoved(pos);
    return false;
  }
  if (event->type() == QEvent::Leave) {
    emit PointerLeft();
    return false;
  }
  if (zooming_) return ZoomingEvent(event);
  return QChartView::eventFilter(watched, event);
}

bool TimeChartView::ZoomingEvent(QEvent* event) {
  const bool active = zooming_->active();
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton || !active) return false;
      press_pos_ = mouse->position().toPoint();
      dragging_ = false;
      return true;
    }
    case QEvent::MouseButtonRelease: {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton || !press_pos_) return false;
      const QPoint pos = mouse->position().toPoint();
      if (dragging_) {
        rubber_band_->hide();
        ZoomToRect(QRect(*press_pos_, pos).normalized());
      } else {
        emit Clicked(pos);
      }
      press_pos_.reset();
      dragging_ = false;
      return true;
    }
    case QEvent::MouseButtonDblClick:
      emit DoubleClicked();
      return true;
    case QEvent::Wheel: {
      const auto* wheel = static_cast<QWheelEvent*>(event);
      const QPoint pos = wheel->position().toPoint();
      if (active && InPlot(pos) && wheel->angleDelta().y() != 0) {
        WheelAround(pos, std::pow(kWheelZoomPerNotch, wheel->angleDelta().y() / 120.0));
        emit PointerMoved(pos);
      }
      return true;
    }
    case QEvent::ContextMenu:
      emit ContextMenuRequested(static_cast<QContextMenuEvent*>(event)->globalPos());
      return true;
    case QEvent::ToolTip: {
      // Over the plot the readout already names the point; elsewhere the
      // owner's own tip. The plot's own handling would hide any tip when no
      // item of the scene carries one, so the request is answered here.
      if (ReadoutShown()) {
        QToolTip::hideText();
      } else if (QWidget* owner = parentWidget()) {
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), owner->toolTip(), owner);
      }
      return true;
    }
    default:
      return QChartView::eventFilter(viewport(), event);
  }
}

}  // namespace tz4
