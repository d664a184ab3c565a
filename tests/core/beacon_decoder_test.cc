#include "decoder/beacon_decoder.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "decoder/calibration.h"

namespace tz4 {
namespace {

// A frame buffer holding a beacon whose information byte k is `info(k)`.
template <typename Info>
FrameBuffer BeaconFrame(Info info) {
  FrameBuffer frame;
  for (int p = kInfoFieldFirst; p <= kInfoFieldLast; ++p) {
    frame.bytes[static_cast<std::size_t>(p)] = static_cast<std::uint8_t>(info(p - kInfoFieldFirst));
  }
  frame.length = kBeaconFrameLength;
  return frame;
}

void Put(FrameBuffer& frame, int position, std::uint8_t value) {
  frame.bytes[static_cast<std::size_t>(position)] = value;
}

TEST(BeaconDecoderTest, AllZeroBeacon) {
  TlmRecord record;
  record.RtcTimeText = "untouched";
  DecodeBeacon(BeaconFrame([](int) { return 0; }), record);
  for (int i = 0; i < kChannelCount; ++i)
    EXPECT_EQ(record.Values[static_cast<std::size_t>(i)], 0) << i;
  EXPECT_EQ(record.SequenceNumber, 0);
  EXPECT_EQ(record.DateTimeText, "0/0 0:0:0");
  EXPECT_EQ(record.ErrorCode, 0);
  EXPECT_EQ(record.ErrorAddress, "00000000");
  std::string dump;
  for (int i = 0; i < 128; ++i) dump += "00 ";
  EXPECT_EQ(record.HexDump, dump);
  EXPECT_EQ(record.RtcTimeText, "untouched");
}

// Which channels each frame position feeds, from the beacon layout:
// channels 0 to 86 read positions 27 to 119 in order (78 reads none; 62, 63,
// 68, 69 and 72 read two positions and 83 three), 87 to 92 read 134 to 145.
std::map<int, int> ChannelOfPosition() {
  std::map<int, int> owner;
  int p = 27;
  for (int channel = 0; channel <= 86; ++channel) {
    int width = 1;
    if (channel == 78) width = 0;
    if (channel == 62 || channel == 63 || channel == 68 || channel == 69 || channel == 72)
      width = 2;
    if (channel == 83) width = 3;
    for (int k = 0; k < width; ++k) owner[p++] = channel;
  }
  EXPECT_EQ(p, 120);
  for (int channel = 87; channel <= 92; ++channel) {
    owner[134 + 2 * (channel - 87)] = channel;
    owner[135 + 2 * (channel - 87)] = channel;
  }
  return owner;
}

TEST(BeaconDecoderTest, EveryPositionFeedsExactlyItsChannelOrField) {
  const std::map<int, int> owner = ChannelOfPosition();
  TlmRecord base;
  const FrameBuffer zero = BeaconFrame([](int) { return 0; });
  DecodeBeacon(zero, base);
  for (int p = kInfoFieldFirst; p <= kInfoFieldLast; ++p) {
    SCOPED_TRACE("position " + std::to_string(p));
    FrameBuffer frame = zero;
    Put(frame, p, 0x5A);
    TlmRecord record;
    DecodeBeacon(frame, record);
    std::set<int> changed;
    for (int i = 0; i < kChannelCount; ++i) {
      if (record.Values[static_cast<std::size_t>(i)] != base.Values[static_cast<std::size_t>(i)]) {
        changed.insert(i);
      }
    }
    const auto it = owner.find(p);
    EXPECT_EQ(changed, it == owner.end() ? std::set<int>{} : std::set<int>{it->second});
    EXPECT_EQ(record.SequenceNumber != 0, p == 19 || p == 20);
    EXPECT_EQ(record.DateTimeText != base.DateTimeText, p >= 124 && p <= 128);
    EXPECT_EQ(record.ErrorCode != 0, p == 129);
    EXPECT_EQ(record.ErrorAddress != base.ErrorAddress, p >= 130 && p <= 133);
    EXPECT_NE(record.HexDump, base.HexDump);  // every position is in the dump
  }
}

TEST(BeaconDecoderTest, VariedBeaconMemberByMember) {
  const FrameBuffer frame = BeaconFrame([](int k) { return (k * 37 + 11) & 0xFF; });
  const auto b = [&](int p) { return frame[p]; };
  TlmRecord record;
  DecodeBeacon(frame, record);
  const auto& v = record.Values;

  for (int panel = 0; panel < 5; ++panel) {
    const int p = 27 + 8 * panel;
    const std::size_t i = static_cast<std::size_t>(8 * panel);
    SCOPED_TRACE("panel " + std::to_string(panel));
    EXPECT_EQ(v[i + 0], 3 * AdcVolts(b(p)));
    EXPECT_EQ(v[i + 1], 0.4 * AdcMilliamps(b(p + 1)));
    EXPECT_EQ(v[i + 2], 0.4 * AdcMilliamps(b(p + 2)));
    EXPECT_EQ(v[i + 3], b(p + 3));
    EXPECT_EQ(v[i + 4], b(p + 4));
    EXPECT_EQ(v[i + 5], ThermistorCelsius(b(p + 5)));
    EXPECT_EQ(v[i + 6], ThermistorCelsius(b(p + 6)));
    EXPECT_EQ(v[i + 7], 2 * AdcVolts(b(p + 7)));
  }
  EXPECT_EQ(v[40], 2 * AdcMilliamps(b(67)));
  EXPECT_EQ(v[41], 2 * AdcMilliamps(b(68)));
  EXPECT_EQ(v[42], 2 * AdcVolts(b(69)));
  EXPECT_EQ(v[43], ThermistorCelsius(b(70)));
  EXPECT_EQ(v[44], 2 * AdcVolts(b(71)));
  EXPECT_EQ(v[45], 2 * AdcVolts(b(72)));
  EXPECT_EQ(v[46], 3 * AdcVolts(b(73)));
  for (int i = 47; i <= 51; ++i)
    EXPECT_EQ(v[static_cast<std::size_t>(i)], 0.4 * AdcMilliamps(b(i + 27))) << i;
  EXPECT_EQ(v[52], 2 * AdcMilliamps(b(79)));
  for (int i = 53; i <= 55; ++i)
    EXPECT_EQ(v[static_cast<std::size_t>(i)], ThermistorCelsius(b(i + 27))) << i;
  EXPECT_EQ(v[56], 2 * AdcVolts(b(83)));
  EXPECT_EQ(v[57], 2 * AdcVolts(b(84)));
  EXPECT_EQ(v[58], b(85));
  EXPECT_EQ(v[59], b(86));
  EXPECT_EQ(v[60], 0.03904 * b(87));
  EXPECT_EQ(v[61], SignedCelsius(b(88)));
  EXPECT_EQ(v[62], BatteryCurrent(b(90), b(89)));
  EXPECT_EQ(v[63], BatteryCharge(b(92), b(91)));
  EXPECT_EQ(v[64], b(93));
  EXPECT_EQ(v[65], b(94));
  EXPECT_EQ(v[66], 0.03904 * b(95));
  EXPECT_EQ(v[67], SignedCelsius(b(96)));
  EXPECT_EQ(v[68], BatteryCurrent(b(98), b(97)));
  EXPECT_EQ(v[69], BatteryCharge(b(100), b(99)));
  EXPECT_EQ(v[70], b(101));
  EXPECT_EQ(v[71], b(102));
  EXPECT_EQ(v[72], b(103) + 256 * b(104));
  for (int i = 73; i <= 77; ++i) EXPECT_EQ(v[static_cast<std::size_t>(i)], b(i + 32)) << i;
  EXPECT_EQ(v[78], 0);
  EXPECT_EQ(v[79], 0.4 * AdcMilliamps(b(110)));
  EXPECT_EQ(v[80], ThermistorCelsius(b(111)));
  EXPECT_EQ(v[81], 2 * AdcVolts(b(112)));
  EXPECT_EQ(v[82], 2 * AdcVolts(b(113)));
  EXPECT_EQ(v[83], b(114) + 256 * b(115) + 65536 * b(116));
  EXPECT_EQ(v[84], b(117));
  EXPECT_EQ(v[85], b(118));
  EXPECT_EQ(v[86], b(119));
  for (int i = 87; i <= 92; ++i) {
    const int p = 134 + 2 * (i - 87);
    EXPECT_EQ(v[static_cast<std::size_t>(i)], b(p) + 256 * b(p + 1)) << i;
  }
  EXPECT_EQ(record.SequenceNumber, b(19) + 256 * b(20));
}

TEST(BeaconDecoderTest, WorkedValues) {
  FrameBuffer frame = BeaconFrame([](int) { return 0; });
  TlmRecord record;
  const auto decode = [&] { DecodeBeacon(frame, record); };

  Put(frame, 19, 0x34), Put(frame, 20, 0x12), decode();
  EXPECT_EQ(record.SequenceNumber, 4660);
  Put(frame, 19, 0xFF), Put(frame, 20, 0xFF), decode();
  EXPECT_EQ(record.SequenceNumber, 65535);

  for (auto [byte, code] : {std::pair{127, 127}, {128, -128}, {255, -1}}) {
    Put(frame, 129, static_cast<std::uint8_t>(byte)), decode();
    EXPECT_EQ(record.ErrorCode, code);
  }

  Put(frame, 130, 0x78), Put(frame, 131, 0x56), Put(frame, 132, 0x34), Put(frame, 133, 0x12);
  decode();
  EXPECT_EQ(record.ErrorAddress, "12345678");
  Put(frame, 130, 0), Put(frame, 131, 0), Put(frame, 132, 0), Put(frame, 133, 0x0A), decode();
  EXPECT_EQ(record.ErrorAddress, "0A000000");

  Put(frame, 114, 1), Put(frame, 115, 2), Put(frame, 116, 3), decode();
  EXPECT_EQ(record.Values[83], 197121);
  Put(frame, 114, 0xFF), Put(frame, 115, 0xFF), Put(frame, 116, 0xFF), decode();
  EXPECT_EQ(record.Values[83], 16777215);

  Put(frame, 134, 0xFF), Put(frame, 135, 0xFF), Put(frame, 103, 0xFF), Put(frame, 104, 0xFF);
  decode();
  EXPECT_EQ(record.Values[87], 65535);
  EXPECT_EQ(record.Values[72], 65535);

  Put(frame, 124, 10), Put(frame, 125, 3), Put(frame, 126, 14), Put(frame, 127, 5);
  Put(frame, 128, 0), decode();
  EXPECT_EQ(record.DateTimeText, "10/3 14:5:0");
  for (int p = 124; p <= 128; ++p) Put(frame, p, 255);
  decode();
  EXPECT_EQ(record.DateTimeText, "255/255 255:255:255");

  Put(frame, 18, 0xC0), Put(frame, 145, 0xAB), decode();
  EXPECT_EQ(record.HexDump.size(), 384u);
  EXPECT_EQ(record.HexDump.substr(0, 3), "C0 ");
  EXPECT_EQ(record.HexDump.substr(381), "AB ");
}

}  // namespace
}  // namespace tz4
