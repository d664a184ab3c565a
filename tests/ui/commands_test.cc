// The menu commands: File, Open and the updates after a decode, a cancelled
// dialog, logs without beacons or that cannot be read, the report setting,
// the info dialog, and what may and may not happen while a decode waits in
// one of its yields. Ends with the sample log opened as a user would.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScrollBar>
#include <QtTest>
#include <algorithm>

#include "archive/archive.h"
#include "form1_test_support.h"
#include "ui/channel_chart.h"
#include "ui/info_dialog.h"
#include "window_test.h"

namespace tz4 {

namespace {

QScrollBar* Scroll(test::Window& window) { return window.form.findChild<QScrollBar*>("HScroll1"); }

QStringList ChartLabels(test::Window& window) {
  QStringList labels;
  for (int row = 1; row <= Chart(window).RowCount(); ++row) labels << Chart(window).RowLabel(row);
  return labels;
}

QList<Form2*> VisibleInfoDialogs() {
  QList<Form2*> dialogs;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* dialog = qobject_cast<Form2*>(widget); dialog && dialog->isVisible()) {
      dialogs << dialog;
    }
  }
  return dialogs;
}

// Runs the deletions that closed windows have asked for.
void DeleteClosedWindows() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// A log of other stations' traffic only.
QString WriteLogWithoutBeacon(const test::LogFolder& logs, const QString& name) {
  kiss::Ax25Frame other;
  other.destination = "APRS";
  other.source = "DL1ABC";
  other.info = {'!'};
  const QString path = logs.Path(name);
  kiss::LogBuilder().Frame(other).Frame(other).WriteTo(QFile::encodeName(path).toStdString());
  return path;
}

std::vector<int> AsVector(const QStringList& texts) {
  std::vector<int> numbers;
  for (const QString& text : texts) numbers.push_back(text.toInt());
  return numbers;
}

}  // namespace

class CommandsTest : public QObject {
  Q_OBJECT

 private slots:
  void FirstDecodeShowsSlotOneAndChartsChannelZero() {
    test::LogFolder logs;
    test::Window window;
    const std::vector<int> sequences = test::Sequences(500, 17);
    window.Open(logs.Write("pass.kss", sequences));

    QCOMPARE(window.dialogs_shown, 1);
    QVERIFY(window.problems.isEmpty());
    QCOMPARE(window.Counter(), QStringLiteral("#1 / 17"));
    QCOMPARE(window.Field("Text3_2")->text(), QStringLiteral("500"));
    QVERIFY(Scroll(window)->isEnabled());
    QCOMPARE(Scroll(window)->maximum(), 17);
    QVERIFY(Option(window, 0)->isChecked());
    QCOMPARE(FieldBackground(window.Field("Text1_0")), kFieldHighlight);
    QCOMPARE(Caption(window), QStringLiteral("-Y Axis: Solar Panel Volts   [V]"));
    QCOMPARE(Chart(window).RowCount(), 17);
    QVERIFY(QApplication::overrideCursor() == nullptr);
    QVERIFY(window.Action("MenuFileOpen")->isEnabled());
    QCOMPARE(test::ReportSequences(logs.Path("pass.tlm")), sequences);
  }

  void CancelledOpenOnlyRewritesTheLabels() {
    test::LogFolder logs;
    test::Window window;
    window.Open(logs.Write("pass.kss", {10, 11, 12}, {{13, 40}}));
    Option(window, 7)->click();
    Scroll(window)->setValue(2);
    const QString channel4 = window.Text1(4);
    QVERIFY(!channel4.isEmpty());
    window.form.findChild<QLabel*>("Label1_0")->setText("scribbled");

    window.Open(QString());
    QCOMPARE(window.dialogs_shown, 2);
    QCOMPARE(window.form.findChild<QLabel*>("Label1_0")->text(),
             QStringLiteral("Solar Panel Volts"));
    for (int i = 0; i <= 3; ++i) QVERIFY(window.Text1(i).isEmpty());
    QCOMPARE(window.Text1(4), channel4);
    QCOMPARE(window.Counter(), QStringLiteral("#2 / 3"));
    QVERIFY(Option(window, 7)->isChecked());
    QCOMPARE(FieldBackground(window.Field("Text1_7")), kFieldHighlight);
    QCOMPARE(Caption(window), QStringLiteral("-Y Axis: 3 Volt SP   [V]"));
    QCOMPARE(Chart(window).RowCount(), 3);
  }

