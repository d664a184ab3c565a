// The Trends window over an archive of passes spanning a month, and the
// Archive menu of the main window that opens it and fills the archive.

#include "ui/trends_window.h"

#include <QCategoryAxis>
#include <QChart>
#include <QFile>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QScatterSeries>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QValueAxis>
#include <QtTest>
#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "decoder/decode_log_file.h"
#include "decoder/log_input.h"
#include "form1_test_support.h"
#include "tests/support/quiet_notifications.h"
#include "tools/kiss_builder.h"
#include "ui/chart_limit_lines.h"
#include "ui/frame_browser.h"
#include "ui/limit_marks.h"
#include "window_test.h"

namespace tz4 {
namespace {

constexpr std::uint64_t kFirstPass = 1709251200000;  // 2024-03-01T00:00:00Z
constexpr std::uint64_t kDay = 86400000;
constexpr int kDays = 30;
constexpr int kBeaconsPerPass = 40;

// A count that rises one a day: in information byte 0, which no channel
// reads, it keeps the days' beacons apart; in byte 55, VSUM's count
// (3 x 0.007843 V a count), the trend's values tell their day.
std::uint8_t DayByte(int day) { return static_cast<std::uint8_t>(100 + day); }

// A pass a day for days `first` to `last` (a month by default), added to
// the archive at `db` log by log.
void FillArchive(const QTemporaryDir& dir, const std::string& db, int first = 0,
                 int last = kDays - 1) {
  ArchiveOpening opening = OpenSqliteArchive(db, ArchiveAccess::kCreateIfMissing);
  QVERIFY2(opening.archive, opening.problem.c_str());
  auto state = std::make_unique<DecoderState>();
  BuildChannelCatalogue(state->catalogue);
  QuietNotifications window;
  for (int day = first; day <= last; ++day) {
    kiss::LogBuilder builder;
    for (int i = 0; i < kBeaconsPerPass; ++i) {
      kiss::Bytes info = kiss::ZeroBeaconInfo();
      info[1] = static_cast<std::uint8_t>(i);
      info[2] = static_cast<std::uint8_t>(day);
      info[0] = DayByte(day);
      info[55] = DayByte(day);
      builder.Timestamp(kFirstPass + static_cast<std::uint64_t>(day) * kDay + 10000u * i);
      builder.Frame(kiss::Beacon(info));
    }
    const std::string path =
        QFile::encodeName(dir.filePath(QString("pass-%1.kss").arg(day))).toStdString();
    builder.WriteTo(path);
    LogFile log(path);
    QVERIFY(!log.ReadFirstBlock());
    auto import = opening.archive->BeginImport(ArchiveLogNameFor(path));
    QVERIFY(import);
    DecodeOutputs outputs;
    outputs.always.push_back(import.get());
    DecodeLog(log, log.size(), *state, window, outputs);
    QVERIFY(import->Commit());
  }
}

QLineSeries* Line(const TrendsWindow& trends, int index) {
  return qobject_cast<QLineSeries*>(trends.chart()->series().value(index));
}

// Every point drawn, over all the lines of the chart.
QList<QPointF> DrawnPoints(const TrendsWindow& trends) {
  QList<QPointF> points;
  for (QAbstractSeries* series : trends.chart()->series()) {
    points << qobject_cast<QLineSeries*>(series)->points();
  }
  return points;
}

int LegendEntries(const TrendsWindow& trends) {
  int entries = 0;
  for (QLegendMarker* marker : trends.chart()->legend()->markers()) entries += marker->isVisible();
  return entries;
}

// 1, 2 or 5 times a power of ten.
bool IsRoundStep(double step) {
  const double mantissa = step / std::pow(10.0, std::floor(std::log10(step) + 1e-9));
  return std::abs(mantissa - 1) < 1e-9 || std::abs(mantissa - 2) < 1e-9 ||
         std::abs(mantissa - 5) < 1e-9;
}

class TrendsWindowTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  std::string db_;
  ChannelCatalogue catalogue_;

 private slots:
  void initTestCase() {
    // A computer far from UTC: the window must still show UTC.
    qputenv("TZ", "America/Los_Angeles");
    tzset();
    BuildChannelCatalogue(catalogue_);
    db_ = QFile::encodeName(dir_.filePath("archive.db")).toStdString();
    FillArchive(dir_, db_);
  }

