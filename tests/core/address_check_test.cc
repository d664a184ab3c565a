#include "decoder/address_check.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace tz4 {
namespace {

FrameBuffer WithBytesAt(int first, const std::vector<std::uint8_t>& bytes) {
  FrameBuffer frame;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    frame.bytes[static_cast<std::size_t>(first) + i] = bytes[i];
  }
  return frame;
}

TEST(AddressCheckTest, CallsignTexts) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> address;  // six characters and the SSID byte
    std::string expected;
  };
  const Case cases[] = {
      {"satellite", {0xA2, 0xB0, 0x72, 0xB4, 0x40, 0x40, 0x60}, "QX9Z"},
      {"SSID 5", {0xA2, 0xB0, 0x72, 0xB4, 0x40, 0x40, 0x6B}, "QX9Z-5"},
      {"other SSID bits ignored", {0xA2, 0xB0, 0x72, 0xB4, 0x40, 0x40, 0xE1}, "QX9Z"},
      {"bit 0 of a character dropped", {0xA3, 0xB0, 0x72, 0xB4, 0x40, 0x40, 0x60}, "QX9Z"},
      {"six characters, SSID 11", {0xA2, 0x82, 0x62, 0xA2, 0xA4, 0xA6, 0x76}, "QA1QRS-11"},
      {"leading spaces trimmed", {0x40, 0x40, 0xA2, 0xB0, 0x72, 0xB4, 0x60}, "QX9Z"},
      {"zero byte kept", {0xA2, 0xB0, 0x72, 0xB4, 0x00, 0x40, 0x60}, std::string("QX9Z\0", 5)},
      {"all spaces", {0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x7E}, "-15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadCallsign(WithBytesAt(2, c.address), kDestinationCallsign), c.expected);
    EXPECT_EQ(ReadCallsign(WithBytesAt(9, c.address), kSourceCallsign), c.expected);
  }
}

TEST(AddressCheckTest, AcceptanceRule) {
  struct Case {
    std::string destination;
    std::string source;
    std::int16_t length;
    bool accepted;
  };
  const Case cases[] = {
      {"QX9Z", "QX9Z", 117, true},
      {"QX9Z", "QX9Z", 101, true},
      {"QX9Z", "QX9Z", 100, false},
      {"QX9Z", "QX9Z", 146, true},
      {"CQ", "QX9Z", 117, false},
      {"QX9Z", "QA1QRS", 117, false},
      {"qx9z", "QX9Z", 117, false},
      {"QX9Z", "qx9z", 117, false},
      {"QX9Z-1", "QX9Z", 117, false},
      {"QX9Z", "QX9Z-5", 117, false},
      {std::string("QX9Z\0", 5), "QX9Z", 117, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsAcceptedBeacon(c.destination, c.source, c.length), c.accepted)
        << c.destination << " " << c.source << " " << c.length;
  }
}

// The driver tests the address bytes, never the texts: both must take the
// same frames. Each address is the satellite's with its bytes varied one at
// a time (bit 0 of a character, which the text drops; the other SSID bits;
// the padding moved or made a NUL), then random bytes near it.
TEST(AddressCheckTest, AddressBytesAcceptWhatTheTextsAccept) {
  const std::vector<std::vector<std::uint8_t>> addresses = {
      {0xA2, 0xB0, 0x72, 0xB4, 0x40, 0x40, 0x60},  // "QX9Z  "
      {0x40, 0xA2, 0xB0, 0x72, 0xB4, 0x40, 0x61},  // " QX9Z "
      {0x40, 0x40, 0xA2, 0xB0, 0x72, 0xB4, 0xE1},  // "  QX9Z"
      {0x41, 0x41, 0xA3, 0xB1, 0x73, 0xB5, 0xE0},  // bit 0 of every byte set
      {0xA2, 0xB0, 0x72, 0xB4, 0x40, 0x40, 0x62},  // SSID 1
      {0xA2, 0xB0, 0x72, 0xB4, 0x40, 0x40, 0x7E},  // SSID 15
      {0xA2, 0xB0, 0x72, 0xB4, 0x00, 0x40, 0x60},  // NUL in the padding
      {0x40, 0xA2, 0xB0, 0x72, 0xB4, 0x00, 0x60},  // NUL after a leading space
      {0xA2, 0xB0, 0x72, 0xB4, 0xA2, 0x40, 0x60},  // "QX9ZQ "
      {0x40, 0x40, 0x40, 0xA2, 0xB0, 0x72, 0x60},  // "   QX9"
      {0xE2, 0xB0, 0x72, 0xB4, 0x40, 0x40, 0x60},  // "qX9Z  "
      {0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x60},  // all spaces
  };
  std::mt19937 engine(12);
  std::vector<std::vector<std::uint8_t>> varied = addresses;
  for (int i = 0; i < 20000; ++i) {
    std::vector<std::uint8_t> address = addresses[engine() % 4];
    const int changes = 1 + static_cast<int>(engine() % 2);
    for (int k = 0; k < changes; ++k) {
      const std::size_t at = engine() % 7;
      address[at] = engine() % 2 == 0
                        ? static_cast<std::uint8_t>(address[at] ^ (1u << (engine() % 8)))
                        : static_cast<std::uint8_t>(engine());
    }
    varied.push_back(address);
  }

  std::size_t accepted = 0;
  for (std::size_t i = 0; i < varied.size(); ++i) {
    const std::vector<std::uint8_t>& destination = varied[i];
    const std::vector<std::uint8_t>& source = varied[(i * 7 + 3) % varied.size()];
    FrameBuffer frame = WithBytesAt(kDestinationCallsign, destination);
    std::copy(source.begin(), source.end(), frame.bytes.begin() + kSourceCallsign);
    for (const std::int16_t length : {std::int16_t{100}, std::int16_t{101}, std::int16_t{512}}) {
      frame.length = length;
      const std::string destination_text = ReadCallsign(frame, kDestinationCallsign);
      const std::string source_text = ReadCallsign(frame, kSourceCallsign);
      const bool by_text = IsAcceptedBeacon(destination_text, source_text, length);
      ASSERT_EQ(IsAcceptedBeacon(frame), by_text)
          << "destination " << destination_text << ", source " << source_text << ", length "
          << length;
      accepted += by_text ? 1 : 0;
      // The text the driver hands on, made when first asked for.
      EXPECT_EQ(CallsignField(frame, kSourceCallsign).text(), source_text);
    }
  }
  EXPECT_GT(accepted, 100u);  // the cases reach both answers
}

}  // namespace
}  // namespace tz4