  // A capture of another satellite, or an empty file, after a log with
  // beacons: no field that shows a beacon may keep the earlier log's.
  void LogWithoutBeaconEmptiesEveryRecordField_data() {
    QTest::addColumn<bool>("empty_file");
    QTest::addColumn<QString>("says");
    QTest::newRow("other stations only")
        << false << QStringLiteral("holds no TZ-4 beacon among its 2 frames");
    QTest::newRow("empty file") << true << QStringLiteral("holds no frame;");
  }

  void LogWithoutBeaconEmptiesEveryRecordField() {
    QFETCH(bool, empty_file);
    QFETCH(QString, says);
    test::LogFolder logs;
    test::Window window;
    // Error-log entry, channel values and a reception time all set.
    kiss::LogBuilder pass;
    pass.Timestamp(1710408380000)
        .Frame(kiss::Beacon(test::BeaconInfo(10, {{13, 40}, {106, 3}, {111, 5}, {112, 1}})));
    pass.WriteTo(QFile::encodeName(logs.Path("pass.kss")).toStdString());
    window.Open(logs.Path("pass.kss"));
    Option(window, 7)->click();
    QVERIFY(!window.Field("Text3_1")->text().isEmpty());

    QString log = logs.Path("others.kss");
    if (empty_file) {
      QFile file(log);
      QVERIFY(file.open(QIODevice::WriteOnly));
    } else {
      log = WriteLogWithoutBeacon(logs, "others.kss");
    }
    window.Open(log);
    QCOMPARE(window.problems.size(), 1);
    const QString& message = window.problems.front();
    QVERIFY2(message.contains(says) && message.contains(log), qPrintable(message));
    for (int i = 0; i < kCatalogueSize; ++i)
      QVERIFY2(window.Text1(i).isEmpty(), qPrintable(QString::number(i)));
    QVERIFY(window.Field("Text3_1")->text().isEmpty());
    QVERIFY(window.Field("Text3_2")->text().isEmpty());
    QVERIFY(window.form.findChild<QPlainTextEdit*>("Text4")->toPlainText().isEmpty());
    QCOMPARE(window.Field("Text3_3")->text(),
             empty_file ? QStringLiteral("QX9Z") : QStringLiteral("DL1ABC"));

    QVERIFY(Scroll(window)->isEnabled());
    QCOMPARE(Scroll(window)->maximum(), 0);
    QCOMPARE(window.Counter(), QStringLiteral("0"));
    QVERIFY(Option(window, 0)->isChecked());
    QVERIFY(!Option(window, 7)->isChecked());
    QCOMPARE(FieldBackground(window.Field("Text1_0")), kFieldHighlight);
    QCOMPARE(Caption(window), QStringLiteral("-Y Axis: Solar Panel Volts   [V]"));
    QCOMPARE(Chart(window).RowCount(), 0);
    QVERIFY(QFile::exists(logs.Path("others.tlm")));
    QVERIFY(test::ReportSequences(logs.Path("others.tlm")).empty());

    // The next log is browsed from its first beacon.
    window.Open(logs.Write("next.kss", {70, 71}));
    QCOMPARE(window.Counter(), QStringLiteral("#1 / 2"));
  }

  void BrowserKeepsItsSlotAcrossDecodes() {
    test::LogFolder logs;
    test::Window window;
    window.Open(logs.Write("sixty.kss", test::Sequences(1000, 60)));
    Scroll(window)->setValue(50);
    QCOMPARE(window.Counter(), QStringLiteral("#50 / 60"));

    window.Open(logs.Write("eighty.kss", test::Sequences(2000, 80)));
    QCOMPARE(window.Counter(), QStringLiteral("#50 / 80"));
    QCOMPARE(window.Field("Text3_2")->text(), QStringLiteral("2049"));

    window.Open(logs.Write("twenty.kss", test::Sequences(3000, 20)));
    QCOMPARE(window.Counter(), QStringLiteral("#20 / 20"));
    QCOMPARE(Scroll(window)->value(), 20);
    QCOMPARE(window.Field("Text3_2")->text(), QStringLiteral("3019"));
  }

