// Choosing a channel: one option button on across all group boxes, its field
// highlighted, the caption naming it, and the chart refilled with one row
// per decoded beacon in slot order.

#include <QChart>
#include <QChartView>
#include <QGroupBox>
#include <QMouseEvent>
#include <QRadioButton>
#include <QValueAxis>
#include <QXYSeries>
#include <QtTest>
#include <optional>

#include "form1_test_support.h"
#include "ui/channel_chart.h"
#include "window_test.h"

namespace tz4 {

namespace {

// Exactly `channel` is on and highlighted, every other channel off and white.
void VerifySelected(test::Window& window, int channel) {
  for (int k = 0; k < kChannelCount; ++k) {
    QCOMPARE(Option(window, k)->isChecked(), k == channel);
    QCOMPARE(FieldBackground(window.Field(QStringLiteral("Text1_%1").arg(k))),
             k == channel ? kFieldHighlight : kFieldWhite);
  }
}

QStringList RowLabels(ChannelChart& chart) {
  QStringList labels;
  for (int row = 1; row <= chart.RowCount(); ++row) labels << chart.RowLabel(row);
  return labels;
}

}  // namespace

class ChannelSelectionTest : public QObject {
  Q_OBJECT

 private slots:
  void ClickBeforeAnyDecodeChartsNoRows() {
    test::Window window;
    QTest::mouseClick(Option(window, 5), Qt::LeftButton);
    VerifySelected(window, 5);
    QCOMPARE(Caption(window), QStringLiteral("-Y Axis: internal Temp   [C]"));
    QVERIFY(Chart(window).HasBeenFilled());
    QCOMPARE(Chart(window).RowCount(), 0);
  }

  void ClickInAnotherGroupBoxTurnsTheFirstOff() {
    test::Window window;
    Option(window, 70)->click();
    VerifySelected(window, 70);
    Option(window, 5)->click();
    VerifySelected(window, 5);
    // Clicking it again keeps it chosen.
    Option(window, 5)->click();
    VerifySelected(window, 5);
    // An empty unit gets no empty brackets; the group tells the names that
    // several subsystems share apart.
    Option(window, 59)->click();
    QCOMPARE(Caption(window), QStringLiteral("Batt A: Status Byte"));
    Option(window, 66)->click();
    QCOMPARE(Caption(window), QStringLiteral("Batt B: voltage   [V]"));
    Option(window, 21)->click();
    QCOMPARE(Caption(window), QStringLiteral("+Y Axis: internal Temp   [C]"));
    // The error-log fields are never recoloured.
    QCOMPARE(FieldBackground(window.Field("Text1_94")), kFieldWhite);
  }

  void RowsFollowTheSlotsAndAreRefilledCompletely() {
    // Sequence numbers as a real log has them: a wrap, a repeat, a gap.
    const std::vector<int> sequences = {65534, 65535, 0, 1, 1, 7,  3,  3, 100,
                                        101,   102,   9, 9, 9, 50, 51, 2};
    test::LogFolder logs;
    test::Window window;
    window.Open(logs.Write("first.kss", sequences, {{10, 77}}));
    ChannelChart& chart = Chart(window);
    QCOMPARE(chart.RowCount(), 17);
    QStringList expected;
    for (int sequence : sequences) expected << QString::number(sequence);
    QCOMPARE(RowLabels(chart), expected);
    QCOMPARE(Caption(window), QStringLiteral("-Y Axis: Solar Panel Volts   [V]"));

    // Another channel: the values of each slot, in the same order.
    Option(window, 1)->click();
    QCOMPARE(chart.RowCount(), 17);
    QCOMPARE(Caption(window), QStringLiteral("-Y Axis: Solar Panel Curr   [mA]"));
    QVERIFY(chart.RowValue(1) != 0);
    for (int row = 1; row <= 17; ++row) {
      QCOMPARE(chart.RowValue(row), window.form.state().store.Slot(row).Values[1]);
    }

    // A shorter log leaves none of the first log's rows.
    window.Open(logs.Write("second.kss", {40, 41, 42, 43, 44}));
    QCOMPARE(RowLabels(chart), QStringList({"40", "41", "42", "43", "44"}));
    VerifySelected(window, 0);
  }

