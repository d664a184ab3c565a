// The limits: where a value stops being inside them, a status byte against
// its pattern, the limits file's mistakes, and saving it with the operator's
// comments kept.
#include "limits/limits.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "decoder/byte_conversions.h"
#include "limits/alarm_watch.h"
#include "limits/limits_file.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_files.h"

namespace tz4 {
namespace {

constexpr int kVsum = 46;
constexpr int kBatteryAStatus = 59;
constexpr int kBatteryAVoltage = 60;

ChannelCatalogue Catalogue() {
  ChannelCatalogue catalogue;
  BuildChannelCatalogue(catalogue);
  return catalogue;
}

ChannelLimits Numbers(std::optional<double> red_low, std::optional<double> yellow_low,
                      std::optional<double> yellow_high, std::optional<double> red_high) {
  ChannelLimits limits;
  limits.numbers = {red_low, yellow_low, yellow_high, red_high};
  return limits;
}

TEST(LimitCheck, ValueOnALimitIsInsideAndRedOutranksYellow) {
  LimitSet limits;
  limits.Set(kVsum, Numbers(6.5, 6.8, 8.2, 8.4));
  limits.Set(kBatteryAVoltage, Numbers(std::nullopt, 3.6, std::nullopt, std::nullopt));
  struct Case {
    int channel;
    double value;
    AlarmLevel level;
    LimitKind limit;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Each case names the expected level and the limit that caused it; cases with AlarmLevel::kNone
  // leave the limit at its default, which is never compared because no breach comes back.
  const Case cases[] = {
      {kVsum, 7.5, AlarmLevel::kNone, {}},
      {kVsum, 6.8, AlarmLevel::kNone, {}},
      {kVsum, 8.2, AlarmLevel::kNone, {}},
      {kVsum, std::nextafter(6.8, 0.0), AlarmLevel::kYellow, LimitKind::kYellowLow},
      {kVsum, 6.5, AlarmLevel::kYellow, LimitKind::kYellowLow},
      {kVsum, std::nextafter(6.5, 0.0), AlarmLevel::kRed, LimitKind::kRedLow},
      {kVsum, -1000, AlarmLevel::kRed, LimitKind::kRedLow},
      {kVsum, std::nextafter(8.2, 9.0), AlarmLevel::kYellow, LimitKind::kYellowHigh},
      {kVsum, 8.4, AlarmLevel::kYellow, LimitKind::kYellowHigh},
      {kVsum, 8.41, AlarmLevel::kRed, LimitKind::kRedHigh},
      {kVsum, nan, AlarmLevel::kNone, {}},
      // A channel with one limit: no other side is checked.
      {kBatteryAVoltage, 3.59, AlarmLevel::kYellow, LimitKind::kYellowLow},
      {kBatteryAVoltage, 1e9, AlarmLevel::kNone, {}},
      // A channel without limits.
      {0, -1e9, AlarmLevel::kNone, {}},
  };
  // A breach must be present exactly when a level is expected, and LevelOf must map its limit kind
  // to that same level, so the two fields of a breach never disagree.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "channel " << c.channel << " value " << c.value);
    const auto breach = limits.Check(c.channel, c.value);
    ASSERT_EQ(breach.has_value(), c.level != AlarmLevel::kNone);
    if (!breach) continue;
    EXPECT_EQ(breach->level, c.level);
    EXPECT_EQ(breach->limit, c.limit);
    EXPECT_EQ(LevelOf(breach->limit), c.level);
  }
}

// The pattern's leftmost character stands for the most significant bit: 0b11110101 matches
// "1xxx0x01" because bits 7, 3, 1 and 0 are 1, 0, 0 and 1, while 0b10001001 fails on bit 3.
TEST(LimitCheck, StatusByteAgainstItsPattern) {
  ASSERT_TRUE(BitPattern::FromText("1xxx0x01"));
  LimitSet limits;
  ChannelLimits status;
  status.bits = BitPattern::FromText("1xxx0x01");
  limits.Set(kBatteryAStatus, status);
  EXPECT_EQ(limits.LimitText(kBatteryAStatus, LimitKind::kBits), "1xxx0x01");
  struct Case {
    std::uint8_t byte;
    bool inside;
  };
  for (const Case c : {Case{0b10000001, true}, Case{0b11110101, true}, Case{0b00000001, false},
                       Case{0b10001001, false}, Case{0b10000011, false}, Case{0b10000000, false},
                       Case{0xFF, false}}) {
    SCOPED_TRACE(static_cast<int>(c.byte));
    // The byte is passed as a plain value; a status breach is always red, with kind kBits, and its
    // value is shown as the byte's eight binary digits.
    const auto breach = limits.Check(kBatteryAStatus, c.byte);
    EXPECT_EQ(!breach.has_value(), c.inside);
    if (breach) {
      EXPECT_EQ(breach->level, AlarmLevel::kRed);
      EXPECT_EQ(breach->limit, LimitKind::kBits);
      EXPECT_EQ(BreachValueText(*breach), ByteToBinaryText(c.byte));
    }
  }
  // Refused patterns: seven and nine characters, a character other than 0, 1 or x, empty text, and
  // a space standing in for a bit.
  for (const std::string_view bad : {"1xxx0x0", "1xxx0x012", "1xxx0x0z", "", "10 00000"}) {
    EXPECT_FALSE(BitPattern::FromText(bad)) << bad;
  }
  // With every position an x, no bit is constrained, so every byte passes the mask of 0.
  EXPECT_EQ(BitPattern::FromText("xxxxxxxx")->mask, 0);  // any byte
}

// A beacon with several breaches counts once, under its worst level, and listeners hear only
// beacons that breach something.
TEST(LimitCheck, BeaconsCountedOnceAtTheirWorstLevel) {
  LimitSet limits;
  limits.Set(kVsum, Numbers(6.5, 6.8, std::nullopt, std::nullopt));
  limits.Set(kBatteryAVoltage, Numbers(std::nullopt, 3.6, std::nullopt, std::nullopt));
  ChannelLimits status;
  status.bits = BitPattern::FromText("1xxxxxxx");
  limits.Set(kBatteryAStatus, status);
  // The channels come back in ascending number, not in the order Set was called.
  EXPECT_EQ(limits.checked_channels(),
            (std::vector<int>{kVsum, kBatteryAStatus, kBatteryAVoltage}));

  struct Recorder final : AlarmListener {
    std::vector<std::vector<LimitBreach>> seen;
    void OnAlarms(const ReceivedBeacon&, std::span<const LimitBreach> breaches) override {
      seen.emplace_back(breaches.begin(), breaches.end());
    }
  } recorder;
  AlarmWatch watch(limits);
  watch.AddListener(recorder);
  const auto beacon = [](double vsum, double status_byte, double battery) {
    TlmRecord record;
    record.Values[kVsum] = vsum;
    record.Values[kBatteryAStatus] = status_byte;
    record.Values[kBatteryAVoltage] = battery;
    return record;
  };
  // The third beacon breaches three limits: 6.6 lies between 6.5 and 6.8, so vsum is yellow;
  // status 0x00 lacks the top bit of "1xxxxxxx", so it is red; 3 is below 3.6, so the voltage is
  // yellow. It therefore counts as one red beacon.
  const TlmRecord records[] = {
      beacon(7, 0x80, 4),    // inside
      beacon(6.6, 0x80, 4),  // yellow
      beacon(6.6, 0x00, 3),  // red (status), two yellows
      beacon(6, 0x80, 4),    // red
  };
  for (std::size_t i = 0; i < std::size(records); ++i) {
    EXPECT_TRUE(watch.Write(ReceivedBeacon{i + 1, std::nullopt, &records[i]}));
  }
  // Red comes from beacons three and four and yellow from beacon two. Beacon one raises nothing,
  // so only three listener calls are made.
  EXPECT_EQ(watch.red_beacons(), 2u);
  EXPECT_EQ(watch.yellow_beacons(), 1u);
  ASSERT_EQ(recorder.seen.size(), 3u);
  // The breaches of one beacon arrive in channel order: vsum (46), then the status byte (59), then
  // the voltage (60).
  ASSERT_EQ(recorder.seen[1].size(), 3u);
  EXPECT_EQ(recorder.seen[1][0].channel, kVsum);
  EXPECT_EQ(recorder.seen[1][1].channel, kBatteryAStatus);
  EXPECT_EQ(recorder.seen[1][2].level, AlarmLevel::kYellow);
}

// A channel is keyed by its column name and may be written as an inline table or as a section. An
// empty section loads a channel with no limits, which checked_channels leaves out; "Reset Count"
// is channel 72.
TEST(LimitsFile, ReadsChannelsByTheirColumnName) {
  const ChannelCatalogue catalogue = Catalogue();
  const LimitsFileContent content = ParseLimits(R"(# Example limits
"Reset Count" = { red_high = 40 }

["VSUM [V]"]
red_low = 6.5      # the bus is low
yellow_low = 7
yellow_high = 8.25
red_high = 8.4

["Battery A Status Byte"]
bits = "1xxxxxx0"

["Battery A Voltage [V]"]
)",
                                                catalogue);
  ASSERT_TRUE(content.problems.empty()) << content.problems[0].reason;
  EXPECT_EQ(content.limits.Of(kVsum), Numbers(6.5, 7, 8.25, 8.4));
  EXPECT_EQ(content.limits.Of(kBatteryAStatus).bits, BitPattern::FromText("1xxxxxx0"));
  EXPECT_TRUE(content.limits.Of(kBatteryAVoltage).empty());
  EXPECT_EQ(content.limits.Of(72)[LimitKind::kRedHigh], 40);
  EXPECT_EQ(content.limits.checked_channels(), (std::vector<int>{kVsum, kBatteryAStatus, 72}));
}

// Parsing goes on after a mistake so that every mistake in the file is listed, each with the line
// and column of its key or value. A single mistake leaves the whole limit set empty.
TEST(LimitsFile, EveryMistakeRefusedWithItsLineAndNothingLoaded) {
  const ChannelCatalogue catalogue = Catalogue();
  const LimitsFileContent content = ParseLimits(R"("RF Amp Temp [C]" = 5

["VSUM [V]"]
red_low = 6.5
yellow_low = 6        # below red_low
yellow_high = "eight"
red_high = nan

["Vsum [V]"]
red_low = 1

["Battery Voltage"]
red_low = 1

["Battery A Status Byte"]
bits = "1x0"
red_low = 3

["Battery B Status Byte"]
bits = "1xxxxxxz"

["CDH Status Byte"]
bits = 128

["RSSI"]
bits = "xxxxxxxx"
red_lo = 4
)",
                                                catalogue);
  EXPECT_TRUE(content.limits.empty());
  struct Expected {
    int line;
    int column;
    std::string_view reason_part;
  };
  // Channel names are matched exactly, so "Vsum [V]" is refused with the right spelling suggested.
  // Status-byte channels take only bits, and other channels may not take bits.
  const Expected expected[] = {
      {1, 1, "\"RF Amp Temp [C]\" must be a table of limits, not a number"},
      {5, 14, "yellow_low 6 is below red_low 6.5"},
      {6, 15, "yellow_high must be a number, not a text"},
      {7, 12, "red_high must be a finite number"},
      {9, 2, "unknown channel \"Vsum [V]\" (the name is written \"VSUM [V]\")"},
      {12, 2, "unknown channel \"Battery Voltage\": a channel is named as its column"},
      {16, 8, "bits \"1x0\" has 3 characters: a status byte has 8 bits"},
      {17, 1, "is a status byte: give the bits it should hold, not red_low"},
      {20, 8, "bits \"1xxxxxxz\" may hold only 0, 1 and x"},
      {23, 8, "bits must be a text of 0, 1 and x, not a number"},
      {26, 1, "\"RSSI\" is not a status byte"},
      {27, 1, "unknown limit \"red_lo\" for \"RSSI\""},
  };
  ASSERT_EQ(content.problems.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(content.problems[i].line, expected[i].line) << content.problems[i].reason;
    EXPECT_EQ(content.problems[i].column, expected[i].column) << content.problems[i].reason;
    EXPECT_NE(content.problems[i].reason.find(expected[i].reason_part), std::string::npos)
        << content.problems[i].reason;
  }
  // A problem is formatted as file:line:column followed by the reason, and the reason ends with
  // the channel it concerns.
  EXPECT_EQ(DescribeLimitsProblem("lim.toml", content.problems[1]),
            "lim.toml:5:14: yellow_low 6 is below red_low 6.5 for \"VSUM [V]\"");
}

