/*
 * Tests DecodeBeacon on frames that BeaconFrame builds: it fills information positions
 * kInfoFieldFirst to kInfoFieldLast from a function of each byte's offset and sets the beacon
 * length. ChannelOfPosition holds the layout that the one-byte-at-a-time test checks every channel
 * against. The other tests pin fixed results: an all-zero beacon, a fully worked varied beacon,
 * and single fields whose byte order, sign and text form are easy to get wrong. Each test decodes
 * into its own TlmRecord. WorkedValues keeps reusing one frame and record, so its checks run in
 * order and build on the bytes already written.
 */
#include "decoder/beacon_decoder.h"

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <set>
#include <vector>

namespace tz4 {
namespace {

// A frame buffer holding a beacon whose information byte k is `info(k)`.
template <typename Info>
FrameBuffer BeaconFrame(Info info) {
  FrameBuffer frame;
  for (int p = kInfoFieldFirst; p <= kInfoFieldLast; ++p) {
    // The function gets the offset k, not the frame position. Its result is cut to its low 8 bits,
    // so (37 k + 11) needs no masking to fit.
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
  // The field is preset so the last check can show that decoding never writes the RTC text.
  record.RtcTimeText = "untouched";
  DecodeBeacon(BeaconFrame([](int) { return 0; }), record);
  for (int i = 0; i < kChannelCount; ++i)
    EXPECT_EQ(record.Values[static_cast<std::size_t>(i)], 0) << i;
  EXPECT_EQ(record.SequenceNumber, 0);
  // Date fields print in decimal with no zero padding, so zeros give single digits.
  EXPECT_EQ(record.DateTimeText, "0/0 0:0:0");
  EXPECT_EQ(record.ErrorCode, 0);
  EXPECT_EQ(record.ErrorAddress, "00000000");
  std::string dump;
  // The dump is every byte as two hex digits and a space: 128 bytes make 384 characters, the size
  // WorkedValues checks.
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
  // Trace: 87 channels, with 78 taking no position, five taking two and 83 taking three, use 87 -
  // 1 + 5 + 2 = 93 positions. Starting at 27, they end just before 120, as the check below
  // requires.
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
    // Channels 87 to 92 each take a pair of positions, 134 to 145, with none between 120 and 133.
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
    // Each pass starts from the all-zero frame, so only position p differs from the base decode.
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
    // A position with no owner must change no channel at all, not just leave a given one alone.
    EXPECT_EQ(changed, it == owner.end() ? std::set<int>{} : std::set<int>{it->second});
    // The base sequence number is 0, so any nonzero value means positions 19 or 20 reached it.
    EXPECT_EQ(record.SequenceNumber != 0, p == 19 || p == 20);
    EXPECT_EQ(record.DateTimeText != base.DateTimeText, p >= 124 && p <= 128);
    EXPECT_EQ(record.ErrorCode != 0, p == 129);
    EXPECT_EQ(record.ErrorAddress != base.ErrorAddress, p >= 130 && p <= 133);
    EXPECT_NE(record.HexDump, base.HexDump);  // every position is in the dump
  }
}

// A beacon whose information byte k is (37 k + 11) mod 256, decoded by hand
// once: every channel's value written out. The calibrations and the layout's
// factors are exact double arithmetic in a fixed order, so the values match
// to the last bit (the thermistors' logarithm to within a few units of the
// last place, as libraries differ there).
TEST(BeaconDecoderTest, VariedBeaconGivesTheWorkedOutValues) {
  // A distinct byte at each offset makes a swapped or shifted position change some worked value.
  const FrameBuffer frame = BeaconFrame([](int k) { return (k * 37 + 11) & 0xFF; });
  TlmRecord record;
  DecodeBeacon(frame, record);

  const struct {
    int channel;
    double value;
  } kWorked[] = {
      {0, 2.0705519999999997},
      {1, 229.77941176470586},
      {2, 297.7941176470588},
      {3, 199.0},
      {4, 236.0},
      {5, 45.726010016279865},
      {6, 12.89161505866458},
      {7, 1.4274259999999999},
      {8, 3.0117119999999997},
      {9, 303.30882352941177},
      {10, 371.32352941176475},
      {11, 239.0},
      {12, 20.0},
      {13, 11.35561445439538},
      {14, -2.855849023884557},
      {15, 2.0548659999999996},
      {16, 3.9528719999999997},
      {17, 376.83823529411774},
      {18, 444.85294117647055},
      {19, 23.0},
      {20, 60.0},
      {21, -3.7483545986964537},
      {22, -12.9281506625467},
      {23, 2.6823059999999996},
      {24, 4.894031999999999},
      {25, 450.36764705882354},
      {26, 47.794117647058826},
      {27, 63.0},
      {28, 100.0},
      {29, -13.557159920422082},
      {30, -20.349045527990384},
      {31, 3.3097459999999996},
      {32, 5.835191999999999},
      {33, 53.30882352941177},
      {34, 121.32352941176474},
      {35, 103.0},
      {36, 140.0},
      {37, -20.834682839334135},
      {38, -26.227474954334767},
      {39, 3.9371859999999996},
      {40, 294.11764705882354},
      {41, 634.1911764705882},
      {42, 1.6627159999999999},
      {43, -14.774878796324993},
      {44, 2.8234799999999995},
      {45, 3.4038619999999997},
      {46, 5.976365999999999},
      {47, 64.33823529411765},
      {48, 132.35294117647058},
      {49, 200.36764705882354},
      {50, 268.38235294117646},
      {51, 336.39705882352945},
      {52, 2022.0588235294117},
      {53, 126.21502547242237},
      {54, 22.874509571104596},
      {55, 3.5591131560499174},
      {56, 1.7568319999999997},
      {57, 2.337214},
      {58, 186.0},
      {59, 223.0},
      {60, 0.15616},
      {61, 41.0},
      {62, 26295.192},
      {63, -4250.0},
      {64, 226.0},
      {65, 7.0},
      {66, 1.71776},
      {67, 81.0},
      {68, -22937.904},
      {69, -1680.0},
      {70, 10.0},
      {71, 47.0},
      {72, 31060.0},
      {73, 158.0},
      {74, 195.0},
      {75, 232.0},
      {76, 13.0},
      {77, 50.0},
      {78, 0.0},
      {79, 159.92647058823528},
      {80, -10.724791732266175},
      {81, 2.5254459999999996},
      {82, 3.105828},
      {83, 3477739.0},
      {84, 90.0},
      {85, 127.0},
      {86, 164.0},
      {87, 62671.0},
      {88, 15897.0},
      {89, 34915.0},
      {90, 53933.0},
      {91, 7415.0},
      {92, 26177.0},
  };
  // The table has to list exactly kChannelCount channels, so a channel added to the decoder
  // without a worked value stops the build.
  static_assert(std::size(kWorked) == kChannelCount);
  for (const auto& worked : kWorked) {
    // EXPECT_DOUBLE_EQ allows a difference of up to four units in the last place, which covers the
    // thermistor logarithm.
    EXPECT_DOUBLE_EQ(record.Values[static_cast<std::size_t>(worked.channel)], worked.value)
        << "channel " << worked.channel;
  }
  // Position 19 holds 37 + 11 = 48 (0x30) and position 20 holds 85 (0x55). Read low byte first,
  // that is 0x5530 = 21808.
  EXPECT_EQ(record.SequenceNumber, 21808);
}

TEST(BeaconDecoderTest, WorkedValues) {
  FrameBuffer frame = BeaconFrame([](int) { return 0; });
  TlmRecord record;
  // Each call decodes the frame as it is now into the same record, so every Put below adds to the
  // bytes already written.
  const auto decode = [&] { DecodeBeacon(frame, record); };

  // The sequence is read low byte first: 0x34 at 19 and 0x12 at 20 give 0x1234 = 4660.
  Put(frame, 19, 0x34), Put(frame, 20, 0x12), decode();
  EXPECT_EQ(record.SequenceNumber, 4660);
  // The sequence is unsigned: all ones give 65535, not -1.
  Put(frame, 19, 0xFF), Put(frame, 20, 0xFF), decode();
  EXPECT_EQ(record.SequenceNumber, 65535);

  // The error code byte is signed: 128 gives -128 and 255 gives -1.
  for (auto [byte, code] : {std::pair{127, 127}, {128, -128}, {255, -1}}) {
    Put(frame, 129, static_cast<std::uint8_t>(byte)), decode();
    EXPECT_EQ(record.ErrorCode, code);
  }

  // Four bytes are read low byte first and shown as eight upper-case hex digits, most significant
  // first.
  Put(frame, 130, 0x78), Put(frame, 131, 0x56), Put(frame, 132, 0x34), Put(frame, 133, 0x12);
  decode();
  EXPECT_EQ(record.ErrorAddress, "12345678");
  // The leading zero of 0x0A stays in the text.
  Put(frame, 130, 0), Put(frame, 131, 0), Put(frame, 132, 0), Put(frame, 133, 0x0A), decode();
  EXPECT_EQ(record.ErrorAddress, "0A000000");

  // Channel 83 is an unsigned 24-bit value, low byte first: 1 + 2 x 256 + 3 x 65536 = 197121.
  Put(frame, 114, 1), Put(frame, 115, 2), Put(frame, 116, 3), decode();
  EXPECT_EQ(record.Values[83], 197121);
  Put(frame, 114, 0xFF), Put(frame, 115, 0xFF), Put(frame, 116, 0xFF), decode();
  EXPECT_EQ(record.Values[83], 16777215);

  // Channel 87 (positions 134 and 135) and channel 72 (103 and 104) are unsigned words, so all
  // ones give 65535.
  Put(frame, 134, 0xFF), Put(frame, 135, 0xFF), Put(frame, 103, 0xFF), Put(frame, 104, 0xFF);
  decode();
  EXPECT_EQ(record.Values[87], 65535);
  EXPECT_EQ(record.Values[72], 65535);

  // The five date bytes appear in position order, each in decimal.
  Put(frame, 124, 10), Put(frame, 125, 3), Put(frame, 126, 14), Put(frame, 127, 5);
  Put(frame, 128, 0), decode();
  EXPECT_EQ(record.DateTimeText, "10/3 14:5:0");
  // No range check applies: 255 goes into every date field as it stands.
  for (int p = 124; p <= 128; ++p) Put(frame, p, 255);
  decode();
  EXPECT_EQ(record.DateTimeText, "255/255 255:255:255");

  // The dump runs from position 18 through 145, three characters per byte.
  Put(frame, 18, 0xC0), Put(frame, 145, 0xAB), decode();
  EXPECT_EQ(record.HexDump.size(), 384u);
  EXPECT_EQ(record.HexDump.substr(0, 3), "C0 ");
  EXPECT_EQ(record.HexDump.substr(381), "AB ");
}

}  // namespace
}  // namespace tz4
