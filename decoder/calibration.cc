#include "decoder/calibration.h"

#include <cmath>

namespace tz4 {

// 8-bit ADC with a 2 V reference. The ground software has always used
// 0.007843 V per count rather than 2/255, so full scale reads 1.999965 V.
double AdcVolts(std::uint8_t count) { return 0.007843 * count; }

// Current-sense channels: the count as a fraction of full scale, times 3,
// then scaled by 1/256, 100 and 1000 to milliamperes. The steps are kept in
// their historical order; reordering them changes the last bits of the
// result, and reports must agree with older ones to the last digit.
double AdcMilliamps(std::uint8_t count) {
  double r = count / 255.0;
  r = r * 3;
  return r * (1.0 / 256.0) * 100 * 1000;
}

// NTC thermistor, fitted as an exponential around 0 C at count 85.01. A
// count of 0 means an open sensor line: read as 0 rather than taking ln(0).
double ThermistorCelsius(std::uint8_t count) {
  if (count == 0) return 0;
  return (-1 * std::log(count / 85.01)) / 0.0352;
}

// The battery monitors report temperature as a two's-complement byte.
double SignedCelsius(std::uint8_t count) { return count > 127 ? count - 256 : count; }

// Battery-monitor current register: 16-bit two's complement whose three
// lowest bits are status flags, cleared before scaling.
double BatteryCurrent(std::uint8_t high, std::uint8_t low) {
  double word = high * 256 + (low & 0xF8);
  if (high >= 128) word -= 65536;
  // 0.891 mA per count is what the ground software has always used; where it
  // comes from (the monitor's sense resistor, a calibration on the bench) is
  // not known. Reports must agree with older ones: do not "correct" it.
  return word * 0.891;
}

// Battery-monitor accumulated-current register: the whole 16-bit word.
double BatteryCharge(std::uint8_t high, std::uint8_t low) {
  double word = high * 256 + low;
  if (high >= 128) word -= 65536;
  // 0.25 per count: as for the current above, the factor's origin is not
  // known, and it stays as the station's software has always had it.
  return word * 0.25;
}

}  // namespace tz4
