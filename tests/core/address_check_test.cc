#include "decoder/address_check.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tz4
