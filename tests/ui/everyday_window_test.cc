// The window as an operator uses it every day: the channels chosen from the
// keyboard, the folder of the last file kept from one run to the next, the
// export names that tell two exports apart, and the menus in one face.

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QRadioButton>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include "form1_test_support.h"
#include "ui/channel_chart.h"
#include "ui/program_settings.h"
#include "window_test.h"

namespace tz4 {

namespace {

int Selected(test::Window& window) {
  for (int k = 0; k < kChannelCount; ++k) {
    if (Option(window, k)->isChecked()) return k;
  }
  return -1;
}

}  // namespace

class EverydayWindowTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir config_;
  test::LogFolder logs_;

 private slots:
  void initTestCase() {
    // The program's settings go to a folder of the test's own, set before
    // the first use of the settings reads where they are.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_.path()));
  }

  // Arrows on a focused channel button choose the channel beside it, as a
  // click would; the focused button shows it has the focus.
  void ArrowKeysChooseChannels() {
    test::Window window;
    window.form.show();
    window.form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window.form));
    Option(window, 5)->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(Option(window, 5)->hasFocus());

    const struct {
      int key;
      int chosen;
    } steps[] = {
        {Qt::Key_Down, 6},   {Qt::Key_Down, 7},   {Qt::Key_Down, 8},  // on into "-X Axis"
        {Qt::Key_Up, 7},     {Qt::Key_Right, 15},                     // the same row beside
        {Qt::Key_Left, 7},   {Qt::Key_Left, 7},                       // nothing left of "-Y Axis"
        {Qt::Key_Right, 15}, {Qt::Key_Right, 23},
    };
    for (const auto& step : steps) {
      QWidget* focused = QApplication::focusWidget();
      QTest::keyClick(focused, static_cast<Qt::Key>(step.key));
      QCOMPARE(Selected(window), step.chosen);
      QVERIFY(Option(window, step.chosen)->hasFocus());
      QCOMPARE(FieldBackground(window.Field(QStringLiteral("Text1_%1").arg(step.chosen))),
               kFieldHighlight);
    }
    // The focus is seen: the focused button draws differently from itself
    // without the focus.
    const QImage focused = Option(window, 23)->grab().toImage();
    window.Field("Text1_0")->setFocus();
    QTRY_VERIFY(!Option(window, 23)->hasFocus());
    QVERIFY(Option(window, 23)->grab().toImage() != focused);
  }

  // The folder of the last file chosen is where the next run's dialogs
  // start; a folder since removed is not.
  void LastFolderIsKeptBetweenRuns() {
    const QString log = logs_.Write("pass.kss", test::Sequences(1, 3));
    {
      test::Window first;
      first.form.KeepLastFolderBetweenRuns();
      first.Open(log);
    }
    test::Window next;
    next.form.KeepLastFolderBetweenRuns();
    QCOMPARE(next.form.last_folder().path(), QFileInfo(log).absolutePath());

    ProgramSettings().setValue("window/last_folder", logs_.Path("gone"));
    test::Window later;
    later.form.KeepLastFolderBetweenRuns();
    QCOMPARE(later.form.last_folder().path(), QDir::currentPath());
  }

  // The names proposed for the chart's exports name the subsystem and the
  // beacons' range: no two channels propose the same one, also where their
  // names differ only by case.
  void ExportNamesTellChannelsApart() {
    test::Window window;
    window.Open(logs_.Write("sample-pass.kss", test::Sequences(17, 5)));
    auto& chart = *window.form.findChild<ChannelChart*>("MSChart1");
    const auto proposed = [&](int channel) {
      window.form.Option2_Click(channel);
      return chart.ProposedFileName("png");
    };
    QCOMPARE(proposed(0), QStringLiteral("sample-pass--Y Axis Solar Panel Volts-seq17-21.png"));
    QCOMPARE(proposed(8), QStringLiteral("sample-pass--X Axis Solar Panel Volts-seq17-21.png"));
    QSet<QString> names;
    for (int channel = 0; channel < kChannelCount; ++channel) {
      names.insert(proposed(channel).toLower());
    }
    QCOMPARE(names.size(), kChannelCount);
  }

  // Every menu of the bar in the window's one face.
  void MenusShareOneFace() {
    test::Window window;
    const QFont face = window.form.findChild<QMenu*>("MnuFile")->font();
    for (const char* name : {"MnuSettings", "MnuArchive"}) {
      QCOMPARE(window.form.findChild<QMenu*>(name)->font(), face);
    }
  }
};

}  // namespace tz4

TZ4_WINDOW_TEST(everyday_window_test, tz4::EverydayWindowTest)
#include "everyday_window_test.moc"
