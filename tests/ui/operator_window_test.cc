// What an operator reads off the window beyond the values: which log is
// loaded (title), when the shown beacon was received, the source callsign as
// safe text, the hex dump that cannot be edited, the open dialog's filters,
// logs opened by drop or by name, the progress dialog and its Cancel, and the
// browser bar's thumb and focus mark.

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QImage>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTimeZone>
#include <QUrl>
#include <QtTest>
#include <optional>

#include "form1_test_support.h"
#include "ui/channel_chart.h"
#include "ui/frame_browser.h"
#include "window_test.h"

namespace tz4 {

namespace {

using test::kCaption;
using test::kDash;

// 2024-03-14 09:26:20 UTC: 02:26:20 Pacific Daylight Time.
constexpr std::uint64_t kMarchMorning = 1710408380000;

QScrollBar* Scroll(test::Window& window) { return window.form.findChild<QScrollBar*>("HScroll1"); }

// One beacon after a timestamp frame, one without, each followed by another
// station's frame.
QString WriteTimedLog(const test::LogFolder& logs, const QString& name,
                      const test::InfoBytes& bytes = {}) {
  kiss::LogBuilder log;
  log.Timestamp(kMarchMorning).Frame(kiss::Beacon(test::BeaconInfo(1, bytes)));
  log.Frame(kiss::Beacon(test::BeaconInfo(2, bytes)));
  const QString path = logs.Path(name);
  log.WriteTo(QFile::encodeName(path).toStdString());
  return path;
}

QString WriteFrames(const test::LogFolder& logs, const QString& name,
                    const std::vector<kiss::Ax25Frame>& frames) {
  kiss::LogBuilder log;
  for (const kiss::Ax25Frame& frame : frames) log.Frame(frame);
  const QString path = logs.Path(name);
  log.WriteTo(QFile::encodeName(path).toStdString());
  return path;
}

void Drop(QWidget* target, const QList<QUrl>& urls) {
  QMimeData data;
  data.setUrls(urls);
  const QPoint at = target->rect().center();
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  if (!enter.isAccepted()) return;
  QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
}

// The mean grey of a rectangle of the bar as drawn.
double Grey(const QImage& image, const QRect& area) {
  double sum = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) sum += qGray(image.pixel(x, y));
  }
  return sum / (area.width() * area.height());
}

}  // namespace

class OperatorWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void TitleNamesTheDecodedLog() {
    test::LogFolder logs;
    test::Window window;
    QCOMPARE(window.form.windowTitle(), kCaption);

    window.Open(logs.Write("pass.kss", {1, 2}));
    QCOMPARE(window.form.windowTitle(), "pass.kss" + kDash + kCaption);

    // A log that holds no beacon was still decoded: its name stands there.
    window.Open(WriteFrames(logs, "empty.kss", {}));
    QCOMPARE(window.form.windowTitle(), "empty.kss" + kDash + kCaption);

    // A name with a control byte is shown escaped, like every outside text.
    window.Open(logs.Write("bell\a.kss", {3}));
    QCOMPARE(window.form.windowTitle(), "bell\\x07.kss" + kDash + kCaption);

