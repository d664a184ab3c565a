// The channel chart's limit lines and the markers on the points beyond them
// (see chart_limit_lines.h), drawn at every rebuild of the plot.

#include <QCategoryAxis>
#include <QChart>
#include <QScatterSeries>
#include <QValueAxis>

#include "ui/channel_chart.h"
#include "ui/chart_limit_lines.h"
#include "ui/time_chart_view.h"

namespace tz4 {

void ChannelChart::SetLimits(const LimitSet* limits, int channel) {
  limits_ = limits;
  limits_channel_ = channel;
  ScheduleRebuild();
}

void ChannelChart::DrawLimits() {
  if (rows_.empty()) {
    limit_lines_->Clear();
    return;
  }
  // Series joining the axes must not move the zoom the rebuild has set.
  const double x_min = x_axis_->min();
  const double x_max = x_axis_->max();
  const double y_min = value_axis_->min();
  const double y_max = value_axis_->max();
  const Range x = FullXRange();
  limit_lines_->Draw(limits_, limits_channel_, x_axis_, value_axis_, x.low, x.high,
                     points_->points(), points_->markerSize() + 5);
  // The ring and the pointer's marker stay above the limits' markers.
  view_->Raise({ring_, hover_}, value_axis_);
  x_axis_->setRange(x_min, x_max);
  value_axis_->setRange(y_min, y_max);
}

}  // namespace tz4
