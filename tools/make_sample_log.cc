// Writes the sample log samples/sample-pass.kss: two passes of TZ-4 over a
// ground station, as its KISS log records them.
//
// A small model of the satellite runs in 10-second beacon steps from before
// the first pass to the end of the second: it spins slowly about its Z axis,
// so the four side panels take turns in the sun; it crosses into the Earth's
// shadow near the end of the first pass and comes out of it during the
// second; the panel temperatures follow the light with a lag; the batteries
// charge in the sun and discharge in the shadow. The station hears about
// three beacons in four while the satellite is up, and other stations'
// APRS traffic in between. Every frame is preceded by a KISS timestamp
// frame with the time of reception.
//
// The raw bytes are found by inverting the ground software's calibrations,
// so the decoded values come out as the model had them (to the resolution
// of a byte). A fixed seed and plain arithmetic on the generator's raw
// output keep the file the same from one build to the next.
//
// Usage: make_sample_log OUTPUT
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <numbers>
#include <random>
#include <string>
#include <string_view>

#include "tools/kiss_builder.h"

namespace {

using tz4::kiss::Ax25Frame;
using tz4::kiss::Bytes;
using tz4::kiss::LogBuilder;

constexpr double kStep = 10;              // seconds between two beacons on board
constexpr double kOrbitPeriod = 5700;     // 95 minutes
constexpr double kSunlitFraction = 0.65;  // of each orbit; the rest is shadow
constexpr double kSpinPeriod = 140;       // seconds per turn about Z
constexpr double kPassLength = 480;       // seconds the satellite is above the horizon
constexpr double kPass1Phase = 0.58;      // orbit phase at the start of pass 1
constexpr double kPass2Phase = 1.97;      // one orbit and a bit later
// 2024-03-14T09:26:00Z: when pass 1 begins.
constexpr std::uint64_t kPass1StartMillis = 1710408360000;

// Uniform in [0, 1) from the raw 32-bit output: the standard fixes the
// engine's sequence, but not how distributions use it.
class Noise {
 public:
  double Uniform() { return static_cast<double>(engine_()) / 4294967296.0; }
  double Around(double spread) { return (Uniform() * 2 - 1) * spread; }
  bool Chance(double p) { return Uniform() < p; }
  std::uint32_t Below(std::uint32_t n) { return static_cast<std::uint32_t>(engine_() % n); }

 private:
  std::mt19937 engine_{20240314};
};

std::uint8_t ToByte(double count) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(count), 0L, 255L));
}

// Inverse calibrations: the byte whose decoded value is nearest to `value`.
std::uint8_t VoltsByte(double volts, double factor) { return ToByte(volts / factor / 0.007843); }
std::uint8_t MilliampsByte(double ma, double factor) {
  return ToByte(ma / factor / (3.0 / 255 / 256 * 100 * 1000));
}
std::uint8_t ThermistorByte(double celsius) {
  return std::max<std::uint8_t>(1, ToByte(85.01 * std::exp(-0.0352 * celsius)));
}
std::uint8_t SignedByte(double value) {
  return static_cast<std::uint8_t>(static_cast<std::int8_t>(std::lround(value)));
}

// A signed 16-bit battery word, little-endian; `scale` per count.
void PutWord(Bytes& info, int offset, double value, double scale, std::uint8_t low_noise = 0) {
  const auto word =
      static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(value / scale)));
  info[static_cast<std::size_t>(offset)] = static_cast<std::uint8_t>((word & 0xFF) | low_noise);
  info[static_cast<std::size_t>(offset) + 1] = static_cast<std::uint8_t>(word >> 8);
}