  // A file archive is followed as a server's is: days added by another
  // program reach an open window, and the status says when it last read.
  void FollowsAFileArchiveAndSaysWhenItRead() {
    QTemporaryDir dir;
    const std::string db = QFile::encodeName(dir.filePath("growing.db")).toStdString();
    FillArchive(dir, db, 0, 1);
    TrendsWindow trends(db, catalogue_);
    trends.SetChannelCharted(0, true);
    QTRY_VERIFY(trends.StatusText().contains("80 beacons from 2 logs"));
    QVERIFY2(trends.StatusText().contains(
                 QRegularExpression("read \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d UTC")),
             qPrintable(trends.StatusText()));
    FillArchive(dir, db, 2, 6);
    QTRY_VERIFY_WITH_TIMEOUT(trends.StatusText().contains("280 beacons from 7 logs"), 15000);
  }

  void ChartsUpToFourChannelsWithAnAxisPerUnit() {
    TrendsWindow trends(db_, catalogue_);
    trends.show();
    QVERIFY(trends.SetChannelCharted(0, true));   // V
    QVERIFY(trends.SetChannelCharted(5, true));   // C
    QVERIFY(trends.SetChannelCharted(8, true));   // V
    QVERIFY(trends.SetChannelCharted(1, true));   // mA
    QVERIFY(!trends.SetChannelCharted(2, true));  // a fifth
    QVERIFY(trends.StatusText().contains("At most 4"));
    QTRY_VERIFY(!trends.Loading() && trends.LineCount(1) > 0);

    QCOMPARE(trends.ChartedChannels(), (std::vector<int>{0, 5, 8, 1}));
    // One legend entry per channel, however many passes its lines run over,
    // and one colour per channel, however many lines the others took.
    QTRY_COMPARE(LegendEntries(trends), 4);
    std::map<QString, std::set<QRgb>> colours;  // by channel
    std::set<QRgb> all;
    for (QAbstractSeries* series : trends.chart()->series()) {
      const auto* line = qobject_cast<QLineSeries*>(series);
      colours[line->name()].insert(line->pen().color().rgb());
      all.insert(line->pen().color().rgb());
    }
    QCOMPARE(colours.size(), 4u);
    for (const auto& [channel, used] : colours) QCOMPARE(used.size(), 1u);
    QCOMPARE(all.size(), 4u);
    QCOMPARE(trends.chart()->axes(Qt::Vertical).size(), 3);  // V, C, mA
    const auto horizontal = trends.chart()->axes(Qt::Horizontal);
    QCOMPARE(horizontal.size(), 1);
    QVERIFY(horizontal.front()->isVisible());
    // The whole month is shown at first, every beacon of it within reach.
    const auto [from, to] = trends.ShownRange();
    QCOMPARE(from, kFirstPass);
    QCOMPARE(to, kFirstPass + (kDays - 1) * kDay + 10000u * (kBeaconsPerPass - 1));
    QVERIFY(trends.StatusText().contains(
        QString("%1 beacons from %2 logs").arg(kDays * kBeaconsPerPass).arg(kDays)));

    // Unticking frees a place.
    QVERIFY(trends.SetChannelCharted(5, false));
    QCOMPARE(trends.chart()->axes(Qt::Vertical).size(), 2);
    QVERIFY(trends.SetChannelCharted(2, true));
  }

  void RangeButtonsAndThinning() {
    TrendsWindow trends(db_, catalogue_);
    trends.resize(700, 500);
    trends.show();
    trends.SetChannelCharted(0, true);
    QTRY_VERIFY(!trends.Loading() && Line(trends, 0) != nullptr);
    const int width = static_cast<int>(trends.chart()->plotArea().width());
    // 1200 beacons over a few hundred pixel columns: at most two a column.
    QVERIFY(DrawnPoints(trends).size() <= 2 * std::max(width, 100));
    QVERIFY(DrawnPoints(trends).size() >= kDays);

    const std::uint64_t last = trends.ShownRange().second;
    trends.ShowRange(TrendsWindow::Range::kLastDay);
    QCOMPARE(trends.ShownRange().first, last - kDay);
    // The last 24 hours, both ends included: the last pass, and the one
    // beacon of the pass before that was received exactly 24 hours earlier.
    QCOMPARE(DrawnPoints(trends).size(), kBeaconsPerPass + 1);
    for (const QPointF& p : DrawnPoints(trends)) {
      QVERIFY(p.x() >= static_cast<double>(last - kDay));
    }
    trends.ShowRange(TrendsWindow::Range::kLastWeek);
    QCOMPARE(trends.ShownRange().first, last - 7 * kDay);
    trends.ShowRange(TrendsWindow::Range::kAll);
    QCOMPARE(trends.ShownRange().first, kFirstPass);
  }

