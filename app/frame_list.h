// The frame list of `tz4-decode --list-frames`: one line per frame the
// scanner found, its fields separated by tabs.
#pragma once

#include <string>

#include "decoder/decode_log_file.h"

namespace tz4 {

// Number, result (complete, cut off, too long), length, destination,
// source, accepted or rejected, and a newline. Callsigns come from the log
// and are made printable.
void AppendFrameListLine(std::string& out, const ScannedFrame& frame);

}  // namespace tz4
