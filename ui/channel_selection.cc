// Choosing a channel: its option button, its highlighted value field and the
// chart of that channel over every beacon of the last decode. The option
// buttons stand in thirteen group boxes, so one click turns off the buttons
// of all the others here; the window itself is the only memory of the
// selection.

#include <QString>

#include "ui/channel_chart.h"
#include "ui/export_names.h"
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
// the channel's value labelled with the beacon's sequence number and timed
// with its reception. During a decode that is the beacons decoded so far.
// The caption names the subsystem too: several channels share a name
// ("internal Temp" on every side panel).
void Form1::ChartChannel(int channel) {
  const ChannelEntry& entry = state_->catalogue[channel];
  const std::string_view group = GroupOf(channel).short_name;
  const QString caption =
      QString::fromUtf8(group.data(), static_cast<qsizetype>(group.size())) + ": " +
      QString::fromStdString(entry.Name) +
      // A channel without a unit (a status byte, a count)
      // gets no empty brackets.
      (entry.Unit.empty() ? QString() : "   [" + QString::fromStdString(entry.Unit) + "]");
  widgets_.ChartBox()->setTitle(caption);

  ChannelChart& chart = *widgets_.chart;
  const FrameStore& store = state_->store;
  chart.SetValueKind(entry.Kind, QString::fromStdString(entry.Unit));
  chart.SetLimits(&limits_, channel);
  chart.SetDescription(ChartDescription(channel, caption));
  chart.SetRowCount(store.count);
  for (int row = 1; row <= store.count; ++row) {
    const TlmRecord& record = store.Slot(row);
    chart.SetCurrentRow(row);
    chart.SetCurrentColumn(1);
    chart.SetData(record.Values[static_cast<std::size_t>(channel)]);
    chart.SetRowSequence(record.SequenceNumber);
    if (record.ReceivedUnixMs) chart.SetRowTime(static_cast<qint64>(*record.ReceivedUnixMs));
  }
}

// What the chart's exports say they hold: the channel named as the beacon
// table names it, and the log the values come from.
ChannelChart::Description Form1::ChartDescription(int channel, const QString& caption) const {
  ChannelChart::Description description;
  description.caption = caption;
  description.log_name = shown_log_;
  description.value_column = QString::fromStdString(
      ChannelColumnNames(state_->catalogue)[static_cast<std::size_t>(channel)]);
  QString stem = shown_log_.isEmpty() ? QStringLiteral("chart") : shown_log_;
  if (const qsizetype dot = stem.lastIndexOf('.'); dot > 0) stem.truncate(dot);
  description.file_stem = FileNameSafe(stem) + "-" + ChannelFileName(state_->catalogue, channel);
  return description;
}

int Form1::SelectedChannel() const {
  for (int k = 0; k < kChannelCount; ++k) {
    if (widgets_.option2->Value(k)) return k;
  }
  return 0;
}

// A click on a point of the chart shows that beacon, as if the scroll bar
// had been moved to its slot. Not while a decode is filling the store.
void Form1::ShowChartedBeacon(int row) {
  if (activity_.Decoding() || row < 1 || row > widgets_.hscroll1->maximum()) return;
  widgets_.hscroll1->setValue(row);
}

}  // namespace tz4
