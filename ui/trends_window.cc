#include "ui/trends_window.h"

#include <QCategoryAxis>
#include <QChart>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QListWidget>
#include <QPen>
#include <QPushButton>
#include <QShortcut>
#include <QTimeZone>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "chart/chart_axes.h"
#include "chart/time_chart.h"
#include "chart/trend_thinning.h"
#include "decoder/kiss_timestamp.h"
#include "decoder/printable_text.h"
#include "limits/limits_file.h"
#include "ui/axis_labels.h"
#include "ui/chart_exports.h"
#include "ui/chart_limit_lines.h"
#include "ui/export_names.h"
#include "ui/frame_browser.h"
#include "ui/last_folder.h"
#include "ui/limit_marks.h"
#include "ui/time_chart_view.h"
#include "ui/trend_loader.h"

namespace tz4 {
namespace {

constexpr std::uint64_t kDayMs = 86400000;

QString UtcText(std::uint64_t unix_ms) {
  return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(unix_ms), QTimeZone::utc())
             .toString("yyyy-MM-dd HH:mm:ss") +
         " UTC";
}

QString DefaultSaveChooser(QWidget* parent, const QString& proposed) {
  return QFileDialog::getSaveFileName(parent, "Export Trend", proposed,
                                      "CSV tables (*.csv);;All files (*)");
}

// How the values of the channels sharing an axis are ticked: on whole
// numbers only when every one of them is a count, a timer or a status byte.
DisplayKind AxisKind(bool any_decimals) {
  return any_decimals ? DisplayKind::TwoDecimals : DisplayKind::WholeNumber;
}

// The charted channels' colours, one each: those of Qt Charts' default
// theme, so the window looks as before. Left alone, Qt Charts gives every
// new line the theme's next colour, and a channel drawn in one line per
// pass takes so many of them that the next channel could come out in the
// first's colour.
const std::array<QColor, 5> kChannelColours = {QColor(0x20, 0x9f, 0xdf), QColor(0x99, 0xca, 0x53),
                                               QColor(0xf6, 0xa6, 0x25), QColor(0x6d, 0x5f, 0xd5),
                                               QColor(0xbf, 0x59, 0x3e)};

}  // namespace

