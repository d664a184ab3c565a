// The value display of the frame browser: how one beacon's values, sequence
// number and error-log entry become the texts of the window's fields.
#pragma once

#include <QString>
#include <QTimeZone>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui/decoder_headers.h"

namespace tz4 {

// A channel value in its display kind: eight bits, most significant first,
// for status bytes; a whole number; or two decimals with "." as the mark.
QString ChannelValueText(DisplayKind kind, double value);

// "0" while nothing was decoded, else "#3 / 17" for slot 3 of 17.
QString FrameCounterText(int slot, int count);

// A whole number carried in a double (sequence numbers), without a point.
QString WholeNumberText(double value);

// When the station received a beacon, in `zone` with the zone's abbreviation
// at that moment ("2024-03-14 02:26:20 PDT"); empty when there is no time.
// Without the time-zone database the zone is not valid, and the time is shown
// in UTC, marked so, rather than as a Pacific time it is not.
QString ReceptionTimeText(std::optional<std::uint64_t> unix_ms, const QTimeZone& zone);

// The date of the last error-log entry, or "—" when the satellite's error log
// is empty (its five date bytes are zero).
QString ErrorDateText(const std::string& date_text);

// Each channel's name as the beacon table's column names it ("-Y Axis Solar
// Panel Volts [V]"), by channel index: the chart's export and the Trends
// window name their columns so.
std::vector<std::string> ChannelColumnNames(const ChannelCatalogue& catalogue);

}  // namespace tz4
