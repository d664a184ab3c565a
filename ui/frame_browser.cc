// The frame browser: the scroll bar's position is the slot of the frame
// store on show, and every change writes that beacon into all value fields.
// The browser keeps no state of its own; the scroll bar remembers the slot,
// also from one decode to the next.

#include "ui/frame_browser.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "decoder/kiss_timestamp.h"
#include "report/csv_writer.h"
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

QString ReceptionTimeText(std::optional<std::uint64_t> unix_ms, const QTimeZone& zone) {
  if (!unix_ms || *unix_ms > kLatestShownUnixMs) return {};
  const auto ms = static_cast<qint64>(*unix_ms);
  const QTimeZone shown = zone.isValid() ? zone : QTimeZone::utc();
  const QDateTime time = QDateTime::fromMSecsSinceEpoch(ms, shown);
  const QString abbreviation = zone.isValid() ? shown.abbreviation(time) : QStringLiteral("UTC");
  return time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss ")) + abbreviation;
}

QString ErrorDateText(const std::string& date_text) {
  // The decoder writes the five date bytes in decimal, day/month and
  // hour:minute:second, so this is the one text of five zero bytes: the
  // satellite has logged no error since its log was last cleared.
  if (date_text == "0/0 0:0:0") return QStringLiteral("\u2014");
  return QString::fromStdString(date_text);
}

std::vector<std::string> ChannelColumnNames(const ChannelCatalogue& catalogue) {
  const std::vector<std::string> columns = BeaconCsvColumns(catalogue);
  const auto first = columns.begin() + static_cast<std::ptrdiff_t>(kBeaconCsvLeadingColumns);
  return {first, first + kChannelCount};
}

void Form1::HScroll1_Change() {
  const int count = state_->store.count;
  SetFieldText(widgets_.FrameCounter(), FrameCounterText(widgets_.hscroll1->value(), count));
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

  SetFieldText(widgets_.RtcTimeField(), ReceptionTimeText(record.ReceivedUnixMs, pacific_));
  SetFieldText(widgets_.SequenceField(), WholeNumberText(record.SequenceNumber));
  for (int i = 0; i < kChannelCount; ++i) {
    const auto index = static_cast<std::size_t>(i);
    SetFieldText(widgets_.text1[index],
                 ChannelValueText(state_->catalogue[i].Kind, record.Values[index]));
  }
  // The date stands beside the error-log entry it belongs to.
  SetFieldText(widgets_.text1[kDateIndex], ErrorDateText(record.DateTimeText));
  SetFieldText(widgets_.text1[kErrorCodeIndex], QString::number(record.ErrorCode));
  SetFieldText(widgets_.text1[kErrorAddressIndex], QString::fromStdString(record.ErrorAddress));
  widgets_.HexDump()->setPlainText(QString::fromStdString(record.HexDump));
  ShowLimitMarks(record);
}

// After a decode that stored no beacon, no field may show one: the earlier
// log's values would read as this log's.
void Form1::ClearRecordFields() {
  SetFieldText(widgets_.RtcTimeField(), QString());
  SetFieldText(widgets_.SequenceField(), QString());
  for (QLineEdit* field : widgets_.text1) SetFieldText(field, QString());
  widgets_.HexDump()->clear();
  ClearLimitMarks();
}

}  // namespace tz4