  void UnreadableLogIsToldAndChangesNothing() {
    test::LogFolder logs;
    test::Window window;
    const QString missing = logs.Path("missing.kss");
    window.Open(missing);
    QCOMPARE(window.problems.size(), 1);
    QVERIFY2(window.problems.front().contains(missing), qPrintable(window.problems.front()));
    QVERIFY(!Scroll(window)->isEnabled());
    QVERIFY(window.Counter().isEmpty());
    QVERIFY(!Chart(window).HasBeenFilled());
    QVERIFY(!Option(window, 0)->isChecked());
    QVERIFY(QApplication::overrideCursor() == nullptr);
    QVERIFY(window.Action("MenuFileOpen")->isEnabled());
  }

  // What went wrong is told in one message naming the file, once the results
  // are up and the busy pointer is gone.
  void ProblemsAreToldOnceAfterTheResultsAreUp_data() {
    QTest::addColumn<int>("beacons");
    QTest::addColumn<bool>("report_blocked");
    QTest::addColumn<QStringList>("named");
    QTest::newRow("more beacons than slots") << 201 << false << QStringList{"201", "pass.kss"};
    QTest::newRow("report not writable") << 3 << true << QStringList{"pass.tlm"};
    QTest::newRow("both") << 201 << true << QStringList{"201", "pass.tlm"};
  }

  void ProblemsAreToldOnceAfterTheResultsAreUp() {
    QFETCH(int, beacons);
    QFETCH(bool, report_blocked);
    QFETCH(QStringList, named);
    test::LogFolder logs;
    test::Window window;
    // A folder in the report's place cannot be written as a file.
    if (report_blocked) QVERIFY(QDir().mkdir(logs.Path("pass.tlm")));
    const QString log = logs.Write("pass.kss", test::Sequences(1, beacons));

    QStringList messages;
    QString counter_when_told;
    bool busy_when_told = true;
    window.form.SetProblemNotice([&](QWidget*, const QString& text) {
      messages << text;
      counter_when_told = window.Counter();
      busy_when_told = QApplication::overrideCursor() != nullptr;
    });
    window.Open(log);

    QCOMPARE(messages.size(), 1);
    for (const QString& part : named) {
      QVERIFY2(messages.front().contains(part), qPrintable(messages.front()));
    }
    const int shown = std::min(beacons, 200);
    QCOMPARE(counter_when_told, QStringLiteral("#1 / %1").arg(shown));
    QVERIFY(!busy_when_told);
    QCOMPARE(Chart(window).RowCount(), shown);
    QVERIFY(window.Action("MenuFileOpen")->isEnabled());
  }

  void WriteTlmFileTogglesTheReport() {
    test::LogFolder logs;
    test::Window window;
    QAction* write_tlm = window.Action("WriteTLMFile");
    write_tlm->trigger();
    write_tlm->trigger();
    QVERIFY(write_tlm->isChecked());

    write_tlm->trigger();
    window.Open(logs.Write("quiet.kss", {1, 2}));
    QCOMPARE(window.Counter(), QStringLiteral("#1 / 2"));
    QVERIFY(!QFile::exists(logs.Path("quiet.tlm")));

    write_tlm->trigger();
    window.Open(logs.Write("loud.kss", {1, 2}));
    QCOMPARE(test::ReportSequences(logs.Path("loud.tlm")), std::vector<int>({1, 2}));
  }

  void SettingSwitchedOffDuringAYieldKeepsLaterBeaconsOut() {
    test::LogFolder logs;
    test::Window window;
    test::DuringFirstYield([&] { window.Action("WriteTLMFile")->trigger(); });
    window.Open(logs.Write("pass.kss", {31, 32}));
    QCOMPARE(window.Counter(), QStringLiteral("#1 / 2"));
    QCOMPARE(test::ReportSequences(logs.Path("pass.tlm")), std::vector<int>({31}));
  }

