#include "ui/channel_chart.h"

#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QCursor>
#include <QFontMetrics>
#include <QGraphicsLayout>
#include <QHelpEvent>
#include <QLineSeries>
#include <QList>
#include <QPointF>
#include <QSet>
#include <QToolTip>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <limits>

#include "ui/toolkit.h"

namespace tz4 {
namespace {

// Room kept free around a row label so that neighbouring labels never touch.
constexpr int kLabelGap = 10;

// The row axis spans half a row beyond the first and the last point, so that
// neither sits on the edge of the plot.
constexpr double kRowPadding = 0.5;

// Part of the value range added above and below the data.
constexpr double kValueMargin = 0.08;

// Label every k-th row, with k from 1, 2, 5, 10, 20, 50, ... so that the
// labelled rows follow a steady rhythm the eye can count.
int LabelStep(int rows, int labels_that_fit) {
  labels_that_fit = std::max(labels_that_fit, 1);
  const int needed = (rows + labels_that_fit - 1) / labels_that_fit;
  for (int decade = 1;; decade *= 10) {
    for (int factor : {1, 2, 5}) {
      if (factor * decade >= needed) return factor * decade;
    }
  }
}

// Markers shrink as the rows crowd together, so that 200 points stay a line
// with dots rather than a thick band.
double MarkerSize(double plot_width, int rows) {
  return std::clamp(0.8 * plot_width / std::max(rows, 1), 2.5, 7.0);
}

}  // namespace

ChannelChart::ChannelChart(QWidget* parent) : QWidget(parent) {
  setToolTip(QStringLiteral("graphical value"));

  chart_ = new QChart();
  chart_->legend()->hide();
  chart_->setBackgroundRoundness(0);
  // The widget is small; give the plot every pixel the axes do not need.
  chart_->setMargins(QMargins(2, 6, 10, 2));
  chart_->layout()->setContentsMargins(0, 0, 0, 0);

  // The axes in the window's own face, whatever the desktop's default.
  const QFont axis_font = DialogFont(8.0);

  series_ = new QLineSeries();
  QPen line_pen(QColor(20, 70, 160));
  line_pen.setWidthF(1.5);
  series_->setPen(line_pen);
  series_->setBrush(QColor(20, 70, 160));
  series_->setPointsVisible(true);
  chart_->addSeries(series_);

  row_axis_ = new QCategoryAxis();
  row_axis_->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  row_axis_->setLabelsFont(axis_font);
  row_axis_->setGridLineVisible(true);
  chart_->addAxis(row_axis_, Qt::AlignBottom);
  series_->attachAxis(row_axis_);

  value_axis_ = new QValueAxis();
  value_axis_->setLabelsFont(axis_font);
  chart_->addAxis(value_axis_, Qt::AlignLeft);
  series_->attachAxis(value_axis_);

  view_ = new QChartView(chart_, this);
  view_->setRenderHint(QPainter::Antialiasing);
  // A refill moves every point at once; repainting only the changed regions
  // leaves fragments of the old markers behind, so the whole plot is redrawn.
  view_->setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
  view_->setFrameShape(QFrame::NoFrame);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);
  // Until the window charts a channel the area stays empty: no plot, no axes.
  row_axis_->setVisible(false);
  value_axis_->setVisible(false);
  view_->hide();
  view_->viewport()->installEventFilter(this);

  rebuild_timer_.setSingleShot(true);
  rebuild_timer_.setInterval(0);

  // A zero timer runs once the calls of the current filling have returned to
  // the event loop: one rebuild however many rows were handed over.
  connect(&rebuild_timer_, &QTimer::timeout, this, &ChannelChart::Rebuild);
  // The row labels are thinned to the plot's width.
  connect(chart_, &QChart::plotAreaChanged, this, &ChannelChart::OnPlotAreaChanged);
  // Hovering a point names its row, its label and its value.
  connect(series_, &QLineSeries::hovered, this, &ChannelChart::OnPointHovered);
}

ChannelChart::~ChannelChart() = default;

void ChannelChart::SetRowCount(int count) {
  rows_.assign(static_cast<std::size_t>(std::max(count, 0)), Row{});
  current_row_ = 1;
  filled_ = true;
  ScheduleRebuild();
}

void ChannelChart::SetCurrentRow(int row) { current_row_ = row; }

void ChannelChart::SetCurrentColumn(int column) { current_column_ = column; }

void ChannelChart::SetData(const QString& value_text) {
  if (current_column_ != 1 || !RowExists(current_row_)) return;
  bool ok = false;
  // QString::toDouble reads the C locale's form whatever the user's locale,
  // which is the form the window writes.
  double value = value_text.toDouble(&ok);
  if (!ok || !std::isfinite(value)) value = 0;
  rows_[static_cast<std::size_t>(current_row_ - 1)].value = value;
  ScheduleRebuild();
}

void ChannelChart::SetRowLabel(const QString& label) {
  if (!RowExists(current_row_)) return;
  rows_[static_cast<std::size_t>(current_row_ - 1)].label = label;
  ScheduleRebuild();
}

double ChannelChart::RowValue(int row) const {
  return RowExists(row) ? rows_[static_cast<std::size_t>(row - 1)].value : 0.0;
}

