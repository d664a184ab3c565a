// Choosing a channel: one option button on across all group boxes, its field
// highlighted, the caption naming it, and the chart refilled with one row
// per decoded beacon in slot order.

#include <QGroupBox>
#include <QRadioButton>
#include <QtTest>

#include "form1_test_support.h"
#include "ui/channel_chart.h"

namespace tz4 {

namespace {

QRadioButton* Option(test::Window& window, int channel) {
  return window.form.findChild<QRadioButton*>(QStringLiteral("Option2_%1").arg(channel));
}

// Exactly `channel` is on and highlighted, every other channel off and white.
void VerifySelected(test::Window& window, int channel) {
  for (int k = 0; k < kChannelCount; ++k) {
    QCOMPARE(Option(window, k)->isChecked(), k == channel);
    QCOMPARE(FieldBackground(window.Field(QStringLiteral("Text1_%1").arg(k))),
             k == channel ? kFieldHighlight : kFieldWhite);
  }
}

QString Caption(test::Window& window) {
  return window.form.findChild<QGroupBox*>("Frame11")->title();
}

ChannelChart& Chart(test::Window& window) {
  return *window.form.findChild<ChannelChart*>("MSChart1");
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
    QCOMPARE(Caption(window), QStringLiteral("internal Temp   [C]"));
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
    // An empty unit still gets its brackets.
    Option(window, 59)->click();
    QCOMPARE(Caption(window), QStringLiteral("Status Byte   []"));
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
    QCOMPARE(Caption(window), QStringLiteral("Solar Panel Volts   [V]"));

    // Another channel: the values of each slot, in the same order.
    Option(window, 1)->click();
    QCOMPARE(chart.RowCount(), 17);
    QCOMPARE(Caption(window), QStringLiteral("Solar Panel Curr   [mA]"));
    QVERIFY(chart.RowValue(1) != 0);
    for (int row = 1; row <= 17; ++row) {
      QCOMPARE(chart.RowValue(row), window.form.state().store.Slot(row).Values[1]);
    }

    // A shorter log leaves none of the first log's rows.
    window.Open(logs.Write("second.kss", {40, 41, 42, 43, 44}));
    QCOMPARE(RowLabels(chart), QStringList({"40", "41", "42", "43", "44"}));
    VerifySelected(window, 0);
  }
};

}  // namespace tz4

QTEST_MAIN(tz4::ChannelSelectionTest)
#include "channel_selection_test.moc"
