// Writes the fuzzers' seed logs into the folder given as the only argument:
// small KISS logs that reach each path of the scanner and the driver, so that
// fuzzing starts from real frames rather than from nothing.
//
//   tz4_fuzz_seeds fuzz/seeds
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include "tools/kiss_builder.h"

namespace tz4::kiss {
namespace {

// A beacon whose information field changes with `n` and holds the bytes
// that need escaping.
Ax25Frame NumberedBeacon(int n) {
  Bytes info = ZeroBeaconInfo();
  for (std::size_t i = 0; i < info.size(); ++i) {
    info[i] = static_cast<std::uint8_t>(n * 31 + static_cast<int>(i) * 7);
  }
  info[1] = static_cast<std::uint8_t>(n & 0xFF);  // sequence number, low byte
  info[2] = static_cast<std::uint8_t>(n >> 8);
  info[40] = 0xC0;
  info[41] = 0xDB;
  info[100] = 0x00;  // a thermistor reading of an open line
  return Beacon(info);
}

Ax25Frame Stranger() {
  Ax25Frame frame;
  frame.destination = "CQ";
  frame.source = "QA1QRS";
  frame.source_ssid = 11;
  frame.info = Bytes(40, 0x41);
  return frame;
}

void Write(const std::string& folder, const std::string& name, const LogBuilder& log) {
  log.WriteTo(folder + "/" + name);
}

void WriteSeeds(const std::string& folder) {
  // Beacons with reception timestamps, another station between them.
  {
    LogBuilder log;
    log.Timestamp(1710408413589).Frame(NumberedBeacon(1));
    log.Frame(Stranger());
    log.Timestamp(1710408423589).Frame(NumberedBeacon(2));
    Write(folder, "beacons.kss", log);
  }
  // Escapes: a translated FEND and FESC, plain TFEND/TFESC without FESC, a
  // FESC before an ordinary byte that leaves the flag on for the next frame,
  // and a FESC right before the closing FEND.
  {
    LogBuilder log;
    log.Raw({0xC0, 0x00, 0x11, 0xDB, 0xDC, 0x22, 0xDB, 0xDD, 0x33, 0xC0});
    log.Raw({0xC0, 0x00, 0xDC, 0xDD, 0xC0});
    log.Raw({0xC0, 0x00, 0x11, 0xDB, 0x41, 0xC0});
    log.Raw({0xC0, 0xDD, 0x55, 0xC0});
    log.Raw({0xC0, 0x00, 0x11, 0xDB, 0xC0});
    log.Frame(NumberedBeacon(3));
    Write(folder, "escapes.kss", log);
  }
  // Delimiters: bytes before the first frame, a doubled FEND in front of a
  // beacon, and two beacons sharing one FEND (the second is lost).
  {
    LogBuilder log;
    log.Raw({0x41, 0x42});
    log.Frame(NumberedBeacon(4));
    log.Raw({0xC0});
    log.Frame(NumberedBeacon(5));
    log.Frame(NumberedBeacon(6));
    Bytes shared = Framed(NumberedBeacon(7));
    shared.pop_back();
    log.Raw(shared).Frame(NumberedBeacon(8));
    Write(folder, "delimiters.kss", log);
  }
  // Lengths around the acceptance threshold and the buffer's end: 100 and
  // 101 positions, a frame of 600 positions, then a beacon that must be
  // found after it; SSIDs and lower case that keep a frame out.
  {
    LogBuilder log;
    Ax25Frame short_beacon = Beacon(Bytes(82, 0x10));  // 17 + 82 + FEND = 100
    log.Frame(short_beacon);
    short_beacon.info.push_back(0x10);  // 101
    log.Frame(short_beacon);
    Ax25Frame overlong = Beacon(Bytes(600, 0x22));
    log.Frame(overlong);
    Ax25Frame ssid = NumberedBeacon(9);
    ssid.source_ssid = 5;
    log.Frame(ssid);
    Ax25Frame lower = NumberedBeacon(10);
    lower.destination = "qx9z";
    log.Frame(lower);
    log.Frame(NumberedBeacon(11));
    Write(folder, "lengths.kss", log);
  }
  // A log that ends inside a beacon.
  {
    LogBuilder log;
    log.Frame(NumberedBeacon(12));
    Bytes cut = Framed(NumberedBeacon(13));
    cut.resize(cut.size() - 20);
    log.Raw(cut);
    Write(folder, "cut_off.kss", log);
  }
  // More beacons than the store has slots.
  {
    LogBuilder log;
    for (int n = 1; n <= 203; ++n) log.Frame(NumberedBeacon(n));
    Write(folder, "many_beacons.kss", log);
  }
}

}  // namespace
}  // namespace tz4::kiss

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  try {
    tz4::kiss::WriteSeeds(argv[1]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
