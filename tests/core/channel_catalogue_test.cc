/*
 * Checks the entries that BuildChannelCatalogue writes, on a catalogue built fresh for each test.
 * Indices 0 to 39 are five blocks of eight side-panel channels with the same names and units. Each
 * entry after that is checked by index with its exact name and unit. Every channel below
 * kChannelCount also has a display kind and a unit class. Building a second time over a filled
 * catalogue must give the same entries.
 */
#include "decoder/channel_catalogue.h"

#include <gtest/gtest.h>

#include <set>

namespace tz4 {
namespace {

class ChannelCatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override { BuildChannelCatalogue(catalogue_); }
  ChannelCatalogue catalogue_;
};

TEST_F(ChannelCatalogueTest, SidePanelBlocksRepeatEightChannels) {
  const char* names[] = {"Solar Panel Volts", "Solar Panel Curr", "Magnetorquer Curr",
                         "Magmeter A axis",   "Magmeter B axis",  "internal Temp",
                         "external Temp",     "3 Volt SP"};
  const char* units[] = {"V", "mA", "mA", "mT", "mT", "C", "C", "V"};
  // Taking i % 8 checks that all five blocks repeat the first block's names and units exactly.
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(catalogue_[i].Name, names[i % 8]) << i;
    EXPECT_EQ(catalogue_[i].Unit, units[i % 8]) << i;
    EXPECT_EQ(catalogue_[i].Kind, DisplayKind::TwoDecimals) << i;
  }
}

// Every entry after the side panels, as the beacon's channel list names
// them: the same name at several indices ("Status Byte" at 59, 65 and 70),
// names told apart only by case ("Voltage", "voltage"), and the error-log
// fields without units. A second build over a built catalogue, as the
// window's File, Open does, leaves the same entries.
TEST_F(ChannelCatalogueTest, EveryEntryAfterTheSidePanelsAfterEachBuild) {
  struct Case {
    int index;
    const char* name;
    const char* unit;
  };
  // Indices 93 to 95 reach past kChannelCount: they are the date and error-log entries, not beacon
  // channels.
  const Case cases[] = {
      {40, "RF Amp A Curr", "mA"},
      {41, "RF Amp B Curr", "mA"},
      {42, "CDH RegPow 3V", "V"},
      {43, "RF Amp Temp", "C"},
      {44, "Comm A 3V", "V"},
      {45, "Comm B 3V", "V"},
      {46, "VSUM", "V"},
      {47, "CDH Curr", "mA"},
      {48, "SP A Curr", "mA"},
      {49, "SP B Curr", "mA"},
      {50, "Comm A Curr", "mA"},
      {51, "Comm B Curr", "mA"},
      {52, "Payload Curr", "mA"},
      {53, "CDH Power Temp", "C"},
      {54, "Comm A Temp", "C"},
      {55, "Comm B Temp", "C"},
      {56, "3V Side Panel A", "V"},
      {57, "3V Side Panel B", "V"},
      {58, "Protection Byte", ""},
      {59, "Status Byte", ""},
      {60, "Voltage", "V"},
      {61, "Temperature", "C"},
      {62, "Current", "mA"},
      {63, "accum. Curr", "mA"},
      {64, "Protection Byte", ""},
      {65, "Status Byte", ""},
      {66, "voltage", "V"},
      {67, "Temperature", "C"},
      {68, "Current", "mA"},
      {69, "accum. Curr", "mA"},
      {70, "Status Byte", ""},
      {71, "Current State", ""},
      {72, "Reset Count", ""},
      {73, "Payload Control", ""},
      {74, "Status", ""},
      {75, "CAL", ""},
      {76, "POW", ""},
      {77, "RSSI", ""},
      {78, "Status", ""},
      {79, "CAM Current", "mA"},
      {80, "Processor Temp", "C"},
      {81, "3V PL Voltage", "V"},
      {82, "5V PL Voltage", "V"},
      {83, "left in norm OpS", "s"},
      {84, "Sensor Snapshot", ""},
      {85, "ADCS Snapshot", ""},
      {86, "Beacon rate", ""},
      {87, "Accepted", ""},
      {88, "Rejected", ""},
      {89, "Total Read", ""},
      {90, "Total Sent", ""},
      {91, "Resent", ""},
      {92, "HW Failures", ""},
      {93, "Date", ""},
      {94, "Error Code", ""},
      {95, "Error Address", ""},
  };
  // The copy starts from filled entries. If the build skipped or added to an entry instead of
  // writing it afresh, the second pass would differ.
  ChannelCatalogue rebuilt = catalogue_;
  BuildChannelCatalogue(rebuilt);
  // The same cases run against both catalogues, and the trace tells which build failed.
  for (const ChannelCatalogue* built : {&catalogue_, &rebuilt}) {
    SCOPED_TRACE(built == &catalogue_ ? "first build" : "built again");
    for (const Case& c : cases) {
      EXPECT_EQ((*built)[c.index].Name, c.name) << c.index;
      EXPECT_EQ((*built)[c.index].Unit, c.unit) << c.index;
    }
  }
}

TEST_F(ChannelCatalogueTest, DisplayKindsAndUnits) {
  // Each index falls in at most one of the two kind sets. Any index in neither set must show two
  // decimals.
  const std::set<int> bits{58, 59, 64, 65, 70, 71, 73, 74, 78};
  const std::set<int> whole{72, 75, 76, 77, 83, 84, 85, 86, 87, 88, 89, 90, 91, 92};
  // Every bit and whole-number channel has no unit except 83, which counts seconds and has the
  // unit "s".
  const std::set<int> unitless{58, 59, 64, 65, 70, 71, 72, 73, 74, 75, 76,
                               77, 78, 84, 85, 86, 87, 88, 89, 90, 91, 92};
  const std::set<std::string> units{"V", "mA", "mT", "C", "s"};
  for (int i = 0; i < kChannelCount; ++i) {
    const DisplayKind expected = bits.count(i)    ? DisplayKind::BitText
                                 : whole.count(i) ? DisplayKind::WholeNumber
                                                  : DisplayKind::TwoDecimals;
    EXPECT_EQ(catalogue_[i].Kind, expected) << i;
    if (unitless.count(i)) {
      EXPECT_EQ(catalogue_[i].Unit, "") << i;
    } else {
      // Every other channel's unit must be one of five known units, so an empty or misspelled unit
      // fails.
      EXPECT_EQ(units.count(catalogue_[i].Unit), 1u) << i;
    }
  }
}

}  // namespace
}  // namespace tz4
