// The main window as it opens: its frame and menus, every element where the
// layout puts it, the names and units in their labels with nothing clipped,
// every field empty; and the decode's window side.

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QRadioButton>
#include <QScrollBar>
#include <QtTest>

#include "fit_check.h"
#include "form1_test_support.h"
#include "ui/channel_chart.h"
#include "window_test.h"

namespace tz4 {

namespace {

// The value fields 57 pixels wide: status bytes and whole numbers. Every
// other channel shows two decimals in 41 pixels.
bool WideValueField(int channel) {
  // Builds a whole catalogue on each call and reads the channel's display kind. Any kind other
  // than TwoDecimals counts as wide, so a kind newly added to the catalogue gets the 57-pixel
  // field.
  ChannelCatalogue catalogue;
  BuildChannelCatalogue(catalogue);
  return catalogue[channel].Kind != DisplayKind::TwoDecimals;
}

// One block of consecutive channels in one group box, with first and last both included.
// first_row_y is the y of the first row, and each following row stands 16 pixels lower.
struct Run {
  int first;
  int last;
  const char* frame;
  int first_row_y;
};

// Where each channel's unit label stands in its row: the payload readings
// 79 to 82 right-aligned at x 168 after their narrow fields; the comm rows,
// the payload's status byte and the first timer (74 to 78 and 83) at x 184;
// every other row, the timers' counters 84 to 86 too, in the unit column.
bool UnitAfterValue(int channel) { return channel >= 74 && channel <= 83; }

// Checks 79 to 82 before UnitAfterValue because that range lies inside 74 to 83 and would
// otherwise get x 184. Channel 80 gives {168, y, 17, 17}, channel 83 gives {184, y, 17, 17}, and
// channel 84 falls through to {176, y, 25, 17}.
QRect UnitRect(int channel, int y) {
  if (channel >= 79 && channel <= 82) return {168, y, 17, 17};
  if (UnitAfterValue(channel)) return {184, y, 17, 17};
  return {176, y, 25, 17};
}

}  // namespace

class Form1LayoutTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs once, before any test slot builds a window, so the fonts are registered before the first
  // layout measures text.
  void initTestCase() { RegisterWindowFonts(); }

  void WindowFrameAndMenus() {
    test::Window window;
    Form1& form = window.form;
    QCOMPARE(form.windowTitle(), QStringLiteral("Brenmoor TZ-4 Telemetry Decoder"));
    QCOMPARE(form.centralWidget()->size(), QSize(1088, 832));
    // Equal minimum and maximum sizes mean the window cannot be resized. Together with the missing
    // maximize hint, the operator can only minimize it.
    QCOMPARE(form.minimumSize(), form.maximumSize());
    QVERIFY(form.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!form.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));

