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

// The group boxes, Frame1 to Frame14. Their captions come from the channel
// groups they hold; the chart's box holds none.
struct GroupBoxPlace {
  int number;  // FrameN
  QRect rect;
};

constexpr char kChartCaption[] = "Graph";

// clang-format off
const GroupBoxPlace kGroupBoxes[] = {
    {1, {8, 8, 209, 169}},     {2, {224, 8, 209, 169}},   {3, {440, 8, 209, 169}},
    {4, {656, 8, 209, 169}},   {5, {872, 8, 209, 169}},   {9, {8, 184, 209, 289}},
    {7, {224, 184, 209, 265}}, {11, {440, 184, 641, 473}}, {6, {224, 456, 209, 225}},
    {8, {8, 480, 209, 105}},   {10, {8, 592, 209, 121}},  {14, {224, 688, 209, 137}},
    {12, {8, 720, 209, 105}},  {13, {440, 736, 209, 89}},
};
// clang-format on

// Where each channel group stands, in the order of kChannelGroups: its group
// box, the y of its first row (a row every 16 pixels from there), and for a
// group that shares its box, where its sub-heading goes and the label's name.
struct GroupPlace {
  int frame;
  int first_row_y;
  QPoint subheading_at{};
  const char* subheading_name = nullptr;
};

constexpr int kRowPitch = 16;

// clang-format off
const GroupPlace kGroupPlaces[] = {
    {1, 24}, {2, 24}, {3, 24}, {4, 24}, {5, 24},
    {7, 40, {8, 24}, "Label9"},    // CDH data
    {6, 32},                       // power
    {9, 48, {8, 24}, "Label3"},    // battery A
    {9, 184, {8, 160}, "Label5"},  // battery B
    {7, 184, {8, 160}, "Label10"}, // CDH status
    {8, 24}, {10, 24}, {12, 24}, {14, 24},
    {13, 24},                      // the last error-log entry
};
// clang-format on
static_assert(std::size(kGroupPlaces) == kChannelGroups.size());

QString GroupBoxCaption(int frame) {
  if (frame == kChartFrame) return QString::fromLatin1(kChartCaption);
  for (std::size_t i = 0; i < kChannelGroups.size(); ++i) {
    if (kGroupPlaces[i].frame == frame) {
      const std::string_view caption = kChannelGroups[i].window_caption;
      return QString::fromLatin1(caption.data(), static_cast<qsizetype>(caption.size()));
    }
  }
  return {};
}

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

// A unit label stands in the unit column, left-aligned, or, where its group
// says so, right-aligned just after the value field, whose width it follows.
// Of the timers only the first, the time in seconds, has its label there;
// the three counters below it keep the unit column like every other row.
constexpr int kAfterValueUnitWidth = 17;

bool UnitAfterValue(int channel) {
  const ChannelGroup& group = GroupOf(channel);
  if (group.units != UnitPlacement::kAfterValue) return false;
  return group.window_caption != "Timers" || channel == group.channels.first;
}

QRect UnitLabelRect(int channel, int row_y, int value_width) {
  if (UnitAfterValue(channel)) {
    return {kValueX + value_width - 1, row_y, kAfterValueUnitWidth, kLabelHeight};
  }
  return {kUnitX, row_y, kUnitWidth, kLabelHeight};
}

Qt::Alignment UnitAlignment(int channel) {
  return (UnitAfterValue(channel) ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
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
  auto* box = new QGroupBox(GroupBoxCaption(place.number), parent);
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
      MakeLabel(box, QStringLiteral("Label2_%1").arg(channel), UnitLabelRect(channel, row_y, width),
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
  SetTextColour(widgets.SourceCallField(), QPalette::Text, kSourceCallBlue);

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
  // The hex dump: the beacon's bytes as received, so it cannot be edited;
  // it can be selected and copied, with the mouse or the keyboard, and Tab
  // moves on from it. It wraps at the field's width.
  widgets.text4 = new QPlainTextEdit(client);
  widgets.text4->setObjectName("Text4");
  widgets.text4->setReadOnly(true);
  widgets.text4->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  widgets.text4->setTabChangesFocus(true);
  widgets.text4->setFont(TypewriterFont());
  widgets.text4->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  widgets.text4->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  widgets.text4->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  SetFieldBackground(widgets.text4, ButtonFace());
  widgets.text4->setGeometry(440, 664, 641, 57);

  widgets.chart = new ChannelChart(widgets.ChartBox());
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
  // In index order, so that the option buttons join their array by channel.
  widgets.option2 = new OptionButtonArray(client);
  for (std::size_t g = 0; g < kChannelGroups.size(); ++g) {
    const ChannelGroup& group = kChannelGroups[g];
    const GroupPlace& place = kGroupPlaces[g];
    QGroupBox* box = widgets.frame[static_cast<std::size_t>(place.frame)];
    if (place.subheading_name != nullptr) {
      const std::string_view text = group.window_subheading;
      QLabel* label =
          MakeLabel(box, place.subheading_name, {place.subheading_at, QSize(49, 17)},
                    QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
      label->setFont(DialogFont(kDialogPointSize, /*bold=*/true));
      SetTextColour(label, QPalette::WindowText, kCaptionGrey);
    }
    for (int i = group.channels.first; i <= group.channels.last; ++i) {
      const int row_y = place.first_row_y + kRowPitch * (i - group.channels.first);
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
