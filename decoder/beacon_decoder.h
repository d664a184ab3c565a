// Beacon decoder: the one place that knows the layout of the TZ-4 beacon.
// Reads frame positions 18 to 145 (the 128-byte AX.25 information field,
// multi-byte values little-endian) and fills every member of a record but
// `RtcTimeText`. It reads neither the frame's length nor anything else, so a
// short frame decodes with whatever older bytes the buffer holds.
#pragma once

#include "decoder/tlm_record.h"

namespace tz4 {

void DecodeBeacon(const FrameBuffer& frame, TlmRecord& record);

}  // namespace tz4
