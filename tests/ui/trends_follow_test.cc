// The Trends window on a server archive, opened from the Archive menu by the
// archive's connection name, follows what other stations add: another
// process commits beacons, and the window, told by the server's
// notification (no polling), charts them. The name is remembered for the
// next time, never with its password.

#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QChart>
#include <QDialog>
#include <QLineEdit>
#include <QLineSeries>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <optional>
#include <string>

#include "archive/archive.h"
#include "decoder/decode_log_file.h"
#include "decoder/log_input.h"
#include "tests/support/archive_fixture.h"
#include "tests/support/test_postgres.h"
#include "tests/ui/form1_test_support.h"
#include "tools/kiss_builder.h"
#include "ui/trends_window.h"
#include "window_test.h"

namespace tz4 {
namespace {

constexpr std::uint64_t kStart = 1709251200000;  // 2024-03-01T00:00:00Z

// A pass of `count` beacons a minute apart from `start`, the count of
// channel 46 (VSUM, information byte 55) rising beacon by beacon from
// `first`, added to the archive as `station`.
bool AddPass(const std::string& archive_name, const std::string& station, const QString& path,
             int first, int count, std::uint64_t start) {
  kiss::LogBuilder builder;
  for (int i = 0; i < count; ++i) {
    kiss::Bytes info = kiss::ZeroBeaconInfo();
    info[2] = static_cast<std::uint8_t>(first + i);
    info[55] = static_cast<std::uint8_t>(100 + 3 * (first + i));
    builder.Timestamp(start + 60000u * static_cast<std::uint64_t>(i)).Frame(kiss::Beacon(info));
  }
  const std::string log_path = QFile::encodeName(path).toStdString();
  builder.WriteTo(log_path);
  ArchiveOpening opening = OpenArchive(archive_name, ArchiveAccess::kCreateIfMissing, station);
  if (!opening.archive) return false;
  return ImportLog(*opening.archive, log_path).has_value();
}

// Answers the next modal dialog's connection name field: what it offered
// goes to `offered`; `name` is typed and accepted, or with no `name` the
// dialog is cancelled.
void AnswerServerArchiveDialog(QString& offered, const std::optional<QString>& name,
                               const QString& password = {}) {
  QTimer::singleShot(0, qApp, [&offered, name, password] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    auto* field = dialog ? dialog->findChild<QLineEdit*>("ServerArchiveName") : nullptr;
    auto* secret = dialog ? dialog->findChild<QLineEdit*>("ServerArchivePassword") : nullptr;
    if (field == nullptr || secret == nullptr) return;
    offered = field->text();
    if (!name) return dialog->reject();
    field->setText(*name);
    // Typed where it shows as dots only.
    if (secret->echoMode() != QLineEdit::Password) return dialog->reject();
    secret->setText(password);
    dialog->accept();
  });
}

class TrendsFollowTest : public QObject {
  Q_OBJECT

  // The program's settings file goes here, not into the user's own.
  QTemporaryDir config_;

 private slots:
  void initTestCase() {
    QVERIFY(config_.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_.path()));
  }

  void FollowsBeaconsAnotherStationAdds() {
    const std::string missing = TestDatabase::Missing();
    if (!missing.empty()) {
      if (TestDatabase::Required()) QFAIL(missing.c_str());
      QSKIP(missing.c_str());
    }
    TestDatabase database;
    QVERIFY(!database.conninfo().empty());
    QTemporaryDir dir;
    QVERIFY(AddPass(database.conninfo(), "north", dir.filePath("north.kss"), 0, 20, kStart));

    // Archive, Open Server Archive / Trends…: nothing offered the first
    // time; the operator gives the name, with a password (the test server
    // asks for none).
    test::Window window;
    QString offered = "(no dialog)";
    AnswerServerArchiveDialog(offered, QString::fromStdString(database.conninfo()), "never-shown");
    window.Action("MenuArchiveServerTrends")->trigger();
    QCOMPARE(offered, QString());
    QVERIFY2(window.problems.isEmpty(), qPrintable(window.problems.join('\n')));
    auto* opened = window.form.findChild<TrendsWindow*>();
    QVERIFY(opened != nullptr && opened->isVisible());
    TrendsWindow& trends = *opened;
    trends.resize(900, 520);
    const QString shown_name = QString::fromStdString(ArchiveNameForDisplay(database.conninfo()));
    QCOMPARE(trends.windowTitle(), "Trends - " + shown_name);

    QVERIFY(trends.SetChannelCharted(46, true));
    QTRY_VERIFY(!trends.Loading() && trends.chart()->series().size() == 1);
    QVERIFY(trends.StatusText().contains("20 beacons from 1 logs"));
    const auto line = [&] { return qobject_cast<QLineSeries*>(trends.chart()->series().front()); };
    QCOMPARE(line()->count(), 20);

    // Another station, another process: its pass follows on the first.
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
      ::_exit(AddPass(database.conninfo(), "south", dir.filePath("south.kss"), 20, 10,
                      kStart + 20 * 60000u)
                  ? 0
                  : 1);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // Within a second or so, without anyone asking the table meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(trends.StatusText().contains("30 beacons from 2 logs"), 3000);
    QTRY_COMPARE(line()->count(), 30);
    // The view showed all of it, and still does.
    QCOMPARE(trends.ShownRange(), std::make_pair(kStart, kStart + 29 * 60000u));
    if (const char* shot = std::getenv("TZ4_TRENDS_SCREENSHOT")) trends.grab().save(shot);
    QVERIFY(line()->at(29).y() > line()->at(19).y());

    // The next time the name is offered without the password, which the
    // settings file never held (it comes from ~/.pgpass or is asked again).
    AnswerServerArchiveDialog(offered, std::nullopt);
    window.Action("MenuArchiveServerTrends")->trigger();
    QCOMPARE(offered, shown_name);
    QFile settings(config_.filePath("tz4-telemetry/tz4-telemetry.conf"));
    QVERIFY(settings.open(QIODevice::ReadOnly));
    const QByteArray kept = settings.readAll();
    QVERIFY(!kept.contains("password"));
    QVERIFY(!kept.contains("never-shown"));

    // A name that is no server archive's is refused, and not echoed; one
    // that gives a password but that libpq cannot read is refused as one.
    AnswerServerArchiveDialog(offered, QString("beacons.db"));
    window.Action("MenuArchiveServerTrends")->trigger();
    QCOMPARE(window.problems.size(), 1);
    QVERIFY(window.problems.front().contains("no server archive"));
    window.problems.clear();
    AnswerServerArchiveDialog(offered, QString("beacons.db password=never-shown"));
    window.Action("MenuArchiveServerTrends")->trigger();
    QCOMPARE(window.problems.size(), 1);
    QVERIFY2(window.problems.front().contains("libpq cannot read"),
             qPrintable(window.problems.front()));
    QVERIFY(!window.problems.front().contains("never-shown"));
  }
};

}  // namespace
}  // namespace tz4

TZ4_WINDOW_TEST(trends_follow_test, tz4::TrendsFollowTest)
#include "trends_follow_test.moc"
