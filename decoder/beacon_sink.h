// Where decoded beacons go. The driver hands every accepted beacon, with the
// time the ground station received it, to the outputs its caller gives it:
// the report, the CSV table, the archive, a live display. The driver opens no
// file and knows none of them; whoever owns an output creates it, passes it
// in and asks it afterwards how it went.
#pragma once

#include <cstdint>
#include <optional>

#include "decoder/tlm_record.h"

namespace tz4 {

struct ReceivedBeacon {
  std::uint64_t number = 0;  // 1-based among the accepted beacons of the log
  // Unix milliseconds from the KISS timestamp frame the station wrote just
  // before the beacon; empty when there was none.
  std::optional<std::uint64_t> received_unix_ms;
  const TlmRecord* record = nullptr;
};

class BeaconSink {
 public:
  virtual ~BeaconSink() = default;

  // Takes one beacon, whole or not at all. False once the output has failed:
  // the sink keeps the reason, and the driver gives it no more beacons in
  // this decode.
  virtual bool Write(const ReceivedBeacon& beacon) = 0;
};

}  // namespace tz4