TEST(LimitsFile, SyntaxErrorsAndUnreadableFilesAreTold) {
  const ChannelCatalogue catalogue = Catalogue();
  const LimitsFileContent duplicate =
      ParseLimits("[\"VSUM [V]\"]\nred_low = 1\nred_low = 2\n", catalogue);
  ASSERT_EQ(duplicate.problems.size(), 1u);
  EXPECT_EQ(duplicate.problems[0].line, 3);
  EXPECT_TRUE(duplicate.limits.empty());
  const LimitsFileContent broken = ParseLimits("[\"VSUM [V]\"\nred_low = 1\n", catalogue);
  ASSERT_EQ(broken.problems.size(), 1u);
  EXPECT_EQ(broken.problems[0].line, 1);

  ScratchDir dir;
  const LimitsFileContent missing = ReadLimitsFile(dir.Path("none.toml"), catalogue);
  EXPECT_FALSE(missing.found);
  ASSERT_EQ(missing.problems.size(), 1u);
  EXPECT_EQ(missing.problems[0].line, 0);
  ASSERT_EQ(::mkfifo(dir.Path("fifo").c_str(), 0600), 0);
  const LimitsFileContent fifo = ReadLimitsFile(dir.Path("fifo"), catalogue);
  ASSERT_EQ(fifo.problems.size(), 1u);
  EXPECT_EQ(fifo.problems[0].reason, "not a regular file");
}