  void InfoShowsOneDialogAtATime() {
    test::Window window;
    window.Action("MnuInfo")->trigger();
    window.Action("MnuInfo")->trigger();
    QList<Form2*> dialogs = VisibleInfoDialogs();
    QCOMPARE(dialogs.size(), 1);
    QVERIFY(!dialogs.front()->isModal());
    QCOMPARE(dialogs.front()->findChild<QLabel*>("Label2")->text(),
             QStringLiteral("Version 1.0.2    (Oct 3, 2012)"));

    // Closed, it is gone; the next Info loads a new one.
    const QPointer<Form2> first = dialogs.front();
    first->close();
    DeleteClosedWindows();
    QVERIFY(first.isNull());
    window.Action("MnuInfo")->trigger();
    dialogs = VisibleInfoDialogs();
    QCOMPARE(dialogs.size(), 1);
    dialogs.front()->close();
    DeleteClosedWindows();
  }

  // Closed inside a yield, the dialog is gone only once the events of a later
  // yield have run; Info chosen before that must still open a dialog that
  // stays.
  void InfoReopenedInTheSameYieldStaysOpen() {
    test::LogFolder logs;
    test::Window window;
    QPointer<Form2> closed;
    test::DuringFirstYield([&] {
      window.Action("MnuInfo")->trigger();
      closed = VisibleInfoDialogs().value(0);
      closed->close();
      window.Action("MnuInfo")->trigger();
    });
    window.Open(logs.Write("pass.kss", {1, 2, 3}));
    DeleteClosedWindows();
    QVERIFY(closed.isNull());
    const QList<Form2*> dialogs = VisibleInfoDialogs();
    QCOMPARE(dialogs.size(), 1);
    dialogs.front()->close();
    DeleteClosedWindows();
  }

  void ExitOrCloseDuringADecodeEndsTheProgram_data() {
    QTest::addColumn<bool>("by_exit");
    QTest::newRow("File, Exit") << true;
    QTest::newRow("close button") << false;
  }

  void ExitOrCloseDuringADecodeEndsTheProgram() {
    QFETCH(bool, by_exit);
    test::LogFolder logs;
    test::Window window;
    window.form.show();
    window.Action("MnuInfo")->trigger();
    test::DuringFirstYield([&] {
      if (by_exit) {
        window.Action("MenuFileExit")->trigger();
      } else {
        window.form.close();
      }
    });
    window.Open(logs.Write("pass.kss", test::Sequences(1, 17)));

    QVERIFY(window.form.StopRequested());
    QVERIFY(!window.form.isVisible());
    QVERIFY(VisibleInfoDialogs().isEmpty());
    // Stopped at the first yield, with one whole block in the report.
    QCOMPARE(window.form.state().store.count, 1);
    QCOMPARE(test::ReportSequences(logs.Path("pass.tlm")), std::vector<int>({1}));
    // None of the updates that follow a finished decode.
    QVERIFY(!Scroll(window)->isEnabled());
    QVERIFY(window.Counter().isEmpty());
    QVERIFY(!Option(window, 0)->isChecked());
    QVERIFY(!Chart(window).HasBeenFilled());
    QVERIFY(window.problems.isEmpty());
    QVERIFY(QApplication::overrideCursor() == nullptr);
    DeleteClosedWindows();
  }

  void SampleLogEndToEnd() {
    const QString sample = QStringLiteral(TZ4_SOURCE_DIR "/samples/sample-pass.kss");
    if (!QFile::exists(sample)) QSKIP("the sample log is not there");
    // The report goes beside the log: work on a copy.
    test::LogFolder logs;
    const QString log = logs.Path("sample-pass.kss");
    QVERIFY(QFile::copy(sample, log));

    test::Window window;
    window.Open(log);
    QVERIFY(window.problems.isEmpty());
    const int count = window.form.state().store.count;
    QVERIFY(count > 1);
    QCOMPARE(window.Counter(), QStringLiteral("#1 / %1").arg(count));
    QCOMPARE(Chart(window).RowCount(), count);
    QVERIFY(!window.Field("Text3_3")->text().isEmpty());

    // The report holds the same beacons as the chart, in the same order.
    const std::vector<int> reported = test::ReportSequences(logs.Path("sample-pass.tlm"));
    QCOMPARE(reported, AsVector(ChartLabels(window)));
    QCOMPARE(window.Field("Text3_2")->text(), QString::number(reported.front()));

    Scroll(window)->setValue(count);
    QCOMPARE(window.Counter(), QStringLiteral("#%1 / %1").arg(count));
    QCOMPARE(window.Field("Text3_2")->text(), QString::number(reported.back()));
  }

