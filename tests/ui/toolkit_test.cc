// The toolkit layer: the window draws in the faces the program carries,
// whatever the desktop has, and narrows a text only as far as it must to
// fit; and where it makes up for Qt: option buttons raise their click when
// turned on from code and are exclusive only per group box, the browser's
// scroll bar stays quiet while its thumb is dragged and keeps its minimum
// through an empty log, and the busy pointer is balanced.

#include "ui/toolkit.h"

#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QWidget>
#include <QtTest>

#include "fit_check.h"
#include "window_test.h"

namespace tz4 {

class ToolkitTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QVERIFY(RegisterWindowFonts()); }

  // The tests run once more under a font configuration with DejaVu only,
  // where these families resolve only if they came with the program.
  void WindowDrawsInTheFacesItCarries() {
    for (const QFont& font : {DialogFont(), DialogFont(kDialogPointSize, /*bold=*/true),
                              DialogFont(9.75, /*bold=*/true)}) {
      QVERIFY2(QFontInfo(font).family() == QStringLiteral("Liberation Sans"),
               qPrintable(test::FaceText(font)));
      QCOMPARE(QFontInfo(font).bold(), font.bold());
    }
    const QFont typewriter = TypewriterFont();
    QVERIFY2(QFontInfo(typewriter).family() == QStringLiteral("Liberation Mono"),
             qPrintable(test::FaceText(typewriter)));
    QVERIFY(QFontInfo(typewriter).fixedPitch());
  }

  void FitToWidthNarrowsOnlyAsFarAsItMust() {
    const QFont face = DialogFont();
    const QString text = QStringLiteral("-29196.29");
    const int natural = QFontMetrics(face).horizontalAdvance(text);

    QCOMPARE(FitToWidth(face, text, natural), face);  // fits: untouched

    const QFont narrowed = FitToWidth(face, text, natural * 8 / 10);
    QVERIFY2(narrowed.stretch() < face.stretch(), qPrintable(test::FaceText(narrowed)));
    TZ4_VERIFY_WHOLE(test::NotWhole("narrowed", text, narrowed, natural * 8 / 10));
    // One step wider would not have fitted.
    QFont wider = narrowed;
    wider.setStretch(narrowed.stretch() + 2);
    QVERIFY2(QFontMetrics(wider).horizontalAdvance(text) > natural * 8 / 10,
             qPrintable(test::FaceText(wider)));

    // Past legibility the text is cut rather than squeezed further.
    QCOMPARE(FitToWidth(face, text, 5).stretch(), 60);
  }

  // A field or label gets its own face back for the next text that fits, and
  // a bare setText elsewhere cannot change what it starts from.
  void FieldsAndLabelsStartEachFitFromTheirOwnFace() {
    QWidget window;
    auto* field = new QLineEdit(&window);
    field->setObjectName("counter");
    field->setFont(DialogFont());
    field->setGeometry(0, 0, 49, 19);
    auto* label = new QLabel(&window);
    label->setObjectName("title");
    label->setFont(DialogFont(9.75, /*bold=*/true));
    label->setGeometry(0, 20, 80, 17);
    const QFont field_face = field->font();
    const QFont label_face = label->font();

    SetFieldText(field, QStringLiteral("#200 / 200"));
    SetLabelText(label, QStringLiteral("BRENMOOR TZ-4"));
    TZ4_VERIFY_WHOLE(test::NotWhole(*field));
    TZ4_VERIFY_WHOLE(test::NotWhole(*label));
    QCOMPARE(field->cursorPosition(), 0);  // the beginning shows

    SetFieldText(field, QStringLiteral("#1 / 2"));
    SetLabelText(label, QStringLiteral("TZ-4"));
    QCOMPARE(field->font(), field_face);
    QCOMPARE(label->font(), label_face);
  }

  void OptionButtonsRaiseClicksAsTheWindowExpects() {
    QWidget box_a;
    QWidget box_b;
    OptionButtonArray options;
    options.Add(new OptionButton(&box_a));
    options.Add(new OptionButton(&box_a));
    options.Add(new OptionButton(&box_b));
    QSignalSpy clicks(&options, &OptionButtonArray::Click);

    options.SetValue(0, true);
    QCOMPARE(clicks.count(), 1);
    QCOMPARE(clicks.takeFirst().at(0).toInt(), 0);
    options.SetValue(0, true);  // already on: no click
    QCOMPARE(clicks.count(), 0);

    // Another group box: both stay on.
    options.SetValue(2, true);
    QCOMPARE(clicks.count(), 1);
    QVERIFY(options.Value(0));
    QVERIFY(options.Value(2));

    // The same group box: the other one goes off.
    options.SetValue(1, true);
    QVERIFY(!options.Value(0));
    QVERIFY(options.Value(1));
    clicks.clear();

    options.SetValue(1, false);
    QVERIFY(!options.Value(1));
    QCOMPARE(clicks.count(), 0);

    // A user click turns the button on; a second one leaves it on, and each
    // is one notice.
    options.at(1)->click();
    options.at(1)->click();
    QVERIFY(options.Value(1));
    QCOMPARE(clicks.count(), 2);
    QCOMPARE(clicks.at(1).at(0).toInt(), 1);
  }

  void ScrollBarReportsStepsAndReleaseButNotTheDrag() {
    BrowserScrollBar bar;
    QSignalSpy changes(&bar, &BrowserScrollBar::Change);
    QCOMPARE(bar.minimum(), 1);
    QCOMPARE(bar.value(), 1);

    bar.SetMaximum(17);
    QCOMPARE(changes.count(), 0);
    QCOMPARE(bar.value(), 1);

    bar.triggerAction(QAbstractSlider::SliderSingleStepAdd);
    bar.triggerAction(QAbstractSlider::SliderPageStepAdd);
    QCOMPARE(bar.value(), 3);
    QCOMPARE(changes.count(), 2);

    bar.setSliderDown(true);
    bar.setSliderPosition(9);
    bar.setSliderPosition(10);
    QCOMPARE(changes.count(), 2);
    QCOMPARE(bar.value(), 3);
    bar.setSliderDown(false);
    QCOMPARE(changes.count(), 3);
    QCOMPARE(bar.value(), 10);
  }

  void ScrollBarTakesTheFocusAndStepsWithTheKeyboard() {
    QWidget window;
    auto* other = new QWidget(&window);
    other->setFocusPolicy(Qt::StrongFocus);
    auto* bar = new BrowserScrollBar(&window);
    bar->SetMaximum(17);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    other->setFocus();
    QTest::keyClick(&window, Qt::Key_Tab);
    QVERIFY(bar->hasFocus());

    bar->setValue(5);
    QSignalSpy changes(bar, &BrowserScrollBar::Change);
    // Left steps back and Right on, as the bar is drawn; PageDown and End
    // move towards the last beacon.
    QTest::keyClick(bar, Qt::Key_Right);
    QCOMPARE(bar->value(), 6);
    QTest::keyClick(bar, Qt::Key_Left);
    QTest::keyClick(bar, Qt::Key_Left);
    QCOMPARE(bar->value(), 4);
    QTest::keyClick(bar, Qt::Key_PageDown);
    QCOMPARE(bar->value(), 5);
    QTest::keyClick(bar, Qt::Key_End);
    QCOMPARE(bar->value(), 17);
    QTest::keyClick(bar, Qt::Key_Home);
    QCOMPARE(bar->value(), 1);
    QCOMPARE(changes.count(), 6);
  }

  void ScrollBarMaximumMovesTheValueDownAndSurvivesAnEmptyLog() {
    BrowserScrollBar bar;
    bar.SetMaximum(80);
    bar.setValue(50);
    QSignalSpy changes(&bar, &BrowserScrollBar::Change);

    bar.SetMaximum(80);
    QCOMPARE(bar.value(), 50);
    bar.SetMaximum(20);
    QCOMPARE(bar.value(), 20);
    bar.SetMaximum(0);
    QCOMPARE(bar.maximum(), 0);
    QCOMPARE(bar.value(), 0);
    bar.SetMaximum(17);
    QCOMPARE(bar.minimum(), 1);
    QCOMPARE(bar.value(), 1);
    // The caller runs the change handler itself.
    QCOMPARE(changes.count(), 0);
  }

  void BusyPointerIsBalanced() {
    QApplication::setOverrideCursor(Qt::PointingHandCursor);  // someone else's
    {
      BusyPointer busy;
      busy.Show();
      busy.Show();
      QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
      busy.Restore();
      busy.Restore();
      QCOMPARE(QApplication::overrideCursor()->shape(), Qt::PointingHandCursor);
      busy.Show();
    }  // restored when it goes
    QCOMPARE(QApplication::overrideCursor()->shape(), Qt::PointingHandCursor);
    QApplication::restoreOverrideCursor();
    QVERIFY(QApplication::overrideCursor() == nullptr);
  }
};

}  // namespace tz4

TZ4_WINDOW_TEST(toolkit_test, tz4::ToolkitTest)
#include "toolkit_test.moc"