TEST(LimitsFile, DeepKeysAreRefusedBeforeTheParserRecursesIntoThem) {
  const ChannelCatalogue catalogue = Catalogue();
  const auto dotted = [](int parts) {
    std::string key = "a";
    for (int i = 1; i < parts; ++i) key += ".a";
    return key;
  };
  struct Case {
    std::string text;
    int line;  // of the refusal; 0: no refusal of depth
  };
  // The last two cases still yield a problem of another kind, an unknown channel or a stray
  // top-level value, but none about parts.
  const Case cases[] = {
      {"[" + dotted(40000) + "]\n", 1},
      {"[[" + dotted(40000) + "]]\n", 1},
      {"# x\n" + dotted(40000) + " = 1\n", 2},
      {"[" + dotted(40) + "]\n" + dotted(40) + " = 1\n", 2},
      // Dots in quoted parts and in values are no parts of a key.
      {"[\"" + dotted(100) + "\"]\nred_low = 1\n", 0},
      {"x = \"\"\"\n[" + dotted(100) + "]\n\"\"\"\n", 0},
  };
  for (const Case& c : cases) {
    const LimitsFileContent content = ParseLimits(c.text, catalogue);
    ASSERT_FALSE(content.problems.empty()) << c.text.substr(0, 40);
    const LimitsProblem& problem = content.problems.front();
    if (c.line > 0) {
      EXPECT_EQ(problem.line, c.line);
      EXPECT_NE(problem.reason.find("no key of more than 64 parts"), std::string::npos)
          << problem.reason;
    } else {
      EXPECT_EQ(problem.reason.find("parts"), std::string::npos) << problem.reason;
    }
    EXPECT_TRUE(content.limits.empty());
  }
}

