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
#include <string_view>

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
  bool Holds(int channel) const { return channel >= first && channel <= last; }
};

// Where the window puts a group's unit labels: in the unit column, or
// right-aligned just after the value field (the comm and payload rows and
// the timers, whose value fields leave room only there).
enum class UnitPlacement { kUnitColumn, kAfterValue };

// One group of channels: a subsystem of the satellite. This table is the
// one place that names them; the window's group boxes, the report's
// sections, the CSV's column names and the chart's titles all read it.
struct ChannelGroup {
  ChannelRange channels;
  std::string_view window_caption;     // its group box ("Battery" holds two groups)
  std::string_view window_subheading;  // inside a shared box; empty otherwise
  std::string_view short_name;         // before a channel's name: "Batt A: Voltage"
  std::string_view csv_prefix;         // before a name the catalogue uses twice
  std::string_view report_title;       // the report section's title line, as earlier
                                       // reports carry it, dashes and all
  int report_section;                  // its place among the report's 15 sections
  UnitPlacement units;
};

// In channel index order; the last error-log entry (93 to 95) last. The
// report puts it between the timers and the I2C statistics.
// clang-format off
inline constexpr std::array<ChannelGroup, 15> kChannelGroups{{
    {{0, 7},   "-Y Axis", "", "-Y Axis", "-Y Axis",
     "------   JP5 SIDE PANEL  -Y AXIS   ------", 1, UnitPlacement::kUnitColumn},
    {{8, 15},  "-X Axis", "", "-X Axis", "-X Axis",
     "------   JP6 SIDE PANEL  -X AXIS   ------", 2, UnitPlacement::kUnitColumn},
    {{16, 23}, "+Y Axis", "", "+Y Axis", "+Y Axis",
     "------   JP7 SIDE PANEL  +Y AXIS   ------", 3, UnitPlacement::kUnitColumn},
    {{24, 31}, "+X Axis", "", "+X Axis", "+X Axis",
     "------   JP8 SIDE PANEL  +X AXIS   ------", 4, UnitPlacement::kUnitColumn},
    {{32, 39}, "-Z Axis", "", "-Z Axis", "-Z Axis",
     "------   JP9 SIDE PANEL  -Z AXIS   ------", 5, UnitPlacement::kUnitColumn},
    {{40, 46}, "CDH", "Data", "CDH", "CDH",
     "------   CDH DAQ  ----------------------", 6, UnitPlacement::kUnitColumn},
    {{47, 57}, "Power", "", "Power", "Power",
     "------   POWER   --------------------", 7, UnitPlacement::kUnitColumn},
    {{58, 63}, "Battery", "Batt A", "Batt A", "Battery A",
     "------   BATTERY A   ----------------", 8, UnitPlacement::kUnitColumn},
    {{64, 69}, "Battery", "Batt B", "Batt B", "Battery B",
     "------   BATTERY B   ----------------", 9, UnitPlacement::kUnitColumn},
    {{70, 73}, "CDH", "Status", "CDH", "CDH",
     "------   CDH   ----------------------", 10, UnitPlacement::kUnitColumn},
    {{74, 77}, "Comm", "", "Comm", "Comm",
     "------   COMM   ---------------------", 11, UnitPlacement::kAfterValue},
    {{78, 82}, "Payload", "", "Payload", "Payload",
     "------   PAYLOAD   -----------------", 12, UnitPlacement::kAfterValue},
    {{83, 86}, "Timers", "", "Timers", "Timers",
     "------   TIMERS   ------------------", 13, UnitPlacement::kAfterValue},
    {{87, 92}, "I2C Statistics", "", "I2C Statistics", "I2C Statistics",
     "------   I2C STATISTICS-------------", 15, UnitPlacement::kUnitColumn},
    {{93, 95}, "Last Error in the Log", "", "Error Log", "Error Log",
     "------   LAST ERROR IN LOG  --------", 14, UnitPlacement::kUnitColumn},
}};
// clang-format on

inline constexpr int kErrorLogGroup = 14;

// The group that holds `channel` (0 to 95).
const ChannelGroup& GroupOf(int channel);

}  // namespace tz4
