// The window during a live pass from a loopback TNC.
#include "ui/live_listener.h"

#include <QSignalSpy>

#include "chart_drawing.h"
#include "form1_test_support.h"
#include "tests/live/test_tnc.h"
#include "ui/channel_chart.h"
#include "window_test.h"

namespace tz4 {
namespace {

using test::PassFrames;

class LiveListenerTest : public QObject {
  Q_OBJECT

 private slots:
  void FollowsAPassAndKeepsTheOperatorsPlace() {
    test::LogFolder folder;
    test::Window window;
    test::TestTnc tnc;
    tnc.Listen();
    const QString log = folder.Path("pass.kss");
    window.form.live().SetListenChooser([&](QWidget*) {
      return ListenRequest{"127.0.0.1", tnc.port(), log};
    });
    window.Action("MenuFileListen")->trigger();
    QVERIFY(window.form.live().listening());
    QVERIFY(!window.Action("MenuFileOpen")->isEnabled());
    QVERIFY(tnc.Accept());
    QTRY_VERIFY(window.form.live().connected());
    QVERIFY(window.form.windowTitle().contains("listening to 127.0.0.1:"));

    tnc.Send(PassFrames(1, 3), 1);
    QTRY_COMPARE(window.Counter(), QString("#3 / 3"));
    QCOMPARE(window.Field("Text3_2")->text(), QString("3"));  // the newest on show
    QCOMPARE(window.Field("Text3_3")->text(), QString("DL1ABC"));
    QCOMPARE(window.form.widgets().chart->RowCount(), 3);

    // The operator goes back to the first beacon; new ones do not take him
    // away from it.
    window.form.widgets().hscroll1->setValue(1);
    tnc.Send(PassFrames(4, 2), 2);
    QTRY_COMPARE(window.Counter(), QString("#1 / 5"));
    QCOMPARE(window.Field("Text3_2")->text(), QString("1"));
    QCOMPARE(window.form.widgets().chart->RowCount(), 5);

    // A lost connection is shown, and the pass goes on when it is back.
    tnc.CloseClient();
    QTRY_VERIFY(window.form.windowTitle().contains("connection lost"));
    // The window tries again after a second, from its event loop.
    QTRY_VERIFY_WITH_TIMEOUT(tnc.Calling(), 20000);
    QVERIFY(tnc.Accept());
    QTRY_VERIFY(!window.form.windowTitle().contains("connection lost"));
    window.form.widgets().hscroll1->setValue(5);
    tnc.Send(PassFrames(6, 1), 3);
    QTRY_COMPARE(window.Counter(), QString("#6 / 6"));

    window.Action("MenuFileStopListening")->trigger();
    QVERIFY(!window.form.live().listening());
    QVERIFY(window.Action("MenuFileOpen")->isEnabled());
    QVERIFY(!window.form.windowTitle().contains("listening"));
    QCOMPARE(test::ReportSequences(folder.Path("pass.tlm")), test::Sequences(1, 6));
    QVERIFY(window.problems.isEmpty());

    // The recorded log opens like any other, with the same beacons.
    window.Open(log);
    QCOMPARE(window.Counter(), QString("#6 / 6"));
    QCOMPARE(test::ReportSequences(folder.Path("pass.tlm")), test::Sequences(1, 6));
  }