  // The window writes its report through the same writer as tz4-decode: a
  // link at the report's path is not followed, a file there that is not a
  // report is left as it is, and the decode is shown all the same.
  void ReportGoesOnlyWhereAReportMayGo_data() {
    QTest::addColumn<QString>("blocker");
    QTest::addColumn<QString>("reason");
    QTest::newRow("link") << "link"
                          << "symbolic link";
    QTest::newRow("another file") << "file"
                                  << "not written by this program";
  }

  void ReportGoesOnlyWhereAReportMayGo() {
    QFETCH(QString, blocker);
    QFETCH(QString, reason);
    test::LogFolder logs;
    test::Window window;
    const QString secret = logs.Path("secret");
    {
      QFile file(secret);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write("someone else's file\n");
    }
    if (blocker == "link") {
      QVERIFY(QFile::link(secret, logs.Path("pass.tlm")));
    } else {
      QVERIFY(QFile::copy(secret, logs.Path("pass.tlm")));
    }
    window.Open(logs.Write("pass.kss", test::Sequences(1, 3)));

    QCOMPARE(window.Counter(), QStringLiteral("#1 / 3"));
    QCOMPARE(window.problems.size(), 1);
    QVERIFY2(window.problems.front().contains("pass.tlm"), qPrintable(window.problems.front()));
    QVERIFY2(window.problems.front().contains(reason), qPrintable(window.problems.front()));
    QFile file(secret);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("someone else's file\n"));
  }

  // Add to Archive keeps a log only as it was read, as the command line's
  // --archive does: a log changed in place while it is decoded (same size,
  // same file) adds nothing, and the log as it was is then added whole.
  void AddToArchiveRefusesALogChangedWhileRead() {
    test::LogFolder logs;
    test::Window window;
    const QString log = logs.Write("pass.kss", test::Sequences(1, 40));
    window.Open(log);
    const QString archive = logs.Path("archive.db");
    window.form.SetArchiveChooser([&](QWidget*, bool) { return archive; });
    const QByteArray original = test::ReadAll(log);
    const auto write_log = [&](const QByteArray& bytes) {
      QFile file(log);
      QVERIFY(file.open(QIODevice::ReadWrite));  // in place, not truncated
      QCOMPARE(file.write(bytes), bytes.size());
    };
    QByteArray changed = original;
    changed[100] = static_cast<char>(changed[100] ^ 0x01);

    test::DuringFirstYield([&] { write_log(changed); });
    window.Action("MenuArchiveAddLog")->trigger();
    QVERIFY2(window.notes.isEmpty(), qPrintable(window.notes.join('\n')));
    QCOMPARE(window.problems.size(), 1);
    QVERIFY2(window.problems.front().contains("changed while it was read"),
             qPrintable(window.problems.front()));
    {
      const ArchiveOpening opening =
          OpenArchive(QFile::encodeName(archive).toStdString(), ArchiveAccess::kExisting);
      QVERIFY2(opening.archive, opening.problem.c_str());
      ArchiveTotals totals;
      QVERIFY(opening.archive->Totals(totals));
      QCOMPARE(totals.beacons, std::uint64_t{0});
    }

    write_log(original);
    window.Action("MenuArchiveAddLog")->trigger();
    QCOMPARE(window.problems.size(), 1);
    QCOMPARE(window.notes.size(), 1);
    QVERIFY2(window.notes.front().endsWith(": 40 new, 0 already there."),
             qPrintable(window.notes.front()));
  }
};

}  // namespace tz4

TZ4_WINDOW_TEST(commands_test, tz4::CommandsTest)
#include "commands_test.moc"
