// How a channel's value follows from a beacon's 128 information bytes, in
// a form a database server can evaluate with plain SQL, so that a server
// archive can refuse value chunks that do not say what their beacons say.
// The rules are learnt from the decoder itself, by decoding probes, and
// checked against it before they are used: the beacon layout keeps its one
// home in the decoder, and a layout the rules cannot express is said rather
// than checked wrongly.
//
// Every channel value is one of two kinds:
//  - a function of one byte (a calibration, a raw count, a constant): its
//    value for each of the 256 counts, as the archive stores it;
//  - a little-endian integer of up to three bytes, each masked (the battery
//    monitor's current register has three status bits), two's complement
//    or not, times a scale (1 for counters, 0.891 mA a count for the
//    battery current): one multiplication of an exact integer, so the
//    server's IEEE 754 arithmetic gives the decoder's bits.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "decoder/tlm_record.h"

namespace tz4 {

struct ValueRule {
  // Information byte offsets (0 to 127), the least significant first; -1
  // where unused. A one-byte rule uses the first only.
  std::array<int, 3> offsets{-1, -1, -1};
  std::array<int, 3> masks{0, 0, 0};
  // One byte: the value for each count, 256 of them. Empty for an integer.
  std::vector<double> by_count;
  bool is_signed = false;
  double scale = 1;

  int bytes() const;  // how many offsets are used
};

// The rule of every channel, 0 to 92. False with `problem` when the decoder
// gives a channel a value that no rule expresses.
bool LearnValueRules(std::array<ValueRule, kChannelCount>& rules, std::string& problem);

// The value `rule` gives the beacon with information bytes `info`, as the
// archive stores it (every NaN alike).
double ApplyValueRule(const ValueRule& rule, std::span<const std::uint8_t, kInfoBytes> info);

}  // namespace tz4
