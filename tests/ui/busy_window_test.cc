// Every command of the window while a log decodes and while a pass is
// recorded from a loopback TNC: it runs, or it is greyed out and refused
// with one message before any file, field, title or archive is touched. And
// what the title and the fields say meanwhile: which log is shown, which is
// being decoded or recorded.

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QUrl>
#include <QtTest>
#include <optional>

#include "archive/archive.h"
#include "form1_test_support.h"
#include "tests/live/test_tnc.h"
#include "ui/info_dialog.h"
#include "ui/trends_window.h"
#include "window_test.h"

namespace tz4 {
namespace {

using test::kCaption;
using test::kDash;

using test::PassFrames;

// What a refused command must leave as it was: the title, every field, the
// counter, the reports and the archive's file.
struct Snapshot {
  QString title;
  QStringList fields;
  QByteArray reports;
  bool archive_exists = false;

  bool operator==(const Snapshot&) const = default;
};

Snapshot Take(test::Window& window, const QStringList& reports, const QString& archive) {
  Snapshot snapshot;
  snapshot.title = window.form.windowTitle();
  for (QLineEdit* field : window.form.findChildren<QLineEdit*>()) {
    snapshot.fields << field->objectName() + "=" + field->text();
  }
  snapshot.fields << window.form.findChild<QPlainTextEdit*>("Text4")->toPlainText();
  for (const QString& report : reports) {
    snapshot.reports += QFile::exists(report) ? test::ReadAll(report) : QByteArray("(none)");
  }
  snapshot.archive_exists = QFile::exists(archive);
  return snapshot;
}

void DropOn(QWidget* target, const QString& path, bool* accepted) {
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(path)});
  const QPoint at = target->rect().center();
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  *accepted = enter.isAccepted();
  QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
}

// Runs every command that a decode or a live pass bars, each chosen the way
// an operator can still reach it (the menu item is greyed out, so it is
// called as its keyboard shortcut or a stale menu would), and checks that
// each is refused with one message and changes nothing. Then the commands
// that work.
void ExpectBarredCommandsRefused(test::Window& window, const QStringList& reports,
                                 const QString& archive, const QString& another_log) {
  const Snapshot before = Take(window, reports, archive);
  int chooser_calls = 0;
  window.form.SetArchiveChooser([&](QWidget*, bool) {
    ++chooser_calls;
    return archive;
  });
  window.form.live().SetListenChooser([&](QWidget*) {
    ++chooser_calls;
    return std::optional<ListenRequest>();
  });
  window.next_log = another_log;
  const int dialogs_before = window.dialogs_shown;

  for (const char* name : {"MenuFileOpen", "MenuFileListen", "MenuArchiveAddLog"}) {
    QVERIFY2(!window.Action(name)->isEnabled(), name);
  }
  // A log dragged over the window is not taken, as Open is greyed out: the
  // pointer says so, and nothing changes.
  bool drop_accepted = true;
  DropOn(&window.form, another_log, &drop_accepted);
  QVERIFY(!drop_accepted);
  QCoreApplication::processEvents();
  QVERIFY(Take(window, reports, archive) == before);

  const std::vector<std::pair<const char*, std::function<void()>>> commands = {
      {"File, Open", [&] { window.form.MenuFileOpen_Click(); }},
      {"a log named to the window", [&] { window.form.OpenLog(another_log); }},
      {"Listen to TNC", [&] { window.form.live().MenuListen_Click(); }},
      {"Add Open Log to Archive", [&] { window.form.MenuArchiveAddLog_Click(); }},
  };
  for (const auto& [what, run] : commands) {
    const qsizetype told = window.problems.size();
    run();
    QVERIFY2(window.problems.size() == told + 1, what);
    const QString& message = window.problems.back();
    // One thing said, in one sentence.
    QVERIFY2(!message.contains('\n') && !message.contains("frame"), qPrintable(message));
    QVERIFY2(Take(window, reports, archive) == before, what);
  }
  QCOMPARE(chooser_calls, 0);
  QCOMPARE(window.dialogs_shown, dialogs_before);
  QVERIFY(window.notes.isEmpty());

  // These work: Info, the report setting, the Trends window.
  window.Action("MnuInfo")->trigger();
  bool info_shown = false;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* dialog = qobject_cast<Form2*>(widget); dialog && dialog->isVisible()) {
      info_shown = true;
      dialog->close();
    }
  }
  QVERIFY(info_shown);
  QAction* write_tlm = window.Action("WriteTLMFile");
  write_tlm->trigger();
  QVERIFY(!write_tlm->isChecked());
  write_tlm->trigger();
  QVERIFY(write_tlm->isChecked());
  {
    const std::string path = QFile::encodeName(archive + ".trends.db").toStdString();
    QVERIFY(OpenSqliteArchive(path, ArchiveAccess::kCreateIfMissing).archive);
    window.form.SetArchiveChooser([&](QWidget*, bool) { return QFile::decodeName(path.c_str()); });
    window.Action("MenuArchiveTrends")->trigger();
    auto* trends = window.form.findChild<TrendsWindow*>();
    QVERIFY(trends != nullptr && trends->isVisible());
    delete trends;
  }
  QVERIFY2(Take(window, reports, archive) == before, "the commands that work");
}

}  // namespace

class BusyWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // Until the end-of-decode updates the fields show the earlier log: the
  // title names it, and the log being decoded with its share read.
  void TitleNamesTheShownLogAndTheOneBeingDecoded() {
    test::LogFolder logs;
    test::Window window;
    window.Open(logs.Write("midnight.kss", {77}));
    QCOMPARE(window.form.windowTitle(), "midnight.kss" + kDash + kCaption);

    QString during;
    QString sequence_during;
    test::DuringFirstYield([&] {
      during = window.form.windowTitle();
      sequence_during = window.Field("Text3_2")->text();
    });
    window.Open(logs.Write("big.kss", test::Sequences(1, 150)));
    const QRegularExpression expected(
        "^midnight\\.kss \u2014 decoding big\\.kss \\(\\d{1,3} %\\) \u2014 " + kCaption + "$");
    QVERIFY2(expected.match(during).hasMatch(), qPrintable(during));
    QCOMPARE(sequence_during, QStringLiteral("77"));
    QCOMPARE(window.form.windowTitle(), "big.kss" + kDash + kCaption);
  }

  // A live pass names the log it records, from its start to after Stop
  // Listening, and starts with no beacon in the fields: the earlier log's
  // would read as the pass's.
  void ListeningNamesTheRecordedLogAndStartsEmpty() {
    test::LogFolder logs;
    test::Window window;
    window.Open(logs.Write("sample-pass.kss", {40, 41, 42}, {{13, 40}}));
    QCOMPARE(window.Field("Text3_2")->text(), QStringLiteral("40"));
    QVERIFY(!window.Field("Text3_3")->text().isEmpty());

    test::TestTnc tnc;
    tnc.Listen();
    window.form.live().SetListenChooser([&](QWidget*) {
      return ListenRequest{"127.0.0.1", tnc.port(), logs.Path("pass1.kss")};
    });
    window.Action("MenuFileListen")->trigger();
    const QString tnc_text = QStringLiteral("127.0.0.1:%1").arg(tnc.port());
    QCOMPARE(window.form.windowTitle(),
             "pass1.kss" + kDash + "listening to " + tnc_text + kDash + kCaption);
    QCOMPARE(window.Counter(), QStringLiteral("0"));
    for (const char* field : {"Text3_1", "Text3_2", "Text3_3", "Text1_13", "Text1_95"}) {
      QVERIFY2(window.Field(field)->text().isEmpty(), field);
    }
    QVERIFY(window.form.findChild<QPlainTextEdit*>("Text4")->toPlainText().isEmpty());

    QVERIFY(tnc.Accept());
    tnc.Send(PassFrames(7, 2), 1);
    QTRY_COMPARE(window.Counter(), QStringLiteral("#2 / 2"));
    QCOMPARE(window.Field("Text3_2")->text(), QStringLiteral("8"));
    window.Action("MenuFileStopListening")->trigger();
    QCOMPARE(window.form.windowTitle(), "pass1.kss" + kDash + kCaption);
    QVERIFY(window.problems.size() == 0);
  }

  void CommandsDuringADecode() {
    test::LogFolder logs;
    test::Window window;
    window.Open(logs.Write("shown.kss", {5, 6, 7}));
    const QString big = logs.Write("big.kss", test::Sequences(1, 150));
    const QString archive = logs.Path("archive.db");
    bool ran = false;
    test::DuringFirstYield([&] {
      ran = true;
      ExpectBarredCommandsRefused(window, {logs.Path("shown.tlm"), logs.Path("other.tlm")}, archive,
                                  logs.Write("other.kss", {9}));
    });
    window.Open(big);
    QVERIFY(ran);
    QCOMPARE(window.Counter(), QStringLiteral("#1 / 150"));
    QCOMPARE(test::ReportSequences(logs.Path("big.tlm")), test::Sequences(1, 150));
    QVERIFY(!QFile::exists(logs.Path("other.tlm")));
    QVERIFY(!QFile::exists(archive));
    // Open and the rest come back.
    for (const char* name : {"MenuFileOpen", "MenuFileListen", "MenuArchiveAddLog"}) {
      QVERIFY2(window.Action(name)->isEnabled(), name);
    }
  }

  void CommandsDuringALivePass() {
    test::LogFolder logs;
    test::Window window;
    window.Open(logs.Write("shown.kss", {5, 6, 7}));
    test::TestTnc tnc;
    tnc.Listen();
    window.form.live().SetListenChooser([&](QWidget*) {
      return ListenRequest{"127.0.0.1", tnc.port(), logs.Path("live.kss")};
    });
    window.Action("MenuFileListen")->trigger();
    QVERIFY(tnc.Accept());
    tnc.Send(PassFrames(20, 3), 2);
    QTRY_COMPARE(window.Counter(), QStringLiteral("#3 / 3"));
    QVERIFY(window.Action("MenuFileStopListening")->isEnabled());

    const QString archive = logs.Path("archive.db");
    ExpectBarredCommandsRefused(
        window, {logs.Path("shown.tlm"), logs.Path("live.tlm"), logs.Path("other.tlm")}, archive,
        logs.Write("other.kss", {9}));
    QVERIFY(window.form.live().listening());
    QVERIFY(window.form.windowTitle().contains("listening to"));

    // The pass goes on, and Stop Listening ends it; then the commands work.
    tnc.Send(PassFrames(23, 1), 3);
    QTRY_COMPARE(window.Counter(), QStringLiteral("#4 / 4"));
    window.Action("MenuFileStopListening")->trigger();
    QVERIFY(!window.Action("MenuFileStopListening")->isEnabled());
    QCOMPARE(test::ReportSequences(logs.Path("live.tlm")), test::Sequences(20, 4));
    QVERIFY(!QFile::exists(archive));
    window.form.SetArchiveChooser([&](QWidget*, bool) { return archive; });
    window.Action("MenuArchiveAddLog")->trigger();
    QVERIFY2(window.notes.value(0).contains("live.kss") && window.notes.value(0).contains("4 new"),
             qPrintable(window.notes.value(0)));
  }

  // Exit during a live pass closes the window and ends the recording with
  // the frames received whole in the log and their blocks in the report.
  void ExitDuringALivePassEndsTheRecordingWhole() {
    test::LogFolder logs;
    test::TestTnc tnc;
    tnc.Listen();
    {
      test::Window window;
      window.form.show();
      window.form.live().SetListenChooser([&](QWidget*) {
        return ListenRequest{"127.0.0.1", tnc.port(), logs.Path("live.kss")};
      });
      window.Action("MenuFileListen")->trigger();
      QVERIFY(tnc.Accept());
      tnc.Send(PassFrames(30, 2), 4);
      QTRY_COMPARE(window.Counter(), QStringLiteral("#2 / 2"));
      window.Action("MenuFileExit")->trigger();
      QVERIFY(!window.form.isVisible());
    }
    QCOMPARE(test::ReportSequences(logs.Path("live.tlm")), test::Sequences(30, 2));
    test::Window reopened;
    reopened.Open(logs.Path("live.kss"));
    QCOMPARE(reopened.Counter(), QStringLiteral("#1 / 2"));
  }
};

}  // namespace tz4

TZ4_WINDOW_TEST(busy_window_test, tz4::BusyWindowTest)
#include "busy_window_test.moc"