  void LimitLinesOfEachChannel() {
    TrendsWindow trends(db_, catalogue_);
    LimitSet limits;
    ChannelLimits panel;
    panel[LimitKind::kRedLow] = 1;
    panel[LimitKind::kYellowHigh] = 4;
    limits.Set(0, panel);
    trends.SetLimits(&limits);
    trends.SetChannelCharted(0, true);
    trends.SetChannelCharted(5, true);
    trends.SetChannelCharted(8, true);
    QTRY_VERIFY(!trends.Loading() && trends.limit_lines().size() == 3);
    // Channel 0 reads 0 V in every beacon: below its red limit.
    QCOMPARE(trends.limit_lines()[0]->LineValues(), (std::vector<double>{1, 4}));
    QVERIFY(!trends.limit_lines()[0]->RedPoints().isEmpty());
    for (const QPointF& p : trends.limit_lines()[0]->RedPoints()) QVERIFY(p.y() < 1);
    QVERIFY(trends.limit_lines()[1]->Series().empty());  // no limits
    QVERIFY(trends.limit_lines()[2]->Series().empty());

    // A second channel with the same limits: its marks and lines carry its
    // own colour, and the legend names whose they are.
    limits.Set(8, panel);
    trends.SetLimits(&limits);
    QTRY_VERIFY(!trends.limit_lines()[2]->Series().empty());
    const std::vector<std::string> titles = ChannelColumnNames(catalogue_);
    const auto edge_of_red_marks = [&](int index) {
      for (QAbstractSeries* series : trends.limit_lines()[std::size_t(index)]->Series()) {
        if (series->objectName() == "LimitPointsRed") {
          return qobject_cast<QScatterSeries*>(series)->pen().color();
        }
      }
      return QColor();
    };
    QColor line_colour[3];
    for (QAbstractSeries* series : trends.chart()->series()) {
      for (int i : {0, 2}) {
        const int channel = i == 0 ? 0 : 8;
        if (series->name() == QString::fromStdString(titles[std::size_t(channel)])) {
          line_colour[i] = qobject_cast<QLineSeries*>(series)->pen().color();
        }
      }
    }
    QVERIFY(line_colour[0].isValid() && line_colour[2].isValid());
    QVERIFY(line_colour[0] != line_colour[2]);
    QCOMPARE(edge_of_red_marks(0), line_colour[0]);
    QCOMPARE(edge_of_red_marks(2), line_colour[2]);
    // The legend names each channel and its limits (once the chart has laid
    // them out).
    const auto legend = [&trends] {
      QStringList labels;
      for (QLegendMarker* marker : trends.chart()->legend()->markers()) {
        if (marker->isVisible()) labels << marker->label();
      }
      return labels;
    };
    QStringList wanted{QString::fromStdString(titles[5])};
    for (int channel : {0, 8}) {
      const QString title = QString::fromStdString(titles[std::size_t(channel)]);
      wanted << title << title + " limits";
    }
    const auto names_all = [&] {
      const QStringList shown = legend();
      return std::all_of(wanted.begin(), wanted.end(),
                         [&](const QString& name) { return shown.contains(name); });
    };
    QTRY_VERIFY2(names_all(), qPrintable(legend().join(" | ")));
  }

  // A status byte beside a count: an axis of its own labelled with bits,
  // and its readout in bits.
  void StatusByteOnAnAxisOfItsOwn() {
    TrendsWindow trends(db_, catalogue_);
    trends.SetChannelCharted(59, true);
    trends.SetChannelCharted(72, true);
    QTRY_VERIFY(!trends.Loading() && trends.LineCount(59) > 0 && trends.LineCount(72) > 0);
    auto* bits = qobject_cast<QCategoryAxis*>(trends.ValueAxisOf(59));
    QVERIFY(bits != nullptr);
    QVERIFY(trends.ValueAxisOf(72) != bits);
    QVERIFY(bits->categoriesLabels().contains("10000000"));
    trends.ReadOutAt(kFirstPass + 2000);
    QVERIFY2(trends.ReadoutText().contains("Battery A Status Byte: 00000000 at"),
             qPrintable(trends.ReadoutText()));
  }

