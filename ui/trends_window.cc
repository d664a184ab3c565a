#include "ui/trends_window.h"

#include <QChart>
#include <QChartView>
#include <QDateTimeAxis>
#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimeZone>
#include <QVBoxLayout>
#include <QValueAxis>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>
#include <limits>

#include "archive/trend_thinning.h"
#include "decoder/printable_text.h"
#include "output/output_file.h"
#include "report/csv_writer.h"
#include "ui/chart_limit_lines.h"

namespace tz4 {
namespace {

constexpr std::uint64_t kDayMs = 86400000;

// The first line of an exported trend table: what tells a table of ours
// from any other file at the export's path.
constexpr std::string_view kTrendCsvSignature = "received_utc,";

QString UtcText(std::uint64_t unix_ms) {
  return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(unix_ms), QTimeZone::utc())
             .toString("yyyy-MM-dd HH:mm:ss") +
         " UTC";
}

QString DefaultSaveChooser(QWidget* parent) {
  return QFileDialog::getSaveFileName(parent, "Export Trend", QString(),
                                      "CSV tables (*.csv);;All files (*)");
}

}  // namespace

TrendsWindow::TrendsWindow(std::string archive_path, const ChannelCatalogue& catalogue,
                           QWidget* parent)
    : QWidget(parent, Qt::Window),
      archive_path_(std::move(archive_path)),
      catalogue_(catalogue),
      save_chooser_(DefaultSaveChooser) {
  setObjectName("TrendsWindow");
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle("Trends - " + QString::fromStdString(PrintableText(archive_path_)));
  resize(1100, 620);

  // The CSV table's column names: unique and readable ("Battery A Volts
  // [V]"), the same a user sees in the beacon table.
  const std::vector<std::string> columns = BeaconCsvColumns(catalogue_);
  const auto first_channel =
      columns.begin() + static_cast<std::ptrdiff_t>(kBeaconCsvLeadingColumns);
  column_names_.assign(first_channel, first_channel + kChannelCount);

  channels_ = new QListWidget(this);
  channels_->setObjectName("TrendChannels");
  channels_->setFixedWidth(280);
  for (int i = 0; i < kChannelCount; ++i) {
    auto* item = new QListWidgetItem(ChannelTitle(i), channels_);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
    item->setData(Qt::UserRole, i);
  }
  connect(channels_, &QListWidget::itemChanged, this, &TrendsWindow::OnItemChanged);

  auto* buttons = new QHBoxLayout();
  const std::pair<const char*, Range> ranges[] = {{"Last day", Range::kLastDay},
                                                  {"Last week", Range::kLastWeek},
                                                  {"Last month", Range::kLastMonth},
                                                  {"All", Range::kAll}};
  for (const auto& [text, range] : ranges) {
    auto* button = new QPushButton(text, this);
    button->setObjectName(QString("Range") + QString(text).remove(' '));
    connect(button, &QPushButton::clicked, this, [this, r = range] { ShowRange(r); });
    buttons->addWidget(button);
  }
  buttons->addStretch(1);
  auto* export_button = new QPushButton("Export CSV...", this);
  export_button->setObjectName("ExportCsv");
  connect(export_button, &QPushButton::clicked, this, &TrendsWindow::OnExportClicked);
  buttons->addWidget(export_button);

  chart_ = new QChart();
  chart_->setBackgroundRoundness(0);
  chart_->legend()->setAlignment(Qt::AlignBottom);
  // Owned by the window until the chart takes it with the first series.
  time_axis_ = new QDateTimeAxis(this);
  time_axis_->setFormat("MM-dd HH:mm");
  time_axis_->setTitleText("received (this computer's time)");
  time_axis_->setTickCount(7);
  connect(time_axis_, &QDateTimeAxis::rangeChanged, this, &TrendsWindow::OnAxisRangeChanged);
  view_ = new QChartView(chart_, this);
  view_->setRenderHint(QPainter::Antialiasing, false);
  // Dragging over the chart picks a time range; a right click goes back.
  view_->setRubberBand(QChartView::HorizontalRubberBand);
  view_->setMouseTracking(true);
  view_->viewport()->installEventFilter(this);

  readout_ = new QLabel(this);
  readout_->setObjectName("TrendReadout");
  readout_->setTextFormat(Qt::PlainText);
  readout_->setMinimumHeight(2 * fontMetrics().height());
  status_ = new QLabel(this);
  status_->setObjectName("TrendStatus");
  status_->setTextFormat(Qt::PlainText);

  auto* right = new QVBoxLayout();
  right->addLayout(buttons);
  right->addWidget(view_, 1);
  right->addWidget(readout_);
  right->addWidget(status_);
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(channels_);
  layout->addLayout(right, 1);

  redraw_timer_.setSingleShot(true);
  redraw_timer_.setInterval(0);
  connect(&redraw_timer_, &QTimer::timeout, this, &TrendsWindow::Redraw);
  status_->setText(StatusText());
}

