// The frame browser: the scroll bar's position is the slot of the frame
// store on show, and every change writes that beacon into all value fields.
// The browser keeps no state of its own; the scroll bar remembers the slot,
// also from one decode to the next.

#include "ui/frame_browser.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "ui/channel_chart.h"
#include "ui/form1.h"

namespace tz4 {

namespace {

// Rounds half to even, as the station's values were always rounded for
// display, and keeps the result inside [low, high].
double RoundInto(double value, double low, double high) {
  if (std::isnan(value)) return 0;
  return std::clamp(std::nearbyint(value), low, high);
}

}  // namespace

QString ChannelValueText(DisplayKind kind, double value) {
  switch (kind) {
    case DisplayKind::BitText:
      return QString::fromStdString(
          ByteToBinaryText(static_cast<std::uint8_t>(RoundInto(value, 0, 255))));
    case DisplayKind::WholeNumber:
      return QString::number(
          static_cast<std::int32_t>(RoundInto(value, std::numeric_limits<std::int32_t>::min(),
                                              std::numeric_limits<std::int32_t>::max())));
    case DisplayKind::TwoDecimals:
      break;
  }
  return QString::fromStdString(FormatTwoDecimals(value));
}

QString FrameCounterText(int slot, int count) {
  if (count == 0) return QStringLiteral("0");
  return QStringLiteral("#%1 / %2").arg(slot).arg(count);
}

QString WholeNumberText(double value) { return QString::number(value, 'f', 0); }

void Form1::HScroll1_Change() {
  const int count = state_->store.count;
  widgets_.text2->setText(FrameCounterText(widgets_.hscroll1->value(), count));
  // The chart rings the beacon on show.
  widgets_.chart->SetMarkedRow(count == 0 ? 0 : widgets_.hscroll1->value());
  if (count == 0) return;
  ShowRecord(widgets_.hscroll1->value());
}

// Writes every field of the slot, also where the text does not change. The
// slot is not compared with the count: during a later decode a slot above the
// running count still shows the earlier log's beacon there.
void Form1::ShowRecord(int slot) {
  if (slot < 1 || slot > kFrameStoreSlots) return;
  const TlmRecord& record = state_->store.Slot(slot);

  SetFieldText(widgets_.text3[1], QString::fromStdString(record.RtcTimeText));
  SetFieldText(widgets_.text3[2], WholeNumberText(record.SequenceNumber));
  for (int i = 0; i < kChannelCount; ++i) {
    const auto index = static_cast<std::size_t>(i);
    SetFieldText(widgets_.text1[index],
                 ChannelValueText(state_->catalogue[i].Kind, record.Values[index]));
  }
  // The date stands beside the error-log entry it belongs to.
  SetFieldText(widgets_.text1[kDateIndex], QString::fromStdString(record.DateTimeText));
  SetFieldText(widgets_.text1[kErrorCodeIndex], QString::number(record.ErrorCode));
  SetFieldText(widgets_.text1[kErrorAddressIndex], QString::fromStdString(record.ErrorAddress));
  widgets_.text4->setPlainText(QString::fromStdString(record.HexDump));
}

}  // namespace tz4