  // The export proposes a name of its own: the archive, the channels with
  // their subsystems, and the time range shown.
  void ExportNameNamesChannelsAndRange() {
    TrendsWindow trends(db_, catalogue_);
    trends.SetChannelCharted(0, true);
    trends.SetChannelCharted(8, true);
    QTRY_VERIFY(!trends.Loading() && trends.LineCount(0) > 0 && trends.LineCount(8) > 0);
    trends.ShowRange(TrendsWindow::Range::kLastDay);
    QCOMPARE(trends.ProposedExportName(),
             QStringLiteral("archive--Y Axis Solar Panel Volts+-X Axis Solar Panel Volts-"
                            "20240329T000630Z-20240330T000630Z.csv"));
  }

  // Each charted channel's value in the beacon nearest the pointer, with
  // its unit and time: the 11th day's first beacon, VSUM at count 110
  // (3 x 0.007843 x 110 = 2.58819 V, shown in full as the double nearest
  // the product makes it); -Y panel volts are 0 in every beacon.
  void ReadoutNamesTheNearestBeacon() {
    TrendsWindow trends(db_, catalogue_);
    trends.SetChannelCharted(0, true);
    trends.SetChannelCharted(46, true);
    QTRY_VERIFY(!trends.Loading() && Line(trends, 0) != nullptr && Line(trends, 1) != nullptr);
    // Just after the 11th day's first beacon, 8 s before its second.
    trends.ReadOutAt(kFirstPass + 10 * kDay + 2000);
    QCOMPARE(trends.ReadoutText(),
             QStringLiteral("-Y Axis Solar Panel Volts [V]: 0 V at 2024-03-11 00:00:00 UTC\n"
                            "VSUM [V]: 2.5881899999999995 V at 2024-03-11 00:00:00 UTC"));
  }

  void ExportsTheChartedBeaconsOfTheShownRange() {
    TrendsWindow trends(db_, catalogue_);
    trends.SetChannelCharted(0, true);
    trends.SetChannelCharted(5, true);
    QTRY_VERIFY(!trends.Loading() && trends.LineCount(0) > 0 && trends.LineCount(5) > 0);
    trends.ShowRange(TrendsWindow::Range::kLastDay);

    const std::string path = QFile::encodeName(dir_.filePath("trend.csv")).toStdString();
    QCOMPARE(QString::fromStdString(trends.ExportCsv(path)), QString());
    QFile file(QString::fromStdString(path));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QCOMPARE(lines.front(),
             QByteArray("received_utc,-Y Axis Solar Panel Volts [V],-Y Axis internal Temp [C]\r"));
    // Header, the last day's rows (the last pass and the beacon exactly a
    // day before its end), the empty end.
    QCOMPARE(lines.size(), 1 + kBeaconsPerPass + 1 + 1);
    QVERIFY(lines[1].startsWith("2024-03-29T00:06:30.000Z,"));
    QVERIFY(lines[2].startsWith("2024-03-30T00:00:00.000Z,"));

    // A file that is not such a table is never written over.
    const std::string notes = QFile::encodeName(dir_.filePath("notes.txt")).toStdString();
    {
      QFile out(QString::fromStdString(notes));
      QVERIFY(out.open(QIODevice::WriteOnly));
      out.write("station notes\n");
    }
    QVERIFY(!trends.ExportCsv(notes).empty());
    QFile kept(QString::fromStdString(notes));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("station notes\n"));
  }

  // The line is broken between passes, by the main chart's rule: a line per
  // day's pass, none across the hours between.
  void LinesBreakBetweenPasses() {
    TrendsWindow trends(db_, catalogue_);
    trends.resize(1100, 620);
    trends.show();
    trends.SetChannelCharted(0, true);
    QTRY_VERIFY(!trends.Loading() && trends.LineCount(0) > 0);
    QCOMPARE(trends.LineCount(0), kDays);
    for (QAbstractSeries* series : trends.chart()->series()) {
      const QList<QPointF> points = qobject_cast<QLineSeries*>(series)->points();
      QVERIFY(points.back().x() - points.front().x() < static_cast<double>(kDay) / 2);
    }
    trends.ShowRange(TrendsWindow::Range::kLastWeek);
    QCOMPARE(trends.LineCount(0), 8);  // seven passes and the one a week before
  }