// Saving rewrites only the values that changed and keeps the comments and layout. A limit added to
// an inline table goes in kind order, a dotted key gets a new line after its sibling, a removed
// limit loses its line and trailing comment, and a new channel gets a section at the end.
TEST(LimitsFile, SavingKeepsTheOperatorsCommentsAndLayout) {
  const ChannelCatalogue catalogue = Catalogue();
  const std::string original = R"(# Limits for the spring campaign — checked by the duty officer.

"Reset Count" = { red_high = 40 }
"RSSI".yellow_high = 200

# The bus: below 6.5 V the batteries are nearly empty.
["VSUM [V]"]
red_low = 6.5      # flight rule 12
yellow_low = 6.8
red_high = 8.4     # charger cut-off

["Battery A Status Byte"]
# the charge-enable bit must stay set
bits = "1xxxxxxx"
)";
  LimitSet wanted = ParseLimits(original, catalogue).limits;
  // Against the file, vsum's red_low changes from 6.5 to 6.6, yellow_high 8.1 is added, and
  // red_high is removed.
  wanted.Set(kVsum, Numbers(6.6, 6.8, 8.1, std::nullopt));  // changed, added, removed
  ChannelLimits status;
  status.bits = BitPattern::FromText("1xxxxxx0");
  wanted.Set(kBatteryAStatus, status);
  wanted.Set(72, Numbers(std::nullopt, std::nullopt, 30, 40));
  wanted.Set(77, Numbers(std::nullopt, 10, 200, std::nullopt));
  wanted.Set(kBatteryAVoltage, Numbers(3.3, 3.6, std::nullopt, std::nullopt));  // new

  const std::string saved = LimitsFileText(original, wanted, catalogue);
  EXPECT_EQ(saved, R"(# Limits for the spring campaign — checked by the duty officer.

"Reset Count" = { yellow_high = 30, red_high = 40 }
"RSSI".yellow_high = 200
"RSSI".yellow_low = 10

# The bus: below 6.5 V the batteries are nearly empty.
["VSUM [V]"]
red_low = 6.6      # flight rule 12
yellow_low = 6.8
yellow_high = 8.1

["Battery A Status Byte"]
# the charge-enable bit must stay set
bits = "1xxxxxx0"

["Battery A Voltage [V]"]
red_low = 3.3
yellow_low = 3.6
)");
  // The saved text must parse back to exactly the wanted set, and saving it again with the same
  // set must change nothing.
  const LimitsFileContent reread = ParseLimits(saved, catalogue);
  ASSERT_TRUE(reread.problems.empty()) << reread.problems[0].reason;
  EXPECT_EQ(reread.limits, wanted);
  // Unchanged limits leave the text as it was, byte for byte.
  EXPECT_EQ(LimitsFileText(saved, wanted, catalogue), saved);
  // A new file says what it is.
  const std::string fresh = LimitsFileText("", wanted, catalogue);
  // With an empty original, the whole file is generated and opens with a header comment.
  EXPECT_TRUE(fresh.starts_with("# Limits of the TZ-4 telemetry channels"));
  EXPECT_EQ(ParseLimits(fresh, catalogue).limits, wanted);
}

