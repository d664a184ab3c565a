// AX.25 address check: reads the destination and source callsigns of the
// frame in the buffer and tells whether the frame is a beacon of TZ-4.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "decoder/tlm_record.h"

namespace tz4 {

inline constexpr std::string_view kSatelliteCallsign = "QX9Z";
inline constexpr std::int16_t kDestinationCallsign = 2;  // SSID byte at 8
inline constexpr std::int16_t kSourceCallsign = 9;       // SSID byte at 15

// The callsign whose six character bytes start at `first`, trimmed of
// spaces, with "-SSID" when the SSID is not 0. Reads seven positions
// whatever the frame's length.
std::string ReadCallsign(const FrameBuffer& frame, std::int16_t first);

// The same text in a fixed buffer, off the heap and out of std::string.
class CallsignText {
 public:
  std::string_view view() const { return {chars_.data(), size_}; }
  operator std::string_view() const { return view(); }

 private:
  friend CallsignText CallsignTextOf(const std::uint8_t* address);
  std::array<char, 9> chars_{};  // six characters, "-" and two SSID digits
  std::size_t size_ = 0;
};

// The text of the seven address bytes at `address`.
CallsignText CallsignTextOf(const std::uint8_t* address);
CallsignText ReadCallsignText(const FrameBuffer& frame, std::int16_t first);

// One address field of the frame in the buffer, as the driver tells it to
// the window and the frame list while the frame is handled. The text is
// made only when asked: a log of millions of frames has few of them shown
// or listed, and making both texts for every frame took a fifth of a
// decode. Whoever keeps a callsign past the frame keeps its `Address()`.
class CallsignField {
 public:
  using Address = std::array<std::uint8_t, 7>;

  CallsignField() = default;
  CallsignField(const FrameBuffer& frame, std::int16_t first)
      : address_(frame.bytes.data() + first) {}

  std::string_view text() const {
    if (!text_) text_ = CallsignTextOf(address_);
    return text_->view();
  }
  operator std::string_view() const { return text(); }
  friend bool operator==(const CallsignField& field, std::string_view text) {
    return field.text() == text;
  }

  // The seven bytes: six characters and the SSID byte.
  Address address() const {
    Address copy;
    std::memcpy(copy.data(), address_, copy.size());
    return copy;
  }

 private:
  const std::uint8_t* address_ = kNoAddress.data();
  mutable std::optional<CallsignText> text_;
  static constexpr Address kNoAddress{0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x60};
};

// True for a frame from TZ-4 to TZ-4, both with SSID 0, of more than 100
// positions (command byte and closing FEND counted).
bool IsAcceptedBeacon(std::string_view destination, std::string_view source, std::int16_t length);

// Whether both address fields of the frame in the buffer are the
// satellite's, with SSID 0, read from the bytes without making either text.
bool HasSatelliteAddresses(const FrameBuffer& frame);

// The same rule read straight from the frame in the buffer: the driver asks
// it for every frame, and most frames of a log are too short to be beacons,
// so the length is looked at first, here.
inline bool IsAcceptedBeacon(const FrameBuffer& frame) {
  return frame.length > 100 && HasSatelliteAddresses(frame);
}

}  // namespace tz4