  // A click on a point shows that beacon, as the scroll bar would; the ring
  // stands on the beacon on show and follows the scroll bar.
  void ChartAndBrowserShowTheSameBeacon() {
    test::LogFolder logs;
    test::Window window;
    window.form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window.form));
    window.Open(logs.Write("log.kss", test::Sequences(300, 12)));
    ChannelChart& chart = Chart(window);
    chart.Flush();
    auto* view = chart.findChild<QChartView*>();
    QTRY_VERIFY(view->chart()->plotArea().width() > 100);
    QXYSeries* ring = nullptr;
    for (QAbstractSeries* series : view->chart()->series()) {
      if (series->objectName() == "ChartRing") ring = qobject_cast<QXYSeries*>(series);
    }
    QCOMPARE(ring->points(), QList<QPointF>{QPointF(1, chart.RowValue(1))});

    const QPoint at = view->mapFromScene(
        view->chart()->mapToPosition(QPointF(chart.RowX(8), chart.RowValue(8)), ring));
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QMouseEvent event(type, at, view->viewport()->mapToGlobal(at), Qt::LeftButton,
                        type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                        Qt::NoModifier);
      QCoreApplication::sendEvent(view->viewport(), &event);
    }
    // Once no second click has come.
    QTRY_COMPARE(window.form.widgets().hscroll1->value(), 8);
    QCOMPARE(window.Counter(), QStringLiteral("#8 / 12"));
    QCOMPARE(window.Field("Text3_2")->text(), QStringLiteral("307"));
    QCOMPARE(ring->points(), QList<QPointF>{QPointF(8, chart.RowValue(8))});

    window.form.widgets().hscroll1->setValue(3);
    QCOMPARE(ring->points(), QList<QPointF>{QPointF(3, chart.RowValue(3))});
    // Another channel keeps the ring on the beacon on show.
    Option(window, 2)->click();
    chart.Flush();
    QCOMPARE(ring->points(), QList<QPointF>{QPointF(3, chart.RowValue(3))});
  }

  // A log whose beacons each follow a station timestamp is charted over UTC
  // time; the channel's display kind decides the value axis.
  void TimestampedLogIsChartedOverTime() {
    test::LogFolder logs;
    kiss::LogBuilder log;
    const std::uint64_t first = 1710408380000;
    for (int i = 0; i < 6; ++i) {
      log.Timestamp(first + static_cast<std::uint64_t>(i) * 10'000);
      log.Frame(kiss::Beacon(test::BeaconInfo(900 + i)));
    }
    const QString path = logs.Path("timed.kss");
    log.WriteTo(QFile::encodeName(path).toStdString());
    test::Window window;
    window.Open(path);
    ChannelChart& chart = Chart(window);
    chart.Flush();
    QVERIFY(chart.HasTimeAxis());
    QCOMPARE(chart.RowTime(6), std::optional<qint64>(first + 50'000));
    QCOMPARE(chart.RowX(2), static_cast<double>(first + 10'000));

    Option(window, 59)->click();  // a status byte: its axis is the byte's range
    chart.Flush();
    auto* axis = qobject_cast<QValueAxis*>(
        chart.findChild<QChartView*>()->chart()->axes(Qt::Vertical).value(0));
    QCOMPARE(axis->min(), 0.0);
    QCOMPARE(axis->max(), 255.0);
    QVERIFY(chart.ReadoutText(1).endsWith(QStringLiteral("Value 00000000")));
  }
};

}  // namespace tz4

TZ4_WINDOW_TEST(channel_selection_test, tz4::ChannelSelectionTest)
#include "channel_selection_test.moc"
