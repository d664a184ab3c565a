#include "decoder/calibration.h"

#include <gtest/gtest.h>

namespace tz4 {
namespace {

struct OneByteCase {
  double (*function)(std::uint8_t);
  const char* name;
  std::uint8_t count;
  double expected;
  double tolerance;  // 0: exact
};

TEST(CalibrationTest, OneByteFunctionsGiveTheWorkedValues) {
  const OneByteCase cases[] = {
      {AdcVolts, "AdcVolts", 0, 0, 0},
      {AdcVolts, "AdcVolts", 128, 1.003904, 1e-12},
      {AdcVolts, "AdcVolts", 255, 1.999965, 1e-12},
      {AdcMilliamps, "AdcMilliamps", 1, 4.5956, 5e-5},
      {AdcMilliamps, "AdcMilliamps", 128, 588.2353, 5e-5},
      {AdcMilliamps, "AdcMilliamps", 255, 1171.875, 0},
      {ThermistorCelsius, "ThermistorCelsius", 0, 0, 0},
      {ThermistorCelsius, "ThermistorCelsius", 1, 126.2150, 5e-5},
      {ThermistorCelsius, "ThermistorCelsius", 85, 0.0033, 5e-5},
      {ThermistorCelsius, "ThermistorCelsius", 86, -0.3289, 5e-5},
      {ThermistorCelsius, "ThermistorCelsius", 255, -31.2072, 5e-5},
      {SignedCelsius, "SignedCelsius", 127, 127, 0},
      {SignedCelsius, "SignedCelsius", 128, -128, 0},
      {SignedCelsius, "SignedCelsius", 255, -1, 0},
  };
  for (const OneByteCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "(" + std::to_string(c.count) + ")");
    if (c.tolerance == 0) {
      EXPECT_EQ(c.function(c.count), c.expected);
    } else {
      EXPECT_NEAR(c.function(c.count), c.expected, c.tolerance);
    }
  }
}

// 0.007843 x 255 rounded to a 64-bit real is one step below the nearest
// real to 1.999965; a factor of 2/255 would give 2 exactly.
TEST(CalibrationTest, VoltsUseTheHistoricalFactorNotTwoOver255) {
  EXPECT_EQ(AdcVolts(255), 0x1.fffdb4cc25071p+0);
  EXPECT_LT(AdcVolts(255), 2.0);
}

// The current scale is applied in its historical order of steps; another
// order gives other last bits for about half the counts, and reports must
// agree with earlier ones to the last digit. These counts are among them.
TEST(CalibrationTest, MilliampsKeepTheHistoricalOrderOfSteps) {
  EXPECT_EQ(AdcMilliamps(7), 0x1.015a5a5a5a5a5p+5);
  EXPECT_EQ(AdcMilliamps(11), 0x1.9469696969696p+5);
  EXPECT_EQ(AdcMilliamps(15), 0x1.13bc3c3c3c3c3p+6);
  EXPECT_EQ(AdcMilliamps(21), 0x1.8207878787879p+6);
}

TEST(CalibrationTest, ThermistorCrossesZeroBetween85And86) {
  EXPECT_GT(ThermistorCelsius(85), 0);
  EXPECT_LT(ThermistorCelsius(86), 0);
}

struct TwoByteCase {
  double (*function)(std::uint8_t, std::uint8_t);
  const char* name;
  std::uint8_t high;
  std::uint8_t low;
  double expected;
};

// The products of the words and their factors (296 x 0.891 = 263.736, ...)
// are the nearest 64-bit reals to the decimal values written here.
TEST(CalibrationTest, BatteryWordsGiveTheWorkedValues) {
  const TwoByteCase cases[] = {
      {BatteryCurrent, "BatteryCurrent", 0x01, 0x2F, 263.736},
      {BatteryCurrent, "BatteryCurrent", 0x00, 0x07, 0},
      {BatteryCurrent, "BatteryCurrent", 0x7F, 0xFF, 29189.16},
      {BatteryCurrent, "BatteryCurrent", 0x80, 0x00, -29196.288},
      {BatteryCurrent, "BatteryCurrent", 0xFF, 0xFF, -7.128},
      {BatteryCharge, "BatteryCharge", 0x12, 0x34, 1165},
      {BatteryCharge, "BatteryCharge", 0x80, 0x00, -8192},
      {BatteryCharge, "BatteryCharge", 0xFF, 0xFF, -0.25},
  };
  for (const TwoByteCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "(" + std::to_string(c.high) + ", " + std::to_string(c.low) +
                 ")");
    EXPECT_EQ(c.function(c.high, c.low), c.expected);
  }
  EXPECT_NEAR(BatteryCurrent(0x01, 0x2F), 263.736, 1e-9);
  EXPECT_NEAR(BatteryCurrent(0x80, 0x00), -29196.288, 1e-9);
}

TEST(CalibrationTest, CurrentIgnoresTheThreeStatusBitsButChargeDoesNot) {
  for (std::uint8_t flags = 1; flags < 8; ++flags) {
    EXPECT_EQ(BatteryCurrent(0x12, static_cast<std::uint8_t>(0x30 | flags)),
              BatteryCurrent(0x12, 0x30));
    EXPECT_NE(BatteryCharge(0x12, static_cast<std::uint8_t>(0x30 | flags)),
              BatteryCharge(0x12, 0x30));
  }
}

}  // namespace
}  // namespace tz4
