// The Trends window: one or more channels over time, across every beacon of
// an archive, as an operator follows a battery's voltage or a reset count
// over weeks of passes.
//
// Up to four channels are charted at once, each value axis shared by the
// channels of one unit. The time range is chosen by dragging over the chart
// (right click zooms back out) or by the last day, week or month of the
// archive, or all of it. Hovering the chart reads out, for each channel, the
// beacon nearest to the pointer. The charted data (every beacon in the range,
// not the thinned points) can be exported as CSV.
//
// The archive is read on a worker thread by a TrendLoader, each load on a
// connection of its own, so the main window never waits for it; what is
// drawn is thinned to the chart's pixel columns, so a million beacons draw
// as quickly as a thousand. The plot is the TimeChartView the main window's
// chart draws in too; the export is chart_exports' SaveTrendTable.
#pragma once

#include <QDateTime>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "decoder/channel_catalogue.h"
#include "limits/limits.h"

class QCategoryAxis;
class QChart;
class QHBoxLayout;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QLineSeries;
class QValueAxis;

namespace tz4 {

class ChartLimitLines;
class LastFolder;
class TimeChartView;
class TrendLoader;
struct TrendLoad;

inline constexpr int kMaxTrendChannels = 4;

class TrendsWindow : public QWidget {
  Q_OBJECT

 public:
  // Asks for the path of an export, proposing `proposed`; an empty text when
  // the user cancelled.
  using SaveChooser = std::function<QString(QWidget* parent, const QString& proposed)>;

  enum class Range { kLastDay, kLastWeek, kLastMonth, kAll };

  // The archive at `archive_path` is opened for reading only when a channel
  // is loaded; a file that is no archive is told in the window.
  TrendsWindow(std::string archive_path, const ChannelCatalogue& catalogue,
               QWidget* parent = nullptr);
  ~TrendsWindow() override;

  // Charts `channel` too (true) or no longer (false). A fifth channel is
  // refused with a note in the window, and false is returned.
  bool SetChannelCharted(int channel, bool charted);
  std::vector<int> ChartedChannels() const;
  void ShowRange(Range range);
  // Every beacon of the charted channels within the shown time range, as a
  // CSV table; the sentence of a problem, or empty.
  std::string ExportCsv(const std::string& path) const;

  void SetSaveChooser(SaveChooser chooser) { save_chooser_ = std::move(chooser); }
  // The name the export dialog proposes.
  QString ProposedExportName() const;
  // The operator's limits, drawn as lines on each charted channel with the
  // points beyond them marked (null: none). `limits` outlives the window.
  void SetLimits(const LimitSet* limits);
  // What is drawn of them, one per charted channel with a line.
  const std::vector<std::unique_ptr<ChartLimitLines>>& limit_lines() const { return limit_lines_; }
  // The folder the export dialog starts in and remembers.
  void SetLastFolder(LastFolder* folder) { last_folder_ = folder; }

  // Reads every charted channel again: on a server archive, each time a
  // station commits beacons. A view that reached the newest beacon follows
  // on to the new newest.
  void Refresh();

  // For tests and the readout: what is shown.
  bool Loading() const;
  QString StatusText() const;
  QString ReadoutText() const;
  QChart* chart() const { return chart_; }
  QCategoryAxis* time_axis() const { return time_axis_; }
  // The value axis `channel` is drawn against; null before it is drawn.
  QValueAxis* ValueAxisOf(int channel) const;
  // The lines drawn for `channel`: one per pass in the shown range.
  int LineCount(int channel) const;
  // The shown time range, Unix milliseconds.
  std::pair<std::uint64_t, std::uint64_t> ShownRange() const { return {from_ms_, to_ms_}; }
  // The readout for the pointer at a time, as hovering gives it.
  void ReadOutAt(std::uint64_t unix_ms);

 signals:
  // After every redraw of the chart.
  void Redrawn();

 private:
  // One charted channel: every timed beacon's value, in time order, and
  // its lines, one per pass (the first carries the legend's entry).
  struct Series {
    int channel = 0;
    std::shared_ptr<const std::vector<TrendPoint>> points;
    double break_after_ms = 0;
    std::vector<QLineSeries*> lines;
  };
  // The parts of the window, made once by the constructor.
  void MakeChannelList();
  QHBoxLayout* MakeButtons();
  void MakeChart();
  void MakeLabels();
  void Follow();

  void Load(int channel, bool refresh = false);
  void OnRefreshed(const TrendLoad& loaded);
  void OnLoaded(const TrendLoad& loaded);
  void OnItemChanged(QListWidgetItem* item);
  void OnAxisRangeChanged(double min, double max);
  void OnPointerMoved(const QPoint& view_pos);
  void Redraw();
  void DrawLines(Series& series, int columns, std::pair<double, double>& extent);
  // A new line of `series`, on the chart against its axes.
  QLineSeries* AddLine(const Series& series);
  void RebuildAxes();
  void OnExportClicked();
  QString ChannelTitle(int channel) const;
  // The value axis a channel is drawn against.
  std::string AxisKey(int channel) const;

  const ChannelCatalogue& catalogue_;
  std::vector<std::string> column_names_;
  std::vector<Series> series_;
  ArchiveTotals totals_;
  std::uint64_t read_unix_ms_ = 0;  // the latest read of the archive shown
  std::uint64_t from_ms_ = 0;
  std::uint64_t to_ms_ = 0;
  bool redrawing_ = false;
  QString note_;
  SaveChooser save_chooser_;
  LastFolder* last_folder_ = nullptr;
  // The range the readout was made for.
  std::pair<std::uint64_t, std::uint64_t> drawn_range_{};
  QTimer redraw_timer_;

  // Owned by the Qt object tree.
  TrendLoader* loader_ = nullptr;
  QListWidget* channels_ = nullptr;
  TimeChartView* view_ = nullptr;
  QChart* chart_ = nullptr;
  QCategoryAxis* time_axis_ = nullptr;
  std::map<std::string, QValueAxis*> value_axes_;  // by AxisKey
  QLabel* status_ = nullptr;
  QLabel* readout_ = nullptr;

  const LimitSet* limits_ = nullptr;
  std::vector<std::unique_ptr<ChartLimitLines>> limit_lines_;
};

}  // namespace tz4
