// The charts' axes as Qt Charts draws them, from the Qt-free arithmetic of
// chart_axes: the main window's chart and the Trends window label their
// time axes and tick their value axes the same way.
#pragma once

#include "ui/decoder_headers.h"

class QCategoryAxis;
class QValueAxis;

namespace tz4 {

// Room kept free around an axis label, in pixels, so that neighbouring
// labels never touch.
inline constexpr int kAxisLabelGap = 10;

// Labels a time axis (Unix ms, UTC) over its shown range on whole seconds,
// minutes, hours or days, as many as `plot_width` pixels hold; the date
// under the first label and wherever it changes. A category axis puts each
// label and its grid line exactly on its time.
void LabelTimeAxis(QCategoryAxis& axis, double plot_width);

// Ticks on round values of the shown range, however far it is zoomed; for
// counts, timers and status bytes on whole numbers.
void ApplyValueTicks(QValueAxis& axis, DisplayKind kind);

}  // namespace tz4
