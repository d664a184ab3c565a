// The operator's limits in the window: a field outside them marked apart
// from the selected channel's highlight, its tooltip, the chart's limit
// lines and marked points, a bad file told, and the limits table saving the
// file with its comments.

#include <QAction>
#include <QScrollBar>
#include <QTableWidget>
#include <QtTest>

#include "form1_test_support.h"
#include "limits/limits_file.h"
#include "tests/support/test_files.h"
#include "ui/channel_chart.h"
#include "ui/chart_limit_lines.h"
#include "ui/limit_marks.h"
#include "ui/limits_dialog.h"

namespace tz4 {

namespace {

constexpr int kRssi = 77;
constexpr int kRssiByte = 91;  // information byte of the RSSI
constexpr int kStatus = 59;    // battery A's status byte
constexpr int kStatusByte = 68;

constexpr char kLimits[] = R"(# Station limits, checked by the duty officer.
["RSSI"]
red_low = 30      # below this the link is lost
yellow_low = 40

["Battery A Status Byte"]
bits = "1xxxxxxx"
)";

ChannelChart& Chart(test::Window& window) {
  return *window.form.findChild<ChannelChart*>("MSChart1");
}

}  // namespace

class LimitsWindowTest : public QObject {
  Q_OBJECT

 private:
  test::LogFolder logs_;

  std::string WriteLimits(const char* text = kLimits) {
    const std::string path = QFile::encodeName(logs_.Path("limits.toml")).toStdString();
    WriteFile(path, text);
    return path;
  }
  // Three beacons: inside, yellow, red (RSSI), the last with a status byte
  // off its pattern.
  QString WriteLog() {
    kiss::LogBuilder log;
    const std::pair<std::uint8_t, std::uint8_t> beacons[] = {{45, 0x80}, {35, 0x81}, {20, 0x01}};
    int sequence = 1;
    for (const auto& [rssi, status] : beacons) {
      log.Frame(
          kiss::Beacon(test::BeaconInfo(sequence++, {{kRssiByte, rssi}, {kStatusByte, status}})));
    }
    const QString path = logs_.Path("pass.kss");
    log.WriteTo(QFile::encodeName(path).toStdString());
    return path;
  }

 private slots:
  void FieldsOutsideTheirLimitsAreMarked() {
    test::Window window;
    QVERIFY(window.form.UseLimitsFile(WriteLimits(), true));
    window.Open(WriteLog());
    QLineEdit* rssi = window.Field(QStringLiteral("Text1_%1").arg(kRssi));
    QLineEdit* status = window.Field(QStringLiteral("Text1_%1").arg(kStatus));
    QLineEdit* vsum = window.Field("Text1_46");
    QCOMPARE(LimitMarkOf(rssi), AlarmLevel::kNone);
    QCOMPARE(LimitMarkOf(status), AlarmLevel::kNone);
    QVERIFY2(rssi->toolTip().contains("red below 30, yellow below 40"),
             qPrintable(rssi->toolTip()));
    QCOMPARE(vsum->toolTip(), QString());  // no limits, no tooltip

    window.form.widgets().hscroll1->setValue(2);
    QCOMPARE(LimitMarkOf(rssi), AlarmLevel::kYellow);
    QVERIFY2(rssi->toolTip().contains("Now yellow: outside yellow_low 40."),
             qPrintable(rssi->toolTip()));
    window.form.widgets().hscroll1->setValue(3);
    QCOMPARE(LimitMarkOf(rssi), AlarmLevel::kRed);
    QCOMPARE(LimitMarkOf(status), AlarmLevel::kRed);
    QCOMPARE(LimitMarkOf(vsum), AlarmLevel::kNone);
    // The mark is beside the selection's highlight, not in place of it.
    QTest::mouseClick(window.form.findChild<QRadioButton*>(QStringLiteral("Option2_%1").arg(kRssi)),
                      Qt::LeftButton);
    QCOMPARE(FieldBackground(rssi), kFieldHighlight);
    QCOMPARE(LimitMarkOf(rssi), AlarmLevel::kRed);
    QWidget* mark = rssi->findChild<QWidget*>("LimitMark");
    QVERIFY(mark != nullptr && !mark->isHidden());
    QCOMPARE(mark->geometry(), rssi->rect());

    // The chart: a line per limit, the points beyond them marked.
    ChannelChart& chart = Chart(window);
    chart.Flush();
    QCOMPARE(chart.limit_lines().LineValues(), (std::vector<double>{30, 40}));
    QCOMPARE(chart.limit_lines().RedPoints(), (QList<QPointF>{QPointF(chart.RowX(3), 20)}));
    QCOMPARE(chart.limit_lines().YellowPoints(), (QList<QPointF>{QPointF(chart.RowX(2), 35)}));
    // A status byte: no lines, its odd byte marked.
    window.form.Option2_Click(kStatus);
    chart.Flush();
    QVERIFY(chart.limit_lines().LineValues().empty());
    QCOMPARE(chart.limit_lines().RedPoints().size(), 1);
    // A channel without limits draws none.
    window.form.Option2_Click(46);
    chart.Flush();
    QVERIFY(chart.limit_lines().Series().empty());
  }

