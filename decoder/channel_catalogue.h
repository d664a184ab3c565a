// The channel catalogue: the name, unit and display kind of each of the 93
// decoded channels (index 0 to 92) and the names of the three fields of the
// satellite's last error-log entry (93 to 95). The index, not the name,
// identifies a channel: several names stand at more than one index.
//
// The channel groups are the subsystems of the satellite; the report's
// sections and the window's group boxes both follow them.
#pragma once

#include <array>
#include <string>

#include "decoder/tlm_record.h"

namespace tz4 {

enum class DisplayKind { BitText, WholeNumber, TwoDecimals };

struct ChannelEntry {
  std::string Name;
  std::string Unit;  // empty for unitless channels and the error-log fields
  DisplayKind Kind = DisplayKind::TwoDecimals;  // meaningful for 0 to 92
};

struct ChannelCatalogue {
  std::array<ChannelEntry, kCatalogueSize> entries;

  const ChannelEntry& operator[](int index) const {
    return entries[static_cast<std::size_t>(index)];
  }
};

// Fills every entry. The window writes the names and units into its labels
// after each call; the catalogue itself knows nothing of the window.
void BuildChannelCatalogue(ChannelCatalogue& catalogue);

// A run of consecutive channel indices, first to last inclusive.
struct ChannelRange {
  int first;
  int last;
};

// The satellite's subsystems, in index order.
inline constexpr ChannelRange kMinusYPanel{0, 7};
inline constexpr ChannelRange kMinusXPanel{8, 15};
inline constexpr ChannelRange kPlusYPanel{16, 23};
inline constexpr ChannelRange kPlusXPanel{24, 31};
inline constexpr ChannelRange kMinusZPanel{32, 39};
inline constexpr ChannelRange kCdhData{40, 46};
inline constexpr ChannelRange kPower{47, 57};
inline constexpr ChannelRange kBatteryA{58, 63};
inline constexpr ChannelRange kBatteryB{64, 69};
inline constexpr ChannelRange kCdhStatus{70, 73};
inline constexpr ChannelRange kComm{74, 77};
inline constexpr ChannelRange kPayload{78, 82};
inline constexpr ChannelRange kTimers{83, 86};
inline constexpr ChannelRange kI2cStatistics{87, 92};
inline constexpr ChannelRange kLastError{93, 95};

}  // namespace tz4