// A value the operator did not change keeps the spelling it has in the file,
// also where the shortest spelling of the number differs.
TEST(LimitsFile, UntouchedValuesKeepTheirSpelling) {
  // Untouched values keep spellings such as 4.0e1, 6.50, +8.4 and a single-quoted pattern, even
  // though each parses to a number or text that could be written more briefly.
  const ChannelCatalogue catalogue = Catalogue();
  const std::string original = R"("Reset Count" = { red_high = 4.0e1 }
["VSUM [V]"]
red_low = 6.50
yellow_low = 7
red_high = +8.4
["Battery A Status Byte"]
bits = '1xxxxxxx'
)";
  LimitSet wanted = ParseLimits(original, catalogue).limits;
  EXPECT_EQ(LimitsFileText(original, wanted, catalogue), original);
  // Only the changed value is written anew.
  ChannelLimits vsum = wanted.Of(kVsum);
  vsum[LimitKind::kYellowLow] = 6.75;
  wanted.Set(kVsum, vsum);
  std::string expected = original;
  // The 14 characters of "yellow_low = 7" are replaced by the new value's line, and the rest of
  // the file stays byte for byte.
  expected.replace(expected.find("yellow_low = 7"), 14, "yellow_low = 6.75");
  EXPECT_EQ(LimitsFileText(original, wanted, catalogue), expected);
}

