// Choosing a channel: its option button, its highlighted value field and the
// chart of that channel over every beacon of the last decode. The option
// buttons stand in thirteen group boxes, so one click turns off the buttons
// of all the others here; the window itself is the only memory of the
// selection.

#include <QString>

#include "ui/channel_chart.h"
#include "ui/form1.h"
#include "ui/frame_browser.h"

namespace tz4 {

void Form1::Option2_Click(int channel) {
  for (int k = 0; k < kChannelCount; ++k) {
    SetFieldBackground(widgets_.text1[static_cast<std::size_t>(k)], kFieldWhite);
    if (k != channel) widgets_.option2->SetValue(k, false);
  }
  SetFieldBackground(widgets_.text1[static_cast<std::size_t>(channel)], kFieldHighlight);
  ChartChannel(channel);
}

// Refills the chart completely: one row per decoded beacon, in slot order,
// the channel's value labelled with the beacon's sequence number. During a
// decode that is the beacons decoded so far.
void Form1::ChartChannel(int channel) {
  const ChannelEntry& entry = state_->catalogue[channel];
  widgets_.frame[11]->setTitle(QString::fromStdString(entry.Name) + "   [" +
                               QString::fromStdString(entry.Unit) + "]");

  ChannelChart& chart = *widgets_.chart;
  const FrameStore& store = state_->store;
  chart.SetRowCount(store.count);
  for (int row = 1; row <= store.count; ++row) {
    const TlmRecord& record = store.Slot(row);
    chart.SetCurrentRow(row);
    chart.SetCurrentColumn(1);
    chart.SetData(QString::number(record.Values[static_cast<std::size_t>(channel)], 'g', 15));
    chart.SetRowLabel(WholeNumberText(record.SequenceNumber));
  }
}

}  // namespace tz4
