// The chart of one channel over all decoded beacons (`MSChart1`).
//
// The window feeds it row by row, as a table: set the row count, then for
// every row pick it as the current row and hand over the value and the row
// label as decimal text. Each row becomes one point of a single line series,
// in row order, and its label (the beacon's sequence number) is written under
// the row axis. Every filling replaces the whole content.
//
// Filling 200 rows one call at a time must not redraw 200 times, so the plot
// is rebuilt once, on the next turn of the event loop after the last change;
// `Flush` rebuilds at once. The widget keeps the rows itself, so what was
// handed over can be read back whether or not the plot has been rebuilt.
#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>
#include <vector>

class QChart;
class QChartView;
class QCategoryAxis;
class QLineSeries;
class QValueAxis;
class QPointF;

namespace tz4 {

class ChannelChart : public QWidget {
  Q_OBJECT

 public:
  explicit ChannelChart(QWidget* parent = nullptr);
  ~ChannelChart() override;

  // Clears every row and sets the number of rows (negative counts as 0). The
  // rows start with the value 0 and an empty label; the current row is 1.
  void SetRowCount(int count);
  // 1-based. Data and labels for a row outside 1..RowCount() are dropped.
  void SetCurrentRow(int row);
  // The chart has one column; data sent to any other column is dropped.
  void SetCurrentColumn(int column);
  // The value of the current cell as decimal text with "." as the mark
  // ("-12.5", "3.25e-05"); text that is not a finite number plots as 0.
  void SetData(const QString& value_text);
  void SetRowLabel(const QString& label);

  // Rebuilds the plot now instead of on the next turn of the event loop.
  void Flush();

  int RowCount() const { return static_cast<int>(rows_.size()); }
  // Outside 1..RowCount() these give 0 and an empty text.
  double RowValue(int row) const;
  QString RowLabel(int row) const;
  // False until the first SetRowCount: the chart area is still blank.
  bool HasBeenFilled() const { return filled_; }

 signals:
  // After every rebuild of the plot.
  void Rebuilt();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Row {
    double value = 0;
    QString label;
  };

  bool RowExists(int row) const { return row >= 1 && row <= RowCount(); }
  void ScheduleRebuild();
  void Rebuild();
  void UpdateValueAxis();
  void UpdateRowAxis();
  double PlotWidth() const;
  int LabelStepForPlot() const;
  void OnPlotAreaChanged();
  void OnPointHovered(const QPointF& point, bool entered);
  QString PointText(int row) const;

  std::vector<Row> rows_;
  int current_row_ = 1;
  int current_column_ = 1;
  bool filled_ = false;
  int label_step_ = 1;   // every label_step_-th row carries its label
  int hovered_row_ = 0;  // 0 while the mouse is over no point
  QTimer rebuild_timer_;

  // Owned by the Qt object tree: the view owns the chart, the chart its
  // series and axes.
  QChartView* view_ = nullptr;
  QChart* chart_ = nullptr;
  QLineSeries* series_ = nullptr;
  QCategoryAxis* row_axis_ = nullptr;
  QValueAxis* value_axis_ = nullptr;
};

}  // namespace tz4
