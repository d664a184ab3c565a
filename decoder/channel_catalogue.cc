/*
 * Fills the catalogue's entries from constant tables and maps a channel index to its group.
 * Channels 0 to 39 repeat the eight side-panel rows once per panel, and the bus table follows from
 * index 40. The error-log entries take only names. GroupOf scans kChannelGroups, whose ranges a
 * compile-time check proves to be consecutive from 0 to kCatalogueSize with no gap.
 */
#include "decoder/channel_catalogue.h"

#include <iterator>

namespace tz4 {

namespace {

// Plain pointers keep the tables constexpr; BuildChannelCatalogue copies each field into a
// ChannelEntry's strings.
struct CatalogueRow {
  const char* name;
  const char* unit;
  DisplayKind kind;
};

constexpr DisplayKind kBits = DisplayKind::BitText;
constexpr DisplayKind kWhole = DisplayKind::WholeNumber;
constexpr DisplayKind kDecimals = DisplayKind::TwoDecimals;

// Each of the five side panels reports the same eight channels.
constexpr CatalogueRow kSidePanel[8] = {
    {"Solar Panel Volts", "V", kDecimals},  {"Solar Panel Curr", "mA", kDecimals},
    {"Magnetorquer Curr", "mA", kDecimals}, {"Magmeter A axis", "mT", kDecimals},
    {"Magmeter B axis", "mT", kDecimals},   {"internal Temp", "C", kDecimals},
    {"external Temp", "C", kDecimals},      {"3 Volt SP", "V", kDecimals},
};

// Channels 40 to 92: CDH, power, the two batteries, CDH status, comm,
// payload, timers and the I2C bus statistics.
constexpr CatalogueRow kBusChannels[] = {
    {"RF Amp A Curr", "mA", kDecimals},   // 40
    {"RF Amp B Curr", "mA", kDecimals},   // 41
    {"CDH RegPow 3V", "V", kDecimals},    // 42
    {"RF Amp Temp", "C", kDecimals},      // 43
    {"Comm A 3V", "V", kDecimals},        // 44
    {"Comm B 3V", "V", kDecimals},        // 45
    {"VSUM", "V", kDecimals},             // 46
    {"CDH Curr", "mA", kDecimals},        // 47
    {"SP A Curr", "mA", kDecimals},       // 48
    {"SP B Curr", "mA", kDecimals},       // 49
    {"Comm A Curr", "mA", kDecimals},     // 50
    {"Comm B Curr", "mA", kDecimals},     // 51
    {"Payload Curr", "mA", kDecimals},    // 52
    {"CDH Power Temp", "C", kDecimals},   // 53
    {"Comm A Temp", "C", kDecimals},      // 54
    {"Comm B Temp", "C", kDecimals},      // 55
    {"3V Side Panel A", "V", kDecimals},  // 56
    {"3V Side Panel B", "V", kDecimals},  // 57
    {"Protection Byte", "", kBits},       // 58
    {"Status Byte", "", kBits},           // 59
    {"Voltage", "V", kDecimals},          // 60
    {"Temperature", "C", kDecimals},      // 61
    {"Current", "mA", kDecimals},         // 62
    {"accum. Curr", "mA", kDecimals},     // 63
    {"Protection Byte", "", kBits},       // 64
    {"Status Byte", "", kBits},           // 65
    {"voltage", "V", kDecimals},          // 66
    {"Temperature", "C", kDecimals},      // 67
    {"Current", "mA", kDecimals},         // 68
    {"accum. Curr", "mA", kDecimals},     // 69
    {"Status Byte", "", kBits},           // 70
    {"Current State", "", kBits},         // 71
    {"Reset Count", "", kWhole},          // 72
    {"Payload Control", "", kBits},       // 73
    {"Status", "", kBits},                // 74
    {"CAL", "", kWhole},                  // 75
    {"POW", "", kWhole},                  // 76
    {"RSSI", "", kWhole},                 // 77
    {"Status", "", kBits},                // 78
    {"CAM Current", "mA", kDecimals},     // 79
    {"Processor Temp", "C", kDecimals},   // 80
    {"3V PL Voltage", "V", kDecimals},    // 81
    {"5V PL Voltage", "V", kDecimals},    // 82
    {"left in norm OpS", "s", kWhole},    // 83
    {"Sensor Snapshot", "", kWhole},      // 84
    {"ADCS Snapshot", "", kWhole},        // 85
    {"Beacon rate", "", kWhole},          // 86
    {"Accepted", "", kWhole},             // 87
    {"Rejected", "", kWhole},             // 88
    {"Total Read", "", kWhole},           // 89
    {"Total Sent", "", kWhole},           // 90
    {"Resent", "", kWhole},               // 91
    {"HW Failures", "", kWhole},          // 92
};
// The bus rows must fill exactly the indices from 40 to kChannelCount - 1, so adding or dropping a
// row without changing kChannelCount stops the build.
static_assert(40 + std::size(kBusChannels) == kChannelCount);

// One name per index from kDateIndex onward, in this order; this file gives these entries no unit
// or kind.
constexpr const char* kErrorLogNames[] = {"Date", "Error Code", "Error Address"};

}  // namespace

// Returns the first group whose range holds the channel: 60 skips the seven groups before {58, 63}
// and gets Battery A. An index outside every range, such as -1, falls through to the error-log
// group.
const ChannelGroup& GroupOf(int channel) {
  for (const ChannelGroup& group : kChannelGroups) {
    if (group.channels.Holds(channel)) return group;
  }
  return kChannelGroups[kErrorLogGroup];
}

// The groups cover every index once, in order.
static_assert([] {
  // Carries the index the next group must start at: {0, 7} leaves 8, {8, 15} leaves 16, and so on.
  // After {93, 95} it is 96, which must equal kCatalogueSize.
  int next = 0;
  for (const ChannelGroup& group : kChannelGroups) {
    if (group.channels.first != next) return false;
    next = group.channels.last + 1;
  }
  return next == kCatalogueSize;
}());

void BuildChannelCatalogue(ChannelCatalogue& catalogue) {
  // i % 8 picks the row within a panel: i = 19 is the fourth row, Magmeter A axis, of the third
  // panel (16 to 23).
  for (int i = 0; i < 40; ++i) {
    const CatalogueRow& row = kSidePanel[i % 8];
    catalogue.entries[static_cast<std::size_t>(i)] = {row.name, row.unit, row.kind};
  }
  for (int i = 40; i < kChannelCount; ++i) {
    const CatalogueRow& row = kBusChannels[i - 40];
    catalogue.entries[static_cast<std::size_t>(i)] = {row.name, row.unit, row.kind};
  }
  // Only Name is written, so Unit and Kind keep what the entry already held, which is the defaults
  // on a new catalogue.
  for (int i = kDateIndex; i < kCatalogueSize; ++i) {
    ChannelEntry& entry = catalogue.entries[static_cast<std::size_t>(i)];
    entry.Name = kErrorLogNames[i - kDateIndex];
  }
}

}  // namespace tz4