TrendsWindow::~TrendsWindow() = default;

QString TrendsWindow::ChannelTitle(int channel) const {
  return QString::fromStdString(column_names_[static_cast<std::size_t>(channel)]);
}

std::vector<int> TrendsWindow::ChartedChannels() const {
  std::vector<int> channels;
  for (const Series& s : series_) channels.push_back(s.channel);
  return channels;
}

bool TrendsWindow::SetChannelCharted(int channel, bool charted) {
  if (channel < 0 || channel >= kChannelCount) return false;
  QListWidgetItem* item = channels_->item(channel);
  const bool is_charted = std::any_of(series_.begin(), series_.end(),
                                      [&](const Series& s) { return s.channel == channel; });
  if (charted == is_charted) return true;
  if (charted && series_.size() >= static_cast<std::size_t>(kMaxTrendChannels)) {
    note_ = QString("At most %1 channels are charted at once.").arg(kMaxTrendChannels);
    const QSignalBlocker block(channels_);
    item->setCheckState(Qt::Unchecked);
    status_->setText(StatusText());
    return false;
  }
  note_.clear();
  {
    const QSignalBlocker block(channels_);
    item->setCheckState(charted ? Qt::Checked : Qt::Unchecked);
  }
  if (charted) {
    series_.push_back(Series{channel, nullptr, nullptr});
    Load(channel);
  } else {
    const auto it = std::find_if(series_.begin(), series_.end(),
                                 [&](const Series& s) { return s.channel == channel; });
    if (it->line != nullptr) {
      chart_->removeSeries(it->line);
      delete it->line;
    }
    series_.erase(it);
    redrawing_ = true;
    RebuildAxes();
    redrawing_ = false;
    Redraw();
  }
  status_->setText(StatusText());
  return true;
}

void TrendsWindow::OnItemChanged(QListWidgetItem* item) {
  SetChannelCharted(item->data(Qt::UserRole).toInt(), item->checkState() == Qt::Checked);
}

// Each load opens the archive afresh on a worker thread: a connection is
// used by one thread only, and an import running meanwhile is seen as soon
// as it has committed.
void TrendsWindow::Load(int channel) {
  ++loads_running_;
  auto* watcher = new QFutureWatcher<Loaded>(this);
  connect(watcher, &QFutureWatcher<Loaded>::finished, this, [this, watcher] { OnLoaded(watcher); });
  const std::string path = archive_path_;
  watcher->setFuture(QtConcurrent::run([path, channel] {
    Loaded loaded;
    loaded.channel = channel;
    ArchiveOpening opening = OpenSqliteArchive(path, ArchiveAccess::kExisting);
    if (!opening.archive) {
      loaded.problem = opening.problem;
      return loaded;
    }
    auto points = std::make_shared<std::vector<TrendPoint>>();
    if (!opening.archive->Trend(channel, *points) || !opening.archive->Totals(loaded.totals)) {
      loaded.problem = opening.archive->problem();
    }
    loaded.points = std::move(points);
    return loaded;
  }));
  status_->setText(StatusText());
}

