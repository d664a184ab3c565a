// The frame browser: each channel in its display kind, the counter, the
// beacon at the scroll bar's position, and a slot no decode has reached.

#include "ui/frame_browser.h"

#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QScrollBar>
#include <QtTest>
#include <set>

#include "fit_check.h"
#include "form1_test_support.h"
#include "window_test.h"

namespace tz4 {

namespace {

// Status bytes as bits, counters as whole numbers, the rest two decimals.
DisplayKind KindOf(int channel) {
  static const std::set<int> kBits = {58, 59, 64, 65, 70, 71, 73, 74, 78};
  static const std::set<int> kWhole = {72, 75, 76, 77, 83, 84, 85, 86, 87, 88, 89, 90, 91, 92};
  if (kBits.count(channel) != 0) return DisplayKind::BitText;
  if (kWhole.count(channel) != 0) return DisplayKind::WholeNumber;
  return DisplayKind::TwoDecimals;
}

QRegularExpression PatternOf(DisplayKind kind) {
  switch (kind) {
    case DisplayKind::BitText:
      return QRegularExpression("^[01]{8}$");
    case DisplayKind::WholeNumber:
      return QRegularExpression("^-?[0-9]+$");
    case DisplayKind::TwoDecimals:
      break;
  }
  return QRegularExpression(R"(^-?[0-9]+\.[0-9]{2}$)");
}

// Information-field bytes of the test beacon (index = byte after the PID).
// clang-format off
const test::InfoBytes kBeaconBytes = {
    {9, 200},                                            // -Y panel voltage
    {67, 5},                                             // battery A protection byte
    {85, 300 % 256}, {86, 300 / 256},                    // reset count 300
    {79, 240}, {80, 255},                                // battery B current, negative
    {106, 3}, {107, 10}, {108, 12}, {109, 5}, {110, 9},  // error-log date
    {111, 255},                                          // error code -1
    {112, 0xF4}, {113, 0xA2}, {114, 0x01}, {115, 0x00},  // error address
};
// clang-format on

}  // namespace

class FrameBrowserTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { RegisterWindowFonts(); }

