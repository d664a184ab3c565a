// A value field's mark when its value is outside its limits. The selected
// channel's field is already told by its light-yellow background, so the
// mark is drawn on the field's edge instead, and differs in pattern as well
// as in colour for operators who do not tell red from amber:
//  - yellow: a dashed amber frame;
//  - red: a solid red frame, twice as thick, with a filled corner.
// The field's tooltip gives the channel's limits and, when marked, the limit
// its value broke.
#pragma once

#include <QLineEdit>
#include <QString>
#include <optional>

#include "limits/limits.h"

namespace tz4 {

// Marks `field` at `level` (kNone takes the mark away).
void SetLimitMark(QLineEdit* field, AlarmLevel level);
AlarmLevel LimitMarkOf(const QLineEdit* field);

// "VSUM [V]  red below 3.6, yellow below 4.2, yellow above 5, red above
// 5.2" and, when broken, "Now below yellow_low 4.2." on a line of its own.
QString LimitsToolTip(const QString& name, const ChannelLimits& limits,
                      const std::optional<LimitBreach>& breach, const LimitSet& set);

}  // namespace tz4
