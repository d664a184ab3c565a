// The main window's layout: fourteen group boxes laid out as the satellite's
// subsystems, one row per channel built from the channel catalogue, the
// status area with the frame browser, the hex dump, the picture and the line
// under the menu bar. Geometry is in pixels at 96 dpi, relative to the client
// area or to the enclosing group box; on a high-dpi screen Qt scales it whole.

#include <QApplication>
#include <QFrame>
#include <QPalette>
#include <QString>

#include "ui/channel_chart.h"
#include "ui/form1_widgets.h"
#include "ui/satellite_picture.h"

namespace tz4 {

namespace {

struct GroupBoxPlace {
  int number;  // FrameN
  const char* caption;
  QRect rect;
};

constexpr int kGroupFrame11 = 11;  // the chart's

// clang-format off
const GroupBoxPlace kGroupBoxes[] = {
    {1, "-Y Axis", {8, 8, 209, 169}},
    {2, "-X Axis", {224, 8, 209, 169}},
    {3, "+Y Axis", {440, 8, 209, 169}},
    {4, "+X Axis", {656, 8, 209, 169}},
    {5, "-Z Axis", {872, 8, 209, 169}},
    {9, "Battery", {8, 184, 209, 289}},
    {7, "CDH", {224, 184, 209, 265}},
    {11, "Graph", {440, 184, 641, 473}},
    {6, "Power", {224, 456, 209, 225}},
    {8, "Comm", {8, 480, 209, 105}},
    {10, "Payload", {8, 592, 209, 121}},
    {14, "I2C Statistics", {224, 688, 209, 137}},
    {12, "Timers", {8, 720, 209, 105}},
    {13, "Last Error in the Log", {440, 736, 209, 89}},
};
// clang-format on

// Each run of channels stands in one group box, a row every 16 pixels from
// the y of its first row.
struct ChannelRun {
  ChannelRange channels;
  int frame;
  int first_row_y;
};

constexpr int kRowPitch = 16;

// In index order, so that the option buttons join their array by channel.
const ChannelRun kChannelRuns[] = {
    {kMinusYPanel, 1, 24}, {kMinusXPanel, 2, 24},    {kPlusYPanel, 3, 24}, {kPlusXPanel, 4, 24},
    {kMinusZPanel, 5, 24}, {kCdhData, 7, 40},        {kPower, 6, 32},      {kBatteryA, 9, 48},
    {kBatteryB, 9, 184},   {kCdhStatus, 7, 184},     {kComm, 8, 24},       {kPayload, 10, 24},
    {kTimers, 12, 24},     {kI2cStatistics, 14, 24}, {kLastError, 13, 24},
};

// Sub-headings: bold grey like the group captions.
struct SubHeading {
  const char* name;
  const char* text;
  int frame;
  QPoint at;
};

const SubHeading kSubHeadings[] = {
    {"Label3", "Batt A", 9, {8, 24}},
    {"Label5", "Batt B", 9, {8, 160}},
    {"Label9", "Data", 7, {8, 24}},
    {"Label10", "Status", 7, {8, 160}},
};

// Columns of a channel row, relative to its group box.
constexpr int kOptionX = 8;
constexpr int kNameX = 32;
constexpr int kNameWidth = 97;
constexpr int kValueX = 128;
constexpr int kWideValue = 57;    // bit texts and whole numbers
constexpr int kNarrowValue = 41;  // two decimals
constexpr int kUnitX = 176;
constexpr int kUnitWidth = 25;
constexpr int kLabelHeight = 17;
constexpr int kFieldHeight = 19;

// Columns of an error-log row.
constexpr int kErrorNameX = 8;
constexpr int kErrorNameWidth = 81;
constexpr int kErrorValueX = 88;
constexpr int kErrorValueWidth = 105;

// Most unit labels stand in the unit column, left-aligned. The payload
// readings (79 to 82) have theirs right-aligned just after their narrow value
// field; the timer in seconds (83) and the comm and payload status rows (74
// to 78, no unit) right-aligned just after their wide one.
QRect UnitLabelRect(int channel, int row_y) {
  if (channel >= 79 && channel <= 82) return {168, row_y, 17, kLabelHeight};
  if (channel == 83 || (channel >= 74 && channel <= 78)) return {184, row_y, 17, kLabelHeight};
  return {kUnitX, row_y, kUnitWidth, kLabelHeight};
}

Qt::Alignment UnitAlignment(int channel) {
  const bool right = (channel >= 74 && channel <= 83);
  return (right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
}

QColor ButtonFace() { return QApplication::palette().color(QPalette::Button); }

// The group boxes carry a grey caption through their palette; every element
// inside states its own colours so that it does not inherit the grey.
void SetTextColour(QWidget* widget, QPalette::ColorRole role, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(role, colour);
  widget->setPalette(palette);
}

QLabel* MakeLabel(QWidget* parent, const QString& name, const QRect& rect,
                  const QString& text = QString(), Qt::Alignment alignment = Qt::AlignLeft) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  label->setFont(DialogFont());
  label->setAlignment(alignment | Qt::AlignVCenter);
  SetTextColour(label, QPalette::WindowText, Qt::black);
  label->setGeometry(rect);
  return label;
}

QLineEdit* MakeField(QWidget* parent, const QString& name, const QRect& rect, const QFont& font,
                     const QColor& background) {
  auto* field = new QLineEdit(parent);
  field->setObjectName(name);
  field->setReadOnly(true);
  field->setFont(font);
  QPalette palette = field->palette();
  palette.setColor(QPalette::Text, Qt::black);
  palette.setColor(QPalette::Base, background);
  field->setPalette(palette);
  field->setGeometry(rect);
  return field;
}

QGroupBox* MakeGroupBox(QWidget* parent, const GroupBoxPlace& place) {
  auto* box = new QGroupBox(QString::fromLatin1(place.caption), parent);
  box->setObjectName(QStringLiteral("Frame%1").arg(place.number));
  box->setFont(DialogFont(kDialogPointSize, /*bold=*/true));
  SetTextColour(box, QPalette::WindowText, kCaptionGrey);
  box->setGeometry(place.rect);
  return box;
}

void BuildChannelRow(QGroupBox* box, int channel, int row_y, DisplayKind kind,
                     Form1Widgets& widgets) {
  auto* option = new OptionButton(box);
  option->setObjectName(QStringLiteral("Option2_%1").arg(channel));
  option->setGeometry(kOptionX, row_y, 17, 17);
  widgets.option2->Add(option);

  const auto index = static_cast<std::size_t>(channel);
  widgets.label1[index] = MakeLabel(box, QStringLiteral("Label1_%1").arg(channel),
                                    {kNameX, row_y, kNameWidth, kLabelHeight});
  const int width = kind == DisplayKind::TwoDecimals ? kNarrowValue : kWideValue;
  widgets.text1[index] =
      MakeField(box, QStringLiteral("Text1_%1").arg(channel), {kValueX, row_y, width, kFieldHeight},
                DialogFont(), kFieldWhite);
  widgets.label2[index] =
      MakeLabel(box, QStringLiteral("Label2_%1").arg(channel), UnitLabelRect(channel, row_y),
                QString(), UnitAlignment(channel));
}

void BuildErrorRow(QGroupBox* box, int index, int row_y, Form1Widgets& widgets) {
  const auto i = static_cast<std::size_t>(index);
  widgets.label1[i] = MakeLabel(box, QStringLiteral("Label1_%1").arg(index),
                                {kErrorNameX, row_y, kErrorNameWidth, kLabelHeight});
  widgets.text1[i] =
      MakeField(box, QStringLiteral("Text1_%1").arg(index),
                {kErrorValueX, row_y, kErrorValueWidth, kFieldHeight}, DialogFont(), kFieldWhite);
}

void BuildStatusArea(QWidget* client, Form1Widgets& widgets) {
  MakeLabel(client, "time_1", {664, 736, 81, 17}, "RTC Time (PDT)");
  MakeLabel(client, "Label4", {664, 752, 97, 17}, "Snapshot Seqence");
  MakeLabel(client, "Label6", {664, 768, 73, 17}, "Source Call");
  MakeLabel(client, "Label7", {664, 808, 33, 17}, "Frame");

  const QRect status_rects[] = {{}, {776, 736, 145, 19}, {776, 752, 65, 19}, {776, 768, 65, 19}};
  for (int i = 1; i <= 3; ++i) {
    widgets.text3[static_cast<std::size_t>(i)] =
        MakeField(client, QStringLiteral("Text3_%1").arg(i), status_rects[i],
                  DialogFont(kDialogPointSize, /*bold=*/true), ButtonFace());
  }
  SetTextColour(widgets.text3[3], QPalette::Text, kSourceCallBlue);

  // The frame counter reads like a label: no border, the dialog colours.
  widgets.text2 = MakeField(client, "Text2", {712, 808, 49, 13}, DialogFont(), ButtonFace());
  widgets.text2->setFrame(false);
  SetTextColour(widgets.text2, QPalette::Text, QApplication::palette().color(QPalette::WindowText));

  widgets.hscroll1 = new BrowserScrollBar(client);
  widgets.hscroll1->setObjectName("HScroll1");
  widgets.hscroll1->setGeometry(776, 800, 73, 25);
  widgets.hscroll1->setEnabled(false);
}

void BuildOtherElements(QWidget* client, Form1Widgets& widgets) {
  // The hex dump: editable but never read back, wrapping at the field's width.
  widgets.text4 = new QPlainTextEdit(client);
  widgets.text4->setObjectName("Text4");
  widgets.text4->setFont(TypewriterFont());
  widgets.text4->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  widgets.text4->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  widgets.text4->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  SetFieldBackground(widgets.text4, ButtonFace());
  widgets.text4->setGeometry(440, 664, 641, 57);

  widgets.chart = new ChannelChart(widgets.frame[kGroupFrame11]);
  widgets.chart->setObjectName("MSChart1");
  widgets.chart->setGeometry(8, 16, 625, 449);

  // The 150 x 155 picture, stretched into the box inside its one-pixel border.
  widgets.image1 = new QLabel(client);
  widgets.image1->setObjectName("Image1");
  widgets.image1->setFrameStyle(QFrame::Box | QFrame::Plain);
  widgets.image1->setLineWidth(1);
  widgets.image1->setScaledContents(true);
  widgets.image1->setPixmap(SatellitePicture());
  widgets.image1->setGeometry(984, 728, 94, 91);

  // A line along the top edge, under the menu bar, running past the right edge.
  auto* line = new QFrame(client);
  line->setObjectName("Line1");
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  line->setLineWidth(1);
  SetTextColour(line, QPalette::WindowText, Qt::black);
  line->setGeometry(0, 0, 1104, 1);
}

}  // namespace

void BuildForm1Layout(QWidget* client, const ChannelCatalogue& catalogue, Form1Widgets& widgets) {
  for (const GroupBoxPlace& place : kGroupBoxes) {
    widgets.frame[static_cast<std::size_t>(place.number)] = MakeGroupBox(client, place);
  }
  for (const SubHeading& heading : kSubHeadings) {
    QLabel* label = MakeLabel(widgets.frame[static_cast<std::size_t>(heading.frame)], heading.name,
                              {heading.at, QSize(49, 17)}, heading.text);
    label->setFont(DialogFont(kDialogPointSize, /*bold=*/true));
    SetTextColour(label, QPalette::WindowText, kCaptionGrey);
  }

  widgets.option2 = new OptionButtonArray(client);
  for (const ChannelRun& run : kChannelRuns) {
    QGroupBox* box = widgets.frame[static_cast<std::size_t>(run.frame)];
    for (int i = run.channels.first; i <= run.channels.last; ++i) {
      const int row_y = run.first_row_y + kRowPitch * (i - run.channels.first);
      if (i < kChannelCount) {
        BuildChannelRow(box, i, row_y, catalogue[i].Kind, widgets);
      } else {
        BuildErrorRow(box, i, row_y, widgets);
      }
    }
  }

  BuildStatusArea(client, widgets);
  BuildOtherElements(client, widgets);
}

}  // namespace tz4
