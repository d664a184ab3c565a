#include "ui/channel_chart.h"

#include <QAction>
#include <QApplication>
#include <QCategoryAxis>
#include <QChart>
#include <QDateTime>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGraphicsLayout>
#include <QLabel>
#include <QLineF>
#include <QLineSeries>
#include <QList>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QScatterSeries>
#include <QSet>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "chart/chart_axes.h"
#include "ui/axis_labels.h"
#include "ui/chart_limit_lines.h"
#include "ui/frame_browser.h"
#include "ui/time_chart_view.h"
#include "ui/toolkit.h"

namespace tz4 {
namespace {

// The row axis spans half a row beyond the first and the last point, so that
// neither sits on the edge of the plot.
constexpr double kRowPadding = 0.5;

// The narrowest x range the wheel zooms to: two rows, or ten seconds (a
// beacon comes every few seconds at most).
constexpr double kMinRowSpan = 2;
constexpr double kMinTimeSpan = 10'000;

// A click selects a point when it lands this close to it.
constexpr double kClickRadius = 15;

// Markers shrink as the points crowd together, so that 200 points stay a
// line with dots rather than a thick band.
double MarkerSize(double plot_width, int points) {
  return std::clamp(0.8 * plot_width / std::max(points, 1), 2.5, 7.0);
}

QDateTime Utc(qint64 unix_ms) { return QDateTime::fromMSecsSinceEpoch(unix_ms, Qt::UTC); }

QString SaveFileName(QWidget* parent, const QString& caption, const QString& filter,
                     const QString& proposed) {
  return QFileDialog::getSaveFileName(parent, caption, proposed, filter);
}

void ShowProblemBox(QWidget* parent, const QString& text) {
  QMessageBox::warning(parent, parent->window()->windowTitle(), text);
}

}  // namespace

ChannelChart::ChannelChart(QWidget* parent)
    : QWidget(parent), save_chooser_(SaveFileName), problem_notice_(ShowProblemBox) {
  setToolTip(QStringLiteral("graphical value"));
  // The axes and the readout in the window's own face, whatever the
  // desktop's default.
  const QFont font = DialogFont(8.0);
  MakeView(font);
  MakeSeries();
  MakeAxes(font);
  MakeMenu();

  summary_ = new QLabel(this);
  summary_->setObjectName("ChartSummary");
  summary_->setFont(font);
  summary_->setContentsMargins(4, 0, 4, 1);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(view_, 1);
  layout->addWidget(summary_);
  // Until the window charts a channel the area stays empty: no plot, no axes.
  x_axis_->setVisible(false);
  value_axis_->setVisible(false);
  view_->hide();
  summary_->hide();

  // A zero timer runs once the calls of the current filling have returned to
  // the event loop: one rebuild however many rows were handed over.
  rebuild_timer_.setSingleShot(true);
  rebuild_timer_.setInterval(0);
  connect(&rebuild_timer_, &QTimer::timeout, this, &ChannelChart::Rebuild);
  click_timer_.setSingleShot(true);
  connect(&click_timer_, &QTimer::timeout, this, [this] {
    if (RowExists(clicked_row_)) emit RowClicked(clicked_row_);
  });
  // The x labels are thinned to the plot's width and to the zoomed range.
  connect(chart_, &QChart::plotAreaChanged, this, &ChannelChart::OnPlotAreaChanged);
  connect(x_axis_, &QValueAxis::rangeChanged, this, &ChannelChart::UpdateXLabels);
  connect(value_axis_, &QValueAxis::rangeChanged, this, &ChannelChart::ApplyValueTicks);
  // The mouse over the plot.
  connect(view_, &TimeChartView::PointerMoved, this, &ChannelChart::OnPointerMoved);
  connect(view_, &TimeChartView::PointerLeft, this, &ChannelChart::HideReadout);
  connect(view_, &TimeChartView::Clicked, this, &ChannelChart::OnClicked);
  connect(view_, &TimeChartView::DoubleClicked, this, &ChannelChart::OnDoubleClicked);
  connect(view_, &TimeChartView::ContextMenuRequested, this, &ChannelChart::ShowContextMenu);
}

void ChannelChart::MakeView(const QFont& font) {
  view_ = new TimeChartView(this);
  chart_ = view_->chart();
  x_axis_ = view_->x_axis();
  x_axis_->setLabelsFont(font);
  x_axis_->setTitleFont(font);
  limit_lines_ = std::make_unique<ChartLimitLines>(chart_);
  chart_->legend()->hide();
  // The widget is small; give the plot every pixel the axes do not need.
  chart_->setMargins(QMargins(2, 6, 10, 2));
  chart_->layout()->setContentsMargins(0, 0, 0, 0);
  view_->setRenderHint(QPainter::Antialiasing);
  // A refill moves every point at once; repainting only the changed regions
  // leaves fragments of the old markers behind, so the whole plot is redrawn.
  view_->setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
  view_->setFrameShape(QFrame::NoFrame);
}

// The points of every row, drawn over the lines that join them; the lines
// themselves are made per rebuild, one per pass.
void ChannelChart::MakeSeries() {
  points_ = new QScatterSeries();
  points_->setObjectName("ChartPoints");
  points_->setColor(QColor(20, 70, 160));
  points_->setBorderColor(QColor(20, 70, 160));
  // The beacon the browser shows: a ring around its point.
  ring_ = new QScatterSeries();
  ring_->setObjectName("ChartRing");
  ring_->setBrush(Qt::NoBrush);
  ring_->setPen(QPen(QColor(220, 40, 30), 2.5));
  // The point the readout names.
  hover_ = new QScatterSeries();
  hover_->setObjectName("ChartHover");
  hover_->setColor(QColor(250, 160, 20));
  hover_->setBorderColor(QColor(120, 60, 0));
}

void ChannelChart::MakeAxes(const QFont& font) {
  x_axis_->setGridLineVisible(true);
  view_->AttachXAxis();
  value_axis_ = new QValueAxis();
  value_axis_->setLabelsFont(font);
  value_axis_->setTitleFont(font);
  chart_->addAxis(value_axis_, Qt::AlignLeft);
  for (QScatterSeries* series : {points_, ring_, hover_}) {
    chart_->addSeries(series);
    series->attachAxis(x_axis_);
    series->attachAxis(value_axis_);
  }
  // Drag, wheel and double-click zoom; the wheel goes no narrower than two
  // rows, or ten seconds (a beacon comes every few seconds at most).
  view_->EnableZooming({[this] { return Charted(); }, [this] { return FullXRange(); },
                        [this] { return time_axis_ ? kMinTimeSpan : kMinRowSpan; },
                        [this] { return time_axis_ ? kMinTimeSpan / 10 : kMinRowSpan / 4; },
                        points_});
}

void ChannelChart::MakeMenu() {
  menu_ = new QMenu(this);
  QAction* reset = menu_->addAction(QStringLiteral("Reset Zoom"));
  reset->setObjectName("ChartResetZoom");
  menu_->addSeparator();
  QAction* save_png = menu_->addAction(QStringLiteral("Save Chart as PNG\u2026"));
  save_png->setObjectName("ChartSavePng");
  QAction* save_csv = menu_->addAction(QStringLiteral("Save Data as CSV\u2026"));
  save_csv->setObjectName("ChartSaveCsv");
  connect(reset, &QAction::triggered, this, &ChannelChart::ResetZoom);
  connect(save_png, &QAction::triggered, this, &ChannelChart::ChooseAndSavePng);
  connect(save_csv, &QAction::triggered, this, &ChannelChart::ChooseAndSaveCsv);
}

ChannelChart::~ChannelChart() { view_->ForgetOwner(); }

// --- The table the window fills ---------------------------------------------

void ChannelChart::SetRowCount(int count) {
  click_timer_.stop();  // a click waiting to be told named a row of the old content
  rows_.assign(static_cast<std::size_t>(std::max(count, 0)), chart::Sample{});
  current_row_ = 1;
  filled_ = true;
  drawn_ = false;
  ScheduleRebuild();
}

void ChannelChart::SetCurrentRow(int row) { current_row_ = row; }

void ChannelChart::SetCurrentColumn(int column) { current_column_ = column; }

void ChannelChart::SetData(double value) {
  if (current_column_ != 1 || !RowExists(current_row_)) return;
  rows_[static_cast<std::size_t>(current_row_ - 1)].value = std::isfinite(value) ? value : 0;
  ScheduleRebuild();
}

void ChannelChart::SetRowSequence(double sequence) {
  if (!RowExists(current_row_)) return;
  rows_[static_cast<std::size_t>(current_row_ - 1)].sequence = sequence;
  ScheduleRebuild();
}

void ChannelChart::SetRowTime(qint64 unix_ms) {
  if (!RowExists(current_row_)) return;
  rows_[static_cast<std::size_t>(current_row_ - 1)].time = unix_ms;
  ScheduleRebuild();
}

void ChannelChart::SetValueKind(DisplayKind kind, const QString& unit) {
  kind_ = kind;
  unit_ = unit;
  ScheduleRebuild();
}

double ChannelChart::RowValue(int row) const {
  return RowExists(row) ? rows_[static_cast<std::size_t>(row - 1)].value : 0.0;
}

double ChannelChart::RowSequence(int row) const {
  return RowExists(row) ? rows_[static_cast<std::size_t>(row - 1)].sequence : 0.0;
}

QString ChannelChart::RowLabel(int row) const {
  return RowExists(row) ? WholeNumberText(RowSequence(row)) : QString();
}

std::optional<qint64> ChannelChart::RowTime(int row) const {
  return RowExists(row) ? rows_[static_cast<std::size_t>(row - 1)].time : std::nullopt;
}

double ChannelChart::RowX(int row) const {
  if (time_axis_ && RowExists(row)) return static_cast<double>(*RowTime(row));
  return row;
}

void ChannelChart::Flush() {
  rebuild_timer_.stop();
  Rebuild();
}

void ChannelChart::ScheduleRebuild() {
  if (!rebuild_timer_.isActive()) rebuild_timer_.start();
}

// --- A live pass: the plot changed in place ---------------------------------
//
// Rebuilding the plot for every beacon makes and lays out every series anew,
// several ms that the operator waits for each point. Here only the tail of
// the series changes and the axes move; anything a change in place cannot
// draw as a rebuild would (the first point, a new pass, a row without a
// time on a time axis, rows that all move on a row axis) falls back to the
// rebuild.

void ChannelChart::AppendRow(double value, double sequence, std::optional<qint64> time) {
  const bool in_place =
      filled_ && PlotIsCurrent() && !rows_.empty() && (!time_axis_ || time.has_value());
  const bool zoomed = in_place && IsZoomed();
  const Range value_before = FullValueRange();
  rows_.push_back(chart::Sample{std::isfinite(value) ? value : 0, sequence, time});
  if (!filled_) return;
  if (!in_place) {
    ScheduleRebuild();
    return;
  }
  const int row = RowCount();
  const QPointF point(RowX(row), RowValue(row));
  const QPointF previous(RowX(row - 1), RowValue(row - 1));
  // A new pass starts a line of its own, under the points: the series are
  // laid anew, once a pass.
  if (!KeepsBreaks(true) || chart::BreaksBetween(previous.x(), point.x(), break_after_)) {
    RebuildKeepingZoom(zoomed);
    return;
  }
  QLineSeries* line = lines_.back();
  if (DrawnAsSteps()) line->append(point.x(), previous.y());
  line->append(point);
  points_->append(point);
  if (limit_lines_->AddPoint(point)) {
    // The ring and the pointer's marker stay above the limits' markers.
    view_->Raise({ring_, hover_}, value_axis_);
  }
  FollowRows(zoomed, value_before);
}

void ChannelChart::DropFirstRows(int count) {
  count = std::min(count, RowCount());
  if (count <= 0) return;
  // On a row axis every point's x is its row: all of them move.
  const bool in_place = filled_ && PlotIsCurrent() && time_axis_ && count < RowCount();
  const bool zoomed = in_place && IsZoomed();
  const Range value_before = FullValueRange();
  rows_.erase(rows_.begin(), rows_.begin() + count);
  readout_row_ = std::max(readout_row_ - count, 0);
  clicked_row_ -= count;
  if (clicked_row_ < 1) click_timer_.stop();
  if (!filled_) return;
  if (!in_place) {
    HideReadout();
    ScheduleRebuild();
    return;
  }
  for (const QPointF& point : points_->points().first(count)) limit_lines_->RemovePoint(point);
  points_->removePoints(0, count);
  for (int k = 0; k < count; ++k) {
    QLineSeries* first = lines_.front();
    first->remove(0);
    // A step's corner before the next point belonged to the dropped one.
    if (DrawnAsSteps() && first->count() > 0) first->remove(0);
    if (first->count() == 0) {
      std::vector<QLineSeries*> emptied{first};
      view_->RemoveLines(emptied);
      lines_.erase(lines_.begin());
    }
  }
  if (!KeepsBreaks(false)) {
    RebuildKeepingZoom(zoomed);
    return;
  }
  FollowRows(zoomed, value_before);
}

bool ChannelChart::KeepsBreaks(bool new_last_row) {
  if (!time_axis_) return true;
  std::vector<double> times;
  times.reserve(rows_.size());
  for (int row = 1; row <= RowCount(); ++row) times.push_back(RowX(row));
  const double break_after = chart::PassBreakAfter(times);
  if (break_after == break_after_) return true;
  const std::size_t drawn = new_last_row ? times.size() - 1 : times.size();
  bool same = true;
  for (std::size_t i = 1; i < drawn && same; ++i) {
    same = chart::BreaksBetween(times[i - 1], times[i], break_after_) ==
           chart::BreaksBetween(times[i - 1], times[i], break_after);
  }
  break_after_ = break_after;
  return same;
}

void ChannelChart::RebuildKeepingZoom(bool zoomed) {
  const Range x{x_axis_->min(), x_axis_->max()};
  const Range value{value_axis_->min(), value_axis_->max()};
  rebuild_timer_.stop();
  Rebuild();
  if (zoomed) {
    x_axis_->setRange(x.low, x.high);
    value_axis_->setRange(value.low, value.high);
  }
}

void ChannelChart::FollowRows(bool zoomed, Range value_before) {
  const double x_min = x_axis_->min();
  const double x_max = x_axis_->max();
  const Range full = FullXRange();
  if (!zoomed) {
    x_axis_->setRange(full.low, full.high);
    const Range value = FullValueRange();
    if (value.low != value_before.low || value.high != value_before.high) ResetValueRange();
  }
  // A new range has labelled the axis anew; an unchanged one may now hold
  // a row it did not.
  if (x_axis_->min() == x_min && x_axis_->max() == x_max) UpdateXLabels();
  limit_lines_->SetSpan(full.low, full.high);
  UpdateMarkerSizes();
  limit_lines_->SetMarkerSize(points_->markerSize() + 5);
  UpdateRing();
  ShowReadout(readout_row_);  // 0 hides it
  summary_->setText(SummaryText());
}

// --- The plot ---------------------------------------------------------------

void ChannelChart::Rebuild() {
  if (!filled_) return;

  time_axis_ =
      !rows_.empty() && std::all_of(rows_.begin(), rows_.end(),
                                    [](const chart::Sample& row) { return row.time.has_value(); });
  QList<QPointF> points;
  points.reserve(RowCount());
  for (int row = 1; row <= RowCount(); ++row) points.append(QPointF(RowX(row), RowValue(row)));
  // One replace, not a clear and 200 appends: the chart redraws once.
  points_->replace(points);
  RebuildLines();
  drawn_ = true;

  // An empty chart (before the first beacon of a live pass, a log without
  // beacons) has no rows to label or name: its summary says "No beacons".
  // The x axis shows neither labels nor title, which would otherwise stand
  // on the empty range's own numbers.
  const bool any = !rows_.empty();
  x_axis_->setLabelsVisible(any);
  x_axis_->setTitleText(!any         ? QString()
                        : time_axis_ ? QStringLiteral("UTC")
                                     : QStringLiteral("Sequence number"));
  value_axis_->setTitleText(unit_.isEmpty() ? QString() : "[" + unit_ + "]");
  ResetZoom();
  UpdateXLabels();
  UpdateMarkerSizes();
  DrawLimits();
  UpdateRing();
  HideReadout();
  summary_->setText(SummaryText());

  x_axis_->setVisible(true);
  value_axis_->setVisible(true);
  view_->show();
  summary_->show();
  emit Rebuilt();
}

// The lines between the points: one series per pass, so that no line crosses
// the hours between two passes (or runs back where the station's clock
// did). Counts and status bytes hold their value until the next beacon: each
// step runs level, then straight up or down.
void ChannelChart::RebuildLines() {
  view_->RemoveLines(lines_);
  break_after_ = std::numeric_limits<double>::infinity();
  if (rows_.empty()) return;
  std::vector<chart::Point> points;
  for (int row = 1; row <= RowCount(); ++row) points.push_back({RowX(row), RowValue(row)});
  if (time_axis_) {
    std::vector<double> times;
    for (const chart::Point& point : points) times.push_back(point.x);
    break_after_ = chart::PassBreakAfter(times);
  }
  QPen line_pen(QColor(20, 70, 160));
  line_pen.setWidthF(1.5);
  view_->SetRuns(lines_, chart::LineRuns(points, break_after_, DrawnAsSteps()), [&] {
    auto* line = new QLineSeries();
    line->setObjectName("ChartLine");
    line->setPen(line_pen);
    chart_->addSeries(line);
    line->attachAxis(x_axis_);
    line->attachAxis(value_axis_);
    return line;
  });
  // The lines go under the points and the ring.
  view_->Raise({points_, ring_, hover_}, value_axis_);
}

ChannelChart::Range ChannelChart::FullXRange() const {
  if (!time_axis_) return {kRowPadding, std::max(RowCount(), 1) + kRowPadding};
  double first = std::numeric_limits<double>::max();
  double last = std::numeric_limits<double>::lowest();
  for (int row = 1; row <= RowCount(); ++row) {
    first = std::min(first, RowX(row));
    last = std::max(last, RowX(row));
  }
  return chart::PaddedTimeRange(first, last);
}

ChannelChart::Range ChannelChart::FullValueRange() const {
  double low = std::numeric_limits<double>::max();
  double high = std::numeric_limits<double>::lowest();
  for (const chart::Sample& row : rows_) {
    low = std::min(low, row.value);
    high = std::max(high, row.value);
  }
  return chart::ValueRange(low, high, kind_);
}

void ChannelChart::ApplyValueTicks() { tz4::ApplyValueTicks(*value_axis_, kind_); }

void ChannelChart::ResetZoom() {
  const Range x = FullXRange();
  x_axis_->setRange(x.low, x.high);
  ResetValueRange();
}

void ChannelChart::ResetValueRange() {
  const Range value = FullValueRange();
  value_axis_->setRange(value.low, value.high);
  if (kind_ == DisplayKind::TwoDecimals) {
    value_axis_->setTickCount(6);
    value_axis_->applyNiceNumbers();
  }
  ApplyValueTicks();
}

bool ChannelChart::IsZoomed() const {
  const Range x = FullXRange();
  const double tolerance = (x.high - x.low) * 1e-9;
  return x_axis_->min() > x.low + tolerance || x_axis_->max() < x.high - tolerance ||
         value_axis_->max() - value_axis_->min() <
             (FullValueRange().high - FullValueRange().low) * (1 - 1e-9);
}

double ChannelChart::PlotWidth() const {
  // Before the first layout the plot area is unknown; the value labels on the
  // left take about this much of the widget.
  return view_->PlotWidthOr(width() - 60.0);
}

// The x axis is a category axis: a category ends at every labelled position
// and carries its label, so the label and a grid line stand exactly under
// it. The labels are made for the range shown, thinned to the plot's width,
// and made anew whenever a zoom changes that range.
void ChannelChart::UpdateXLabels() {
  if (relabelling_) return;
  relabelling_ = true;
  if (time_axis_ && !rows_.empty()) {
    view_->LabelTime(width() - 60.0);
  } else {
    for (const QString& label : x_axis_->categoriesLabels()) x_axis_->remove(label);
    x_axis_->setStartValue(x_axis_->min());
    if (!rows_.empty()) UpdateRowLabels(x_axis_->min(), x_axis_->max());
  }
  UpdateMarkerSizes();
  relabelling_ = false;
}

// Only every k-th row gets its label, k chosen from the widest label and the
// width of the plot, so that 200 rows of five-digit sequence numbers stay
// legible.
void ChannelChart::UpdateRowLabels(double low, double high) {
  const int first = std::max(1, static_cast<int>(std::ceil(low)));
  const int last = std::min(RowCount(), static_cast<int>(std::floor(high)));
  const QFontMetrics metrics(x_axis_->labelsFont());
  int widest = 0;
  for (int row = first; row <= last; ++row) {
    widest = std::max(widest, metrics.horizontalAdvance(RowLabel(row)));
  }
  const int step = chart::RowLabelStep(last - first + 1,
                                       static_cast<int>(PlotWidth() / (widest + kAxisLabelGap)));
  // The axis needs distinct category names, but sequence numbers can repeat
  // (a satellite reset restarts them). A repeated label is told apart by
  // trailing zero-width spaces, which do not show.
  QSet<QString> used;
  for (int row = first; row <= last; ++row) {
    if ((row - 1) % step != 0) continue;
    QString label = RowLabel(row);
    while (used.contains(label)) label.append(QChar(0x200B));
    used.insert(label);
    x_axis_->append(label, row);
  }
}

void ChannelChart::UpdateMarkerSizes() {
  int shown = 0;
  for (int row = 1; row <= RowCount(); ++row) {
    const double x = RowX(row);
    if (x >= x_axis_->min() && x <= x_axis_->max()) ++shown;
  }
  const double size = MarkerSize(PlotWidth(), shown);
  points_->setMarkerSize(size);
  hover_->setMarkerSize(size + 4);
  ring_->setMarkerSize(2 * size + 8);
}

void ChannelChart::SetMarkedRow(int row) {
  marked_row_ = row;
  UpdateRing();
}

void ChannelChart::UpdateRing() {
  if (RowExists(marked_row_) && points_->count() == RowCount()) {
    ring_->replace(QList<QPointF>{QPointF(RowX(marked_row_), RowValue(marked_row_))});
  } else {
    ring_->clear();
  }
}

void ChannelChart::OnPlotAreaChanged() {
  // How many labels fit depends on the plot's width, which changes with the
  // widget's size and with the width of the value labels on the left. New x
  // labels may change the plot's height but not its width, so this settles.
  if (!filled_ || RowCount() == 0) return;
  UpdateXLabels();
}

// --- The readout, clicks and zoom -------------------------------------------

QPointF ChannelChart::PointInView(int row) const {
  return view_->PositionOf(QPointF(RowX(row), RowValue(row)), points_);
}

int ChannelChart::NearestRow(const QPoint& view_pos) const {
  std::vector<chart::Point> points;
  points.reserve(rows_.size());
  for (int row = 1; row <= RowCount(); ++row) points.push_back({RowX(row), RowValue(row)});
  const QPointF at = view_->ValueAt(view_pos, points_);
  const std::optional<std::size_t> nearest =
      chart::NearestOnScreen(points, view_->Window(*value_axis_), {at.x(), at.y()});
  return nearest ? static_cast<int>(*nearest) + 1 : 0;
}

QString ChannelChart::ReadoutText(int row) const {
  if (!RowExists(row)) return {};
  QString text = QStringLiteral("Row %1, sequence number %2").arg(row).arg(RowLabel(row));
  if (const std::optional<qint64> time = RowTime(row)) {
    text += "\nReceived " + Utc(*time).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) + " UTC";
  }
  text += "\nValue " + ChannelValueText(kind_, RowValue(row));
  if (!unit_.isEmpty()) text += " " + unit_;
  return text;
}