void PutUnsigned(Bytes& info, int offset, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    info[static_cast<std::size_t>(offset + i)] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

struct Battery {
  double charge_mah;
  double temperature;
  std::uint8_t protection;
};

struct Satellite {
  std::uint16_t sequence = 4117;
  double panel_internal[5] = {14, 12, 16, 13, 9};
  double panel_external[5] = {18, 15, 21, 17, 6};
  Battery battery_a{1180, 11.5, 0x03};
  Battery battery_b{1125, 10.5, 0x03};
  double comm_temp = 24;
  double cdh_temp = 21;
  std::uint32_t ops_left = 31450;
  std::uint32_t i2c[6] = {18420, 37, 22110, 16872, 12, 2};
  std::uint8_t sensor_snapshots = 201;
  std::uint8_t adcs_snapshots = 88;
  bool error_logged = false;
};

// Light on each side panel (-Y, -X, +Y, +X, -Z), 0 to 1.
void PanelLight(double t, bool sunlit, double light[5]) {
  const double spin = 2 * std::numbers::pi * t / kSpinPeriod;
  for (int k = 0; k < 4; ++k) {
    light[k] = sunlit ? std::max(0.0, std::cos(spin + k * std::numbers::pi / 2)) : 0;
  }
  light[4] = sunlit ? 0.28 : 0;
}

bool Sunlit(double orbit_phase) { return orbit_phase - std::floor(orbit_phase) < kSunlitFraction; }

void StepBattery(Battery& battery, double current_ma, double sunlit) {
  battery.charge_mah += current_ma * kStep / 3600;
  battery.temperature += ((sunlit ? 13.0 : 8.0) - battery.temperature) * 0.004;
}

// Advances the model by one beacon step and returns the beacon's
// information field.
// The five solar panels (each a group of eight bytes from 9): their
// voltage and current in the light, the torque coil, the magnetometer and
// sun sensor, and the two temperatures that follow the light. Returns the
// panels' total current.
double PutPanels(Bytes& info, Satellite& sat, double t, double phase, bool sunlit,
                 const double (&light)[5], Noise& noise) {
  double total_current = 0;
  for (int k = 0; k < 5; ++k) {
    const int base = 9 + 8 * k;
    const double volts = light[k] > 0.02 ? 4.35 + 0.7 * std::sqrt(light[k]) : 0.04;
    const double current = 118 * light[k];
    total_current += current;
    // The panels warm in the light and cool in the shadow, outside faster.
    sat.panel_external[k] += ((sunlit ? -4 + 46 * light[k] : -28) - sat.panel_external[k]) * 0.05;
    sat.panel_internal[k] += (sat.panel_external[k] * 0.6 + 6 - sat.panel_internal[k]) * 0.03;
    const double field = 38 * std::sin(2 * std::numbers::pi * phase + k);
    const bool torquing = k == 1 && std::fmod(t, 600) < 60;

    info[static_cast<std::size_t>(base + 0)] = VoltsByte(volts + noise.Around(0.03), 3);
    info[static_cast<std::size_t>(base + 1)] =
        MilliampsByte(std::max(0.0, current + noise.Around(1.5)), 0.4);
    info[static_cast<std::size_t>(base + 2)] = MilliampsByte(torquing ? 31 : 0, 0.4);
    info[static_cast<std::size_t>(base + 3)] = ToByte(128 + field + noise.Around(2));
    info[static_cast<std::size_t>(base + 4)] =
        ToByte(128 + 30 * std::cos(2 * std::numbers::pi * t / kSpinPeriod + k) + noise.Around(2));
    info[static_cast<std::size_t>(base + 5)] = ThermistorByte(sat.panel_internal[k]);
    info[static_cast<std::size_t>(base + 6)] = ThermistorByte(sat.panel_external[k]);
    info[static_cast<std::size_t>(base + 7)] = VoltsByte(3.3 + noise.Around(0.01), 2);
  }

  return total_current;
}

// The CDH's measurements and the power board's currents and temperatures.
void PutCdhAndPower(Bytes& info, Satellite& sat, bool sunlit, double total_current, Noise& noise) {
  sat.comm_temp += ((sunlit ? 27.0 : 22.0) - sat.comm_temp) * 0.02;
  sat.cdh_temp += ((sunlit ? 23.0 : 19.0) - sat.cdh_temp) * 0.02;
  info[49] = MilliampsByte(96 + noise.Around(4), 2);  // RF amp A transmits the beacons
  info[50] = MilliampsByte(0, 2);
  info[51] = VoltsByte(3.3, 2);
  info[52] = ThermistorByte(sat.comm_temp + 6);
  info[53] = VoltsByte(3.29, 2);
  info[54] = VoltsByte(3.31, 2);
  info[55] = VoltsByte(sunlit ? 4.92 : 4.05, 3);

  // Power.
  info[56] = MilliampsByte(36 + noise.Around(1.5), 0.4);
  info[57] = MilliampsByte(total_current * 0.52, 0.4);
  info[58] = MilliampsByte(total_current * 0.48, 0.4);
  info[59] = MilliampsByte(31 + noise.Around(2), 0.4);
  info[60] = MilliampsByte(3, 0.4);
  info[61] = 0;  // payload off
  info[62] = ThermistorByte(sat.cdh_temp);
  info[63] = ThermistorByte(sat.comm_temp);
  info[64] = ThermistorByte(sat.comm_temp - 1.5);
  info[65] = VoltsByte(3.3, 2);
  info[66] = VoltsByte(3.3, 2);
}

// Batteries: the panels' surplus charges them, the shadow drains them.
void PutBatteries(Bytes& info, Satellite& sat, bool sunlit, double total_current, Noise& noise) {
  const double load = 36 + 31 + 3;  // CDH, comm A, comm B
  const double net = (total_current * 0.9 - load) / 2;
  int offset = 67;
  for (Battery* battery : {&sat.battery_a, &sat.battery_b}) {
    const double current = net + noise.Around(4);
    StepBattery(*battery, current, sunlit);
    const double volts = 3.72 + 0.0003 * battery->charge_mah + (current > 0 ? 0.04 : -0.03);
    info[static_cast<std::size_t>(offset)] = battery->protection;
    info[static_cast<std::size_t>(offset + 1)] = current > 0 ? 0x91 : 0x81;  // charging bit
    info[static_cast<std::size_t>(offset + 2)] = ToByte(volts / 0.03904);
    info[static_cast<std::size_t>(offset + 3)] = SignedByte(battery->temperature);
    // The battery monitor's lowest three current bits are noise.
    PutWord(info, offset + 4, current, 0.891, static_cast<std::uint8_t>(noise.Below(8)));
    PutWord(info, offset + 6, battery->charge_mah, 0.25);
    offset += 8;
  }
}

// The CDH's status, comm and payload bytes, and the timers.
void PutStatusAndTimers(Bytes& info, Satellite& sat, double t, Noise& noise) {
  info[83] = 0x05;
  info[84] = 0x03;
  PutUnsigned(info, 85, 37, 2);  // resets since launch
  info[87] = 0x00;
  info[88] = 0x13;
  info[89] = 148;
  info[90] = 200;
  info[91] = static_cast<std::uint8_t>(38 + noise.Below(9));
  info[92] = 0;
  info[93] = ThermistorByte(sat.cdh_temp - 2);
  info[94] = noise.Chance(0.2) ? 1 : 0;
  info[95] = 0;

  // Timers.
  PutUnsigned(info, 96, sat.ops_left, 3);
  sat.ops_left -= static_cast<std::uint32_t>(kStep);
  if (std::fmod(t, 60) < kStep) ++sat.sensor_snapshots;
  if (std::fmod(t, 120) < kStep) ++sat.adcs_snapshots;
  info[99] = sat.sensor_snapshots;
  info[100] = sat.adcs_snapshots;
  info[101] = static_cast<std::uint8_t>(kStep);
}

// The last entry of the error log and the I2C statistics.
void PutErrorLogAndBusStatistics(Bytes& info, Satellite& sat, double t, Noise& noise) {
  // The last entry of the error log: none until a bus timeout logged
  // during the first pass, on 14/3 at 9:30:47.
  if (t >= 287) sat.error_logged = true;
  if (sat.error_logged) {
    const std::uint8_t entry[] = {14, 3, 9, 30, 47, 0xFD, 0xF4, 0xA2, 0x01, 0x00};
    std::copy(std::begin(entry), std::end(entry), info.begin() + 106);
  }

  // I2C statistics.
  sat.i2c[0] += 22 + noise.Below(5);
  if (noise.Chance(0.1)) ++sat.i2c[1];
  sat.i2c[2] += 14;
  sat.i2c[3] += 11;
  if (noise.Chance(0.05)) ++sat.i2c[4];
  if (sat.error_logged && sat.i2c[5] == 2) sat.i2c[5] = 3;
  for (int i = 0; i < 6; ++i) PutUnsigned(info, 116 + 2 * i, sat.i2c[i] & 0xFFFF, 2);
}

Bytes NextBeacon(Satellite& sat, double t, Noise& noise) {
  const double phase = kPass1Phase + t / kOrbitPeriod;
  const bool sunlit = Sunlit(phase);
  double light[5];
  PanelLight(t, sunlit, light);

  Bytes info(128, 0);
  info[0] = 0x01;  // beacon format
  PutUnsigned(info, 1, sat.sequence++, 2);
  info[3] = 0x02;  // mode: nominal
  info[4] = sunlit ? 0x01 : 0x00;
  info[5] = static_cast<std::uint8_t>(noise.Below(256));  // on-board clock, fast byte

  // The order of the steps is the order of the noise they draw: the sample
  // log is made again byte for byte.
  const double total_current = PutPanels(info, sat, t, phase, sunlit, light, noise);
  PutCdhAndPower(info, sat, sunlit, total_current, noise);
  PutBatteries(info, sat, sunlit, total_current, noise);
  PutStatusAndTimers(info, sat, t, noise);
  PutErrorLogAndBusStatistics(info, sat, t, noise);
  return info;
}

// Other stations the log hears: APRS position reports and messages.
Ax25Frame OtherStation(Noise& noise, int n) {
  static constexpr std::string_view kSources[] = {"QA1QRS", "QB7ABC", "QC3DEF", "QD5KLM"};
  static constexpr int kSsids[] = {9, 0, 2, 7};
  static constexpr std::string_view kTexts[] = {
      "!4903.50N/07201.75W-mobile on 144.800",
      ">station monitoring the satellite passes",
      ":QA1QRS-9 :heard you via the digi{17",
      "=4817.42N/01122.81E#digi and igate",
  };
  const std::uint32_t who = noise.Below(4);
  Ax25Frame frame;
  frame.destination = n % 5 == 0 ? "BEACON" : "APRS";
  frame.source = std::string(kSources[who]);
  frame.source_ssid = kSsids[who];
  const std::string_view text = kTexts[noise.Below(4)];
  frame.info.assign(text.begin(), text.end());
  return frame;
}

// The satellite's own short greeting on another SSID: not a beacon.
Ax25Frame Greeting() {
  Ax25Frame frame;
  frame.destination = "CQ";
  frame.source_ssid = 1;
  const std::string_view text = "TZ-4 hello from orbit";
  frame.info.assign(text.begin(), text.end());
  return frame;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_sample_log OUTPUT\n");
    return 2;
  }
  Noise noise;
  Satellite sat;
  LogBuilder log;
  int others = 0;
  auto heard = [&](double t, const Ax25Frame& frame) {
    const double jitter = 40 + noise.Below(300);
    log.Timestamp(kPass1StartMillis + static_cast<std::uint64_t>(t * 1000 + jitter));
    log.Frame(frame);
  };

  const auto steps_per_pass = static_cast<int>(kPassLength / kStep);
  const auto pass2_first =
      static_cast<int>(std::ceil((kPass2Phase - kPass1Phase) * kOrbitPeriod / kStep));
  for (int step = 0; step < pass2_first + steps_per_pass; ++step) {
    const double t = step * kStep;
    const bool up = step < steps_per_pass || step >= pass2_first;
    const Bytes info = NextBeacon(sat, t, noise);
    if (!up) {
      if (noise.Chance(0.01)) heard(t, OtherStation(noise, others++));
      continue;
    }
    if (noise.Chance(0.76)) heard(t, tz4::kiss::Beacon(info));
    if (noise.Chance(0.3)) heard(t + 3, OtherStation(noise, others++));
    if (step == 12 || step == pass2_first + 20) heard(t + 5, Greeting());
  }

  try {
    log.WriteTo(argv[1]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "make_sample_log: %s\n", error.what());
    return 1;
  }
  return 0;
}
