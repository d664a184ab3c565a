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

}  // namespace tz4
