// The channel chart as the window feeds it: row count, then row by row the
// value and the label of each beacon.

#include "ui/channel_chart.h"

#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QHelpEvent>
#include <QLineSeries>
#include <QLocale>
#include <QSignalSpy>
#include <QToolTip>
#include <QValueAxis>
#include <QtTest>
#include <utility>
#include <vector>

#include "ui/toolkit.h"

namespace tz4 {
namespace {

using Rows = std::vector<std::pair<QString, QString>>;  // value text, label

void Fill(ChannelChart& chart, const Rows& rows) {
  chart.SetRowCount(static_cast<int>(rows.size()));
  int row = 0;
  for (const auto& [value, label] : rows) {
    chart.SetCurrentRow(++row);
    chart.SetCurrentColumn(1);
    chart.SetData(value);
    chart.SetRowLabel(label);
  }
}

// Rows whose labels are neither ascending nor distinct, as after a reset of
// the satellite's counter.
Rows SampleRows(int count) {
  Rows rows;
  for (int row = 1; row <= count; ++row) {
    const int sequence = row == 4 ? 12 : (row < 9 ? 40 + row : 3 + row);
    rows.emplace_back(QString::number(row * 0.25 - 1.0, 'g', 15), QString::number(sequence));
  }
  return rows;
}

QLineSeries* Series(const ChannelChart& chart) {
  return qobject_cast<QLineSeries*>(chart.findChild<QChartView*>()->chart()->series().value(0));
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
    QCOMPARE(chart.RowValue(row), value.toDouble());
    QCOMPARE(chart.RowLabel(row), label);
    QCOMPARE(points[row - 1], QPointF(row, value.toDouble()));
  }
  QCategoryAxis* axis = RowAxis(chart);
  for (const QString& category : axis->categoriesLabels()) {
    const double end = axis->endValue(category);
    const int row = static_cast<int>(end);
    QCOMPARE(end, static_cast<double>(row));
    QVERIFY2(row >= 1 && row <= static_cast<int>(rows.size()), qPrintable(category));
    QCOMPARE(ShownText(category), rows[static_cast<std::size_t>(row - 1)].second);
  }
}

}  // namespace
}  // namespace tz4

Q_DECLARE_METATYPE(tz4::Rows)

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
      rows.emplace_back(QString::number(row % 13), QString::number(40000 + 2 * row));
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
    const Rows fewer = {{"5", "900"}, {"6", "901"}, {"7", "902"}, {"8", "903"}, {"9", "904"}};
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
      QCOMPARE(chart.RowLabel(row), QString());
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

  void ValueTextIsReadWithAPointWhateverTheLocale_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("value");
    QTest::newRow("negative") << "-12.75" << -12.75;
    QTest::newRow("exponent") << "3.25e-05" << 3.25e-05;
    QTest::newRow("upper-case exponent") << "-1.5E+20" << -1.5e20;
    QTest::newRow("whole") << "65535" << 65535.0;
    QTest::newRow("comma is no mark") << "1,5" << 0.0;
    QTest::newRow("empty") << "" << 0.0;
    QTest::newRow("not a number") << "nan" << 0.0;
  }

  void ValueTextIsReadWithAPointWhateverTheLocale() {
    QFETCH(QString, text);
    QFETCH(double, value);
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    ChannelChart chart;
    chart.SetRowCount(1);
    chart.SetCurrentRow(1);
    chart.SetCurrentColumn(1);
    chart.SetData(text);
    QLocale::setDefault(saved);
    QCOMPARE(chart.RowValue(1), value);
  }

  void WritesOutsideTheTableAreDropped() {
    ChannelChart chart;
    chart.SetCurrentRow(1);
    chart.SetData("4");  // before any row count
    chart.SetRowCount(2);
    for (int row : {0, 3, -1}) {
      chart.SetCurrentRow(row);
      chart.SetData("9");
      chart.SetRowLabel("99");
    }
    chart.SetCurrentRow(2);
    chart.SetCurrentColumn(2);
    chart.SetData("9");
    QCOMPARE(chart.RowValue(1), 0.0);
    QCOMPARE(chart.RowValue(2), 0.0);
    QCOMPARE(chart.RowLabel(1), QString());
    QCOMPARE(chart.RowLabel(2), QString());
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
    QTest::newRow("spread") << Rows{{"-5", "1"}, {"12", "2"}, {"3", "3"}};
    QTest::newRow("tiny spread") << Rows{{"1e-05", "1"}, {"2e-05", "2"}};
    QTest::newRow("flat") << Rows{{"3.3", "1"}, {"3.3", "2"}, {"3.3", "3"}};
    QTest::newRow("flat at zero") << Rows{{"0", "1"}, {"0", "2"}};
    QTest::newRow("one row") << Rows{{"-250", "1"}};
  }

  void ValueAxisHoldsTheDataWithRoom() {
    QFETCH(Rows, rows);
    ChannelChart chart;
    Fill(chart, rows);
    chart.Flush();
    double low = rows.front().first.toDouble();
    double high = low;
    for (const auto& row : rows) {
      low = std::min(low, row.first.toDouble());
      high = std::max(high, row.first.toDouble());
    }
    // No point may sit on the edge of the plot.
    QVERIFY2(ValueAxis(chart)->min() < low, qPrintable(QString::number(ValueAxis(chart)->min())));
    QVERIFY2(ValueAxis(chart)->max() > high, qPrintable(QString::number(ValueAxis(chart)->max())));
  }

  void HoveringAPointNamesItsRowLabelAndValue() {
    ChannelChart chart;
    chart.resize(625, 449);
    chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    Fill(chart, {{"1.5", "310"}, {"-2.25", "311"}, {"7", "312"}});
    chart.Flush();
    QTest::qWait(20);

    auto* view = chart.findChild<QChartView*>();
    QWidget* viewport = view->viewport();
    // The mouse comes to rest on the second point, and the platform then asks
    // for a tooltip.
    const auto rest_on = [&](QPoint pos) {
      QTest::mouseMove(viewport, pos);
      QHelpEvent help(QEvent::ToolTip, pos, viewport->mapToGlobal(pos));
      QCoreApplication::sendEvent(viewport, &help);
    };
    const QPoint on_point =
        view->mapFromScene(view->chart()->mapToPosition(QPointF(2, -2.25), Series(chart)));
    QTest::mouseMove(viewport, on_point - QPoint(15, 15));
    rest_on(on_point);
    QTRY_VERIFY(QToolTip::isVisible());
    QTRY_COMPARE(QToolTip::text(), QStringLiteral("Row 2, sequence number 311\nValue -2.25"));

    rest_on(QPoint(5, 5));
    QTRY_VERIFY(QToolTip::isVisible());
    QTRY_COMPARE(QToolTip::text(), QStringLiteral("graphical value"));
  }
};

}  // namespace tz4

QTEST_MAIN(tz4::ChannelChartTest)
#include "channel_chart_test.moc"