  // A readout of a time that the new range no longer shows goes with it.
  void ReadoutIsClearedWhenTheRangeChanges() {
    TrendsWindow trends(db_, catalogue_);
    trends.SetChannelCharted(0, true);
    QTRY_VERIFY(!trends.Loading() && trends.LineCount(0) > 0);
    trends.ReadOutAt(kFirstPass + 2 * kDay);
    QVERIFY(!trends.ReadoutText().isEmpty());
    trends.ShowRange(TrendsWindow::Range::kLastDay);
    QCOMPARE(trends.ReadoutText(), QString());
  }

  // The time axis is in UTC, as the readout and the export, whatever this
  // computer's zone, and says so; its labels stand on whole hours or days,
  // the value ticks on 1, 2 or 5 times a power of ten. A long status text
  // does not widen the window.
  void AxesTickOnRoundValuesInOneNamedZone() {
    TrendsWindow trends(db_, catalogue_);
    trends.resize(1100, 620);
    trends.show();
    QVERIFY(QTest::qWaitForWindowExposed(&trends));
    trends.SetChannelCharted(0, true);
    trends.SetChannelCharted(5, true);
    QTRY_VERIFY(!trends.Loading() && trends.LineCount(0) > 0 && trends.LineCount(5) > 0);
    QTRY_VERIFY(trends.time_axis()->count() >= 3);

    QCategoryAxis* time = trends.time_axis();
    QCOMPARE(time->titleText(), QString("UTC"));
    for (const QString& label : time->categoriesLabels()) {
      const auto at = static_cast<qint64>(time->endValue(label));
      QCOMPARE(at % (3600 * 1000), qint64{0});
      const QDateTime utc = QDateTime::fromMSecsSinceEpoch(at, QTimeZone::utc());
      QVERIFY2(label.startsWith(utc.toString("HH:mm")), qPrintable(label));
    }
    for (QAbstractAxis* axis : trends.chart()->axes(Qt::Vertical)) {
      const auto* values = qobject_cast<QValueAxis*>(axis);
      QCOMPARE(values->tickType(), QValueAxis::TicksDynamic);
      QVERIFY2(IsRoundStep(values->tickInterval()),
               qPrintable(QString::number(values->tickInterval())));
      QCOMPARE(values->tickAnchor(), 0.0);
    }

    trends.SetSaveChooser([](QWidget*, const QString&) {
      return QString("/nonexistent/") + QString(300, 'x') + ".csv";
    });
    trends.findChild<QPushButton*>("ExportCsv")->click();
    QVERIFY(trends.StatusText().contains("nonexistent"));
    QCoreApplication::processEvents();
    QCOMPARE(trends.width(), 1100);
  }

  void EscapeAndCtrlWCloseTheWindow() {
    for (const QKeyCombination keys :
         {QKeyCombination(Qt::Key_Escape), QKeyCombination(Qt::ControlModifier, Qt::Key_W)}) {
      auto* trends = new TrendsWindow(db_, catalogue_);
      const QPointer<TrendsWindow> alive = trends;
      trends->show();
      trends->activateWindow();
      QVERIFY(QTest::qWaitForWindowExposed(trends));
      QTest::keyClick(trends, keys.key(), keys.keyboardModifiers());
      QTRY_VERIFY(alive.isNull());  // closed, and gone with it
    }
  }

  void FileThatIsNoArchiveIsToldInTheWindow() {
    const QString path = dir_.filePath("not-an-archive.db");
    {
      QFile out(path);
      QVERIFY(out.open(QIODevice::WriteOnly));
      out.write("not a database, only text");
    }
    TrendsWindow trends(QFile::encodeName(path).toStdString(), catalogue_);
    trends.SetChannelCharted(0, true);
    QTRY_VERIFY(!trends.Loading());
    QVERIFY2(trends.StatusText().contains("not an archive"), qPrintable(trends.StatusText()));
    QVERIFY(trends.ChartedChannels().empty());
  }