TrendsWindow::TrendsWindow(std::string archive_path, const ChannelCatalogue& catalogue,
                           QWidget* parent)
    : QWidget(parent, Qt::Window), catalogue_(catalogue), save_chooser_(DefaultSaveChooser) {
  setObjectName("TrendsWindow");
  setAttribute(Qt::WA_DeleteOnClose);
  loader_ = new TrendLoader(std::move(archive_path), this);
  setWindowTitle("Trends - " + QString::fromStdString(
                                   PrintableText(ArchiveNameForDisplay(loader_->archive_path()))));
  resize(1100, 620);
  // Escape and Ctrl+W close the window, as they close a document's.
  for (const QKeySequence& keys :
       {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
    auto* shortcut = new QShortcut(keys, this);
    connect(shortcut, &QShortcut::activated, this, &QWidget::close);
  }

  // The CSV table's column names: unique and readable ("Battery A Volts
  // [V]"), the same a user sees in the beacon table.
  column_names_ = ChannelColumnNames(catalogue_);

  MakeChannelList();
  QHBoxLayout* buttons = MakeButtons();
  MakeChart();
  MakeLabels();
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
  Follow();
  status_->setText(StatusText());
}

void TrendsWindow::MakeChannelList() {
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
}

QHBoxLayout* TrendsWindow::MakeButtons() {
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
  return buttons;
}

void TrendsWindow::MakeChart() {
  view_ = new TimeChartView(this);
  chart_ = view_->chart();
  chart_->legend()->setAlignment(Qt::AlignBottom);
  // Several channels and their limits share the legend, whose labels are
  // shortened to fit: the whole name shows on hover.
  chart_->legend()->setShowToolTips(true);
  // UTC, as the readout, the status line and the export are, and as the
  // main window's chart is; labelled on whole minutes, hours or days.
  time_axis_ = view_->x_axis();
  time_axis_->setTitleText("UTC");
  connect(time_axis_, &QValueAxis::rangeChanged, this, &TrendsWindow::OnAxisRangeChanged);
  // How many time labels fit depends on the plot's width.
  connect(chart_, &QChart::plotAreaChanged, this, [this] {
    if (series_.empty() || redrawing_) return;
    redrawing_ = true;
    view_->LabelTime(width() - 400.0);
    redrawing_ = false;
  });
  view_->setRenderHint(QPainter::Antialiasing, false);
  // Dragging over the chart picks a time range; a right click goes back.
  view_->ZoomByBand();
  connect(view_, &TimeChartView::PointerMoved, this, &TrendsWindow::OnPointerMoved);
}

void TrendsWindow::MakeLabels() {
  readout_ = new QLabel(this);
  readout_->setObjectName("TrendReadout");
  readout_->setTextFormat(Qt::PlainText);
  readout_->setMinimumHeight(2 * fontMetrics().height());
  status_ = new QLabel(this);
  status_->setObjectName("TrendStatus");
  status_->setTextFormat(Qt::PlainText);
  // A long status wraps; it never widens the window.
  status_->setWordWrap(true);
  status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  readout_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

// Either back end is followed: a server's notifications, a file's data
// version.
void TrendsWindow::Follow() {
  connect(loader_, &TrendLoader::Loaded, this, &TrendsWindow::OnLoaded);
  connect(loader_, &TrendLoader::BeaconsAdded, this, &TrendsWindow::Refresh);
  connect(loader_, &TrendLoader::FollowingLost, this, [this](const QString& problem) {
    note_ = problem + " New beacons are no longer followed.";
    status_->setText(StatusText());
  });
}

bool TrendsWindow::Loading() const { return loader_->Loading(); }

void TrendsWindow::Refresh() {
  for (const Series& s : series_) {
    if (!s.lines.empty()) Load(s.channel, true);
  }
}

void TrendsWindow::OnRefreshed(const TrendLoad& loaded) {
  const auto it = std::find_if(series_.begin(), series_.end(),
                               [&](const Series& s) { return s.channel == loaded.channel; });
  if (it == series_.end() || it->lines.empty()) return;
  const chart::TimeSpan shown =
      chart::FollowArchive({from_ms_, to_ms_}, totals_.first_unix_ms, totals_.last_unix_ms,
                           loaded.totals.first_unix_ms, loaded.totals.last_unix_ms);
  from_ms_ = shown.from;
  to_ms_ = shown.to;
  totals_ = loaded.totals;
  it->points = loaded.points;
  it->break_after_ms = loaded.break_after_ms;
  Redraw();
}

TrendsWindow::~TrendsWindow() { view_->ForgetOwner(); }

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
    series_.push_back(Series{channel, nullptr, 0, {}});
    Load(channel);
  } else {
    const auto it = std::find_if(series_.begin(), series_.end(),
                                 [&](const Series& s) { return s.channel == channel; });
    view_->RemoveLines(it->lines);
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

void TrendsWindow::Load(int channel, bool refresh) {
  loader_->Load(channel, refresh);
  status_->setText(StatusText());
}

void TrendsWindow::OnLoaded(const TrendLoad& loaded) {
  const auto it = std::find_if(series_.begin(), series_.end(),
                               [&](const Series& s) { return s.channel == loaded.channel; });
  if (loaded.problem.empty()) read_unix_ms_ = std::max(read_unix_ms_, loaded.read_unix_ms);
  if (loaded.refresh && loaded.problem.empty()) {
    OnRefreshed(loaded);
    status_->setText(StatusText());
    return;
  }
  if (!loaded.problem.empty()) {
    note_ = QString::fromStdString(loaded.problem);
    if (it != series_.end() && !loaded.refresh) {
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
  it->break_after_ms = loaded.break_after_ms;
  // Adding a series and axes moves the time axis by itself: not a zoom.
  redrawing_ = true;
  it->lines.push_back(AddLine(*it));
  if (first_data && totals_.last_unix_ms) {
    from_ms_ = *totals_.first_unix_ms;
    to_ms_ = *totals_.last_unix_ms;
  }
  RebuildAxes();
  redrawing_ = false;
  Redraw();
  status_->setText(StatusText());
}

// A line of `series`, in the colour of its first, which alone carries the
// channel's entry in the legend; the first takes a colour no other charted
// channel has.
QLineSeries* TrendsWindow::AddLine(const Series& series) {
  auto* line = new QLineSeries();
  line->setName(ChannelTitle(series.channel));
  chart_->addSeries(line);
  if (series.lines.empty()) {
    const auto taken = [&](const QColor& colour) {
      return std::any_of(series_.begin(), series_.end(), [&](const Series& other) {
        return !other.lines.empty() && other.lines.front()->pen().color() == colour;
      });
    };
    const auto free = std::find_if_not(kChannelColours.begin(), kChannelColours.end(), taken);
    QPen pen = line->pen();
    pen.setColor(free != kChannelColours.end() ? *free : kChannelColours.front());
    line->setPen(pen);
  } else {
    line->setPen(series.lines.front()->pen());
    for (QLegendMarker* marker : chart_->legend()->markers(line)) marker->setVisible(false);
  }
  if (chart_->axes(Qt::Horizontal).contains(time_axis_)) line->attachAxis(time_axis_);
  if (const auto axis = value_axes_.find(AxisKey(series.channel)); axis != value_axes_.end()) {
    line->attachAxis(axis->second);
  }
  return line;
}

// A status byte has an axis of its own, labelled with bits as the main
// window shows the byte: on an axis shared with a count it would be drawn
// flat, its bits unreadable. Every other channel shares the axis of its
// unit.
std::string TrendsWindow::AxisKey(int channel) const {
  if (IsStatusByte(catalogue_, channel)) return "\x01" + column_names_[std::size_t(channel)];
  return catalogue_[channel].Unit;
}

QValueAxis* TrendsWindow::ValueAxisOf(int channel) const {
  const auto found = value_axes_.find(AxisKey(channel));
  return found == value_axes_.end() ? nullptr : found->second;
}

// One value axis per unit among the charted channels, and one per status
// byte, alternately on the left and the right.
void TrendsWindow::RebuildAxes() {
  for (auto& [unit, axis] : value_axes_) {
    chart_->removeAxis(axis);
    delete axis;
  }
  value_axes_.clear();
  // The time axis joins the chart with its first series: an axis added to
  // an empty chart is never drawn by Qt Charts.
  if (!series_.empty()) view_->AttachXAxis();
  int side = 0;
  for (Series& s : series_) {
    if (s.lines.empty()) continue;
    const std::string& unit = catalogue_[s.channel].Unit;
    QValueAxis*& axis = value_axes_[AxisKey(s.channel)];
    if (axis == nullptr) {
      if (IsStatusByte(catalogue_, s.channel)) {
        auto* bits = new QCategoryAxis();
        bits->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
        bits->setStartValue(-8);
        for (const int byte : {0, 32, 64, 96, 128, 160, 192, 224, 255}) {
          bits->append(FullValueText(byte, true), byte);
        }
        bits->setRange(-8, 263);
        bits->setTitleText(ChannelTitle(s.channel) + " (bits)");
        axis = bits;
      } else {
        axis = new QValueAxis();
        axis->setTitleText(unit.empty() ? QString("(no unit)") : QString::fromStdString(unit));
      }
      chart_->addAxis(axis, side++ % 2 == 0 ? Qt::AlignLeft : Qt::AlignRight);
    }
    for (QLineSeries* line : s.lines) {
      for (QAbstractAxis* attached : line->attachedAxes()) line->detachAxis(attached);
      line->attachAxis(time_axis_);
      line->attachAxis(axis);
    }
  }
}

int TrendsWindow::LineCount(int channel) const {
  for (const Series& s : series_) {
    if (s.channel == channel) return static_cast<int>(s.lines.size());
  }
  return 0;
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
  const chart::TimeSpan shown = chart::LastOf(last, span);
  from_ms_ = shown.from;
  to_ms_ = shown.to;
  Redraw();
}

void TrendsWindow::OnAxisRangeChanged(double min, double max) {
  if (redrawing_) return;
  // A zoom by the rubber band or a right click: thinned again for the new
  // range once the chart has settled.
  from_ms_ = static_cast<std::uint64_t>(std::max(0.0, min));
  to_ms_ = static_cast<std::uint64_t>(std::max(0.0, max));
  redraw_timer_.start();
}

// The thinned points of the shown range, a line per pass: a line is broken
// between two points as the main window's chart breaks it.
void TrendsWindow::DrawLines(Series& series, int columns, std::pair<double, double>& extent) {
  std::vector<chart::Point> points;
  for (const TrendPoint& p : ThinTrend(*series.points, from_ms_, to_ms_, columns)) {
    if (!std::isfinite(p.value)) continue;
    points.push_back({static_cast<double>(p.unix_ms), p.value});
    extent.first = std::min(extent.first, p.value);
    extent.second = std::max(extent.second, p.value);
  }
  std::vector<std::vector<chart::Point>> runs =
      chart::LineRuns(points, series.break_after_ms, false);
  // A channel with nothing in the range keeps its first line, empty, for
  // its entry in the legend.
  if (runs.empty()) runs.emplace_back();
  view_->SetRuns(series.lines, runs, [&] { return AddLine(series); });
}

void TrendsWindow::Redraw() {
  redrawing_ = true;
  const int columns = std::max(100, static_cast<int>(chart_->plotArea().width()));
  limit_lines_.clear();
  std::map<std::string, std::pair<double, double>> extents;  // by unit
  std::map<std::string, bool> decimals;                      // by unit
  for (Series& s : series_) {
    if (s.lines.empty()) continue;
    const std::string unit = AxisKey(s.channel);
    auto& extent = extents
                       .try_emplace(unit, std::numeric_limits<double>::infinity(),
                                    -std::numeric_limits<double>::infinity())
                       .first->second;
    decimals[unit] = decimals[unit] || catalogue_[s.channel].Kind == DisplayKind::TwoDecimals;
    DrawLines(s, columns, extent);
    // The operator's limits of the channel, across the shown range.
    QList<QPointF> points;
    for (const QLineSeries* line : s.lines) points.append(line->points());
    limit_lines_.push_back(std::make_unique<ChartLimitLines>(chart_));
    // Several channels share the chart: each one's limits and marks carry
    // its colour and its name.
    limit_lines_.back()->SetOwner(s.lines.front()->pen().color(), ChannelTitle(s.channel));
    limit_lines_.back()->Draw(limits_, s.channel, time_axis_, value_axes_[unit],
                              static_cast<double>(from_ms_), static_cast<double>(to_ms_), points,
                              9);
  }
  for (auto& [unit, axis] : value_axes_) {
    if (qobject_cast<QCategoryAxis*>(axis) != nullptr) continue;  // a status byte's, fixed
    const chart::Range range = chart::PaddedValueRange(extents[unit].first, extents[unit].second);
    axis->setRange(range.low, range.high);
    ApplyValueTicks(*axis, AxisKind(decimals[unit]));
  }
  const std::uint64_t to = to_ms_ > from_ms_ ? to_ms_ : from_ms_ + 1000;
  time_axis_->setRange(static_cast<double>(from_ms_), static_cast<double>(to));
  view_->LabelTime(width() - 400.0);
  // A readout of a time the range no longer shows would outlive what it
  // reads: it goes with the range.
  if (drawn_range_ != std::make_pair(from_ms_, to_ms_)) readout_->clear();
  drawn_range_ = {from_ms_, to_ms_};
  redrawing_ = false;
  status_->setText(StatusText());
  emit Redrawn();
}

void TrendsWindow::SetLimits(const LimitSet* limits) {
  limits_ = limits;
  if (std::any_of(series_.begin(), series_.end(),
                  [](const Series& s) { return !s.lines.empty(); })) {
    Redraw();
  }
}

QString TrendsWindow::StatusText() const {
  QString text;
  if (Loading()) {
    text = "Reading the archive...";
  } else if (totals_.last_unix_ms) {
    text = QString("%1 beacons from %2 logs, %3 with a reception time; shown: %4 to %5")
               .arg(totals_.beacons)
               .arg(totals_.logs)
               .arg(totals_.timed_beacons)
               .arg(UtcText(from_ms_), UtcText(to_ms_));
    // When the archive was last read: the window follows it, and an
    // operator can tell a quiet archive from one no longer followed.
    if (read_unix_ms_ != 0) text += "; read " + UtcText(read_unix_ms_);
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
    const std::optional<std::size_t> nearest = chart::NearestInTime(*s.points, unix_ms);
    if (!nearest) continue;
    const TrendPoint* it = &(*s.points)[*nearest];
    if (it->unix_ms < from_ms_ || it->unix_ms > to_ms_) continue;
    const std::string& unit = catalogue_[s.channel].Unit;
    // The value in full (a status byte as its bits), and the limit it
    // breaks beside it.
    QString line = QString("%1: %2%3 at %4")
                       .arg(ChannelTitle(s.channel),
                            FullValueText(it->value, IsStatusByte(catalogue_, s.channel)),
                            unit.empty() ? QString() : " " + QString::fromStdString(unit),
                            UtcText(it->unix_ms));
    if (limits_ != nullptr) {
      if (const std::optional<LimitBreach> breach = limits_->Check(s.channel, it->value)) {
        line += ", " + BreachText(*breach, *limits_);
      }
    }
    lines << line;
  }
  readout_->setText(lines.join("\n"));
}

void TrendsWindow::OnPointerMoved(const QPoint& view_pos) {
  if (series_.empty()) return;
  if (const std::optional<double> fraction = view_->FractionAcross(view_pos)) {
    const double span = static_cast<double>(to_ms_ - from_ms_);
    ReadOutAt(from_ms_ + static_cast<std::uint64_t>(std::llround(*fraction * span)));
  }
}

std::string TrendsWindow::ExportCsv(const std::string& path) const {
  std::vector<TrendColumn> columns;
  for (const Series& s : series_) {
    columns.push_back({column_names_[static_cast<std::size_t>(s.channel)], s.points});
  }
  return SaveTrendTable(path, columns, from_ms_, to_ms_);
}

// "<archive>-<channel>+<channel>-<first>-<last>.csv": the channels with
// their subsystems and the time range shown, so that each export proposes a
// name of its own.
QString TrendsWindow::ProposedExportName() const {
  const std::string& archive_path = loader_->archive_path();
  QString archive = QFileInfo(QString::fromStdString(archive_path)).completeBaseName();
  // A server archive's name is a connection string, not a file.
  if (archive.isEmpty() || archive_path.find('=') != std::string::npos ||
      archive_path.find("://") != std::string::npos) {
    archive = QStringLiteral("archive");
  }
  QStringList channels;
  for (const Series& s : series_) channels << ChannelFileName(catalogue_, s.channel);
  QString name = FileNameSafe(archive) + "-trends";
  if (!channels.isEmpty()) name = FileNameSafe(archive) + "-" + channels.join('+');
  if (to_ms_ > from_ms_) name += "-" + UtcRangeFileText(from_ms_, to_ms_);
  return name + ".csv";
}

void TrendsWindow::OnExportClicked() {
  const QString name = ProposedExportName();
  QString path = save_chooser_(this, last_folder_ ? last_folder_->Proposed(name) : name);
  if (path.isEmpty()) return;
  if (QFileInfo(path).suffix().isEmpty()) path += ".csv";
  if (last_folder_) last_folder_->Remember(path);
  const std::string problem = ExportCsv(QFile::encodeName(path).toStdString());
  note_ = problem.empty()
              ? "Exported to " +
                    QString::fromStdString(QuotedPath(QFile::encodeName(path).toStdString())) + "."
              : QString::fromStdString(problem);
  status_->setText(StatusText());
}

}  // namespace tz4
