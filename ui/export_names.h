// The file names the window's export dialogs propose. Each names what the
// file holds, so that two exports never propose the same name: the channel
// with its subsystem ("-Y Axis Solar Panel Volts" and "-X Axis Solar Panel
// Volts", "Batt A Voltage" and "Batt B voltage"), and the range of beacons
// or time it covers.
#pragma once

#include <QString>
#include <cstdint>

#include "decoder/channel_catalogue.h"

namespace tz4 {

// The channel as a file name shows it: its subsystem, then its name.
QString ChannelFileName(const ChannelCatalogue& catalogue, int channel);

// A time range (Unix milliseconds) as a file name shows it, in UTC:
// "20121003T121500Z-20121003T123000Z", one time when both are the same
// second.
QString UtcRangeFileText(std::uint64_t first_ms, std::uint64_t last_ms);

// A name made safe for a file: no folder separator, no control character.
QString FileNameSafe(QString name);

}  // namespace tz4