QString ChannelChart::SummaryText() const {
  if (rows_.empty()) return QStringLiteral("No beacons");
  double low = std::numeric_limits<double>::max();
  double high = std::numeric_limits<double>::lowest();
  double sum = 0;
  for (const chart::Sample& row : rows_) {
    low = std::min(low, row.value);
    high = std::max(high, row.value);
    sum += row.value;
  }
  // The mean of eight flags is no flag: a status byte has none.
  const QString mean =
      kind_ == DisplayKind::BitText
          ? QString()
          : "    Mean " +
                QString::fromStdString(FormatTwoDecimals(sum / static_cast<double>(rows_.size())));
  return QStringLiteral("Min %1    Max %2%3    over %4 beacons")
      .arg(ChannelValueText(kind_, low), ChannelValueText(kind_, high), mean)
      .arg(RowCount());
}

void ChannelChart::ShowReadout(int row) {
  if (row == 0) {
    HideReadout();
    return;
  }
  readout_row_ = row;
  hover_->replace(QList<QPointF>{QPointF(RowX(row), RowValue(row))});
  view_->ShowReadout(PointInView(row), ReadoutText(row));
}

void ChannelChart::HideReadout() {
  readout_row_ = 0;
  hover_->clear();
  view_->HideReadout();
}

void ChannelChart::OnPointerMoved(const QPoint& view_pos) {
  ShowReadout(Charted() && view_->InPlot(view_pos) ? NearestRow(view_pos) : 0);
}

// Told once it is sure to be no double-click, which only resets the zoom.
void ChannelChart::OnClicked(const QPoint& view_pos) {
  const int row = NearestRow(view_pos);
  if (row != 0 && QLineF(PointInView(row), QPointF(view_pos)).length() <= kClickRadius) {
    clicked_row_ = row;
    click_timer_.start(QApplication::doubleClickInterval());
  }
}

void ChannelChart::OnDoubleClicked() {
  click_timer_.stop();
  if (Charted()) ResetZoom();
}

void ChannelChart::ShowContextMenu(const QPoint& global_pos) {
  for (QAction* action : menu_->actions()) action->setEnabled(Charted());
  menu_->popup(global_pos);
}

}  // namespace tz4