    QStringList bar;
    for (QAction* entry : form.menuBar()->actions()) bar << entry->text();
    QCOMPARE(bar, QStringList({"File", "Settings", "Archive", "Info"}));
    // The menus too draw in the program's own face, not the desktop's.
    for (QWidget* menu :
         {static_cast<QWidget*>(form.menuBar()), form.findChild<QWidget*>("MnuFile")}) {
      // QFontInfo reports the family the font database resolved, not the one asked for. On failure
      // the message shows the face and stretch actually used.
      QVERIFY2(QFontInfo(menu->font()).family() == QStringLiteral("Liberation Sans"),
               qPrintable(test::FaceText(menu->font())));
    }
    QCOMPARE(window.Action("MenuFileOpen")->text(), QStringLiteral("Open"));
    QCOMPARE(window.Action("MenuFileExit")->text(), QStringLiteral("Exit"));
    QAction* write_tlm = window.Action("WriteTLMFile");
    QCOMPARE(write_tlm->text(), QStringLiteral("Write TLM File"));
    QVERIFY(write_tlm->isCheckable() && write_tlm->isChecked());
    // Info is a plain action on the bar with no submenu under it.
    QVERIFY(window.Action("MnuInfo")->menu() == nullptr);
    // No access keys; the only shortcuts are Ctrl+O for Open and Ctrl+Q for
    // Exit.
    for (QAction* action : form.findChildren<QAction*>()) {
      // A '&' in the text would make an access key, so any action text that contains one fails
      // here.
      QVERIFY2(!action->text().contains('&'), qPrintable(action->text()));
      const QString name = action->objectName();
      // Every action other than Open and Exit must have an empty shortcut, so a shortcut added to
      // any other action fails this test.
      const QKeySequence expected = name == "MenuFileOpen"   ? QKeySequence("Ctrl+O")
                                    : name == "MenuFileExit" ? QKeySequence("Ctrl+Q")
                                                             : QKeySequence();
      QCOMPARE(action->shortcut(), expected);
    }
  }

  void StartUpState() {
    test::Window window;
    Form1& form = window.form;

    // Every catalogue entry has a name label and an empty value field. Only the first
    // kChannelCount entries also have a unit label, a white field and an unchecked option button;
    // the error rows after them have none of these.
    for (int i = 0; i < kCatalogueSize; ++i) {
      auto* name = form.findChild<QLabel*>(QStringLiteral("Label1_%1").arg(i));
      QCOMPARE(name->text(), QString::fromStdString(form.state().catalogue[i].Name));
      QVERIFY(!name->text().isEmpty());
      QVERIFY(window.Text1(i).isEmpty());
      if (i < kChannelCount) {
        auto* unit = form.findChild<QLabel*>(QStringLiteral("Label2_%1").arg(i));
        QCOMPARE(unit->text(), QString::fromStdString(form.state().catalogue[i].Unit));
        QCOMPARE(FieldBackground(window.Field(QStringLiteral("Text1_%1").arg(i))), kFieldWhite);
        QVERIFY(!form.findChild<QRadioButton*>(QStringLiteral("Option2_%1").arg(i))->isChecked());
      }
    }
    // A few names as the operators know them.
    QCOMPARE(form.findChild<QLabel*>("Label1_19")->text(), QStringLiteral("Magmeter A axis"));
    QCOMPARE(form.findChild<QLabel*>("Label1_66")->text(), QStringLiteral("voltage"));
    QCOMPARE(form.findChild<QLabel*>("Label1_95")->text(), QStringLiteral("Error Address"));
    QCOMPARE(form.findChild<QLabel*>("Label2_83")->text(), QStringLiteral("s"));

    for (const char* field : {"Text2", "Text3_1", "Text3_2", "Text3_3"}) {
      QVERIFY2(window.Field(field)->text().isEmpty(), field);
    }
    QVERIFY(form.findChild<QPlainTextEdit*>("Text4")->toPlainText().isEmpty());
    // The scroll bar starts disabled at 1, its minimum.
    auto* scroll = form.findChild<QScrollBar*>("HScroll1");
    QVERIFY(!scroll->isEnabled());
    QCOMPARE(scroll->minimum(), 1);
    QCOMPARE(scroll->value(), 1);
    QCOMPARE(form.findChild<QGroupBox*>("Frame11")->title(), QStringLiteral("Graph"));
    // The chart must not have been filled before any file is opened.
    QVERIFY(!form.findChild<ChannelChart*>("MSChart1")->HasBeenFilled());
  }

  void GroupBoxes_data() {
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QRect>("rect");
    // Each row tag is the group box's object name, which the test looks up through
    // QTest::currentDataTag.
    QTest::newRow("Frame1") << "-Y Axis" << QRect(8, 8, 209, 169);
    QTest::newRow("Frame2") << "-X Axis" << QRect(224, 8, 209, 169);
    QTest::newRow("Frame3") << "+Y Axis" << QRect(440, 8, 209, 169);
    QTest::newRow("Frame4") << "+X Axis" << QRect(656, 8, 209, 169);
    QTest::newRow("Frame5") << "-Z Axis" << QRect(872, 8, 209, 169);
    QTest::newRow("Frame9") << "Battery" << QRect(8, 184, 209, 289);
    QTest::newRow("Frame7") << "CDH" << QRect(224, 184, 209, 265);
    QTest::newRow("Frame11") << "Graph" << QRect(440, 184, 641, 473);
    QTest::newRow("Frame6") << "Power" << QRect(224, 456, 209, 225);
    QTest::newRow("Frame8") << "Comm" << QRect(8, 480, 209, 105);
    QTest::newRow("Frame10") << "Payload" << QRect(8, 592, 209, 121);
    QTest::newRow("Frame14") << "I2C Statistics" << QRect(224, 688, 209, 137);
    QTest::newRow("Frame12") << "Timers" << QRect(8, 720, 209, 105);
    QTest::newRow("Frame13") << "Last Error in the Log" << QRect(440, 736, 209, 89);
  }

  void GroupBoxes() {
    QFETCH(QString, caption);
    QFETCH(QRect, rect);
    test::Window window;
    auto* box = window.form.findChild<QGroupBox*>(QTest::currentDataTag());
    QVERIFY(box != nullptr);
    QCOMPARE(box->title(), caption);
    QCOMPARE(box->geometry(), rect);
    QVERIFY(box->font().bold());
    QCOMPARE(box->palette().color(QPalette::WindowText), kCaptionGrey);
    // The caption must fit the box's whole width, since the room passed is rect.width() with no
    // frame margin taken off.
    TZ4_VERIFY_WHOLE(test::NotWhole(caption, caption, box->font(), rect.width()));
  }

  void ChannelRowsStandInTheirGroupBoxes() {
    // Runs are listed in layout order, not channel order: Frame7 and Frame9 each hold two runs.
    // Their rows add up to 93, channels 0 to 92, which the count after the loop ties to
    // kChannelCount.
    static const Run kRuns[] = {
        {0, 7, "Frame1", 24},    {8, 15, "Frame2", 24},   {16, 23, "Frame3", 24},
        {24, 31, "Frame4", 24},  {32, 39, "Frame5", 24},  {40, 46, "Frame7", 40},
        {70, 73, "Frame7", 184}, {47, 57, "Frame6", 32},  {58, 63, "Frame9", 48},
        {64, 69, "Frame9", 184}, {74, 77, "Frame8", 24},  {78, 82, "Frame10", 24},
        {83, 86, "Frame12", 24}, {87, 92, "Frame14", 24},
    };
    test::Window window;
    Form1& form = window.form;
    int rows = 0;
    for (const Run& run : kRuns) {
      auto* box = form.findChild<QGroupBox*>(run.frame);
      for (int i = run.first; i <= run.last; ++i, ++rows) {
        // Example: channel 60 in the run {58, 63, "Frame9", 48} sits at 48 + 16 × 2 = 80.
        const int y = run.first_row_y + 16 * (i - run.first);
        const QString what = QStringLiteral("channel %1").arg(i);
        auto* option = box->findChild<QRadioButton*>(QStringLiteral("Option2_%1").arg(i));
        auto* name = box->findChild<QLabel*>(QStringLiteral("Label1_%1").arg(i));
        auto* value = box->findChild<QLineEdit*>(QStringLiteral("Text1_%1").arg(i));
        auto* unit = box->findChild<QLabel*>(QStringLiteral("Label2_%1").arg(i));
        // QVERIFY2 ends the slot when any of the four widgets is missing, so the lines below never
        // dereference a null pointer.
        QVERIFY2(option && name && value && unit, qPrintable(what));
        QCOMPARE(option->geometry(), QRect(8, y, 17, 17));
        QVERIFY(option->text().isEmpty());
        QCOMPARE(name->geometry(), QRect(32, y, 97, 17));
        QCOMPARE(value->geometry(), QRect(128, y, WideValueField(i) ? 57 : 41, 19));
        QVERIFY(value->isReadOnly());
        QCOMPARE(unit->geometry(), UnitRect(i, y));
        // Only the rows whose unit follows the value, 74 to 83, are right-aligned; every other
        // unit label is left-aligned.
        QCOMPARE(bool(unit->alignment() & Qt::AlignRight), UnitAfterValue(i));
        TZ4_VERIFY_WHOLE(test::NotWhole(*name));
        // The widest everyday text of each kind is shown whole in the field's
        // own face; only rarer, longer ones are drawn narrower.
        SetFieldText(value, WideValueField(i) ? "11111111" : "-99.99");
        TZ4_VERIFY_WHOLE(test::NotWhole(*value));
        // Setting that text must leave the field in DialogFont. A different font here means the
        // field narrowed its face to fit.
        QVERIFY2(value->font() == DialogFont(),
                 qPrintable(what + " narrowed to " + test::FaceText(value->font())));
      }
    }
    QCOMPARE(rows, kChannelCount);

    auto* error_box = form.findChild<QGroupBox*>("Frame13");
    // The error rows 93 to 95 stand in Frame13 from y 24, 16 pixels apart. Their names are 81 wide
    // and their fields 105 wide at x 88, and they have no option button, so they cannot be chosen
    // for the chart.
    for (int i = 93; i <= 95; ++i) {
      const int y = 24 + 16 * (i - 93);
      auto* name = error_box->findChild<QLabel*>(QStringLiteral("Label1_%1").arg(i));
      QCOMPARE(name->geometry(), QRect(8, y, 81, 17));
      QCOMPARE(error_box->findChild<QLineEdit*>(QStringLiteral("Text1_%1").arg(i))->geometry(),
               QRect(88, y, 105, 19));
      QVERIFY(error_box->findChild<QRadioButton*>(QStringLiteral("Option2_%1").arg(i)) == nullptr);
    }
  }

  void SubHeadingsStatusAreaAndOtherElements_data() {
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<QString>("text");
    // An empty parent means the element is a direct child of the central widget; otherwise it is a
    // direct child of the named group box.
    QTest::newRow("Label3") << "Frame9" << QRect(8, 24, 49, 17) << "Batt A";
    QTest::newRow("Label5") << "Frame9" << QRect(8, 160, 49, 17) << "Batt B";
    QTest::newRow("Label9") << "Frame7" << QRect(8, 24, 49, 17) << "Data";
    QTest::newRow("Label10") << "Frame7" << QRect(8, 160, 49, 17) << "Status";
    QTest::newRow("time_1") << "" << QRect(664, 736, 81, 17) << "RTC Time (PDT)";
    QTest::newRow("Label4") << "" << QRect(664, 752, 97, 17) << "Snapshot Seqence";
    QTest::newRow("Label6") << "" << QRect(664, 768, 73, 17) << "Source Call";
    QTest::newRow("Label7") << "" << QRect(664, 808, 33, 17) << "Frame";
    QTest::newRow("Text3_1") << "" << QRect(776, 736, 145, 19) << "";
    QTest::newRow("Text3_2") << "" << QRect(776, 752, 65, 19) << "";
    QTest::newRow("Text3_3") << "" << QRect(776, 768, 65, 19) << "";
    QTest::newRow("Text2") << "" << QRect(712, 808, 49, 13) << "";
    QTest::newRow("HScroll1") << "" << QRect(776, 800, 73, 25) << "";
    QTest::newRow("Text4") << "" << QRect(440, 664, 641, 57) << "";
    QTest::newRow("MSChart1") << "Frame11" << QRect(8, 16, 625, 449) << "";
    QTest::newRow("Image1") << "" << QRect(984, 728, 94, 91) << "";
    QTest::newRow("Line1") << "" << QRect(0, 0, 1104, 1) << "";
  }

  void SubHeadingsStatusAreaAndOtherElements() {
    QFETCH(QString, parent);
    QFETCH(QRect, rect);
    QFETCH(QString, text);
    test::Window window;
    QWidget* within =
        parent.isEmpty() ? window.form.centralWidget() : window.form.findChild<QGroupBox*>(parent);
    auto* element =
        within->findChild<QWidget*>(QTest::currentDataTag(), Qt::FindDirectChildrenOnly);
    QVERIFY(element != nullptr);
    QCOMPARE(element->geometry(), rect);
    // Only labels with an expected text get the text and fit checks; fields, the scroll bar, the
    // chart, the picture and the line are checked for geometry only.
    if (auto* label = qobject_cast<QLabel*>(element); label && !text.isEmpty()) {
      QCOMPARE(label->text(), text);
      TZ4_VERIFY_WHOLE(test::NotWhole(*label));
    }
  }

  void FieldsLookAsDrawn() {
    test::Window window;
    for (const char* name : {"Text3_1", "Text3_2", "Text3_3"}) {
      QLineEdit* status = window.Field(name);
      QVERIFY(status->isReadOnly());
      QVERIFY(status->font().bold());
      // The read-only status fields take the application's button colour as their background, not
      // white.
      QCOMPARE(FieldBackground(status), QApplication::palette().color(QPalette::Button));
    }
    QCOMPARE(window.Field("Text3_3")->palette().color(QPalette::Text), kSourceCallBlue);
    QVERIFY(!window.Field("Text2")->hasFrame());
    auto* hex = window.form.findChild<QPlainTextEdit*>("Text4");
    QVERIFY(hex->isReadOnly());
    QVERIFY(QFontInfo(hex->font()).fixedPitch());
    QCOMPARE(hex->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(hex->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    auto* picture = window.form.findChild<QLabel*>("Image1");
    QVERIFY(picture->hasScaledContents());
    // The 150 by 155 picture is scaled into the 94 by 91 label, which is why scaled contents must
    // be on.
    QCOMPARE(picture->pixmap().size(), QSize(150, 155));
    QCOMPARE(window.form.findChild<QWidget*>("MSChart1")->toolTip(),
             QStringLiteral("graphical value"));
  }

  void DecodeNotifications() {
    test::Window window;
    Form1& form = window.form;

    // The source shows once the window's events run, at the decode's yield.
    FrameBuffer frame;
    // Seven bytes copied into the frame at kSourceCallsign. CallsignField turns them into the text
    // that Text3_3 must show.
    const std::uint8_t satellite[] = {0xA2, 0xB0, 0x72, 0xB4, 0x40, 0x40, 0x60};
    std::copy(std::begin(satellite), std::end(satellite), frame.bytes.begin() + kSourceCallsign);
    form.ShowDecodeBusy();
    form.ShowScannedFrame(CallsignField(frame, kSourceCallsign));
    form.YieldToWindow();
    // The text appears only after YieldToWindow has let the window process its pending events.
    QCOMPARE(window.Field("Text3_3")->text(), QStringLiteral("QX9Z"));

    // ShowDecodeBusy sets the application-wide wait cursor.
    QVERIFY(QApplication::overrideCursor() != nullptr);
    QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);

    bool ran = false;
    // The queued lambda runs only when the event queue is processed, so ran turning true proves
    // that this yield ran the events.
    QMetaObject::invokeMethod(
        qApp, [&ran] { ran = true; }, Qt::QueuedConnection);
    form.ShowDecodeBusy();  // a new decode: its first yield runs the events
    form.YieldToWindow();
    QVERIFY(ran);

    // Write TLM File starts on, and one trigger of its action turns it off without asking the
    // decode to stop.
    QVERIFY(form.WriteTlmFileOn());
    window.Action("WriteTLMFile")->trigger();
    QVERIFY(!form.WriteTlmFileOn());
    QVERIFY(!form.StopRequested());
  }  // the busy pointer goes with the window
};

}  // namespace tz4

// Registers the test class under this name. The moc include below is needed because Q_OBJECT
// classes are declared in this .cc file.
TZ4_WINDOW_TEST(form1_layout_test, tz4::Form1LayoutTest)
#include "form1_layout_test.moc"
