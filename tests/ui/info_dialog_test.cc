// The info dialog: its caption, frame, texts, rule and picture, and that it
// goes away for good when closed.

#include "ui/info_dialog.h"

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QtTest>

#include "fit_check.h"
#include "ui/toolkit.h"
#include "window_test.h"

namespace tz4 {

// Each slot builds its own Form2 on the stack, except the last one, which puts a dialog on the
// heap so that it can delete itself.
class InfoDialogTest : public QObject {
  Q_OBJECT

 private slots:
  // Called once before the first slot, so every Form2 below is created after it.
  void initTestCase() { RegisterWindowFonts(); }

  void WindowIsAFixedDialogWithOnlyAClosebutton() {
    Form2 dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral(" Info"));
    // Minimum and maximum are both 445x169, so the dialog cannot be resized; a change to one size
    // must also be made to the other.
    QCOMPARE(dialog.minimumSize(), QSize(445, 169));
    QCOMPARE(dialog.maximumSize(), QSize(445, 169));
    const Qt::WindowFlags flags = dialog.windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    // Only the close button: the minimize and maximize hints must be absent, and the dialog is not
    // modal, so the main window still takes input while it is open.
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(!dialog.isModal());
  }

  // Each row names a QLabel by object name, with its geometry in parent pixels and its text; the
  // picture row expects an empty text because that label shows a pixmap.
  void ElementsStandWhereTheyAreDrawn_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::newRow("title") << "Label1" << QRect(24, 24, 249, 17)
                           << "BRENMOOR TZ-4 Telemetry Decoder";
    QTest::newRow("version") << "Label2" << QRect(56, 48, 185, 17)
                             << "Version 1.0.2    (Oct 3, 2012)";
    QTest::newRow("picture") << "Image1" << QRect(288, 8, 154, 159) << QString();
  }

  void ElementsStandWhereTheyAreDrawn() {
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    Form2 dialog;
    auto* label = dialog.findChild<QLabel*>(name);
    QVERIFY(label != nullptr);
    QCOMPARE(label->geometry(), geometry);
    QCOMPARE(label->text(), text);
    TZ4_VERIFY_WHOLE(test::NotWhole(*label));
  }

  void TextsPictureAndRuleLookAsDrawn() {
    Form2 dialog;
    auto* title = dialog.findChild<QLabel*>("Label1");
    QVERIFY(title->font().bold());
    // 9.75 and 8.25 are exact binary fractions, so these comparisons hold when the fonts are set
    // to exactly these sizes.
    QCOMPARE(title->font().pointSizeF(), 9.75);
    auto* version = dialog.findChild<QLabel*>("Label2");
    QVERIFY(!version->font().bold());
    QCOMPARE(version->font().pointSizeF(), 8.25);
    QVERIFY(version->alignment().testFlag(Qt::AlignHCenter));

    // The picture at its own size, not stretched to the box, with a border.
    auto* image = dialog.findChild<QLabel*>("Image1");
    // The 150x155 pixmap is smaller than its 154x159 label; with scaling off it keeps its own
    // size.
    QCOMPARE(image->pixmap().size(), QSize(150, 155));
    QVERIFY(!image->hasScaledContents());
    QCOMPARE(image->frameShape(), QFrame::Box);

    auto* rule = dialog.findChild<QFrame*>("Line1");
    QVERIFY(rule != nullptr);
    QCOMPARE(rule->frameShape(), QFrame::HLine);
    QCOMPARE(rule->geometry().left(), 0);
    QCOMPARE(rule->geometry().top(), 72);
    // right() is left + width - 1, so a rule 273 pixels wide gives 272; one pixel either way is
    // allowed.
    QVERIFY(qAbs(rule->geometry().right() - 272) <= 1);
  }

  void OpensCentredAndIsGoneOnceClosed() {
    // The QPointer turns null once the dialog is deleted, so the end of the test can see the
    // deletion without touching a dangling pointer.
    QPointer<Form2> dialog = new Form2();
    QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    const QPoint screen_centre = dialog->screen()->availableGeometry().center();
    // The frame's centre may be up to 2 pixels (Manhattan distance) from the centre of the
    // screen's available area, which allows for rounding on odd sizes.
    QVERIFY((dialog->frameGeometry().center() - screen_centre).manhattanLength() <= 2);
    dialog->close();
    // WA_DeleteOnClose deletes through deleteLater, so QTRY_VERIFY runs the event loop until the
    // pointer clears.
    QTRY_VERIFY(dialog.isNull());
  }
};

}  // namespace tz4

TZ4_WINDOW_TEST(info_dialog_test, tz4::InfoDialogTest)
#include "info_dialog_test.moc"
