// The operator's limits in the window: a field outside them marked apart
// from the selected channel's highlight, its tooltip, the chart's limit
// lines and marked points, a bad file told, and the limits table saving the
// file with its comments.

#include <QAction>
#include <QDir>
#include <QMessageBox>
#include <QPointer>
#include <QScrollBar>
#include <QTableWidget>
#include <QtTest>

#include "form1_test_support.h"
#include "limits/limits_file.h"
#include "report/number_text.h"
#include "tests/support/test_files.h"
#include "ui/channel_chart.h"
#include "ui/chart_limit_lines.h"
#include "ui/limit_marks.h"
#include "ui/limits_dialog.h"
#include "window_test.h"

namespace tz4 {

namespace {

constexpr int kRssi = 77;
constexpr int kRssiByte = 91;  // information byte of the RSSI
constexpr int kStatus = 59;    // battery A's status byte
constexpr int kStatusByte = 68;

constexpr char kLimits[] = R"(# Station limits, checked by the duty officer.
["RSSI"]
red_low = 30      # below this the link is lost
yellow_low = 40

["Battery A Status Byte"]
bits = "1xxxxxxx"
)";

}  // namespace

class LimitsWindowTest : public QObject {
  Q_OBJECT

 private:
  test::LogFolder logs_;

  std::string WriteLimits(const char* text = kLimits) {
    const std::string path = QFile::encodeName(logs_.Path("limits.toml")).toStdString();
    WriteFile(path, text);
    return path;
  }
  // Three beacons: inside, yellow, red (RSSI), the last with a status byte
  // off its pattern.
  QString WriteLog() {
    kiss::LogBuilder log;
    const std::pair<std::uint8_t, std::uint8_t> beacons[] = {{45, 0x80}, {35, 0x81}, {20, 0x01}};
    int sequence = 1;
    for (const auto& [rssi, status] : beacons) {
      log.Frame(
          kiss::Beacon(test::BeaconInfo(sequence++, {{kRssiByte, rssi}, {kStatusByte, status}})));
    }
    const QString path = logs_.Path("pass.kss");
    log.WriteTo(QFile::encodeName(path).toStdString());
    return path;
  }

 private slots:
  void FieldsOutsideTheirLimitsAreMarked() {
    test::Window window;
    QVERIFY(window.form.UseLimitsFile(WriteLimits(), true));
    window.Open(WriteLog());
    QLineEdit* rssi = window.Field(QStringLiteral("Text1_%1").arg(kRssi));
    QLineEdit* status = window.Field(QStringLiteral("Text1_%1").arg(kStatus));
    QLineEdit* vsum = window.Field("Text1_46");
    QCOMPARE(LimitMarkOf(rssi), AlarmLevel::kNone);
    QCOMPARE(LimitMarkOf(status), AlarmLevel::kNone);
    QVERIFY2(rssi->toolTip().contains("red below 30, yellow below 40"),
             qPrintable(rssi->toolTip()));
    QCOMPARE(vsum->toolTip(), QString());  // no limits, no tooltip

    window.form.widgets().hscroll1->setValue(2);
    QCOMPARE(LimitMarkOf(rssi), AlarmLevel::kYellow);
    // The value in full beside the limit it broke.
    const QString full =
        QString::fromStdString(FormatShortest(window.form.state().store.Slot(2).Values[kRssi]));
    QVERIFY2(rssi->toolTip().contains("Now " + full + " (yellow): outside yellow_low 40."),
             qPrintable(rssi->toolTip()));
    window.form.widgets().hscroll1->setValue(3);
    QCOMPARE(LimitMarkOf(rssi), AlarmLevel::kRed);
    QCOMPARE(LimitMarkOf(status), AlarmLevel::kRed);
    QVERIFY2(status->toolTip().contains("Now 00000001 (red): outside bits 1xxxxxxx."),
             qPrintable(status->toolTip()));
    QCOMPARE(LimitMarkOf(vsum), AlarmLevel::kNone);
    // The mark is beside the selection's highlight, not in place of it.
    QTest::mouseClick(window.form.findChild<QRadioButton*>(QStringLiteral("Option2_%1").arg(kRssi)),
                      Qt::LeftButton);
    QCOMPARE(FieldBackground(rssi), kFieldHighlight);
    QCOMPARE(LimitMarkOf(rssi), AlarmLevel::kRed);
    QWidget* mark = rssi->findChild<QWidget*>("LimitMark");
    QVERIFY(mark != nullptr && !mark->isHidden());
    QCOMPARE(mark->geometry(), rssi->rect());

    // The chart: a line per limit, the points beyond them marked.
    ChannelChart& chart = Chart(window);
    chart.Flush();
    QCOMPARE(chart.limit_lines().LineValues(), (std::vector<double>{30, 40}));
    QCOMPARE(chart.limit_lines().RedPoints(), (QList<QPointF>{QPointF(chart.RowX(3), 20)}));
    QCOMPARE(chart.limit_lines().YellowPoints(), (QList<QPointF>{QPointF(chart.RowX(2), 35)}));
    // A status byte: no lines, its odd byte marked.
    window.form.Option2_Click(kStatus);
    chart.Flush();
    QVERIFY(chart.limit_lines().LineValues().empty());
    QCOMPARE(chart.limit_lines().RedPoints().size(), 1);
    // A channel without limits draws none.
    window.form.Option2_Click(46);
    chart.Flush();
    QVERIFY(chart.limit_lines().Series().empty());
  }