void TrendsWindow::OnLoaded(QFutureWatcher<Loaded>* watcher) {
  --loads_running_;
  const Loaded loaded = watcher->result();
  watcher->deleteLater();
  const auto it = std::find_if(series_.begin(), series_.end(),
                               [&](const Series& s) { return s.channel == loaded.channel; });
  if (!loaded.problem.empty()) {
    note_ = QString::fromStdString(loaded.problem);
    if (it != series_.end()) {
      const QSignalBlocker block(channels_);
      channels_->item(loaded.channel)->setCheckState(Qt::Unchecked);
      series_.erase(it);
    }
    status_->setText(StatusText());
    return;
  }
  // Unticked while it loaded, or ticked again since: only the latest load
  // of a charted channel is shown.
  if (it == series_.end() || it->points != nullptr) {
    status_->setText(StatusText());
    return;
  }
  const bool first_data = !totals_.last_unix_ms.has_value();
  totals_ = loaded.totals;
  it->points = loaded.points;
  it->line = new QLineSeries();
  it->line->setName(ChannelTitle(loaded.channel));
  // Adding a series and axes moves the time axis by itself: not a zoom.
  redrawing_ = true;
  chart_->addSeries(it->line);
  if (first_data && totals_.last_unix_ms) {
    from_ms_ = *totals_.first_unix_ms;
    to_ms_ = *totals_.last_unix_ms;
  }
  RebuildAxes();
  redrawing_ = false;
  Redraw();
  status_->setText(StatusText());
}

// One value axis per unit among the charted channels, alternately on the
// left and the right.
void TrendsWindow::RebuildAxes() {
  for (auto& [unit, axis] : value_axes_) {
    chart_->removeAxis(axis);
    delete axis;
  }
  value_axes_.clear();
  // The time axis joins the chart with its first series: an axis added to
  // an empty chart is never drawn by Qt Charts.
  if (!chart_->axes(Qt::Horizontal).contains(time_axis_) && !series_.empty()) {
    chart_->addAxis(time_axis_, Qt::AlignBottom);
  }
  int side = 0;
  for (Series& s : series_) {
    if (s.line == nullptr) continue;
    const std::string& unit = catalogue_[s.channel].Unit;
    QValueAxis*& axis = value_axes_[unit];
    if (axis == nullptr) {
      axis = new QValueAxis();
      axis->setTitleText(unit.empty() ? QString("(no unit)") : QString::fromStdString(unit));
      axis->setLabelFormat("%.4g");
      chart_->addAxis(axis, side++ % 2 == 0 ? Qt::AlignLeft : Qt::AlignRight);
    }
    for (QAbstractAxis* attached : s.line->attachedAxes()) s.line->detachAxis(attached);
    s.line->attachAxis(time_axis_);
    s.line->attachAxis(axis);
  }
}

void TrendsWindow::ShowRange(Range range) {
  if (!totals_.last_unix_ms) return;
  const std::uint64_t last = *totals_.last_unix_ms;
  const std::uint64_t first = *totals_.first_unix_ms;
  std::uint64_t span = 0;
  switch (range) {
    case Range::kLastDay:
      span = kDayMs;
      break;
    case Range::kLastWeek:
      span = 7 * kDayMs;
      break;
    case Range::kLastMonth:
      span = 30 * kDayMs;
      break;
    case Range::kAll:
      span = last - first;
      break;
  }
  to_ms_ = last;
  from_ms_ = last - std::min(span, last);
  Redraw();
}

void TrendsWindow::OnAxisRangeChanged(const QDateTime& min, const QDateTime& max) {
  if (redrawing_) return;
  // A zoom by the rubber band or a right click: thinned again for the new
  // range once the chart has settled.
  from_ms_ = static_cast<std::uint64_t>(std::max<qint64>(0, min.toMSecsSinceEpoch()));
  to_ms_ = static_cast<std::uint64_t>(std::max<qint64>(0, max.toMSecsSinceEpoch()));
  redraw_timer_.start();
}

