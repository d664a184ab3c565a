#include "decoder/beacon_decoder.h"

#include "decoder/byte_conversions.h"
#include "decoder/calibration.h"

namespace tz4 {

namespace {

// Each side panel's board reports eight bytes: panel voltage (through a 1:3
// divider), panel and magnetorquer currents (0.4 of the sense scale), two
// raw magnetometer axes, two thermistors and its 3 V rail (1:2 divider).
void DecodeSidePanel(const FrameBuffer& frame, int first_position, double* values) {
  const int p = first_position;
  values[0] = 3 * AdcVolts(frame[p]);
  values[1] = 0.4 * AdcMilliamps(frame[p + 1]);
  values[2] = 0.4 * AdcMilliamps(frame[p + 2]);
  values[3] = frame[p + 3];
  values[4] = frame[p + 4];
  values[5] = ThermistorCelsius(frame[p + 5]);
  values[6] = ThermistorCelsius(frame[p + 6]);
  values[7] = 2 * AdcVolts(frame[p + 7]);
}

double Word(const FrameBuffer& frame, int low_position) {
  return frame[low_position] + 256 * frame[low_position + 1];
}

}  // namespace

// Positions are frame-buffer positions: the information field starts at 18,
// so information byte k stands at position 18 + k.
void DecodeBeacon(const FrameBuffer& frame, TlmRecord& record) {
  record.SequenceNumber = Word(frame, 19);

  double* v = record.Values.data();
  for (int panel = 0; panel < 5; ++panel) {
    DecodeSidePanel(frame, 27 + 8 * panel, v + 8 * panel);
  }

  // CDH data acquisition.
  v[40] = 2 * AdcMilliamps(frame[67]);
  v[41] = 2 * AdcMilliamps(frame[68]);
  v[42] = 2 * AdcVolts(frame[69]);
  v[43] = ThermistorCelsius(frame[70]);
  v[44] = 2 * AdcVolts(frame[71]);
  v[45] = 2 * AdcVolts(frame[72]);
  v[46] = 3 * AdcVolts(frame[73]);

  // Power board.
  v[47] = 0.4 * AdcMilliamps(frame[74]);
  v[48] = 0.4 * AdcMilliamps(frame[75]);
  v[49] = 0.4 * AdcMilliamps(frame[76]);
  v[50] = 0.4 * AdcMilliamps(frame[77]);
  v[51] = 0.4 * AdcMilliamps(frame[78]);
  v[52] = 2 * AdcMilliamps(frame[79]);
  v[53] = ThermistorCelsius(frame[80]);
  v[54] = ThermistorCelsius(frame[81]);
  v[55] = ThermistorCelsius(frame[82]);
  v[56] = 2 * AdcVolts(frame[83]);
  v[57] = 2 * AdcVolts(frame[84]);

  // The two battery monitors: protection and status bytes, voltage in
  // 39.04 mV steps, temperature, current and accumulated current. Their
  // 16-bit registers are little-endian like the rest of the beacon.
  for (int battery = 0; battery < 2; ++battery) {
    const int p = 85 + 8 * battery;
    double* b = v + 58 + 6 * battery;
    b[0] = frame[p];
    b[1] = frame[p + 1];
    b[2] = 0.03904 * frame[p + 2];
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
  v[79] = 0.4 * AdcMilliamps(frame[110]);
  v[80] = ThermistorCelsius(frame[111]);
  v[81] = 2 * AdcVolts(frame[112]);
  v[82] = 2 * AdcVolts(frame[113]);

  // Timers: seconds left in normal operations is a 24-bit counter.
  v[83] = frame[114] + 256 * frame[115] + 65536 * frame[116];
  v[84] = frame[117];
  v[85] = frame[118];
  v[86] = frame[119];

  // The last entry of the on-board error log: the date it was logged, a
  // signed error code and the 32-bit program address where it was raised.
  std::string& date = record.DateTimeText;
  date.clear();
  date += std::to_string(frame[124]);
  date += '/';
  date += std::to_string(frame[125]);
  date += ' ';
  date += std::to_string(frame[126]);
  date += ':';
  date += std::to_string(frame[127]);
  date += ':';
  date += std::to_string(frame[128]);

  record.ErrorCode = SignedFromByte(frame[129]);

  record.ErrorAddress.clear();
  for (int p = 133; p >= 130; --p) AppendByteHex(record.ErrorAddress, frame[p]);

  // I2C bus statistics, six 16-bit counters.
  for (int i = 0; i < 6; ++i) v[87 + i] = Word(frame, 134 + 2 * i);

  // The hex dump is written in place: it is the bulk of a record's text.
  constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string& dump = record.HexDump;
  dump.resize(kHexDumpLength);
  char* out = dump.data();
  for (int p = kInfoFieldFirst; p <= kInfoFieldLast; ++p) {
    *out++ = kHexDigits[frame[p] >> 4];
    *out++ = kHexDigits[frame[p] & 0x0F];
    *out++ = ' ';
  }
}

}  // namespace tz4