  void BadFileIsToldAndNothingIsMarked() {
    test::Window window;
    QVERIFY(!window.form.UseLimitsFile(WriteLimits("[\"RSSI\"]\nred_low = \"low\"\n"), true));
    QCOMPARE(window.problems.size(), 1);
    QVERIFY2(window.problems[0].contains("limits.toml:2:11: red_low must be a number, not a text"),
             qPrintable(window.problems[0]));
    QVERIFY(window.form.limits().empty());
    window.Open(WriteLog());
    window.form.widgets().hscroll1->setValue(3);
    QCOMPARE(LimitMarkOf(window.Field(QStringLiteral("Text1_%1").arg(kRssi))), AlarmLevel::kNone);

    // The usual file that does not exist yet is no problem; a named one is.
    test::Window quiet;
    QVERIFY(
        quiet.form.UseLimitsFile(QFile::encodeName(logs_.Path("none.toml")).toStdString(), false));
    QVERIFY(quiet.problems.isEmpty());
    QVERIFY(
        !quiet.form.UseLimitsFile(QFile::encodeName(logs_.Path("none.toml")).toStdString(), true));
    QCOMPARE(quiet.problems.size(), 1);
  }

  void LimitsTableSavesTheFileWithItsComments() {
    test::Window window;
    const std::string path = WriteLimits();
    QVERIFY(window.form.UseLimitsFile(path, false));
    window.Open(WriteLog());
    window.form.widgets().hscroll1->setValue(2);
    QCOMPARE(LimitMarkOf(window.Field(QStringLiteral("Text1_%1").arg(kRssi))), AlarmLevel::kYellow);

    window.Action("MnuLimits")->trigger();
    LimitsDialog* dialog = window.form.limits_dialog();
    QVERIFY(dialog != nullptr);
    QTableWidget* table = dialog->table();
    QCOMPARE(table->rowCount(), kChannelCount);
    QCOMPARE(table->item(kRssi, LimitsDialog::kChannel)->text(), QStringLiteral("RSSI"));
    QCOMPARE(table->item(kRssi, LimitsDialog::kRedLow)->text(), QStringLiteral("30"));
    QCOMPARE(table->item(kStatus, LimitsDialog::kBits)->text(), QStringLiteral("1xxxxxxx"));
    // A status byte takes no numbers; other channels no pattern.
    QVERIFY(!(table->item(kStatus, LimitsDialog::kRedLow)->flags() & Qt::ItemIsEditable));
    QVERIFY(!(table->item(kRssi, LimitsDialog::kBits)->flags() & Qt::ItemIsEditable));

    // A mistake is told and nothing is saved.
    table->item(kRssi, LimitsDialog::kYellowLow)->setText("25");
    QVERIFY(!dialog->Save());
    QVERIFY2(window.problems.last().contains("RSSI: yellow_low 25 is below red_low 30"),
             qPrintable(window.problems.last()));
    QCOMPARE(ReadFile(path), std::string(kLimits));

    table->item(kRssi, LimitsDialog::kYellowLow)->setText("35");
    table->item(46, LimitsDialog::kRedLow)->setText("3.6");
    QVERIFY(dialog->Save());
    QCOMPARE(ReadFile(path), std::string(R"(# Station limits, checked by the duty officer.
["RSSI"]
red_low = 30      # below this the link is lost
yellow_low = 35

["Battery A Status Byte"]
bits = "1xxxxxxx"

["VSUM [V]"]
red_low = 3.6
)"));
    // The window marks by the limits saved: 35 is on the limit, inside it.
    QCOMPARE(window.form.limits().Of(kRssi)[LimitKind::kYellowLow], 35.0);
    QCOMPARE(LimitMarkOf(window.Field(QStringLiteral("Text1_%1").arg(kRssi))), AlarmLevel::kNone);
    dialog->close();
  }
};

}  // namespace tz4

QTEST_MAIN(tz4::LimitsWindowTest)
#include "limits_window_test.moc"
