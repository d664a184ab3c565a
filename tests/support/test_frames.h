// The frames the tests build their logs from: beacons with a chosen
// sequence number and bytes, and frames of other stations heard on the same
// frequency, which are never beacons.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "tools/kiss_builder.h"

namespace tz4 {

// Information-field bytes by index (byte 0 is the first after the PID).
using InfoBytes = std::map<int, std::uint8_t>;

inline constexpr int kSequenceLow = 1;  // the sequence number, little-endian
inline constexpr int kSequenceHigh = 2;

// A beacon's information field: zero but for its sequence number and
// `bytes`.
inline kiss::Bytes BeaconInfo(int sequence, const InfoBytes& bytes = {}) {
  kiss::Bytes info = kiss::ZeroBeaconInfo();
  info[kSequenceLow] = static_cast<std::uint8_t>(sequence & 0xFF);
  info[kSequenceHigh] = static_cast<std::uint8_t>(sequence >> 8);
  for (const auto& [index, value] : bytes) info[static_cast<std::size_t>(index)] = value;
  return info;
}

// A beacon whose every information byte follows from `id`: beacons of
// different ids differ in most bytes and so in most channels, as a pass's
// beacons do.
inline kiss::Bytes SpreadBeaconInfo(int id) {
  kiss::Bytes info = kiss::ZeroBeaconInfo();
  for (std::size_t b = 0; b < info.size(); ++b) {
    info[b] = static_cast<std::uint8_t>(id * 31 + static_cast<int>(b) * (id % 7 + 1));
  }
  return info;
}

// Another station's frame: `source` to `destination`, `info` of its own.
inline kiss::Ax25Frame Stranger(std::string source = "QA1QRS", std::string destination = "APRS",
                                kiss::Bytes info = kiss::Bytes(40, 0x41), int source_ssid = 0) {
  kiss::Ax25Frame frame;
  frame.destination = std::move(destination);
  frame.source = std::move(source);
  frame.source_ssid = source_ssid;
  frame.info = std::move(info);
  return frame;
}

// The short position report a station on the air sends between beacons.
inline kiss::Ax25Frame OtherStation() { return Stranger("DL1ABC", "APRS", {'>', 'h', 'i'}); }

}  // namespace tz4
