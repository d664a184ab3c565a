// The chart of one channel over all decoded beacons (`MSChart1`).
//
// The window feeds it row by row, as a table: set the row count, then for
// every row pick it as the current row and hand over the value, the
// beacon's sequence number (the row's label) and, when the log says, the
// time the ground station received the beacon, all as numbers. Every filling replaces
// the whole content; the channel's display kind and unit stay until changed.
//
// When every row has a reception time the x axis is UTC time and each point
// stands at its time, so the hours between two passes show as a gap and the
// line is broken there. Otherwise the x axis counts rows, labelled with the
// sequence numbers. Counts, timers and status bytes are drawn as steps:
// between two beacons such a value did not pass through the values between.
//
// With the mouse over the plot a readout names the nearest point; a click
// asks the window to show that beacon (`RowClicked`, once no second click
// has made it a double-click), and the beacon shown is marked with a ring
// (`SetMarkedRow`). Dragging a rectangle zooms in, the wheel zooms the x
// axis around the mouse, a double-click shows everything again. The context menu saves the chart as
// PNG or its data as CSV.
//
// The plot, its zoom and the readout's place are the TimeChartView the
// Trends window draws in too; the arithmetic (round ticks, time labels, the
// break between passes, the nearest point, the wheel's zoom) is chart/'s;
// the exports are chart_exports' functions.
//
// Filling 200 rows one call at a time must not redraw 200 times, so the plot
// is rebuilt once, on the next turn of the event loop after the last change;
// `Flush` rebuilds at once. The widget keeps the rows itself, so what was
// handed over can be read back whether or not the plot has been rebuilt.
//
// During a live pass a beacon comes every few seconds and the operator
// watches for it: `AppendRow` and `DropFirstRows` change the plot in place,
// its point added to the series and the axes moved to hold it, drawing what
// a rebuild would draw at a small part of its cost. A zoom the operator
// chose stays; the readout stays on its beacon.
#pragma once

#include <QPointF>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "chart/time_chart.h"
#include "limits/limits.h"
#include "ui/decoder_headers.h"

class QAction;
class QChart;
class QCategoryAxis;
class QLabel;
class QLineSeries;
class QMenu;
class QScatterSeries;
class QValueAxis;

namespace tz4 {

class ChartLimitLines;
class LastFolder;
class TimeChartView;

class ChannelChart : public QWidget {
  Q_OBJECT

 public:
  // Asks for the path to save to; an empty text when the user cancelled.
  // The dialog proposes `proposed`, a name in the last folder used.
  using SaveChooser = std::function<QString(QWidget* parent, const QString& caption,
                                            const QString& filter, const QString& proposed)>;
  // Tells the user that a save failed.
  using ProblemNotice = std::function<void(QWidget* parent, const QString& text)>;

  // What the exports say they hold: the chart's caption (channel and unit)
  // and the log's name on the picture, the value column's name in the table
  // ("-Y Axis Solar Panel Volts [V]"), and the proposed file name before its
  // range and extension ("pass--Y Axis Solar Panel Volts").
  struct Description {
    QString caption;
    QString log_name;
    QString value_column;
    QString file_stem;
  };

  explicit ChannelChart(QWidget* parent = nullptr);
  ~ChannelChart() override;

  // Clears every row and sets the number of rows (negative counts as 0). The
  // rows start with the value 0, an empty label and no time; the current row
  // is 1. The zoom goes back to the whole log.
  void SetRowCount(int count);
  // 1-based. Data, labels and times for a row outside 1..RowCount() are
  // dropped.
  void SetCurrentRow(int row);
  // The chart has one column; data sent to any other column is dropped.
  void SetCurrentColumn(int column);
  // The value of the current cell; one that is not finite plots as 0.
  void SetData(double value);
  // The current row's beacon sequence number, its label.
  void SetRowSequence(double sequence);
  // When the ground station received the current row's beacon, Unix ms.
  void SetRowTime(qint64 unix_ms);
  // How the channel's values are shown (readout, summary, ticks) and drawn,
  // and the unit on the value axis (empty: none).
  void SetValueKind(DisplayKind kind, const QString& unit);
  void SetDescription(Description description) { description_ = std::move(description); }
  // The folder the save dialogs start in and remember; none: the working one.
  void SetLastFolder(LastFolder* folder) { last_folder_ = folder; }

  // Rebuilds the plot now instead of on the next turn of the event loop.
  void Flush();

  // A beacon received after every row: a row at the end, its point drawn at
  // once. A value that is not finite plots as 0.
  void AppendRow(double value, double sequence, std::optional<qint64> time);
  // The first `count` rows are gone (the window keeps the newest beacons);
  // the rows after them move up. A row the readout or a pending click named
  // moves with them.
  void DropFirstRows(int count);

  // The limits of the charted channel, drawn as lines with the points
  // beyond them marked (null: none). `limits` outlives the chart.
  void SetLimits(const LimitSet* limits, int channel);
  int LimitsChannel() const { return limits_channel_; }
  const ChartLimitLines& limit_lines() const { return *limit_lines_; }

  // The row of the beacon the window shows, ringed on the plot; a row
  // outside 1..RowCount() rings nothing.
  void SetMarkedRow(int row);

  // The whole log again, after any zoom.
  void ResetZoom();
  bool IsZoomed() const;