  // Add Open Log to Archive given up, at its archive dialog or by the
  // progress dialog's Cancel part-way through the decode: nothing of the
  // log is in the archive, and adding it afterwards adds every beacon.
  void CancelledAddToArchiveAddsNothing() {
    test::LogFolder logs;
    test::Window window;
    window.form.show();
    const QString log = logs.Write("pass.kss", test::Sequences(1, 40));
    window.Open(log);
    const QString archive = logs.Path("archive.db");

    window.form.SetArchiveChooser([](QWidget*, bool) { return QString(); });
    window.Action("MenuArchiveAddLog")->trigger();
    QVERIFY(!QFile::exists(archive));
    QVERIFY(window.problems.isEmpty());
    QVERIFY(window.notes.isEmpty());

    window.form.SetArchiveChooser([&](QWidget*, bool) { return archive; });
    window.form.SetProgressDelay(0);
    bool cancelled = false;
    test::DuringFirstYield([&] {
      auto* progress = window.form.findChild<QProgressDialog*>();
      QVERIFY(progress != nullptr);
      progress->findChild<QPushButton*>()->click();
      cancelled = true;
    });
    window.Action("MenuArchiveAddLog")->trigger();
    QVERIFY(cancelled);
    QVERIFY(window.notes.isEmpty());
    QCOMPARE(window.problems.size(), 1);
    QVERIFY2(window.problems.front().contains("cancelled"), qPrintable(window.problems.front()));
    if (QFile::exists(archive)) {
      ArchiveOpening opening =
          OpenSqliteArchive(QFile::encodeName(archive).toStdString(), ArchiveAccess::kExisting);
      QVERIFY2(opening.archive, opening.problem.c_str());
      ArchiveTotals totals;
      QVERIFY(opening.archive->Totals(totals));
      QCOMPARE(totals.beacons, std::uint64_t{0});
      QCOMPARE(totals.logs, std::uint64_t{0});
    }
    QTRY_VERIFY(window.form.findChild<QProgressDialog*>() == nullptr);

    window.Action("MenuArchiveAddLog")->trigger();
    QCOMPARE(window.notes.size(), 1);
    QVERIFY2(window.notes.back().endsWith(": 40 new, 0 already there."),
             qPrintable(window.notes.back()));
  }

  void ArchiveMenuAddsTheOpenLogAndOpensTheTrends() {
    test::LogFolder logs;
    test::Window window;
    const QString archive = logs.Path("new-archive.db");
    window.form.SetArchiveChooser([&](QWidget*, bool) { return archive; });

    window.Action("MenuArchiveAddLog")->trigger();
    QCOMPARE(window.problems.size(), 1);
    QVERIFY(window.problems.back().contains("Open a log first"));

    const QString log = logs.Write("pass.kss", test::Sequences(1, 12));
    window.Open(log);
    window.Action("MenuArchiveAddLog")->trigger();
    // A notice, not a problem, naming the log and the archive.
    QCOMPARE(window.problems.size(), 1);
    QCOMPARE(window.notes.back(),
             "Archived the log \"" + log + "\" into \"" + archive + "\": 12 new, 0 already there.");
    window.Action("MenuArchiveAddLog")->trigger();
    QVERIFY(window.notes.back().endsWith(": 0 new, 12 already there."));
    // The window shows the log as before.
    QCOMPARE(window.Counter(), QString("#1 / 12"));

    window.Action("MenuArchiveTrends")->trigger();
    auto* trends = window.form.findChild<TrendsWindow*>();
    QVERIFY(trends != nullptr);
    QVERIFY(trends->isVisible());

    // A file that is no archive: told, and no window.
    const QString notes = logs.Path("notes.db");
    {
      QFile out(notes);
      QVERIFY(out.open(QIODevice::WriteOnly));
      out.write("notes");
    }
    window.form.SetArchiveChooser([&](QWidget*, bool) { return notes; });
    delete trends;
    window.Action("MenuArchiveTrends")->trigger();
    QVERIFY(window.problems.back().contains("not an archive"));
    QVERIFY(window.form.findChild<TrendsWindow*>() == nullptr);
  }
};

}  // namespace
}  // namespace tz4

TZ4_WINDOW_TEST(trends_window_test, tz4::TrendsWindowTest)
#include "trends_window_test.moc"