void TrendsWindow::Redraw() {
  redrawing_ = true;
  const int columns = std::max(100, static_cast<int>(chart_->plotArea().width()));
  limit_lines_.clear();
  std::map<std::string, std::pair<double, double>> extents;  // by unit
  for (Series& s : series_) {
    if (s.line == nullptr) continue;
    const std::vector<TrendPoint> thinned = ThinTrend(*s.points, from_ms_, to_ms_, columns);
    QList<QPointF> points;
    points.reserve(static_cast<qsizetype>(thinned.size()));
    auto& [low, high] =
        extents
            .try_emplace(catalogue_[s.channel].Unit, std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity())
            .first->second;
    for (const TrendPoint& p : thinned) {
      if (!std::isfinite(p.value)) continue;
      points.append(QPointF(static_cast<double>(p.unix_ms), p.value));
      low = std::min(low, p.value);
      high = std::max(high, p.value);
    }
    s.line->replace(points);
    limit_lines_.push_back(std::make_unique<ChartLimitLines>(chart_));
    limit_lines_.back()->Draw(
        limits_, s.channel, time_axis_, value_axes_[catalogue_[s.channel].Unit],
        static_cast<double>(from_ms_), static_cast<double>(to_ms_), points, 9);
  }
  for (auto& [unit, axis] : value_axes_) {
    auto [low, high] = extents[unit];
    if (!(low <= high)) low = 0, high = 1;
    const double pad = high > low ? (high - low) * 0.05 : std::max(1.0, std::abs(high) * 0.05);
    axis->setRange(low - pad, high + pad);
  }
  const std::uint64_t to = to_ms_ > from_ms_ ? to_ms_ : from_ms_ + 1000;
  time_axis_->setRange(
      QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(from_ms_), QTimeZone::utc()),
      QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(to), QTimeZone::utc()));
  redrawing_ = false;
  status_->setText(StatusText());
  emit Redrawn();
}

void TrendsWindow::SetLimits(const LimitSet* limits) {
  limits_ = limits;
  if (std::any_of(series_.begin(), series_.end(), [](const Series& s) { return s.line; })) {
    Redraw();
  }
}

QString TrendsWindow::StatusText() const {
  QString text;
  if (loads_running_ > 0) {
    text = "Reading the archive...";
  } else if (totals_.last_unix_ms) {
    text = QString("%1 beacons from %2 logs, %3 with a reception time; shown: %4 to %5")
               .arg(totals_.beacons)
               .arg(totals_.logs)
               .arg(totals_.timed_beacons)
               .arg(UtcText(from_ms_), UtcText(to_ms_));
  } else if (series_.empty()) {
    text = "Tick up to four channels to chart them.";
  } else {
    text = "The archive holds no beacon with a reception time.";
  }
  if (!note_.isEmpty()) text = note_ + "  " + text;
  return text;
}

QString TrendsWindow::ReadoutText() const { return readout_->text(); }

// For each channel, the beacon nearest the time under the pointer within
// the shown range: its time and value, as the data holds them, not as the
// thinned line shows them.
void TrendsWindow::ReadOutAt(std::uint64_t unix_ms) {
  QStringList lines;
  for (const Series& s : series_) {
    if (s.points == nullptr) continue;
    const std::vector<TrendPoint>& points = *s.points;
    const auto by_time = [](const TrendPoint& p, std::uint64_t t) { return p.unix_ms < t; };
    auto it = std::lower_bound(points.begin(), points.end(), unix_ms, by_time);
    if (it == points.end() ||
        (it != points.begin() && unix_ms - std::prev(it)->unix_ms < it->unix_ms - unix_ms)) {
      if (it == points.begin()) continue;
      --it;
    }
    if (it->unix_ms < from_ms_ || it->unix_ms > to_ms_) continue;
    const std::string& unit = catalogue_[s.channel].Unit;
    lines << QString("%1: %2%3 at %4")
                 .arg(ChannelTitle(s.channel), QString::number(it->value, 'g', 7),
                      unit.empty() ? QString() : " " + QString::fromStdString(unit),
                      UtcText(it->unix_ms));
  }
  readout_->setText(lines.join("\n"));
}