  int RowCount() const { return static_cast<int>(rows_.size()); }
  // Outside 1..RowCount() these give 0, an empty text and no time.
  double RowValue(int row) const;
  double RowSequence(int row) const;
  QString RowLabel(int row) const;
  std::optional<qint64> RowTime(int row) const;
  // The name the export dialogs propose: the description's stem, then the
  // rows' range (their reception times, or their sequence numbers), then
  // `extension`.
  QString ProposedFileName(const QString& extension) const;
  // False until the first SetRowCount: the chart area is still blank.
  bool HasBeenFilled() const { return filled_; }
  // Whether the x axis is UTC time (every row has a time) after the last
  // rebuild.
  bool HasTimeAxis() const { return time_axis_; }
  // The x position of a row's point: its time in Unix ms, or its number.
  double RowX(int row) const;

  // The point the readout names (0: none, the mouse is off the plot) and the
  // readout's text.
  int ReadoutRow() const { return readout_row_; }
  QString ReadoutText(int row) const;
  // Minimum, maximum and mean over every row, in one line.
  QString SummaryText() const;

  // The context menu: Reset Zoom, Save Chart as PNG..., Save Data as CSV...
  QMenu* ContextMenu() const { return menu_; }

  // The save dialog and the problem message, replaceable so that a test can
  // answer the one and read the other.
  void SetSaveChooser(SaveChooser chooser) { save_chooser_ = std::move(chooser); }
  void SetProblemNotice(ProblemNotice notice) { problem_notice_ = std::move(notice); }

  // Saves through the program's file writer: only over a file of the same
  // kind, never through a link, whole or not at all. False, after telling
  // the user, when the file could not be written.
  bool SaveChartPng(const QString& path);
  bool SaveDataCsv(const QString& path);

 signals:
  // After every rebuild of the plot.
  void Rebuilt();
  // The user clicked the point of `row`.
  void RowClicked(int row);

 private:
  using Range = chart::Range;

  // The parts of the widget, made once by the constructor.
  void MakeSeries();
  void MakeAxes(const QFont& font);
  void MakeView(const QFont& font);
  void MakeMenu();

  bool RowExists(int row) const { return row >= 1 && row <= RowCount(); }
  bool DrawnAsSteps() const { return kind_ != DisplayKind::TwoDecimals; }
  void ScheduleRebuild();
  void Rebuild();
  void RebuildLines();
  // Whether the plot shows the rows as they are, so that it can be changed
  // in place.
  bool PlotIsCurrent() const { return drawn_ && !rebuild_timer_.isActive(); }
  // The break between passes for the rows as they are now; false when a
  // pair of the rows drawn (all but a new last row) breaks differently under
  // it, so that the lines must be drawn anew.
  bool KeepsBreaks(bool new_last_row);
  void RebuildKeepingZoom(bool zoomed);
  // After rows came or went in place: the axes, labels, markers, ring,
  // readout and summary.
  void FollowRows(bool zoomed, Range value_before);
  void ResetValueRange();
  Range FullXRange() const;
  Range FullValueRange() const;
  void ApplyValueTicks();
  void UpdateXLabels();
  void UpdateRowLabels(double low, double high);
  double PlotWidth() const;
  void UpdateMarkerSizes();
  void UpdateRing();
  void DrawLimits();
  void OnPlotAreaChanged();

  // Mouse over the plot.
  bool Charted() const { return filled_ && RowCount() > 0; }
  QPointF PointInView(int row) const;
  int NearestRow(const QPoint& view_pos) const;
  void ShowReadout(int row);
  void HideReadout();
  void OnPointerMoved(const QPoint& view_pos);
  void OnClicked(const QPoint& view_pos);
  void OnDoubleClicked();
  void ShowContextMenu(const QPoint& global_pos);

  QString ChooseSavePath(const QString& caption, const QString& filter, const QString& extension);
  void ChooseAndSavePng();
  void ChooseAndSaveCsv();
  // Tells the user of a save's problem, if any; true when there was none.
  bool Saved(const std::string& problem);

  std::vector<chart::Sample> rows_;
  int current_row_ = 1;
  int current_column_ = 1;
  bool filled_ = false;
  bool drawn_ = false;  // rebuilt since the last SetRowCount
  bool time_axis_ = false;
  // Two neighbouring points further apart than this (ms) belong to different
  // passes; infinite on a row axis.
  double break_after_ = std::numeric_limits<double>::infinity();
  DisplayKind kind_ = DisplayKind::TwoDecimals;
  QString unit_;
  int marked_row_ = 0;
  int readout_row_ = 0;
  bool relabelling_ = false;
  QTimer rebuild_timer_;

  // A click on a point, told when no second click follows it.
  QTimer click_timer_;
  int clicked_row_ = 0;

  SaveChooser save_chooser_;
  ProblemNotice problem_notice_;
  Description description_;
  LastFolder* last_folder_ = nullptr;

  // Owned by the Qt object tree: the view owns the chart, the chart its
  // series and axes.
  TimeChartView* view_ = nullptr;
  QChart* chart_ = nullptr;
  std::vector<QLineSeries*> lines_;  // one per run of beacons without a gap
  QScatterSeries* points_ = nullptr;
  QScatterSeries* ring_ = nullptr;
  QScatterSeries* hover_ = nullptr;
  QCategoryAxis* x_axis_ = nullptr;
  QValueAxis* value_axis_ = nullptr;
  QLabel* summary_ = nullptr;
  QMenu* menu_ = nullptr;

  const LimitSet* limits_ = nullptr;
  int limits_channel_ = 0;
  std::unique_ptr<ChartLimitLines> limit_lines_;
};

}  // namespace tz4