QString ChannelChart::RowLabel(int row) const {
  return RowExists(row) ? rows_[static_cast<std::size_t>(row - 1)].label : QString();
}

void ChannelChart::Flush() {
  rebuild_timer_.stop();
  Rebuild();
}

void ChannelChart::ScheduleRebuild() {
  if (!rebuild_timer_.isActive()) rebuild_timer_.start();
}

void ChannelChart::Rebuild() {
  if (!filled_) return;

  QList<QPointF> points;
  points.reserve(RowCount());
  for (int row = 1; row <= RowCount(); ++row) points.append(QPointF(row, RowValue(row)));
  // One replace, not a clear and 200 appends: the chart redraws once.
  series_->replace(points);
  series_->setMarkerSize(MarkerSize(PlotWidth(), RowCount()));

  UpdateValueAxis();
  UpdateRowAxis();
  row_axis_->setVisible(true);
  value_axis_->setVisible(true);
  view_->show();

  hovered_row_ = 0;
  emit Rebuilt();
}

void ChannelChart::UpdateValueAxis() {
  if (rows_.empty()) {
    value_axis_->setRange(0.0, 1.0);
    value_axis_->setTickCount(5);
    return;
  }
  double low = std::numeric_limits<double>::max();
  double high = std::numeric_limits<double>::lowest();
  for (const Row& row : rows_) {
    low = std::min(low, row.value);
    high = std::max(high, row.value);
  }
  double margin = (high - low) * kValueMargin;
  if (margin <= 0) {
    // A flat channel (a status that never changed, a counter at rest) gets a
    // band around its value, so that the line runs through the middle of the
    // plot instead of on an axis of zero height.
    margin = std::max(std::abs(low) * 0.1, 1.0);
  }
  value_axis_->setRange(low - margin, high + margin);
  value_axis_->setTickCount(6);
  value_axis_->applyNiceNumbers();
}

double ChannelChart::PlotWidth() const {
  // Before the first layout the plot area is unknown; the value labels on the
  // left take about this much of the widget.
  const double plot_width = chart_->plotArea().width();
  return plot_width > 0 ? plot_width : width() - 60.0;
}

int ChannelChart::LabelStepForPlot() const {
  const QFontMetrics metrics(row_axis_->labelsFont());
  int widest = 0;
  for (const Row& row : rows_) widest = std::max(widest, metrics.horizontalAdvance(row.label));
  return LabelStep(RowCount(), static_cast<int>(PlotWidth() / (widest + kLabelGap)));
}

// The row axis is a category axis over the row numbers: a category ends at
// every labelled row and carries that row's label, so the label and a grid
// line stand exactly under the point. Only every k-th row gets a label, k
// chosen from the widest label and the width of the plot, so that 200 rows of
// five-digit sequence numbers stay legible.
void ChannelChart::UpdateRowAxis() {
  for (const QString& label : row_axis_->categoriesLabels()) row_axis_->remove(label);

  const int rows = RowCount();
  row_axis_->setStartValue(kRowPadding);
  row_axis_->setRange(kRowPadding, std::max(rows, 1) + kRowPadding);
  if (rows == 0) return;

  label_step_ = LabelStepForPlot();
  // The axis needs distinct category names, but sequence numbers can repeat
  // (a satellite reset restarts them). A repeated label is told apart by
  // trailing zero-width spaces, which do not show.
  QSet<QString> used;
  for (int row = 1; row <= rows; row += label_step_) {
    QString label = RowLabel(row);
    while (used.contains(label)) label.append(QChar(0x200B));
    used.insert(label);
    row_axis_->append(label, row);
  }
}

void ChannelChart::OnPlotAreaChanged() {
  // How many labels fit depends on the plot's width, which changes with the
  // widget's size and with the width of the value labels on the left. New row
  // labels may change the plot's height but not its width, so this settles.
  if (!filled_ || RowCount() == 0) return;
  series_->setMarkerSize(MarkerSize(PlotWidth(), RowCount()));
  if (LabelStepForPlot() != label_step_) UpdateRowAxis();
}

void ChannelChart::OnPointHovered(const QPointF& point, bool entered) {
  const int row = static_cast<int>(std::lround(point.x()));
  if (!entered || !RowExists(row)) {
    hovered_row_ = 0;
    QToolTip::hideText();
    return;
  }
  hovered_row_ = row;
  QToolTip::showText(QCursor::pos(), PointText(row), this);
}

// The plot's own tooltip handling would hide any tip when no item of the
// scene carries one, and a tip that is being hidden is not brought back by
// showing the same text again. So the tooltip requests of the plot are
// answered here: the hovered point's text, or the widget's own tooltip.
bool ChannelChart::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_->viewport() && event->type() == QEvent::ToolTip) {
    const auto* help = static_cast<QHelpEvent*>(event);
    QToolTip::showText(help->globalPos(), hovered_row_ != 0 ? PointText(hovered_row_) : toolTip(),
                       this);
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

QString ChannelChart::PointText(int row) const {
  return QStringLiteral("Row %1, sequence number %2\nValue %3")
      .arg(row)
      .arg(RowLabel(row))
      .arg(QString::number(RowValue(row), 'g', 15));
}

}  // namespace tz4
