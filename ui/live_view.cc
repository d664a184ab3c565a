// The main window during a live pass: the fields, the browser and the chart
// follow the beacons the listener stores (live_listener.cc receives them).

#include <QSignalBlocker>
#include <algorithm>
#include <optional>

#include "ui/channel_chart.h"
#include "ui/form1.h"

namespace tz4 {
namespace {

std::optional<qint64> ReceptionTime(const TlmRecord& record) {
  if (!record.ReceivedUnixMs) return std::nullopt;
  return static_cast<qint64>(*record.ReceivedUnixMs);
}

}  // namespace

// From here on the window shows the recorded log: what it held already,
// newest beacon first, or, for a new log, no beacon at all. No field may
// keep the earlier log's beacon while the counter says 0.
void Form1::ShowLiveStart(const std::string& log_path) {
  log_path_ = log_path;
  shown_log_ = LogNameText(log_path);
  UpdateTitleAndMenus();
  const int count = state_->store.count;
  BrowserScrollBar& bar = *widgets_.hscroll1;
  bar.setEnabled(true);
  bar.SetMaximum(count);
  {
    const QSignalBlocker quiet(&bar);
    bar.setValue(std::max(count, 1));
  }
  if (count == 0) {
    ClearRecordFields();
    SetFieldText(widgets_.SourceCallField(), QString());
  }
  HScroll1_Change();
  ChartChannel(SelectedChannel());
}

// The operator who stands on the newest beacon follows the pass; one who
// went back keeps the beacon he looks at, which moves down a slot for every
// beacon that pushed the oldest out of the store.
void Form1::ShowLiveBeacons(int count_before, int added) {
  BrowserScrollBar& bar = *widgets_.hscroll1;
  const int value_before = bar.value();
  const int count = state_->store.count;
  const int pushed_out = count_before + added - count;
  const bool following = count_before == 0 || value_before >= count_before;
  bar.setEnabled(true);
  bar.SetMaximum(count);
  {
    const QSignalBlocker quiet(&bar);
    bar.setValue(following ? count : std::max(1, value_before - pushed_out));
  }
  HScroll1_Change();
  ChartNewBeacons(SelectedChannel(), count_before, added);
}

// A new beacon adds its point to the chart; the chart is filled anew only
// when it does not hold the channel's beacons as the store held them before
// (another channel charted, or another log).
void Form1::ChartNewBeacons(int channel, int count_before, int added) {
  ChannelChart& chart = *widgets_.chart;
  const FrameStore& store = state_->store;
  const int count = store.count;
  // The beacons of before still in the store, now in its first slots.
  const int kept = count - std::min(added, count);
  const int pushed_out = count_before - kept;
  const auto charted = [&](int row, int slot) {
    const TlmRecord& record = store.Slot(slot);
    return chart.RowSequence(row) == record.SequenceNumber &&
           chart.RowTime(row) == ReceptionTime(record);
  };
  const bool follows = chart.HasBeenFilled() && chart.LimitsChannel() == channel &&
                       chart.RowCount() == count_before && pushed_out >= 0 &&
                       (kept == 0 || charted(count_before, kept));
  if (!follows) {
    ChartChannel(channel);
    return;
  }
  chart.DropFirstRows(pushed_out);
  for (int slot = kept + 1; slot <= count; ++slot) {
    const TlmRecord& record = store.Slot(slot);
    chart.AppendRow(record.Values[static_cast<std::size_t>(channel)], record.SequenceNumber,
                    ReceptionTime(record));
  }
}

void Form1::ShowLiveSource(const CallsignField& source) { ShowSourceCall(source.address()); }

}  // namespace tz4
