// The main window's elements, in arrays indexed as the channel catalogue is:
// option button, name label, value field and unit label of channel i are
// `option2->at(i)`, `label1[i]`, `text1[i]` and `label2[i]`. The layout fills
// this once; the frame browser, the channel selection and the commands read
// and write the window through it.
#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <array>

#include "ui/decoder_headers.h"
#include "ui/toolkit.h"

namespace tz4 {

class ChannelChart;

inline constexpr int kGroupBoxCount = 14;
inline constexpr int kChartFrame = 11;  // the "Graph" box

struct Form1Widgets {
  std::array<QGroupBox*, kGroupBoxCount + 1> frame{};  // Frame1 to Frame14; [0] unused
  OptionButtonArray* option2 = nullptr;                // channels 0 to 92
  std::array<QLabel*, kCatalogueSize> label1{};        // names, 0 to 95
  std::array<QLineEdit*, kCatalogueSize> text1{};      // values, 0 to 95
  std::array<QLabel*, kChannelCount> label2{};         // units, 0 to 92
  std::array<QLineEdit*, 4> text3{};  // [1] RTC time, [2] sequence, [3] source call; [0] unused
  QLineEdit* text2 = nullptr;         // frame counter
  QPlainTextEdit* text4 = nullptr;    // hex dump
  BrowserScrollBar* hscroll1 = nullptr;
  ChannelChart* chart = nullptr;  // MSChart1, inside the chart's box
  QLabel* image1 = nullptr;

  // The single elements by their role; the arrays above keep the names the
  // window's elements carry (Text3_1, Frame11...) for tracing.
  QLineEdit* RtcTimeField() const { return text3[1]; }
  QLineEdit* SequenceField() const { return text3[2]; }
  QLineEdit* SourceCallField() const { return text3[3]; }
  QLineEdit* FrameCounter() const { return text2; }
  QPlainTextEdit* HexDump() const { return text4; }
  QGroupBox* ChartBox() const { return frame[kChartFrame]; }
};

// Builds every element of the client area (1088 x 832) into `client`. The
// display kinds of `catalogue` decide the width of each value field; the
// names and units are written afterwards, by the window.
void BuildForm1Layout(QWidget* client, const ChannelCatalogue& catalogue, Form1Widgets& widgets);

}  // namespace tz4
