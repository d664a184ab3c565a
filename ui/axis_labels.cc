#include "ui/axis_labels.h"

#include <QCategoryAxis>
#include <QFontMetrics>
#include <QSet>
#include <QValueAxis>
#include <algorithm>

#include "chart/chart_axes.h"

namespace tz4 {

void LabelTimeAxis(QCategoryAxis& axis, double plot_width) {
  for (const QString& label : axis.categoriesLabels()) axis.remove(label);
  const double low = axis.min();
  const double high = axis.max();
  axis.setStartValue(low);
  const QFontMetrics metrics(axis.labelsFont());
  const int widest = std::max(metrics.horizontalAdvance(QStringLiteral("00:00:00")),
                              metrics.horizontalAdvance(QStringLiteral("0000-00-00")));
  // The axis draws its labels as rich text, a little wider than measured
  // here, and cuts a label that would touch its neighbour: keep room.
  const std::int64_t step = chart::TimeStep(
      high - low, static_cast<int>(plot_width / (1.5 * widest + 2 * kAxisLabelGap)));
  // The axis needs distinct category names; a repeated one is told apart by
  // trailing zero-width spaces, which do not show.
  QSet<QString> used;
  for (const chart::TimeTick& tick : chart::TimeTicks(low, high, step)) {
    QString label = QString::fromStdString(tick.time);
    if (!tick.date.empty()) label += "<br>" + QString::fromStdString(tick.date);
    while (used.contains(label)) label.append(QChar(0x200B));
    used.insert(label);
    axis.append(label, static_cast<double>(tick.unix_ms));
  }
}

void ApplyValueTicks(QValueAxis& axis, DisplayKind kind) {
  const double span = axis.max() - axis.min();
  if (!(span > 0)) return;
  const double interval = chart::TickInterval(span, kind);
  axis.setTickAnchor(0);
  axis.setTickInterval(interval);
  axis.setTickType(QValueAxis::TicksDynamic);
  axis.setLabelFormat(QStringLiteral("%.") + QString::number(chart::TickDecimals(interval)) +
                      QStringLiteral("f"));
}

}  // namespace tz4
