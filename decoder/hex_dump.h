// The hex dump of a beacon's information field: "XX " for each of its 128
// bytes, upper-case digits, as the report, the CSV table and the window show
// it. A record carries the bytes themselves beside their dump, so whatever
// needs the bytes (the archive, which keeps them and tells beacons apart by
// them) takes them from the record and never reads the text back.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "decoder/tlm_record.h"

namespace tz4 {

// Writes the dump of `bytes` into `dump`, replacing what it held; the
// decoder's hot path, which keeps the string's room from beacon to beacon.
void WriteHexDump(std::span<const std::uint8_t, kInfoBytes> bytes, std::string& dump);

// The dump of any number of bytes.
std::string HexDumpOf(std::span<const std::uint8_t> bytes);

}  // namespace tz4
