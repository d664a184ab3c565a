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

// Sets a record's information bytes and their dump from bytes kept
// elsewhere (an archive's copy). Bytes beyond 128 are left out of
// `InfoBytes`, missing ones are zero; the dump shows the bytes as given.
void SetInformationField(TlmRecord& record, std::span<const std::uint8_t> bytes);

}  // namespace tz4
