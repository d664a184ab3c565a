// A value field's mark when its value is outside its limits. The selected
// channel's field is already told by its light-yellow background, so the
// mark is drawn on the field's edge instead, and differs in pattern as well
// as in colour for operators who do not tell red from amber:
//  - yellow: a dashed amber frame;
//  - red: a solid red frame, twice as thick, with a filled corner.
// The field's tooltip gives the channel's limits and, when marked, the limit
// its value broke.
#pragma once

#include <QColor>
#include <QLineEdit>
#include <QString>
#include <optional>

#include "limits/limits.h"

namespace tz4 {

// Marks `field` at `level` (kNone takes the mark away).
void SetLimitMark(QLineEdit* field, AlarmLevel level);
AlarmLevel LimitMarkOf(const QLineEdit* field);

// The colour of the yellow mark: a dark amber that stands out on white and
// on the selected field's light yellow alike.
inline const QColor kYellowMarkColour{150, 95, 0};

// A value as exactly as it was decoded: the shortest text that reads back
// to the same number ("4.0992" where the field shows 4.10), or a status
// byte's eight bits.
QString FullValueText(double value, bool status_byte);
// "yellow: outside yellow_low 4.1".
QString BreachText(const LimitBreach& breach, const LimitSet& set);

// "VSUM [V]\nred below 3.6, yellow below 4.2, yellow above 5, red above
// 5.2" and, for the value shown, "Now 4.0992 (yellow): outside yellow_low
// 4.1." or "Now 4.5: inside." on a line of its own.
QString LimitsToolTip(const QString& name, const ChannelLimits& limits,
                      const std::optional<LimitBreach>& breach, const LimitSet& set,
                      std::optional<double> value = std::nullopt);

}  // namespace tz4
