// The channel chart as the window feeds it: row count, then row by row the
// value and the label of each beacon.

#include "ui/channel_chart.h"

#include <QApplication>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineSeries>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QScatterSeries>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolTip>
#include <QValueAxis>
#include <QWheelEvent>
#include <QtTest>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "chart_drawing.h"
#include "form1_test_support.h"
#include "limits/limits.h"
#include "ui/toolkit.h"
#include "window_test.h"

namespace tz4 {
namespace {

using test::ReadAll;
using Rows = std::vector<std::pair<double, double>>;  // value, sequence number

void Fill(ChannelChart& chart, const Rows& rows) {
  chart.SetRowCount(static_cast<int>(rows.size()));
  int row = 0;
  for (const auto& [value, label] : rows) {
    chart.SetCurrentRow(++row);
    chart.SetCurrentColumn(1);
    chart.SetData(value);
    chart.SetRowSequence(label);
  }
}

// Rows whose labels are neither ascending nor distinct, as after a reset of
// the satellite's counter.
Rows SampleRows(int count) {
  Rows rows;
  for (int row = 1; row <= count; ++row) {
    const int sequence = row == 4 ? 12 : (row < 9 ? 40 + row : 3 + row);
    rows.emplace_back(row * 0.25 - 1.0, sequence);
  }
  return rows;
}

QChart* Plot(const ChannelChart& chart) { return chart.findChild<QChartView*>()->chart(); }

// The series of the plot by name: "ChartPoints" (a marker per row),
// "ChartRing" (the beacon on show), "ChartHover" (the readout's point) and
// "ChartLine" (one per run of beacons without a gap).
QList<QXYSeries*> SeriesNamed(const ChannelChart& chart, const QString& name) {
  QList<QXYSeries*> found;
  for (QAbstractSeries* series : Plot(chart)->series()) {
    if (series->objectName() == name) found << qobject_cast<QXYSeries*>(series);
  }
  return found;
}

QXYSeries* Series(const ChannelChart& chart) {
  return SeriesNamed(chart, QStringLiteral("ChartPoints")).value(0);
}

QCategoryAxis* RowAxis(const ChannelChart& chart) {
  return qobject_cast<QCategoryAxis*>(
      chart.findChild<QChartView*>()->chart()->axes(Qt::Horizontal).value(0));
}

QValueAxis* ValueAxis(const ChannelChart& chart) {
  return qobject_cast<QValueAxis*>(
      chart.findChild<QChartView*>()->chart()->axes(Qt::Vertical).value(0));
}

// The axis keeps repeated labels apart with invisible marks; the text shown
// is the row's label.
QString ShownText(QString label) { return label.remove(QChar(0x200B)); }

// Every category of the row axis must end on a row and carry that row's
// label, and the series must hold exactly the rows, in row order.
void ExpectPlotMatchesRows(const ChannelChart& chart, const Rows& rows) {
  const QList<QPointF> points = Series(chart)->points();
  QCOMPARE(points.size(), static_cast<qsizetype>(rows.size()));
  for (int row = 1; row <= static_cast<int>(rows.size()); ++row) {
    const auto& [value, label] = rows[static_cast<std::size_t>(row - 1)];
    QCOMPARE(chart.RowValue(row), value);
    QCOMPARE(chart.RowLabel(row), QString::number(label));
    QCOMPARE(points[row - 1], QPointF(row, value));
  }
  QCategoryAxis* axis = RowAxis(chart);
  for (const QString& category : axis->categoriesLabels()) {
    const double end = axis->endValue(category);
    const int row = static_cast<int>(end);
    QCOMPARE(end, static_cast<double>(row));
    QVERIFY2(row >= 1 && row <= static_cast<int>(rows.size()), qPrintable(category));
    QCOMPARE(ShownText(category), QString::number(rows[static_cast<std::size_t>(row - 1)].second));
  }
}

// A chart on screen at the window's size, laid out, ready for the mouse.
struct ShownChart {
  ChannelChart chart;
  ShownChart() {
    chart.resize(625, 449);
    chart.show();
  }
  void Settle() {
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    chart.Flush();
    QTRY_VERIFY(chart.findChild<QChartView*>()->chart()->plotArea().width() > 100);
    QCoreApplication::processEvents();
  }
};

QWidget* Viewport(const ChannelChart& chart) { return chart.findChild<QChartView*>()->viewport(); }

QLabel* Readout(const ChannelChart& chart) { return chart.findChild<QLabel*>("ChartReadout"); }
QLabel* Summary(const ChannelChart& chart) { return chart.findChild<QLabel*>("ChartSummary"); }
QAction* Action(const ChannelChart& chart, const char* name) {
  return chart.findChild<QAction*>(name);
}

// Where a row's point is drawn, in the plot's widget.
QPoint PointOf(const ChannelChart& chart, int row) {
  auto* view = chart.findChild<QChartView*>();
  return view->mapFromScene(
      view->chart()->mapToPosition(QPointF(chart.RowX(row), chart.RowValue(row)), Series(chart)));
}

void SendMouse(const ChannelChart& chart, QEvent::Type type, QPoint pos, Qt::MouseButton button,
               Qt::MouseButtons buttons) {
  QWidget* viewport = Viewport(chart);
  QMouseEvent event(type, pos, viewport->mapToGlobal(pos), button, buttons, Qt::NoModifier);
  QCoreApplication::sendEvent(viewport, &event);
}

void MoveTo(const ChannelChart& chart, QPoint pos) {
  SendMouse(chart, QEvent::MouseMove, pos, Qt::NoButton, Qt::NoButton);
}

void Click(const ChannelChart& chart, QPoint pos) {
  SendMouse(chart, QEvent::MouseButtonPress, pos, Qt::LeftButton, Qt::LeftButton);
  SendMouse(chart, QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton);
}

void Drag(const ChannelChart& chart, QPoint from, QPoint to) {
  SendMouse(chart, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
  SendMouse(chart, QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
  SendMouse(chart, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
  SendMouse(chart, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

void Wheel(const ChannelChart& chart, QPoint pos, int delta) {
  QWidget* viewport = Viewport(chart);
  QWheelEvent event(pos, viewport->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(viewport, &event);
}

double Span(const ChannelChart& chart) { return RowAxis(chart)->max() - RowAxis(chart)->min(); }

// Two passes of twenty beacons ten seconds apart, 95 minutes from one to
// the next; the second begins just before midnight UTC.
std::vector<qint64> TwoPasses() {
  const qint64 second_start =
      QDateTime(QDate(2024, 3, 14), QTime(23, 58), Qt::UTC).toMSecsSinceEpoch();
  const qint64 first_start = second_start - 95 * 60 * 1000;
  std::vector<qint64> times;
  for (qint64 start : {first_start, second_start}) {
    for (int i = 0; i < 20; ++i) times.push_back(start + i * 10'000 + (i % 3) * 7);
  }
  return times;
}

void FillTimed(ChannelChart& chart, const std::vector<qint64>& times) {
  Rows rows;
  for (std::size_t i = 0; i < times.size(); ++i) {
    rows.emplace_back(std::sin(static_cast<double>(i)) * 3, static_cast<double>(100 + i));
  }
  Fill(chart, rows);
  for (std::size_t i = 0; i < times.size(); ++i) {
    chart.SetCurrentRow(static_cast<int>(i + 1));
    chart.SetRowTime(times[i]);
  }
}

// A live pass's rows, numbered from 0, with values that leave the range of
// the first ones and cross both kinds of limit, received at
enum class Times {
  kNone,
  // three passes of twelve beacons ten seconds apart, 95 minutes from one
  // pass to the next;
  kPasses,
  // six beacons ten seconds apart, then after eight minutes one a minute:
  // once the minutes are the usual interval, the eight minutes are no break.
  kSlowing,
};
struct LiveRow {
  double value;
  double sequence;
  std::optional<qint64> time;
};
LiveRow LiveRowAt(int i, DisplayKind kind, Times times) {
  const qint64 start = QDateTime(QDate(2024, 3, 14), QTime(22, 10), Qt::UTC).toMSecsSinceEpoch();
  double value = std::sin(i) * 3 + (i > 25 ? 4 : 0);
  if (kind == DisplayKind::WholeNumber) value = i % 4 + i / 10;
  if (kind == DisplayKind::BitText) value = (i * 37) % 256;
  std::optional<qint64> time;
  if (times == Times::kPasses) {
    time = start + (i / 12) * 95 * 60'000 + (i % 12) * 10'000 + (i % 3) * 7;
  } else if (times == Times::kSlowing) {
    time = start + (i < 6 ? i * 10'000 : 50'000 + 8 * 60'000 + (i - 6) * 60'000);
  }
  return {value, 500.0 + i, time};
}

void FillLive(ChannelChart& chart, int first, int last, DisplayKind kind, Times times) {
  chart.SetRowCount(last - first + 1);
  for (int i = first; i <= last; ++i) {
    const LiveRow row = LiveRowAt(i, kind, times);
    chart.SetCurrentRow(i - first + 1);
    chart.SetData(row.value);
    chart.SetRowSequence(row.sequence);
    if (row.time) chart.SetRowTime(*row.time);
  }
}

void WriteAll(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  QCOMPARE(file.write(bytes), bytes.size());
}

}  // namespace
}  // namespace tz4

Q_DECLARE_METATYPE(tz4::Rows)
Q_DECLARE_METATYPE(tz4::DisplayKind)
Q_DECLARE_METATYPE(tz4::Times)

namespace tz4 {

class ChannelChartTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { RegisterWindowFonts(); }

  void RowsArePlottedInOrderWithTheirLabels() {
    ChannelChart chart;
    chart.resize(625, 449);
    QCOMPARE(chart.toolTip(), QStringLiteral("graphical value"));
    const Rows rows = SampleRows(17);
    Fill(chart, rows);
    chart.Flush();
    ExpectPlotMatchesRows(chart, rows);
    // Seventeen three-digit labels fit side by side: none is left out.
    QCOMPARE(RowAxis(chart)->count(), 17);
  }

  void TwoHundredRowsGetThinnedLabels() {
    ChannelChart chart;
    chart.resize(625, 449);
    Rows rows;
    for (int row = 1; row <= 200; ++row) {
      rows.emplace_back(row % 13, 40000 + 2 * row);
    }
    Fill(chart, rows);
    chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    chart.Flush();
    ExpectPlotMatchesRows(chart, rows);

    QCategoryAxis* axis = RowAxis(chart);
    const QFontMetrics metrics(axis->labelsFont());
    const double plot_width = chart.findChild<QChartView*>()->chart()->plotArea().width();
    QVERIFY(axis->count() > 1);
    QVERIFY2(axis->count() * metrics.horizontalAdvance(QStringLiteral("40400")) < plot_width,
             "row labels overlap");
  }

  void RefillingReplacesEveryRow() {
    ChannelChart chart;
    Fill(chart, SampleRows(17));
    chart.Flush();
    const Rows fewer = {{5, 900}, {6, 901}, {7, 902}, {8, 903}, {9, 904}};
    Fill(chart, fewer);
    chart.Flush();
    QCOMPARE(chart.RowCount(), 5);
    ExpectPlotMatchesRows(chart, fewer);
    QCOMPARE(chart.RowLabel(6), QString());

    // A new row count clears the rows even when the count stays the same.
    chart.SetRowCount(5);
    chart.Flush();
    for (int row = 1; row <= 5; ++row) {
      QCOMPARE(chart.RowValue(row), 0.0);
      QCOMPARE(chart.RowSequence(row), 0.0);
    }
  }

  void NoRowsGiveAnEmptyPlotWithAxes() {
    ChannelChart chart;
    chart.resize(625, 449);
    chart.show();
    QVERIFY(!chart.HasBeenFilled());
    QVERIFY(!chart.findChild<QChartView*>()->isVisible());

    Fill(chart, SampleRows(3));
    chart.Flush();
    chart.SetRowCount(0);
    chart.Flush();
    QVERIFY(chart.HasBeenFilled());
    QVERIFY(chart.findChild<QChartView*>()->isVisible());
    QCOMPARE(Series(chart)->count(), 0);
    QCOMPARE(RowAxis(chart)->count(), 0);
    QVERIFY(RowAxis(chart)->isVisible());
    QVERIFY(ValueAxis(chart)->isVisible());
    QVERIFY(ValueAxis(chart)->max() > ValueAxis(chart)->min());
  }

  // A value that is no finite number (a damaged beacon's calibration) is
  // drawn at 0 rather than breaking the axis.
  void NonFiniteValuesPlotAsZero() {
    ChannelChart chart;
    Fill(chart, {{-12.75, 1},
                 {std::nan(""), 2},
                 {std::numeric_limits<double>::infinity(), 3},
                 {-1.5e20, 4}});
    QCOMPARE(chart.RowValue(1), -12.75);
    QCOMPARE(chart.RowValue(2), 0.0);
    QCOMPARE(chart.RowValue(3), 0.0);
    QCOMPARE(chart.RowValue(4), -1.5e20);
  }

  void WritesOutsideTheTableAreDropped() {
    ChannelChart chart;
    chart.SetCurrentRow(1);
    chart.SetData(4);  // before any row count
    chart.SetRowCount(2);
    for (int row : {0, 3, -1}) {
      chart.SetCurrentRow(row);
      chart.SetData(9);
      chart.SetRowSequence(99);
    }
    chart.SetCurrentRow(2);
    chart.SetCurrentColumn(2);
    chart.SetData(9);
    QCOMPARE(chart.RowValue(1), 0.0);
    QCOMPARE(chart.RowValue(2), 0.0);
    QCOMPARE(chart.RowLabel(1), QString("0"));
    QCOMPARE(chart.RowLabel(2), QString("0"));
  }

  void FillingRowByRowRebuildsTheSeriesOnce() {
    ChannelChart chart;
    QSignalSpy rebuilt(&chart, &ChannelChart::Rebuilt);
    Fill(chart, SampleRows(200));
    QCOMPARE(rebuilt.count(), 0);
    QCOMPARE(Series(chart)->count(), 0);
    QTRY_COMPARE(rebuilt.count(), 1);
    QCOMPARE(Series(chart)->count(), 200);
    QTest::qWait(20);
    QCOMPARE(rebuilt.count(), 1);
  }

  void ValueAxisHoldsTheDataWithRoom_data() {
    QTest::addColumn<Rows>("rows");
    QTest::newRow("spread") << Rows{{-5, 1}, {12, 2}, {3, 3}};
    QTest::newRow("tiny spread") << Rows{{1e-05, 1}, {2e-05, 2}};
    QTest::newRow("flat") << Rows{{3.3, 1}, {3.3, 2}, {3.3, 3}};
    QTest::newRow("flat at zero") << Rows{{0, 1}, {0, 2}};
    QTest::newRow("one row") << Rows{{-250, 1}};
  }

  void ValueAxisHoldsTheDataWithRoom() {
    QFETCH(Rows, rows);
    ChannelChart chart;
    Fill(chart, rows);
    chart.Flush();
    double low = rows.front().first;
    double high = low;
    for (const auto& row : rows) {
      low = std::min(low, row.first);
      high = std::max(high, row.first);
    }
    // No point may sit on the edge of the plot.
    QVERIFY2(ValueAxis(chart)->min() < low, qPrintable(QString::number(ValueAxis(chart)->min())));
    QVERIFY2(ValueAxis(chart)->max() > high, qPrintable(QString::number(ValueAxis(chart)->max())));
  }

  // The readout follows the mouse along the line, not only onto it: the
  // mouse enters near row 2, slides along to row 8 and on over 200 rows, and
  // at every stop the readout names the point nearest on the screen.
  void ReadoutNamesTheNearestPointOnEveryMove() {
    ShownChart shown;
    ChannelChart& chart = shown.chart;
    Rows rows;
    for (int row = 1; row <= 200; ++row) {
      rows.emplace_back(row == 31 ? 40 : row % 7, 500 + row);
    }
    Fill(chart, rows);
    shown.Settle();

    for (int row : {2, 3, 5, 8, 31, 30, 32, 200, 1}) {
      // A few pixels off the point, as a hand holds the mouse.
      MoveTo(chart, PointOf(chart, row) + QPoint(0, -2));
      QCOMPARE(chart.ReadoutRow(), row);
      QVERIFY(Readout(chart)->isVisible());
      QCOMPARE(Readout(chart)->text(), chart.ReadoutText(row));
      QCOMPARE(SeriesNamed(chart, "ChartHover").value(0)->points(),
               QList<QPointF>{QPointF(row, chart.RowValue(row))});
    }
    // Off the plot, and out of the view: no readout.
    MoveTo(chart, QPoint(2, 2));
    QCOMPARE(chart.ReadoutRow(), 0);
    QVERIFY(Readout(chart)->isHidden());
    MoveTo(chart, PointOf(chart, 5));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(Viewport(chart), &leave);
    QCOMPARE(chart.ReadoutRow(), 0);
  }

  void ReadoutTextFollowsTheDisplayKind_data() {
    QTest::addColumn<DisplayKind>("kind");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("timed");
    QTest::addColumn<QString>("text");
    QTest::newRow("two decimals") << DisplayKind::TwoDecimals << "V" << -2.254 << false
                                  << "Row 2, sequence number 311\nValue -2.25 V";
    QTest::newRow("status byte") << DisplayKind::BitText << "" << 161.0 << false
                                 << "Row 2, sequence number 311\nValue 10100001";
    QTest::newRow("count with its time")
        << DisplayKind::WholeNumber << "s" << 31430.0 << true
        << "Row 2, sequence number 311\nReceived 2024-03-14 09:26:53.589 UTC\nValue 31430 s";
  }

  void ReadoutTextFollowsTheDisplayKind() {
    QFETCH(DisplayKind, kind);
    QFETCH(QString, unit);
    QFETCH(double, value);
    QFETCH(bool, timed);
    QFETCH(QString, text);
    ChannelChart chart;
    chart.SetValueKind(kind, unit);
    Fill(chart, {{1, 310}, {value, 311}});
    if (timed) {
      chart.SetCurrentRow(1);
      chart.SetRowTime(1710408400000);
      chart.SetCurrentRow(2);
      chart.SetRowTime(1710408413589);
    }
    chart.Flush();
    QCOMPARE(chart.ReadoutText(2), text);
  }

  void TooltipIsTheWidgetsOwnOffTheReadout() {
    ShownChart shown;
    Fill(shown.chart, {{1.5, 310}, {-2.25, 311}, {7, 312}});
    shown.Settle();
    const QPoint corner(5, 5);
    MoveTo(shown.chart, corner);
    QHelpEvent help(QEvent::ToolTip, corner, Viewport(shown.chart)->mapToGlobal(corner));
    QCoreApplication::sendEvent(Viewport(shown.chart), &help);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), QStringLiteral("graphical value"));
  }

  // Two passes an orbit apart, the second running over midnight: the points
  // stand at their times, the line breaks between the passes, and the date
  // stands under the first time label and where the date changes.
  void TimedRowsStandOnAUtcAxisWithTheGapBetweenPasses() {
    ShownChart shown;
    ChannelChart& chart = shown.chart;
    const std::vector<qint64> times = TwoPasses();
    FillTimed(chart, times);
    shown.Settle();

    QVERIFY(chart.HasTimeAxis());
    QCOMPARE(RowAxis(chart)->titleText(), QStringLiteral("UTC"));
    const QList<QPointF> points = Series(chart)->points();
    for (int row = 1; row <= static_cast<int>(times.size()); ++row) {
      QCOMPARE(points[row - 1].x(), static_cast<double>(times[static_cast<std::size_t>(row - 1)]));
    }
    const QList<QXYSeries*> lines = SeriesNamed(chart, "ChartLine");
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0]->count(), 20);
    QCOMPARE(lines[1]->count(), 20);

    const QStringList labels = RowAxis(chart)->categoriesLabels();
    QVERIFY(labels.size() >= 2);
    QDate previous;
    for (const QString& label : labels) {
      const QDateTime at =
          QDateTime::fromMSecsSinceEpoch(qint64(RowAxis(chart)->endValue(label)), Qt::UTC);
      QVERIFY2(label.startsWith(at.toString("HH:mm")), qPrintable(label));
      const bool dated = label.contains(at.toString("yyyy-MM-dd"));
      QCOMPARE(dated, at.date() != previous);
      previous = at.date();
    }
    QCOMPARE(previous, QDate(2024, 3, 15));

    // One beacon without a time: the axis counts beacons again.
    chart.SetRowCount(3);
    for (int row : {1, 3}) {
      chart.SetCurrentRow(row);
      chart.SetRowTime(times[static_cast<std::size_t>(row)]);
    }
    chart.Flush();
    QVERIFY(!chart.HasTimeAxis());
    QCOMPARE(RowAxis(chart)->titleText(), QStringLiteral("Sequence number"));
    QCOMPARE(Series(chart)->points().value(2).x(), 3.0);
    QCOMPARE(SeriesNamed(chart, "ChartLine").size(), 1);
  }

  void WholeValuesAreDrawnAsStepsWithWholeTicks_data() {
    QTest::addColumn<DisplayKind>("kind");
    QTest::addColumn<Rows>("rows");
    QTest::newRow("status byte") << DisplayKind::BitText << Rows{{3, 1}, {129, 2}};
    QTest::newRow("count") << DisplayKind::WholeNumber << Rows{{31400, 1}, {31410, 2}, {31407, 3}};
    QTest::newRow("small count") << DisplayKind::WholeNumber << Rows{{1, 1}, {2, 2}};
  }

  // Counts and status bytes are drawn as steps, with ticks on whole numbers
  // also when zoomed into a fraction of one; a status byte's axis runs over
  // the byte's whole range.
  void WholeValuesAreDrawnAsStepsWithWholeTicks() {
    QFETCH(DisplayKind, kind);
    QFETCH(Rows, rows);
    ShownChart shown;
    ChannelChart& chart = shown.chart;
    chart.SetValueKind(kind, "");
    Fill(chart, rows);
    shown.Settle();

    QValueAxis* axis = ValueAxis(chart);
    if (kind == DisplayKind::BitText) {
      QCOMPARE(axis->min(), 0.0);
      QCOMPARE(axis->max(), 255.0);
    }
    QList<QPointF> expected;
    for (int row = 1; row <= chart.RowCount(); ++row) {
      if (row > 1) expected << QPointF(row, chart.RowValue(row - 1));
      expected << QPointF(row, chart.RowValue(row));
    }
    QCOMPARE(SeriesNamed(chart, "ChartLine").value(0)->points(), expected);

    for (const auto& [low, high] : {std::pair{axis->min(), axis->max()}, std::pair{1.2, 1.9}}) {
      axis->setRange(low, high);
      QCOMPARE(axis->tickType(), QValueAxis::TicksDynamic);
      QCOMPARE(axis->tickAnchor(), 0.0);
      QVERIFY(axis->tickInterval() >= 1);
      QCOMPARE(axis->tickInterval(), std::round(axis->tickInterval()));
      QCOMPARE(axis->labelFormat(), QStringLiteral("%.0f"));
    }
  }

  void DraggingARectangleZoomsAndADoubleClickShowsAll() {
    ShownChart shown;
    ChannelChart& chart = shown.chart;
    Fill(chart, SampleRows(20));
    shown.Settle();
    const double full_min = RowAxis(chart)->min();
    const double full_max = RowAxis(chart)->max();
    QVERIFY(!chart.IsZoomed());

    // Around rows 5 to 8.
    const QPoint from = PointOf(chart, 5) + QPoint(-4, 30);
    const QPoint to = PointOf(chart, 8) + QPoint(4, -30);
    QSignalSpy clicked(&chart, &ChannelChart::RowClicked);
    Drag(chart, from, to);
    QCOMPARE(clicked.count(), 0);
    QVERIFY(chart.IsZoomed());
    QVERIFY(RowAxis(chart)->min() > 4 && RowAxis(chart)->min() < 5);
    QVERIFY(RowAxis(chart)->max() > 8 && RowAxis(chart)->max() < 9);
    QVERIFY(ValueAxis(chart)->min() < chart.RowValue(5));
    QVERIFY(ValueAxis(chart)->max() > chart.RowValue(8));
    // The labels are made for the rows shown: each of them gets its own.
    QCOMPARE(RowAxis(chart)->count(), 4);
    QTRY_VERIFY(Series(chart)->markerSize() >= 7.0);

    // A double-click on a point, as the platform delivers it (press,
    // release, double-click, release), resets the zoom and asks for no
    // beacon: the browser stays where it is.
    const QPoint at = PointOf(chart, 6);
    Click(chart, at);
    SendMouse(chart, QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton);
    SendMouse(chart, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    QVERIFY(!chart.IsZoomed());
    QCOMPARE(RowAxis(chart)->min(), full_min);
    QCOMPARE(RowAxis(chart)->max(), full_max);
    QTest::qWait(QApplication::doubleClickInterval() + 100);
    QCOMPARE(clicked.count(), 0);

    // The context menu's Reset Zoom does the same.
    Drag(chart, from, to);
    QVERIFY(chart.IsZoomed());
    Action(chart, "ChartResetZoom")->trigger();
    QVERIFY(!chart.IsZoomed());
  }

  // The wheel zooms the x axis around the mouse, and never out beyond the
  // whole log.
  void WheelZoomsTheXAxisAroundTheMouse() {
    ShownChart shown;
    ChannelChart& chart = shown.chart;
    FillTimed(chart, TwoPasses());
    shown.Settle();
    const double full_span = RowAxis(chart)->max() - RowAxis(chart)->min();
    const double value_span = ValueAxis(chart)->max() - ValueAxis(chart)->min();

    // The time under the mouse stays under it.
    const QPoint at = PointOf(chart, 5);
    const auto time_at_mouse = [&] {
      auto* view = chart.findChild<QChartView*>();
      return view->chart()->mapToValue(view->mapToScene(at), Series(chart)).x();
    };
    const double before = time_at_mouse();
    Wheel(chart, at, 120);
    QVERIFY(Span(chart) < full_span * 0.85);
    QVERIFY(std::abs(time_at_mouse() - before) < Span(chart) * 1e-6);
    QCOMPARE(ValueAxis(chart)->max() - ValueAxis(chart)->min(), value_span);
    for (int notch = 0; notch < 5; ++notch) Wheel(chart, PointOf(chart, 5), 120);
    QVERIFY(chart.RowX(5) > RowAxis(chart)->min() && chart.RowX(5) < RowAxis(chart)->max());

    Wheel(chart, PointOf(chart, 5), -120 * 40);
    QCOMPARE(Span(chart), full_span);
    QVERIFY(!chart.IsZoomed());
  }

  // A click on a point asks for that beacon; a click on empty plot does not.
  // The ring stands on the marked row and follows it.
  void ClickNamesThePointAndTheRingMarksTheShownRow() {
    ShownChart shown;
    ChannelChart& chart = shown.chart;
    Fill(chart, SampleRows(12));
    shown.Settle();
    QSignalSpy clicked(&chart, &ChannelChart::RowClicked);
    Click(chart, PointOf(chart, 7) + QPoint(3, 3));
    QTRY_COMPARE(clicked.count(), 1);
    QCOMPARE(clicked.takeFirst().value(0).toInt(), 7);
    Click(chart, PointOf(chart, 7) + QPoint(0, 60));
    QTest::qWait(QApplication::doubleClickInterval() + 100);
    QCOMPARE(clicked.count(), 0);

    const QList<QXYSeries*> ring = SeriesNamed(chart, "ChartRing");
    QCOMPARE(ring.value(0)->count(), 0);
    for (int row : {7, 12, 1}) {
      chart.SetMarkedRow(row);
      QCOMPARE(ring.value(0)->points(), QList<QPointF>{QPointF(row, chart.RowValue(row))});
    }
    // A refill keeps the mark on the same row, with the row's new value.
    Fill(chart, SampleRows(3));
    chart.Flush();
    QCOMPARE(ring.value(0)->points(), QList<QPointF>{QPointF(1, chart.RowValue(1))});
    chart.SetMarkedRow(4);
    QCOMPARE(ring.value(0)->count(), 0);
  }

  void FollowingALivePassDrawsWhatARebuildDraws_data() {
    QTest::addColumn<DisplayKind>("kind");
    QTest::addColumn<Times>("times");
    QTest::addColumn<int>("kept");  // rows the chart keeps; 0: every row
    // Drawn anew: at a pass's first beacon, where a break comes or goes, and
    // at every beacon when every row moves.
    QTest::addColumn<int>("rebuilds");
    const DisplayKind volts = DisplayKind::TwoDecimals;
    const DisplayKind count = DisplayKind::WholeNumber;
    QTest::newRow("volts over three passes") << volts << Times::kPasses << 0 << 2;
    QTest::newRow("counts as steps") << count << Times::kPasses << 0 << 2;
    QTest::newRow("status byte") << DisplayKind::BitText << Times::kPasses << 0 << 2;
    QTest::newRow("no times: rows") << volts << Times::kNone << 0 << 0;
    QTest::newRow("a break that goes") << count << Times::kSlowing << 0 << 2;
    QTest::newRow("newest 10 of volts") << volts << Times::kPasses << 10 << 2;
    QTest::newRow("newest 10 of counts") << count << Times::kPasses << 10 << 2;
    QTest::newRow("newest 10, no times") << volts << Times::kNone << 10 << 26;
  }

  // A chart that gains the beacons of a live pass one at a time, and loses
  // the oldest once it keeps only the newest, draws after every beacon what
  // a chart filled with the same rows at once draws: the points, the lines
  // broken between passes, the axes and their labels, the limits and the
  // points beyond them, the ring and the summary.
  void FollowingALivePassDrawsWhatARebuildDraws() {
    QFETCH(DisplayKind, kind);
    QFETCH(Times, times);
    QFETCH(int, kept);
    QFETCH(int, rebuilds);
    LimitSet limits;
    ChannelLimits of;
    if (kind == DisplayKind::BitText) {
      of.bits = BitPattern::FromText("xxxxxxx1");
    } else {
      of[LimitKind::kRedLow] = kind == DisplayKind::TwoDecimals ? -2.5 : 0.5;
      of[LimitKind::kYellowHigh] = kind == DisplayKind::TwoDecimals ? 2.0 : 4.5;
    }
    limits.Set(7, of);

    ShownChart followed;
    ShownChart rebuilt;
    for (ChannelChart* chart : {&followed.chart, &rebuilt.chart}) {
      chart->SetValueKind(kind, "V");
      chart->SetLimits(&limits, 7);
    }
    const int start = kept > 0 ? kept : 5;
    FillLive(followed.chart, 0, start - 1, kind, times);
    followed.Settle();
    followed.chart.SetMarkedRow(3);
    rebuilt.chart.SetMarkedRow(3);
    bool red = false;
    bool yellow = false;
    QSignalSpy rebuilt_in_follow(&followed.chart, &ChannelChart::Rebuilt);
    for (int i = start; i < 36; ++i) {
      if (kept > 0) followed.chart.DropFirstRows(1);
      const LiveRow row = LiveRowAt(i, kind, times);
      followed.chart.AppendRow(row.value, row.sequence, row.time);
      FillLive(rebuilt.chart, kept > 0 ? i - kept + 1 : 0, i, kind, times);
      rebuilt.Settle();
      QCoreApplication::processEvents();
      test::ExpectSameDrawing(test::DrawingOf(followed.chart), test::DrawingOf(rebuilt.chart));
      if (QTest::currentTestFailed()) QFAIL(qPrintable(QString("after row %1").arg(i)));
      red = red || !followed.chart.limit_lines().RedPoints().isEmpty();
      yellow = yellow || !followed.chart.limit_lines().YellowPoints().isEmpty();
    }
    QCOMPARE(rebuilt_in_follow.count(), rebuilds);
    // The limits were crossed on the way.
    QVERIFY(red);
    QCOMPARE(yellow, kind != DisplayKind::BitText);
  }

  // A new beacon's point is added to what is drawn: the points and lines
  // drawn before stay the same objects with the same points, none is
  // replaced; the zoom the operator chose stays, and the readout stays on
  // the beacon it names.
  void ANewBeaconAddsItsPointAndLeavesTheOthers() {
    ShownChart shown;
    ChannelChart& chart = shown.chart;
    FillLive(chart, 0, 8, DisplayKind::TwoDecimals, Times::kPasses);  // rows 9 to 11: the same pass
    shown.Settle();
    const QList<QPointF> before = Series(chart)->points();
    const QPointer<QXYSeries> line = SeriesNamed(chart, "ChartLine").value(0);
    QSignalSpy replaced_points(Series(chart), &QXYSeries::pointsReplaced);
    QSignalSpy replaced_line(line.data(), &QXYSeries::pointsReplaced);
    QSignalSpy added(Series(chart), &QXYSeries::pointAdded);
    QSignalSpy rebuilt(&chart, &ChannelChart::Rebuilt);

    // A thin rectangle: the zoom of the x axis alone.
    Drag(chart, QPoint(PointOf(chart, 3).x() - 10, 100), QPoint(PointOf(chart, 7).x() + 10, 102));
    QVERIFY(chart.IsZoomed());
    const std::pair zoom{RowAxis(chart)->min(), RowAxis(chart)->max()};
    MoveTo(chart, PointOf(chart, 5));
    QCOMPARE(chart.ReadoutRow(), 5);

    for (int i = 9; i < 12; ++i) {
      const LiveRow row = LiveRowAt(i, DisplayKind::TwoDecimals, Times::kPasses);
      chart.AppendRow(row.value, row.sequence, row.time);
    }
    QCoreApplication::processEvents();
    QCOMPARE(rebuilt.count(), 0);
    QCOMPARE(replaced_points.count(), 0);
    QCOMPARE(replaced_line.count(), 0);
    QCOMPARE(added.count(), 3);
    QVERIFY(line);
    QCOMPARE(SeriesNamed(chart, "ChartLine"), QList<QXYSeries*>{line.data()});
    QCOMPARE(Series(chart)->points().first(9), before);
    QCOMPARE(Series(chart)->count(), 12);
    QCOMPARE(line->count(), 12);
    QCOMPARE(std::pair(RowAxis(chart)->min(), RowAxis(chart)->max()), zoom);
    QCOMPARE(chart.ReadoutRow(), 5);
    QVERIFY(Readout(chart)->isVisible());
    QCOMPARE(SeriesNamed(chart, "ChartHover").value(0)->points(),
             QList<QPointF>{QPointF(chart.RowX(5), chart.RowValue(5))});

    chart.ResetZoom();
    QVERIFY(RowAxis(chart)->max() > chart.RowX(12));
  }

  void SummaryGivesMinimumMaximumAndMean() {
    ChannelChart chart;
    chart.SetRowCount(0);
    chart.Flush();
    QCOMPARE(Summary(chart)->text(), QStringLiteral("No beacons"));
    // No row to label: no labels and no title on the x axis, which would
    // stand on the empty range's numbers.
    QVERIFY(!RowAxis(chart)->labelsVisible());
    QCOMPARE(RowAxis(chart)->titleText(), QString());
    Fill(chart, {{1.5, 1}, {-2.25, 2}, {7, 3}});
    chart.Flush();
    QVERIFY(RowAxis(chart)->labelsVisible());
    QCOMPARE(RowAxis(chart)->titleText(), QStringLiteral("Sequence number"));
    QCOMPARE(Summary(chart)->text(),
             QStringLiteral("Min -2.25    Max 7.00    Mean 2.08    over 3 beacons"));
    chart.SetValueKind(DisplayKind::BitText, "");
    Fill(chart, {{3, 1}, {129, 2}});
    chart.Flush();
    // The mean of a status byte's flags means nothing: there is none.
    QCOMPARE(Summary(chart)->text(),
             QStringLiteral("Min 00000011    Max 10000001    over 2 beacons"));
    chart.SetValueKind(DisplayKind::WholeNumber, "");
    Fill(chart, {{3, 1}, {130, 2}});
    chart.Flush();
    QCOMPARE(Summary(chart)->text(),
             QStringLiteral("Min 3    Max 130    Mean 66.50    over 2 beacons"));
  }

  // The data as CSV: every row, its time when known, the value as the
  // shortest text that reads back to the same double, in a column named
  // after the channel. The dialog proposes "<log>-<channel>-<range>.csv" and a name
  // typed without an extension gets ".csv".
  void SavesTheDataAsCsvThroughTheChooser() {
    QTemporaryDir folder;
    ChannelChart chart;
    chart.SetDescription({"Power: VSUM   [V]", "pass.kss", "VSUM [V]", "pass-VSUM"});
    Fill(chart, {{0.1, 7}, {3.3000000000000003, 8}, {-1e-07, 9}});
    chart.SetCurrentRow(2);
    chart.SetRowTime(1710408413589);
    chart.Flush();
    QStringList problems;
    chart.SetProblemNotice([&](QWidget*, const QString& text) { problems << text; });
    const QString path = folder.filePath("data.csv");
    QString caption;
    QString proposed;
    chart.SetSaveChooser([&](QWidget*, const QString& title, const QString&, const QString& name) {
      caption = title;
      proposed = name;
      return folder.filePath("data");
    });
    Action(chart, "ChartSaveCsv")->trigger();
    QCOMPARE(caption, QStringLiteral("Save Data as CSV"));
    // The rows' range: not all of them have a time, so their sequence numbers.
    QCOMPARE(proposed, QStringLiteral("pass-VSUM-seq7-9.csv"));
    QCOMPARE(problems, QStringList());
    QCOMPARE(ReadAll(path), QByteArray("row,sequence,received_utc,VSUM [V]\r\n"
                                       "1,7,,0.1\r\n"
                                       "2,8,2024-03-14T09:26:53.589Z,3.3000000000000003\r\n"
                                       "3,9,,-1e-07\r\n"));

    // A cancelled dialog writes nothing.
    QVERIFY(QFile::remove(path));
    chart.SetSaveChooser(
        [](QWidget*, const QString&, const QString&, const QString&) { return QString(); });
    Action(chart, "ChartSaveCsv")->trigger();
    QVERIFY(!QFile::exists(path));
  }

  // The picture carries the caption and the log's name above the plot.
  void SavesTheChartAsPng() {
    QTemporaryDir folder;
    ShownChart shown;
    shown.chart.SetDescription({"Power: VSUM   [V]", "pass.kss", "VSUM [V]", "pass-VSUM"});
    Fill(shown.chart, SampleRows(5));
    shown.Settle();
    const QString path = folder.filePath("chart.png");
    shown.chart.SetSaveChooser(
        [&](QWidget*, const QString&, const QString& filter, const QString&) {
          return filter.contains("*.png") ? path : QString();
        });
    Action(shown.chart, "ChartSavePng")->trigger();
    const QImage image(path, "PNG");
    const QSize plot = shown.chart.findChild<QChartView*>()->size();
    QCOMPARE(image.width(), plot.width());
    QVERIFY(image.height() > plot.height() + 20);
    // The caption's text darkens the white band above the plot.
    bool inked = false;
    for (int x = 0; x < 200 && !inked; ++x) {
      for (int y = 0; y < image.height() - plot.height() && !inked; ++y) {
        inked = qGray(image.pixel(x, y)) < 128;
      }
    }
    QVERIFY(inked);
    // Saving again replaces the earlier picture.
    QVERIFY(shown.chart.SaveChartPng(path));
  }

  // Saving goes through the program's file writer: never over a file of
  // another kind, never through a link; the user is told, with the path.
  void SavingRefusesFilesThatAreNotOurs() {
    QTemporaryDir folder;
    ChannelChart chart;
    Fill(chart, SampleRows(2));
    chart.Flush();
    QStringList problems;
    chart.SetProblemNotice([&](QWidget*, const QString& text) { problems << text; });

    const QString notes = folder.filePath("notes\n.txt");
    WriteAll(notes, "my notes\n");
    QVERIFY(!chart.SaveDataCsv(notes));
    QVERIFY(!chart.SaveChartPng(notes));
    QCOMPARE(ReadAll(notes), QByteArray("my notes\n"));
    QCOMPARE(problems.size(), 2);
    QVERIFY2(problems[0].startsWith("The chart data \"" + folder.filePath("notes\\x0A.txt") + "\""),
             qPrintable(problems[0]));
    QVERIFY2(problems[1].startsWith("The chart \""), qPrintable(problems[1]));

    // A saved table may be saved over; a picture may not be saved over it.
    const QString table = folder.filePath("table.csv");
    QVERIFY(chart.SaveDataCsv(table));
    QVERIFY(chart.SaveDataCsv(table));
    QVERIFY(!chart.SaveChartPng(table));

    const QString link = folder.filePath("link.csv");
    QVERIFY(QFile::link(folder.filePath("elsewhere.csv"), link));
    QVERIFY(!chart.SaveDataCsv(link));
    QVERIFY(!QFile::exists(folder.filePath("elsewhere.csv")));
    QCOMPARE(problems.size(), 4);
  }
};

}  // namespace tz4

TZ4_WINDOW_TEST(channel_chart_test, tz4::ChannelChartTest)
#include "channel_chart_test.moc"
