// Calibration of the beacon's raw counts into engineering values. The
// factors are the ones the satellite's ground software has always used; they
// are applied exactly as written and in the order written, so that decoded
// values agree to the last bit with reports made before.
#pragma once

#include <cstdint>

namespace tz4 {

double AdcVolts(std::uint8_t count);
double AdcMilliamps(std::uint8_t count);
double ThermistorCelsius(std::uint8_t count);
double SignedCelsius(std::uint8_t count);
double BatteryCurrent(std::uint8_t high, std::uint8_t low);
double BatteryCharge(std::uint8_t high, std::uint8_t low);

}  // namespace tz4
