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

// The battery monitor's registers, read for every beacon: inline, as they
// are a few instructions each.

// The battery monitors report temperature as a two's-complement byte.
inline double SignedCelsius(std::uint8_t count) { return count > 127 ? count - 256 : count; }

// Battery-monitor current register: 16-bit two's complement whose three
// lowest bits are status flags, cleared before scaling.
inline double BatteryCurrent(std::uint8_t high, std::uint8_t low) {
  double word = high * 256 + (low & 0xF8);
  if (high >= 128) word -= 65536;
  // 0.891 mA per count is what the ground software has always used; where it
  // comes from (the monitor's sense resistor, a calibration on the bench) is
  // not known. Reports must agree with older ones: do not "correct" it.
  return word * 0.891;
}

// Battery-monitor accumulated-current register: the whole 16-bit word.
inline double BatteryCharge(std::uint8_t high, std::uint8_t low) {
  double word = high * 256 + low;
  if (high >= 128) word -= 65536;
  // 0.25 per count: as for the current above, the factor's origin is not
  // known, and it stays as the station's software has always had it.
  return word * 0.25;
}

}  // namespace tz4
