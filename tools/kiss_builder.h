// Builds KISS logs byte by byte for tests, the sample log and benchmarks:
// AX.25 addresses with SSIDs, control and protocol bytes, an information
// field, KISS escaping, and ways to write the improper forms a real log can
// hold (missing delimiters, stray escapes, raw bytes between frames).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tz4::kiss {

using Bytes = std::vector<std::uint8_t>;

// Seven AX.25 address bytes: six characters shifted left one place, padded
// with spaces, then the SSID byte (SSID in bits 1 to 4; `extra_bits` may set
// the bits 0x80, 0x60 and 0x01 that the decoder ignores).
Bytes Address(std::string_view callsign, int ssid = 0, std::uint8_t extra_bits = 0x60);

struct Ax25Frame {
  std::uint8_t command = 0x00;  // KISS command byte: data frame on port 0
  std::string destination = "QX9Z";
  int destination_ssid = 0;
  std::string source = "QX9Z";
  int source_ssid = 0;
  std::uint8_t control = 0x03;   // UI frame
  std::uint8_t protocol = 0xF0;  // no layer 3
  Bytes info;
};

// The frame as the decoder sees it after unescaping: command byte, addresses,
// control, protocol, information field. No delimiters.
Bytes Unescaped(const Ax25Frame& frame);

// KISS escaping of frame bytes: 0xC0 -> DB DC, 0xDB -> DB DD.
Bytes Escape(std::span<const std::uint8_t> bytes);

// FEND, escaped bytes, FEND.
Bytes Framed(std::span<const std::uint8_t> bytes);
Bytes Framed(const Ax25Frame& frame);

// A TZ-4 beacon information field of 128 zero bytes, and a frame carrying
// a given information field from TZ-4 to TZ-4.
Bytes ZeroBeaconInfo();
Ax25Frame Beacon(Bytes info);

// A KISS timestamp frame as several ground-station programs write one before
// each received frame: command byte 0x09 and 8 bytes of big-endian Unix
// milliseconds.
Bytes TimestampFrame(std::uint64_t unix_millis);

// A log under construction.
class LogBuilder {
 public:
  LogBuilder& Frame(const Ax25Frame& frame);               // FEND ... FEND
  LogBuilder& Frame(std::span<const std::uint8_t> bytes);  // escaped and framed
  LogBuilder& Raw(std::span<const std::uint8_t> bytes);    // as they stand
  LogBuilder& Raw(std::initializer_list<std::uint8_t> bytes);
  LogBuilder& Timestamp(std::uint64_t unix_millis);

  const Bytes& bytes() const { return bytes_; }
  // Writes the log to `path`; throws std::runtime_error on failure.
  void WriteTo(const std::string& path) const;

 private:
  Bytes bytes_;
};

}  // namespace tz4::kiss