// SaveLimitsFile returns an empty string on success and an error text otherwise. An existing file
// keeps its mode (0640 here) across a save.
TEST(LimitsFile, SavedWholeAndNeverThroughALink) {
  ScratchDir dir;
  const std::string path = dir.Path("limits.toml");
  EXPECT_EQ(SaveLimitsFile(path, "[\"VSUM [V]\"]\nred_low = 6\n"), "");
  EXPECT_EQ(ReadFile(path), "[\"VSUM [V]\"]\nred_low = 6\n");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  EXPECT_EQ(SaveLimitsFile(path, "# none\n"), "");
  EXPECT_EQ(ReadFile(path), "# none\n");
  struct stat info;
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);

  const std::string other = dir.Path("other.txt");
  std::ofstream(other) << "not yours\n";
  const std::string link = dir.Path("link.toml");
  ASSERT_EQ(::symlink(other.c_str(), link.c_str()), 0);
  // A path that is a symbolic link is refused, and the file it points at stays untouched.
  const std::string refused = SaveLimitsFile(link, "# x\n");
  EXPECT_NE(refused.find("symbolic link"), std::string::npos) << refused;
  EXPECT_EQ(ReadFile(other), "not yours\n");
  // Nothing is left beside the file.
  int files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    ++files;
  }
  // The directory holds only limits.toml, other.txt and link.toml, so a save leaves no temporary
  // file behind.
  EXPECT_EQ(files, 3);
}

// The first argument is the configuration home and is used only when it is an absolute path. When
// it is null, empty or relative, the path falls back to the second argument's .config; with both
// null, no path is given and the result is empty.
TEST(LimitsFile, DefaultPathFollowsTheXdgRules) {
  EXPECT_EQ(DefaultLimitsPath("/cfg", "/home/op"), "/cfg/tz4-telemetry/limits.toml");
  EXPECT_EQ(DefaultLimitsPath(nullptr, "/home/op"), "/home/op/.config/tz4-telemetry/limits.toml");
  EXPECT_EQ(DefaultLimitsPath("", "/home/op"), "/home/op/.config/tz4-telemetry/limits.toml");
  EXPECT_EQ(DefaultLimitsPath("relative", "/home/op"),
            "/home/op/.config/tz4-telemetry/limits.toml");
  EXPECT_EQ(DefaultLimitsPath(nullptr, nullptr), "");
}

// The sample shipped with the sources must load without problems and hold limits. Its text, kept
// in sample.text, must carry the sentence saying these are not the satellite's qualified limits.
TEST(LimitsFile, SampleFileLoads) {
  const ChannelCatalogue catalogue = Catalogue();
  const LimitsFileContent sample =
      ReadLimitsFile(std::string(TZ4_SOURCE_DIR) + "/samples/limits.toml", catalogue);
  ASSERT_TRUE(sample.problems.empty()) << DescribeLimitsProblem("sample", sample.problems[0]);
  EXPECT_FALSE(sample.limits.empty());
  EXPECT_NE(sample.text.find("not the satellite's qualified limits"), std::string::npos);
}

}  // namespace
}  // namespace tz4