  // The yellow mark stays plain on the selected field's light yellow: drawn
  // in a colour that stands out from it (WCAG's 3:1 for graphics), and
  // drawn along the whole frame.
  void YellowMarkShowsOnTheSelection() {
    const auto luminance = [](const QColor& c) {
      const auto channel = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
      };
      return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
             0.0722 * channel(c.blueF());
    };
    const auto contrast = [&](const QColor& a, const QColor& b) {
      const double la = luminance(a), lb = luminance(b);
      return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    };
    QVERIFY(contrast(kYellowMarkColour, kFieldHighlight) >= 3.0);
    QVERIFY(contrast(kYellowMarkColour, Qt::white) >= 3.0);

    test::Window window;
    QVERIFY(window.form.UseLimitsFile(WriteLimits(), true));
    window.Open(WriteLog());
    window.form.widgets().hscroll1->setValue(2);
    window.form.Option2_Click(kRssi);
    QLineEdit* rssi = window.Field(QStringLiteral("Text1_%1").arg(kRssi));
    QCOMPARE(LimitMarkOf(rssi), AlarmLevel::kYellow);
    const QImage picture = rssi->grab().toImage();
    int marked = 0;
    for (int x = 0; x < picture.width(); ++x) {
      marked += picture.pixelColor(x, 1) == kYellowMarkColour;
      marked += picture.pixelColor(x, picture.height() - 2) == kYellowMarkColour;
    }
    QVERIFY2(marked > picture.width(), qPrintable(QString::number(marked)));
  }

  void BadFileIsToldAndNothingIsMarked() {
    test::Window window;
    QVERIFY(!window.form.UseLimitsFile(WriteLimits("[\"RSSI\"]\nred_low = \"low\"\n"), true));
    QCOMPARE(window.problems.size(), 1);
    QVERIFY2(window.problems[0].contains("limits.toml:2:11: red_low must be a number, not a text"),
             qPrintable(window.problems[0]));
    QVERIFY(window.form.limits().empty());
    window.Open(WriteLog());
    window.form.widgets().hscroll1->setValue(3);
    QCOMPARE(LimitMarkOf(window.Field(QStringLiteral("Text1_%1").arg(kRssi))), AlarmLevel::kNone);

    // The usual file that does not exist yet is no problem; a named one is.
    test::Window quiet;
    QVERIFY(
        quiet.form.UseLimitsFile(QFile::encodeName(logs_.Path("none.toml")).toStdString(), false));
    QVERIFY(quiet.problems.isEmpty());
    QVERIFY(
        !quiet.form.UseLimitsFile(QFile::encodeName(logs_.Path("none.toml")).toStdString(), true));
    QCOMPARE(quiet.problems.size(), 1);
  }

  void LimitsTableSavesTheFileWithItsComments() {
    test::Window window;
    const std::string path = WriteLimits();
    QVERIFY(window.form.UseLimitsFile(path, false));
    window.Open(WriteLog());
    window.form.widgets().hscroll1->setValue(2);
    QCOMPARE(LimitMarkOf(window.Field(QStringLiteral("Text1_%1").arg(kRssi))), AlarmLevel::kYellow);

    window.Action("MnuLimits")->trigger();
    LimitsDialog* dialog = window.form.limits_dialog();
    QVERIFY(dialog != nullptr);
    QTableWidget* table = dialog->table();
    QCOMPARE(table->rowCount(), kChannelCount);
    QCOMPARE(table->item(kRssi, LimitsDialog::kChannel)->text(), QStringLiteral("RSSI"));
    QCOMPARE(table->item(kRssi, LimitsDialog::kRedLow)->text(), QStringLiteral("30"));
    QCOMPARE(table->item(kStatus, LimitsDialog::kBits)->text(), QStringLiteral("1xxxxxxx"));
    // A status byte takes no numbers; other channels no pattern.
    QVERIFY(!(table->item(kStatus, LimitsDialog::kRedLow)->flags() & Qt::ItemIsEditable));
    QVERIFY(!(table->item(kRssi, LimitsDialog::kBits)->flags() & Qt::ItemIsEditable));

    // A mistake is told and nothing is saved.
    table->item(kRssi, LimitsDialog::kYellowLow)->setText("25");
    QVERIFY(!dialog->Save());
    QVERIFY2(window.problems.last().contains("RSSI: yellow_low 25 is below red_low 30"),
             qPrintable(window.problems.last()));
    QCOMPARE(ReadFile(path), std::string(kLimits));

    table->item(kRssi, LimitsDialog::kYellowLow)->setText("35");
    table->item(46, LimitsDialog::kRedLow)->setText("3.6");
    QVERIFY(dialog->Save());
    QCOMPARE(ReadFile(path), std::string(R"(# Station limits, checked by the duty officer.
["RSSI"]
red_low = 30      # below this the link is lost
yellow_low = 35

["Battery A Status Byte"]
bits = "1xxxxxxx"

["VSUM [V]"]
red_low = 3.6
)"));
    // The window marks by the limits saved: 35 is on the limit, inside it.
    QCOMPARE(window.form.limits().Of(kRssi)[LimitKind::kYellowLow], 35.0);
    QCOMPARE(LimitMarkOf(window.Field(QStringLiteral("Text1_%1").arg(kRssi))), AlarmLevel::kNone);
    dialog->close();
  }

  // Save merges the table's edits into the file as it is at that moment:
  // what an editor added since stays, and untouched values keep their
  // spelling; a file put at the path after the table opened is kept too.
  void SaveMergesIntoTheFileAsItIsNow() {
    test::Window window;
    const std::string path = WriteLimits();
    QVERIFY(window.form.UseLimitsFile(path, false));
    window.Action("MnuLimits")->trigger();
    LimitsDialog* dialog = window.form.limits_dialog();
    QTableWidget* table = dialog->table();
    table->item(kRssi, LimitsDialog::kYellowLow)->setText("35");
    QVERIFY(dialog->HasUnsavedEdits());
    // Meanwhile, with an editor: a comment, a new table, red_low spelt anew.
    std::string edited = kLimits;
    edited += "\n# added by hand\n[\"VSUM [V]\"]\nred_low = 6.50\n";
    WriteFile(path,
              std::string(edited).replace(edited.find("red_low = 30"), 12, "red_low = 3.0e1"));
    QVERIFY(dialog->Save());
    QCOMPARE(ReadFile(path), std::string(R"(# Station limits, checked by the duty officer.
["RSSI"]
red_low = 3.0e1      # below this the link is lost
yellow_low = 35

["Battery A Status Byte"]
bits = "1xxxxxxx"

# added by hand
["VSUM [V]"]
red_low = 6.50
)"));
    QVERIFY(!dialog->HasUnsavedEdits());
    // The table and the window show the file as saved, the editor's part too.
    QCOMPARE(table->item(46, LimitsDialog::kRedLow)->text(), QStringLiteral("6.5"));
    QCOMPARE(window.form.limits().Of(46)[LimitKind::kRedLow], 6.5);
    dialog->close();

    // No file at start; one is put there while the table is open.
    test::Window first;
    const std::string fresh = QFile::encodeName(logs_.Path("fresh/limits.toml")).toStdString();
    QVERIFY(first.form.UseLimitsFile(fresh, false));
    first.Action("MnuLimits")->trigger();
    QDir().mkpath(logs_.Path("fresh"));
    WriteFile(fresh, kLimits);
    first.form.limits_dialog()->table()->item(46, LimitsDialog::kRedHigh)->setText("8.4");
    QVERIFY(first.form.limits_dialog()->Save());
    std::string expected = kLimits;
    expected += "\n[\"VSUM [V]\"]\nred_high = 8.4\n";
    QCOMPARE(ReadFile(fresh), expected);
    first.form.limits_dialog()->close();
  }

  // What cannot be merged is told, nothing is written, and a reload is
  // offered: the same limit changed both ways, or a file that no longer
  // reads.
  void ClashIsToldAndReloadOffered() {
    test::Window window;
    const std::string path = WriteLimits();
    QVERIFY(window.form.UseLimitsFile(path, false));
    window.Action("MnuLimits")->trigger();
    LimitsDialog* dialog = window.form.limits_dialog();
    QStringList asked;
    QMessageBox::StandardButton answer = QMessageBox::Cancel;
    dialog->SetQuestion([&](QWidget*, const QString& text, QMessageBox::StandardButtons) {
      asked << text;
      return answer;
    });
    dialog->table()->item(kRssi, LimitsDialog::kYellowLow)->setText("35");

    const struct {
      const char* on_disk;
      const char* told;
    } cases[] = {
        {"[\"RSSI\"]\nred_low = 30\nyellow_low = 38\n",
         "RSSI: yellow_low was changed in the file too."},
        {"[\"RSSI\"]\nred_low = 36\nyellow_low = 40\n",
         "RSSI: with the file's limits, yellow_low 35 is below red_low 36."},
        {"[\"RSSI\"\nred_low = 30\n", "no longer reads"},
    };
    for (const auto& c : cases) {
      WriteFile(path, c.on_disk);
      QVERIFY(!dialog->Save());
      QVERIFY2(asked.last().contains(c.told), qPrintable(asked.last()));
      QCOMPARE(ReadFile(path), std::string(c.on_disk));
      QVERIFY(dialog->HasUnsavedEdits());  // Cancel keeps the edits
    }
    // Reload: the table shows the file, the edits are gone.
    WriteFile(path, "[\"RSSI\"]\nred_low = 30\nyellow_low = 38\n");
    answer = QMessageBox::Yes;
    QVERIFY(!dialog->Save());
    QCOMPARE(dialog->table()->item(kRssi, LimitsDialog::kYellowLow)->text(), QStringLiteral("38"));
    QVERIFY(!dialog->HasUnsavedEdits());
    QCOMPARE(window.form.limits().Of(kRssi)[LimitKind::kYellowLow], 38.0);
    dialog->close();
  }

  // Closing with edits not saved asks: Cancel stays, Discard closes without
  // writing, Save writes and closes.
  void CloseWithEditsAsks() {
    const struct {
      QMessageBox::StandardButton answer;
      bool closed;
      bool saved;
    } cases[] = {{QMessageBox::Cancel, false, false},
                 {QMessageBox::Discard, true, false},
                 {QMessageBox::Save, true, true}};
    for (const auto& c : cases) {
      test::Window window;
      const std::string path = WriteLimits();
      QVERIFY(window.form.UseLimitsFile(path, false));
      window.Action("MnuLimits")->trigger();
      QPointer<LimitsDialog> dialog = window.form.limits_dialog();
      int asked = 0;
      dialog->SetQuestion([&](QWidget*, const QString&, QMessageBox::StandardButtons) {
        ++asked;
        return c.answer;
      });
      dialog->close();  // no edits: closes without a question
      QCOMPARE(asked, 0);
      window.Action("MnuLimits")->trigger();
      dialog = window.form.limits_dialog();
      dialog->SetQuestion([&](QWidget*, const QString&, QMessageBox::StandardButtons) {
        ++asked;
        return c.answer;
      });
      dialog->table()->item(kRssi, LimitsDialog::kYellowLow)->setText("35");
      dialog->close();
      QCOMPARE(asked, 1);
      QCOMPARE(dialog && dialog->isVisible(), !c.closed);
      QCOMPARE(ReadFile(path) != std::string(kLimits), c.saved);
      if (dialog) dialog->done(0);
    }
  }

  // A limits file is opened and reloaded from the menu, and a change on
  // disk is noticed by itself, the open table following it.
  void FileOpenedReloadedAndWatched() {
    test::Window window;
    QVERIFY(window.form.UseLimitsFile(WriteLimits(), false));
    const std::string other = QFile::encodeName(logs_.Path("other.toml")).toStdString();
    WriteFile(other, "[\"VSUM [V]\"]\nred_low = 6.5\n");
    window.form.SetLimitsChooser([&](QWidget*) { return QFile::decodeName(other.c_str()); });
    window.Action("MnuOpenLimits")->trigger();
    QCOMPARE(window.form.limits_path(), other);
    QCOMPARE(window.form.limits().Of(46)[LimitKind::kRedLow], 6.5);
    QVERIFY(window.form.limits().Of(kRssi).empty());

    window.Action("MnuLimits")->trigger();
    LimitsDialog* dialog = window.form.limits_dialog();
    // Written by an editor, replaced by a rename: both are noticed.
    WriteFile(other, "[\"VSUM [V]\"]\nred_low = 6.6\n");
    QTRY_COMPARE(window.form.limits().Of(46)[LimitKind::kRedLow], 6.6);
    QCOMPARE(dialog->table()->item(46, LimitsDialog::kRedLow)->text(), QStringLiteral("6.6"));
    QVERIFY(SaveLimitsFile(other, "[\"VSUM [V]\"]\nred_low = 6.7\n").empty());
    QTRY_COMPARE(window.form.limits().Of(46)[LimitKind::kRedLow], 6.7);
    // With edits in the table, they stay, and it says so.
    dialog->table()->item(46, LimitsDialog::kRedHigh)->setText("8.4");
    WriteFile(other, "[\"VSUM [V]\"]\nred_low = 6.8\n");
    QTRY_COMPARE(window.form.limits().Of(46)[LimitKind::kRedLow], 6.8);
    QCOMPARE(dialog->table()->item(46, LimitsDialog::kRedHigh)->text(), QStringLiteral("8.4"));
    QVERIFY2(dialog->StatusText().contains("Save merges your edits"),
             qPrintable(dialog->StatusText()));
    // A change with a mistake is told once and the limits in use are kept.
    WriteFile(other, "[\"VSUM [V]\"]\nred_low = \"low\"\n");
    QTRY_COMPARE(window.problems.size(), 1);
    QCOMPARE(window.form.limits().Of(46)[LimitKind::kRedLow], 6.8);
    dialog->done(0);

    // Reload reads the file named at the moment.
    WriteFile(other, "[\"VSUM [V]\"]\nred_low = 6.9\n");
    window.Action("MnuReloadLimits")->trigger();
    QCOMPARE(window.form.limits().Of(46)[LimitKind::kRedLow], 6.9);
  }
};

}  // namespace tz4

TZ4_WINDOW_TEST(limits_window_test, tz4::LimitsWindowTest)
#include "limits_window_test.moc"
