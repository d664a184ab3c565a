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
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(catalogue_[i].Name, names[i % 8]) << i;
    EXPECT_EQ(catalogue_[i].Unit, units[i % 8]) << i;
    EXPECT_EQ(catalogue_[i].Kind, DisplayKind::TwoDecimals) << i;
  }
}

TEST_F(ChannelCatalogueTest, SpotChecksOfNamesAndUnits) {
  struct Case {
    int index;
    const char* name;
    const char* unit;
  };
  const Case cases[] = {
      {19, "Magmeter A axis", "mT"},
      {39, "3 Volt SP", "V"},
      {40, "RF Amp A Curr", "mA"},
      {46, "VSUM", "V"},
      {58, "Protection Byte", ""},
      {60, "Voltage", "V"},
      {63, "accum. Curr", "mA"},
      {66, "voltage", "V"},
      {72, "Reset Count", ""},
      {78, "Status", ""},
      {83, "left in norm OpS", "s"},
      {92, "HW Failures", ""},
      {93, "Date", ""},
      {94, "Error Code", ""},
      {95, "Error Address", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(catalogue_[c.index].Name, c.name) << c.index;
    EXPECT_EQ(catalogue_[c.index].Unit, c.unit) << c.index;
  }
}

TEST_F(ChannelCatalogueTest, DisplayKindsAndUnits) {
  const std::set<int> bits{58, 59, 64, 65, 70, 71, 73, 74, 78};
  const std::set<int> whole{72, 75, 76, 77, 83, 84, 85, 86, 87, 88, 89, 90, 91, 92};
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
      EXPECT_EQ(units.count(catalogue_[i].Unit), 1u) << i;
    }
  }
}

TEST_F(ChannelCatalogueTest, RebuildingChangesNothing) {
  ChannelCatalogue again = catalogue_;
  BuildChannelCatalogue(again);
  for (int i = 0; i < kCatalogueSize; ++i) {
    EXPECT_EQ(again[i].Name, catalogue_[i].Name);
    EXPECT_EQ(again[i].Unit, catalogue_[i].Unit);
  }
}

}  // namespace
}  // namespace tz4