bool TrendsWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_->viewport() && event->type() == QEvent::MouseMove && !series_.empty()) {
    const auto* move = static_cast<QMouseEvent*>(event);
    const QPointF scene = view_->mapToScene(move->position().toPoint());
    const QRectF plot = chart_->plotArea();
    const QPointF in_chart = chart_->mapFromScene(scene);
    if (plot.width() > 0 && plot.contains(in_chart)) {
      const double fraction = (in_chart.x() - plot.left()) / plot.width();
      const double span = static_cast<double>(to_ms_ - from_ms_);
      ReadOutAt(from_ms_ + static_cast<std::uint64_t>(std::llround(fraction * span)));
    }
  }
  return QWidget::eventFilter(watched, event);
}

std::string TrendsWindow::ExportCsv(const std::string& path) const {
  OutputFile file = OutputFile::Open(path, OutputFile::Mode::kReplace, kTrendCsvSignature);
  if (!file.error()) file.Begin();
  if (file.error()) {
    const std::string problem = DescribeOutputProblem("trend table", file);
    file.Abandon();
    return problem;
  }
  std::string rows;
  CsvWriter csv(rows);
  csv.Field("received_utc");
  for (const Series& s : series_) csv.Field(column_names_[static_cast<std::size_t>(s.channel)]);
  csv.EndRow();
  // The channels' points share their beacons' times: walked side by side,
  // a row per time, a channel without a value there left empty.
  std::vector<std::vector<TrendPoint>::const_iterator> at, end;
  for (const Series& s : series_) {
    static const std::vector<TrendPoint> kNone;
    const std::vector<TrendPoint>& points = s.points ? *s.points : kNone;
    at.push_back(
        std::lower_bound(points.begin(), points.end(), from_ms_,
                         [](const TrendPoint& p, std::uint64_t t) { return p.unix_ms < t; }));
    end.push_back(
        std::upper_bound(points.begin(), points.end(), to_ms_,
                         [](std::uint64_t t, const TrendPoint& p) { return t < p.unix_ms; }));
  }
  for (;;) {
    std::uint64_t time = std::numeric_limits<std::uint64_t>::max();
    for (std::size_t i = 0; i < at.size(); ++i) {
      if (at[i] != end[i]) time = std::min(time, at[i]->unix_ms);
    }
    if (time == std::numeric_limits<std::uint64_t>::max()) break;
    csv.Field(UtcMillisText(time));
    for (std::size_t i = 0; i < at.size(); ++i) {
      if (at[i] != end[i] && at[i]->unix_ms == time) {
        csv.Number((at[i]++)->value);
      } else {
        csv.Field("");
      }
    }
    csv.EndRow();
    if (rows.size() >= (1u << 20) && file.WriteWhole(rows)) break;
    if (rows.size() >= (1u << 20)) rows.clear();
  }
  if (!file.error() && !rows.empty()) file.WriteWhole(rows);
  const bool failed = static_cast<bool>(file.error());
  if (file.Finish() || failed) return DescribeOutputProblem("trend table", file);
  return {};
}

void TrendsWindow::OnExportClicked() {
  const QString path = save_chooser_(this);
  if (path.isEmpty()) return;
  const std::string problem = ExportCsv(QFile::encodeName(path).toStdString());
  note_ = problem.empty()
              ? "Exported to " +
                    QString::fromStdString(QuotedPath(QFile::encodeName(path).toStdString())) + "."
              : QString::fromStdString(problem);
  status_->setText(StatusText());
}

}  // namespace tz4