    // A log that cannot be read was not decoded: the title keeps the last.
    window.Open(logs.Path("missing.kss"));
    QCOMPARE(window.form.windowTitle(), "bell\\x07.kss" + kDash + kCaption);
  }

  void ReceptionTimeText_data() {
    QTest::addColumn<std::optional<std::uint64_t>>("unix_ms");
    QTest::addColumn<QString>("text");
    QTest::newRow("summer: PDT") << std::optional<std::uint64_t>(kMarchMorning)
                                 << QStringLiteral("2024-03-14 02:26:20 PDT");
    // 2024-01-15 20:00:00.999 UTC; milliseconds are dropped, not rounded.
    QTest::newRow("winter: PST") << std::optional<std::uint64_t>(1705348800999)
                                 << QStringLiteral("2024-01-15 12:00:00 PST");
    // 2024-11-03 08:59:59 UTC is 01:59:59 PDT; a second later 01:00:00 PST.
    QTest::newRow("last second of PDT")
        << std::optional<std::uint64_t>(1730624399000) << QStringLiteral("2024-11-03 01:59:59 PDT");
    QTest::newRow("first second of PST")
        << std::optional<std::uint64_t>(1730624400000) << QStringLiteral("2024-11-03 01:00:00 PST");
    QTest::newRow("no timestamp frame") << std::optional<std::uint64_t>() << QString();
    QTest::newRow("past any calendar")
        << std::optional<std::uint64_t>(0xFFFFFFFFFFFFFFFF) << QString();
  }

  void ReceptionTimeText() {
    QFETCH(std::optional<std::uint64_t>, unix_ms);
    QFETCH(QString, text);
    const QTimeZone pacific("America/Los_Angeles");
    QVERIFY2(pacific.isValid(), "the time-zone database (tzdata) is not installed");
    QCOMPARE(tz4::ReceptionTimeText(unix_ms, pacific), text);
  }

  void RtcFieldShowsTheShownBeaconsReceptionTime() {
    test::LogFolder logs;
    test::Window window;
    window.Open(WriteTimedLog(logs, "timed.kss"));
    QCOMPARE(window.Field("Text3_1")->text(), QStringLiteral("2024-03-14 02:26:20 PDT"));
    Scroll(window)->setValue(2);
    QVERIFY(window.Field("Text3_1")->text().isEmpty());
  }

  // Information bytes 106 to 110 are the date of the last error-log entry.
  void ErrorLogDate_data() {
    QTest::addColumn<test::InfoBytes>("bytes");
    QTest::addColumn<QString>("date");
    QTest::newRow("empty error log") << test::InfoBytes{} << QStringLiteral("\u2014");
    QTest::newRow("logged") << test::InfoBytes{{106, 14}, {107, 3}, {108, 9}, {109, 5}, {110, 7}}
                            << QStringLiteral("14/3 9:5:7");
    QTest::newRow("only the seconds") << test::InfoBytes{{110, 1}} << QStringLiteral("0/0 0:0:1");
  }

  void ErrorLogDate() {
    QFETCH(test::InfoBytes, bytes);
    QFETCH(QString, date);
    test::LogFolder logs;
    test::Window window;
    window.Open(logs.Write("pass.kss", {1}, bytes));
    QCOMPARE(window.Text1(kDateIndex), date);
  }

  void SourceCallShowsBytesOutsidePrintableAsciiEscaped() {
    test::LogFolder logs;
    test::Window window;
    kiss::Ax25Frame odd;
    odd.destination = "CQ";
    odd.source = std::string("QX\x18Z\\", 5);
    window.Open(WriteFrames(logs, "odd.kss", {kiss::Beacon(test::BeaconInfo(1)), odd}));
    QCOMPARE(window.Field("Text3_3")->text(), QStringLiteral("QX\\x18Z\\\\"));
  }

  void HexDumpCanBeCopiedButNotEdited() {
    test::LogFolder logs;
    test::Window window;
    window.form.show();
    QVERIFY(QTest::qWaitForWindowActive(&window.form));
    window.Open(logs.Write("pass.kss", {1}));
    auto* dump = window.form.findChild<QPlainTextEdit*>("Text4");
    const QString bytes = dump->toPlainText();
    QVERIFY(bytes.startsWith("00 01 00 "));

    dump->setFocus();
    QTest::keyClicks(dump, "zz");
    QTest::keyClick(dump, Qt::Key_Backspace);
    QTest::keyClick(dump, Qt::Key_Delete);
    QCOMPARE(dump->toPlainText(), bytes);

    QTest::keyClick(dump, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(dump, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), bytes);

    // Tab moves on instead of staying in the dump.
    QTest::keyClick(dump, Qt::Key_Tab);
    QVERIFY(!dump->hasFocus());
  }

  void AllFilesListsNamesWithoutADot() {
    test::LogFolder logs;
    logs.Write("pass.kss", {1});
    logs.Write("pass-0314", {1});
    QFileDialog dialog;
    SetUpLogDialog(dialog);
    QCOMPARE(dialog.nameFilters().last(), QStringLiteral("All Files (*.*)"));
    dialog.setDirectory(logs.Path(QString()));
    auto* files = dialog.findChild<QFileSystemModel*>();
    QVERIFY(files != nullptr);
    const QModelIndex folder = files->index(logs.Path(QString()));
    const auto listed = [&] {
      QStringList names;
      for (int row = 0; row < files->rowCount(folder); ++row) {
        names << files->index(row, 0, folder).data().toString();
      }
      names.sort();
      return names;
    };
    QTRY_COMPARE(listed(), QStringList{"pass.kss"});

    // Chosen as a user does, from the filter box.
    auto* filter_box = dialog.findChild<QComboBox*>("fileTypeCombo");
    QVERIFY(filter_box != nullptr);
    filter_box->setFocus();
    QTest::keyClick(filter_box, Qt::Key_End);
    QCOMPARE(filter_box->currentText(), QStringLiteral("All Files (*.*)"));
    QTRY_COMPARE(listed(), (QStringList{"pass-0314", "pass.kss"}));

    QTest::keyClick(filter_box, Qt::Key_Home);
    QTRY_COMPARE(listed(), QStringList{"pass.kss"});
  }

  void DroppedOrNamedLogIsOpenedAsFileOpenWould() {
    test::LogFolder logs;
    test::Window window;
    const QString dropped = logs.Write("dropped.kss", {5, 6, 7});
    Drop(&window.form, {QUrl::fromLocalFile(dropped)});
    QTRY_COMPARE(window.Counter(), QStringLiteral("#1 / 3"));
    QCOMPARE(window.form.windowTitle(), "dropped.kss" + kDash + kCaption);
    QVERIFY(QFile::exists(logs.Path("dropped.tlm")));

    // Two files, or one that is not local, are not taken.
    Drop(&window.form, {QUrl::fromLocalFile(logs.Write("a.kss", {1})),
                        QUrl::fromLocalFile(logs.Write("b.kss", {2}))});
    Drop(&window.form, {QUrl("https://example.org/pass.kss")});
    QTest::qWait(20);
    QCOMPARE(window.Counter(), QStringLiteral("#1 / 3"));

    // By name, as the command line does: no dialog is asked.
    window.form.OpenLog(logs.Write("named.kss", {8, 9}));
    QCOMPARE(window.Counter(), QStringLiteral("#1 / 2"));
    QCOMPARE(window.Field("Text3_2")->text(), QStringLiteral("8"));
    QCOMPARE(window.dialogs_shown, 0);
  }

  void ShortDecodeShowsNoProgress() {
    test::LogFolder logs;
    test::Window window;
    bool shown = false;
    test::DuringFirstYield([&] { shown = window.form.findChild<QProgressDialog*>() != nullptr; });
    window.Open(logs.Write("pass.kss", test::Sequences(1, 5)));
    QVERIFY(!shown);
  }

  // The progress dialog up from the start; Cancel in the first yield, after
  // the first beacon. The title then names the cancelled log, whose beacon
  // is shown, not the log shown before nor the decode that ran.
  void CancelKeepsWhatWasDecodedAndTheProgramRunning() {
    test::LogFolder logs;
    test::Window window;
    window.form.show();
    window.Open(logs.Write("earlier.kss", test::Sequences(1, 3)));
    window.form.SetProgressDelay(0);
    const QString log = logs.Write("long.kss", test::Sequences(100, 40));
    QString label;
    bool visible = false;
    test::DuringFirstYield([&] {
      auto* progress = window.form.findChild<QProgressDialog*>();
      QVERIFY(progress != nullptr);
      visible = progress->isVisible();
      label = progress->labelText();
      progress->findChild<QPushButton*>()->click();
    });
    window.Open(log);

    QVERIFY(visible);
    QVERIFY2(label.contains("long.kss") && label.contains(" of ") && label.contains("1 beacons"),
             qPrintable(label));
    QVERIFY(window.form.isVisible());
    QCOMPARE(window.form.state().store.count, 1);
    QCOMPARE(test::ReportSequences(logs.Path("long.tlm")), std::vector<int>({100}));
    // The updates of a finished decode ran for what was decoded.
    QCOMPARE(window.Counter(), QStringLiteral("#1 / 1"));
    QCOMPARE(window.form.windowTitle(), "long.kss" + kDash + kCaption);
    QCOMPARE(window.form.findChild<ChannelChart*>("MSChart1")->RowCount(), 1);
    QVERIFY(window.Action("MenuFileOpen")->isEnabled());
    QVERIFY(QApplication::overrideCursor() == nullptr);
    QCOMPARE(window.problems.size(), 1);
    QVERIFY2(window.problems.front().contains("cancelled") &&
                 window.problems.front().contains("long.kss"),
             qPrintable(window.problems.front()));
    QTRY_VERIFY(window.form.findChild<QProgressDialog*>() == nullptr);

    // The next decode runs to its end.
    window.Open(log);
    QCOMPARE(window.Counter(), QStringLiteral("#1 / 40"));
    QCOMPARE(window.problems.size(), 1);
  }

  // Cancelled once the store is full: the message gives the beacons decoded
  // and the 200 the window holds, not one count for the other.
  void CancelPastTheStoreSaysBothCounts() {
    test::LogFolder logs;
    test::Window window;
    window.form.show();
    window.form.SetProgressDelay(0);
    const QString log = logs.Write("long.kss", test::Sequences(1, 8000));
    QTimer cancel;
    connect(&cancel, &QTimer::timeout, &window.form, [&] {
      if (window.form.state().store.count < kFrameStoreSlots) return;
      if (auto* progress = window.form.findChild<QProgressDialog*>()) {
        progress->findChild<QPushButton*>()->click();
        cancel.stop();
      }
    });
    cancel.start(0);
    window.Open(log);
    QCOMPARE(window.form.state().store.count, static_cast<int>(kFrameStoreSlots));
    QVERIFY(!window.problems.isEmpty());
    const QRegularExpression both(
        R"(cancelled after .*; (\d+) beacons were decoded until then; the window holds the )"
        R"(first 200 of them)");
    const QRegularExpressionMatch match = both.match(window.problems.front());
    QVERIFY2(match.hasMatch(), qPrintable(window.problems.front()));
    QVERIFY(match.captured(1).toInt() > kFrameStoreSlots);
  }

  void ExitDuringProgressStillEndsTheProgram() {
    test::LogFolder logs;
    test::Window window;
    window.form.show();
    window.form.SetProgressDelay(0);
    test::DuringFirstYield([&] { window.Action("MenuFileExit")->trigger(); });
    window.Open(logs.Write("long.kss", test::Sequences(1, 40)));
    QVERIFY(!window.form.isVisible());
    QCOMPARE(window.form.state().store.count, 1);
    QVERIFY(window.problems.isEmpty());
    QTRY_VERIFY(window.form.findChild<QProgressDialog*>() == nullptr);
  }

  void BrowserThumbStandsOutAndFocusIsMarked() {
    test::LogFolder logs;
    test::Window window;
    window.form.show();
    QVERIFY(QTest::qWaitForWindowActive(&window.form));
    window.Open(logs.Write("pass.kss", test::Sequences(1, 9)));
    QScrollBar* bar = Scroll(window);
    bar->setValue(1);

    const QImage unfocused = bar->grab().toImage();
    // 73 x 25: arrows at both ends; the thumb at the left of the track, the
    // empty track at its right.
    const int mid = bar->height() / 2;
    const double thumb =
        Grey(unfocused, QRect(QPoint(bar->width() / 2 - 18, mid - 3), QSize(3, 7)));
    const double track =
        Grey(unfocused, QRect(QPoint(bar->width() / 2 + 12, mid - 3), QSize(3, 7)));
    QVERIFY2(track - thumb > 40,
             qPrintable(QStringLiteral("thumb %1, track %2").arg(thumb).arg(track)));

    bar->setFocus();
    QVERIFY(bar->hasFocus());
    QVERIFY(bar->grab().toImage() != unfocused);
  }

  // The save dialogs start where the last file was chosen and propose a
  // name that says what the file holds; the chart's table names its value
  // column after the channel.
  void ExportsProposeTheLogAndChannelInTheLastFolder() {
    test::LogFolder logs;
    test::Window window;
    window.Open(logs.Write("pass.kss", test::Sequences(1, 4)));
    ChannelChart& chart = *window.form.widgets().chart;
    QString proposed;
    chart.SetSaveChooser([&](QWidget*, const QString&, const QString&, const QString& name) {
      proposed = name;
      return logs.Path("typed");
    });
    chart.findChild<QAction*>("ChartSaveCsv")->trigger();
    QCOMPARE(proposed, logs.Path("pass--Y Axis Solar Panel Volts-seq1-4.csv"));
    QFile table(logs.Path("typed.csv"));
    QVERIFY(table.open(QIODevice::ReadOnly));
    QCOMPARE(table.readLine(),
             QByteArray("row,sequence,received_utc,-Y Axis Solar Panel Volts [V]\r\n"));
  }

  // Ctrl+O opens, the info dialog goes with Escape or a click.
  void KeyboardOpensAndInfoClosesOnEscapeOrAClick() {
    test::LogFolder logs;
    test::Window window;
    window.form.show();
    QVERIFY(QTest::qWaitForWindowActive(&window.form));
    window.next_log = logs.Write("pass.kss", {3});
    QTest::keyClick(&window.form, Qt::Key_O, Qt::ControlModifier);
    QTRY_COMPARE(window.Counter(), QStringLiteral("#1 / 1"));

    for (const bool by_click : {false, true}) {
      window.Action("MnuInfo")->trigger();
      QWidget* info = nullptr;
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->inherits("tz4::Form2") && widget->isVisible()) info = widget;
      }
      QVERIFY(info != nullptr);
      QVERIFY(QTest::qWaitForWindowExposed(info));
      if (by_click) {
        QTest::mouseClick(info, Qt::LeftButton, Qt::NoModifier, QPoint(100, 120));
      } else {
        QTest::keyClick(info, Qt::Key_Escape);
      }
      QTRY_VERIFY(!info->isVisible());
    }
  }
};

}  // namespace tz4

TZ4_WINDOW_TEST(operator_window_test, tz4::OperatorWindowTest)
#include "operator_window_test.moc"
