#include "decoder/beacon_decoder.h"

#include <algorithm>
#include <array>

#include "decoder/byte_conversions.h"
#include "decoder/calibration.h"
#include "decoder/hex_dump.h"

namespace tz4 {

namespace {

using ByteTable = std::array<double, 256>;

template <typename Calibration>
ByteTable Tabulate(Calibration calibration) {
  ByteTable table;
  for (int count = 0; count < 256; ++count) {
    table[static_cast<std::size_t>(count)] = calibration(static_cast<std::uint8_t>(count));
  }
  return table;
}

// Every channel value is a function of one byte (the battery words aside),
// so each calibration, with the beacon layout's factor, is worked out once
// for all 256 counts: the same arithmetic in the same order, so the same
// bits, without a logarithm per thermistor per beacon.
struct CalibrationTables {
  ByteTable volts_x3 = Tabulate([](std::uint8_t c) { return 3 * AdcVolts(c); });
  ByteTable volts_x2 = Tabulate([](std::uint8_t c) { return 2 * AdcVolts(c); });
  ByteTable milliamps_x04 = Tabulate([](std::uint8_t c) { return 0.4 * AdcMilliamps(c); });
  ByteTable milliamps_x2 = Tabulate([](std::uint8_t c) { return 2 * AdcMilliamps(c); });
  ByteTable thermistor = Tabulate(ThermistorCelsius);
  // 0.03904 V per count for the battery voltages: the factor the ground
  // software has always used, of unknown origin (it is not 10/256); kept as
  // it is so that reports agree with older ones.
  ByteTable battery_volts = Tabulate([](std::uint8_t c) { return 0.03904 * c; });
};

const CalibrationTables& Tables() {
  static const CalibrationTables tables;
  return tables;
}

// Each side panel's board reports eight bytes: panel voltage, panel and
// magnetorquer currents, two raw magnetometer axes, two thermistors and its
// 3 V rail.
void DecodeSidePanel(const CalibrationTables& t, const FrameBuffer& frame, int first_position,
                     double* values) {
  const int p = first_position;
  values[0] = t.volts_x3[frame[p]];
  values[1] = t.milliamps_x04[frame[p + 1]];
  values[2] = t.milliamps_x04[frame[p + 2]];
  values[3] = frame[p + 3];
  values[4] = frame[p + 4];
  values[5] = t.thermistor[frame[p + 5]];
  values[6] = t.thermistor[frame[p + 6]];
  values[7] = t.volts_x2[frame[p + 7]];
}

double Word(const FrameBuffer& frame, int low_position) {
  return frame[low_position] + 256 * frame[low_position + 1];
}

// Writes the decimal digits of a byte, without leading zeros; returns the
// position after them.
char* WriteDecimal(char* out, std::uint8_t value) {
  if (value >= 100) *out++ = static_cast<char>('0' + value / 100);
  if (value >= 10) *out++ = static_cast<char>('0' + value / 10 % 10);
  *out++ = static_cast<char>('0' + value % 10);
  return out;
}

}  // namespace

// Positions are frame-buffer positions: the information field starts at 18,
// so information byte k stands at position 18 + k.
void DecodeBeacon(const FrameBuffer& frame, TlmRecord& record) {
  record.SequenceNumber = Word(frame, 19);

  const CalibrationTables& t = Tables();
  double* v = record.Values.data();
  for (int panel = 0; panel < 5; ++panel) {
    DecodeSidePanel(t, frame, 27 + 8 * panel, v + 8 * panel);
  }

  // CDH data acquisition.
  v[40] = t.milliamps_x2[frame[67]];
  v[41] = t.milliamps_x2[frame[68]];
  v[42] = t.volts_x2[frame[69]];
  v[43] = t.thermistor[frame[70]];
  v[44] = t.volts_x2[frame[71]];
  v[45] = t.volts_x2[frame[72]];
  v[46] = t.volts_x3[frame[73]];

  // Power board.
  v[47] = t.milliamps_x04[frame[74]];
  v[48] = t.milliamps_x04[frame[75]];
  v[49] = t.milliamps_x04[frame[76]];
  v[50] = t.milliamps_x04[frame[77]];
  v[51] = t.milliamps_x04[frame[78]];
  v[52] = t.milliamps_x2[frame[79]];
  v[53] = t.thermistor[frame[80]];
  v[54] = t.thermistor[frame[81]];
  v[55] = t.thermistor[frame[82]];
  v[56] = t.volts_x2[frame[83]];
  v[57] = t.volts_x2[frame[84]];

  // The two battery monitors: protection and status bytes, voltage in
  // 39.04 mV steps, temperature, current and accumulated current. Their
  // 16-bit registers are little-endian like the rest of the beacon.
  for (int battery = 0; battery < 2; ++battery) {
    const int p = 85 + 8 * battery;
    double* b = v + 58 + 6 * battery;
    b[0] = frame[p];
    b[1] = frame[p + 1];
    b[2] = t.battery_volts[frame[p + 2]];
    b[3] = SignedCelsius(frame[p + 3]);
    b[4] = BatteryCurrent(frame[p + 5], frame[p + 4]);
    b[5] = BatteryCharge(frame[p + 7], frame[p + 6]);
  }

  // CDH status.
  v[70] = frame[101];
  v[71] = frame[102];
  v[72] = Word(frame, 103);  // reset count
  v[73] = frame[105];

  // Communication.
  v[74] = frame[106];
  v[75] = frame[107];
  v[76] = frame[108];
  v[77] = frame[109];

  // Payload. Its status byte is not in the beacon.
  v[78] = 0;
  v[79] = t.milliamps_x04[frame[110]];
  v[80] = t.thermistor[frame[111]];
  v[81] = t.volts_x2[frame[112]];
  v[82] = t.volts_x2[frame[113]];

  // Timers: seconds left in normal operations is a 24-bit counter.
  v[83] = frame[114] + 256 * frame[115] + 65536 * frame[116];
  v[84] = frame[117];
  v[85] = frame[118];
  v[86] = frame[119];

  // The last entry of the on-board error log: the date it was logged, a
  // signed error code and the 32-bit program address where it was raised.
  char date[20];
  char* end = WriteDecimal(date, frame[124]);
  *end++ = '/';
  end = WriteDecimal(end, frame[125]);
  *end++ = ' ';
  end = WriteDecimal(end, frame[126]);
  *end++ = ':';
  end = WriteDecimal(end, frame[127]);
  *end++ = ':';
  end = WriteDecimal(end, frame[128]);
  record.DateTimeText.assign(date, end);

  record.ErrorCode = SignedFromByte(frame[129]);

  record.ErrorAddress.resize(8);
  char* address = record.ErrorAddress.data();
  for (int p = 133; p >= 130; --p) {
    *address++ = kHexDigits[frame[p] >> 4];
    *address++ = kHexDigits[frame[p] & 0x0F];
  }

  // I2C bus statistics, six 16-bit counters.
  for (int i = 0; i < 6; ++i) v[87 + i] = Word(frame, 134 + 2 * i);

  std::copy_n(frame.bytes.begin() + kInfoFieldFirst, kInfoBytes, record.InfoBytes.begin());
  WriteHexDump(record.InfoBytes, record.HexDump);
}

}  // namespace tz4
