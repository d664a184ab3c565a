// The rules a server checks values by, learnt from the decoder: they give
// the decoder's value, to the bit, for beacons the learning never probed.
#include "archive/value_rules.h"

#include <gtest/gtest.h>

#include <bit>
#include <random>

#include "archive/archive_format.h"
#include "decoder/beacon_decoder.h"

namespace tz4 {
namespace {

TEST(ValueRules, GiveTheDecodersValueOfAnyBeacon) {
  std::array<ValueRule, kChannelCount> rules;
  std::string problem;
  ASSERT_TRUE(LearnValueRules(rules, problem)) << problem;

  // The kinds the beacon layout has: a calibrated byte, the battery
  // current (two bytes, three status bits masked, signed, scaled), the
  // reset counter (a 16-bit word), seconds left (24 bits).
  EXPECT_EQ(rules[0].bytes(), 1);
  EXPECT_EQ(rules[0].by_count.size(), 256u);
  EXPECT_EQ(rules[62].bytes(), 2);
  EXPECT_EQ(rules[62].masks[0], 0xF8);
  EXPECT_TRUE(rules[62].is_signed);
  EXPECT_EQ(rules[72].bytes(), 2);
  EXPECT_FALSE(rules[72].is_signed);
  EXPECT_EQ(rules[83].bytes(), 3);

  std::mt19937 random(99);
  std::uniform_int_distribution<int> count(0, 255);
  FrameBuffer frame;
  TlmRecord record;
  for (int i = 0; i < 2000; ++i) {
    std::array<std::uint8_t, kInfoBytes> info;
    for (auto& b : info) b = static_cast<std::uint8_t>(count(random));
    std::copy(info.begin(), info.end(), frame.bytes.begin() + kInfoFieldFirst);
    DecodeBeacon(frame, record);
    for (std::size_t c = 0; c < kChannelCount; ++c) {
      ASSERT_EQ(std::bit_cast<std::uint64_t>(ApplyValueRule(rules[c], info)),
                std::bit_cast<std::uint64_t>(StoredValue(record.Values[c])))
          << "channel " << c << ", beacon " << i;
    }
  }
}

}  // namespace
}  // namespace tz4
