// The value display of the frame browser: how one beacon's values, sequence
// number and error-log entry become the texts of the window's fields.
#pragma once

#include <QString>

#include "ui/decoder_headers.h"

namespace tz4 {

// A channel value in its display kind: eight bits, most significant first,
// for status bytes; a whole number; or two decimals with "." as the mark.
QString ChannelValueText(DisplayKind kind, double value);

// "0" while nothing was decoded, else "#3 / 17" for slot 3 of 17.
QString FrameCounterText(int slot, int count);

// A whole number carried in a double (sequence numbers), without a point.
QString WholeNumberText(double value);

}  // namespace tz4