  void ValuesInTheirDisplayKind_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    const int bits = int(DisplayKind::BitText);
    const int whole = int(DisplayKind::WholeNumber);
    const int decimals = int(DisplayKind::TwoDecimals);
    QTest::newRow("status byte 5") << bits << 5.0 << "00000101";
    QTest::newRow("status byte 255") << bits << 255.0 << "11111111";
    QTest::newRow("status byte 0") << bits << 0.0 << "00000000";
    QTest::newRow("reset count 300") << whole << 300.0 << "300";
    QTest::newRow("negative whole") << whole << -42.0 << "-42";
    QTest::newRow("timer 24 bits") << whole << 16777215.0 << "16777215";
    QTest::newRow("volts 4") << decimals << 4.0 << "4.00";
    QTest::newRow("zero") << decimals << 0.0 << "0.00";
    QTest::newRow("rounds up") << decimals << 7.126 << "7.13";
    QTest::newRow("negative") << decimals << -12.5 << "-12.50";
    QTest::newRow("below one") << decimals << 0.5 << "0.50";
    QTest::newRow("large") << decimals << 1180.25 << "1180.25";
  }

  void ValuesInTheirDisplayKind() {
    QFETCH(int, kind);
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(ChannelValueText(DisplayKind(kind), value), text);
    // The decimal mark does not follow the user's locale.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    QCOMPARE(ChannelValueText(DisplayKind(kind), value), text);
    QLocale::setDefault(before);
  }

  void CounterText() {
    QCOMPARE(FrameCounterText(1, 0), QStringLiteral("0"));
    QCOMPARE(FrameCounterText(3, 17), QStringLiteral("#3 / 17"));
    QCOMPARE(FrameCounterText(200, 200), QStringLiteral("#200 / 200"));
  }

  void ShowsEveryFieldOfTheBeaconAtTheScrollBar() {
    test::LogFolder logs;
    test::Window window;
    window.Open(logs.Write("pass.kss", {1000, 1001}, kBeaconBytes));
    QCOMPARE(window.Counter(), QStringLiteral("#1 / 2"));
    QCOMPARE(window.Field("Text3_2")->text(), QStringLiteral("1000"));

    for (int i = 0; i < kChannelCount; ++i) {
      const QString text = window.Text1(i);
      QVERIFY2(PatternOf(KindOf(i)).match(text).hasMatch(),
               qPrintable(QStringLiteral("channel %1: %2").arg(i).arg(text)));
    }
    QCOMPARE(window.Text1(58), QStringLiteral("00000101"));
    QCOMPARE(window.Text1(72), QStringLiteral("300"));
    QVERIFY(window.Text1(68).startsWith('-'));
    QCOMPARE(window.Text1(93), QStringLiteral("3/10 12:5:9"));
    QCOMPARE(window.Text1(94), QStringLiteral("-1"));
    QCOMPARE(window.Text1(95), QStringLiteral("0001A2F4"));
    QVERIFY(window.Field("Text3_1")->text().isEmpty());  // nothing on board sends it
    auto* hex = window.form.findChild<QPlainTextEdit*>("Text4");
    QVERIFY(hex->toPlainText().startsWith("00 E8 03 00 "));
    QCOMPARE(hex->toPlainText().size(), 384);

    window.form.findChild<QScrollBar*>("HScroll1")
        ->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    QCOMPARE(window.Counter(), QStringLiteral("#2 / 2"));
    QCOMPARE(window.Field("Text3_2")->text(), QStringLiteral("1001"));
    QVERIFY(hex->toPlainText().startsWith("00 E9 03 00 "));
  }

  // The fields were drawn for everyday readings ("4.10", "49.90"), but a
  // battery current can read -29196.29 and a 24-bit timer 16777215. A field
  // that cut such a text would show another number ("-29196.2"), so every
  // field of every slot must show its whole text, the counter included.
  void LongestTextsStayWhole() {
    test::LogFolder logs;
    test::Window window;
    const QFont face = window.Field("Text1_62")->font();
    test::InfoBytes all_set;
    for (int i = 3; i < 128; ++i) all_set[i] = 0xFF;
    // Words read as the most negative values their channels can hold.
    test::InfoBytes negative = all_set;
    for (int high : {72, 74, 80, 82}) negative[high] = 0x80;
    for (int low : {71, 73, 79, 81}) negative[low] = 0x00;
    kiss::LogBuilder log;
    for (int slot = 1; slot <= 200; ++slot) {
      const test::InfoBytes& bytes = slot % 2 == 0 ? all_set : negative;
      log.Frame(kiss::Beacon(test::BeaconInfo(65535 - slot, bytes)));
    }
    const QString path = logs.Path("extremes.kss");
    log.WriteTo(QFile::encodeName(path).toStdString());
    window.Open(path);
    QCOMPARE(window.form.state().store.count, 200);

    auto* scroll = window.form.findChild<QScrollBar*>("HScroll1");
    for (int slot : {200, 199}) {
      scroll->setValue(slot);
      QCOMPARE(window.Counter(), QStringLiteral("#%1 / 200").arg(slot));
      for (QLineEdit* field : window.form.findChildren<QLineEdit*>()) {
        TZ4_VERIFY_WHOLE(test::NotWhole(*field));
      }
    }
    QCOMPARE(window.Text1(62), QStringLiteral("-29196.29"));
    QCOMPARE(window.Text1(93), QStringLiteral("255/255 255:255:255"));

    // A short text afterwards is drawn in the field's own face again.
    QVERIFY(window.Field("Text1_62")->font() != face);
    window.Open(logs.Write("everyday.kss", {1}));
    QCOMPARE(window.Field("Text1_62")->font(), face);
    QCOMPARE(window.Field("Text1_93")->font(), face);
  }

  void SlotNoDecodeReachedShowsZeros() {
    test::Window window;
    window.form.ShowRecord(0);  // nothing to show
    QVERIFY(window.Text1(4).isEmpty());

    window.form.ShowRecord(150);
    for (int i = 0; i < kChannelCount; ++i) {
      const QString zero = KindOf(i) == DisplayKind::BitText       ? "00000000"
                           : KindOf(i) == DisplayKind::WholeNumber ? "0"
                                                                   : "0.00";
      QCOMPARE(window.Text1(i), zero);
    }
    QCOMPARE(window.Field("Text3_2")->text(), QStringLiteral("0"));
    QCOMPARE(window.Text1(94), QStringLiteral("0"));
    QVERIFY(window.Field("Text3_1")->text().isEmpty());
    QVERIFY(window.Text1(95).isEmpty());
    QVERIFY(window.form.findChild<QPlainTextEdit*>("Text4")->toPlainText().isEmpty());
  }
};

}  // namespace tz4

TZ4_WINDOW_TEST(frame_browser_test, tz4::FrameBrowserTest)
#include "frame_browser_test.moc"