  void KeepsTheNewest200Beacons() {
    test::LogFolder folder;
    test::Window window;
    test::TestTnc tnc;
    tnc.Listen();
    window.form.live().SetListenChooser([&](QWidget*) {
      return ListenRequest{"127.0.0.1", tnc.port(), folder.Path("long.kss")};
    });
    window.Action("MenuFileListen")->trigger();
    QVERIFY(tnc.Accept());
    tnc.Send(PassFrames(1, 205), 4, 4000);
    QTRY_COMPARE(window.form.state().store.Slot(200).SequenceNumber, 205.0);
    QCOMPARE(window.Counter(), QString("#200 / 200"));
    QCOMPARE(window.form.state().store.Slot(1).SequenceNumber, 6.0);
    // The chart lost the oldest points as it gained the newest.
    ChannelChart& chart = *window.form.widgets().chart;
    QCoreApplication::processEvents();
    QCOMPARE(chart.RowCount(), 200);
    QCOMPARE(chart.RowSequence(1), 6.0);
    QCOMPARE(chart.RowSequence(200), 205.0);
    const test::ChartDrawing followed = test::DrawingOf(chart);
    chart.Flush();
    test::ExpectSameDrawing(followed, test::DrawingOf(chart));
    window.Action("MenuFileStopListening")->trigger();
    QCOMPARE(test::ReportSequences(folder.Path("long.tlm")).size(), std::size_t{205});
  }

  // The chart of the channel on show gains each new beacon's point without
  // being drawn anew, and draws what a chart filled with the same beacons at
  // once draws.
  void TheChartGainsEachBeaconsPoint() {
    test::LogFolder folder;
    test::Window window;
    test::TestTnc tnc;
    tnc.Listen();
    window.form.live().SetListenChooser([&](QWidget*) {
      return ListenRequest{"127.0.0.1", tnc.port(), folder.Path("chart.kss")};
    });
    window.Action("MenuFileListen")->trigger();
    QVERIFY(tnc.Accept());
    ChannelChart& chart = *window.form.widgets().chart;
    tnc.Send(PassFrames(1, 3), 6);
    QTRY_COMPARE(window.Counter(), QString("#3 / 3"));
    QTRY_COMPARE(test::DrawingOf(chart).points.size(), 3);

    QSignalSpy rebuilt(&chart, &ChannelChart::Rebuilt);
    tnc.Send(PassFrames(4, 4), 7);
    QTRY_COMPARE(window.Counter(), QString("#7 / 7"));
    QCoreApplication::processEvents();
    QCOMPARE(rebuilt.count(), 0);
    const test::ChartDrawing followed = test::DrawingOf(chart);
    QCOMPARE(followed.points.size(), 7);
    QCOMPARE(followed.ring.size(), 1);  // the newest, on show
    for (int row = 1; row <= 7; ++row) QCOMPARE(chart.RowSequence(row), double(row));
    chart.Flush();
    test::ExpectSameDrawing(followed, test::DrawingOf(chart));
    window.Action("MenuFileStopListening")->trigger();
  }

  // A damaged or foreign frame's callsign from the TNC is shown as a log's
  // is: bytes outside printable ASCII as \xHH.
  void SourceCallFromTheTncShowsBytesOutsidePrintableAsciiEscaped() {
    test::LogFolder folder;
    test::Window window;
    test::TestTnc tnc;
    tnc.Listen();
    window.form.live().SetListenChooser([&](QWidget*) {
      return ListenRequest{"127.0.0.1", tnc.port(), folder.Path("odd.kss")};
    });
    window.Action("MenuFileListen")->trigger();
    QVERIFY(tnc.Accept());
    kiss::Ax25Frame odd;
    odd.destination = "CQ";
    odd.source = std::string("QX\x18Z\\", 5);
    tnc.Send(kiss::Framed(odd), 5);
    QTRY_COMPARE(window.Field("Text3_3")->text(), QStringLiteral("QX\\x18Z\\\\"));
    window.Action("MenuFileStopListening")->trigger();
  }

  void TellsWhyItCannotRecord() {
    test::Window window;
    window.form.live().SetListenChooser([](QWidget*) {
      return ListenRequest{"127.0.0.1", 1, "/nonexistent-folder/pass.kss"};
    });
    window.Action("MenuFileListen")->trigger();
    QVERIFY(!window.form.live().listening());
    QCOMPARE(window.problems.size(), 1);
    QVERIFY(window.problems[0].contains("Nothing was recorded"));
  }
};

}  // namespace
}  // namespace tz4

TZ4_WINDOW_TEST(live_listener_test, tz4::LiveListenerTest)
#include "live_listener_test.moc"
