/*
 * Turns AX.25 frame fields into KISS log bytes: Address packs a callsign, Unescaped lays out
 * command, addresses, control, protocol and information field, and Escape and Framed wrap bytes
 * between FEND (0xC0) delimiters. LogBuilder appends framed or raw bytes to one buffer in call
 * order, so a timestamp frame must be added just before the frame it dates. WriteTo then writes
 * that buffer out whole.
 */
#include "tools/kiss_builder.h"

#include <fstream>
#include <stdexcept>

namespace tz4::kiss {

Bytes Address(std::string_view callsign, int ssid, std::uint8_t extra_bits) {
  Bytes out;
  for (std::size_t i = 0; i < 6; ++i) {
    const char c = i < callsign.size() ? callsign[i] : ' ';
    // Each character is shifted left one bit, so 'Q' (0x51) becomes 0xA2; characters past the
    // sixth are dropped.
    out.push_back(static_cast<std::uint8_t>(static_cast<std::uint8_t>(c) << 1));
  }
  // Only the SSID's low four bits are kept, moved to bits 1 to 4: SSID 7 gives 0x0E, and with the
  // default 0x60 the byte is 0x6E.
  out.push_back(static_cast<std::uint8_t>(((ssid & 0x0F) << 1) | extra_bits));
  return out;
}

Bytes Unescaped(const Ax25Frame& frame) {
  Bytes out{frame.command};
  const Bytes dest = Address(frame.destination, frame.destination_ssid);
  // The source is the last address, so 0x61 also sets bit 0.
  const Bytes src = Address(frame.source, frame.source_ssid, 0x61);  // last address
  out.insert(out.end(), dest.begin(), dest.end());
  out.insert(out.end(), src.begin(), src.end());
  out.push_back(frame.control);
  out.push_back(frame.protocol);
  out.insert(out.end(), frame.info.begin(), frame.info.end());
  return out;
}

Bytes Escape(std::span<const std::uint8_t> bytes) {
  Bytes out;
  // Room for one escape per eight bytes; more escapes only make the vector grow.
  out.reserve(bytes.size() + bytes.size() / 8);
  for (std::uint8_t b : bytes) {
    if (b == 0xC0) {
      out.push_back(0xDB);
      out.push_back(0xDC);
    } else if (b == 0xDB) {
      out.push_back(0xDB);
      out.push_back(0xDD);
    } else {
      out.push_back(b);
    }
  }
  return out;
}

Bytes Framed(std::span<const std::uint8_t> bytes) {
  Bytes out{0xC0};
  const Bytes escaped = Escape(bytes);
  out.insert(out.end(), escaped.begin(), escaped.end());
  out.push_back(0xC0);
  return out;
}

Bytes Framed(const Ax25Frame& frame) { return Framed(Unescaped(frame)); }

Bytes ZeroBeaconInfo() { return Bytes(128, 0); }

Ax25Frame Beacon(Bytes info) {
  Ax25Frame frame;
  frame.info = std::move(info);
  return frame;
}

Bytes TimestampFrame(std::uint64_t unix_millis) {
  Bytes out{0x09};
  // Shifts 56 down to 0 emit the eight bytes most significant first.
  for (int shift = 56; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(unix_millis >> shift));
  }
  return out;
}

LogBuilder& LogBuilder::Frame(const Ax25Frame& frame) { return Raw(Framed(frame)); }

LogBuilder& LogBuilder::Frame(std::span<const std::uint8_t> bytes) { return Raw(Framed(bytes)); }

LogBuilder& LogBuilder::Raw(std::span<const std::uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

LogBuilder& LogBuilder::Raw(std::initializer_list<std::uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

LogBuilder& LogBuilder::Timestamp(std::uint64_t unix_millis) {
  return Frame(TimestampFrame(unix_millis));
}

void LogBuilder::WriteTo(const std::string& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes_.data()),
            static_cast<std::streamsize>(bytes_.size()));
  out.close();
  // Checked after close, so a failure to open, write or flush all end in the one exception.
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace tz4::kiss
