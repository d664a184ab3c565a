// tz4-decode with limits: the summary's counts, the alarms table of a log
// whose broken limits are known, the archive's alarms, and a limits file
// refused before anything is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <vector>

#include "app/decode_command.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_files.h"
#include "tools/kiss_builder.h"

namespace tz4 {
namespace {

namespace fs = std::filesystem;
using kiss::Bytes;

// A reception time in milliseconds: the +10000 steps in SetUp show up as ten-second steps in
// kExpectedAlarms.
constexpr std::uint64_t kLogReceived = 1710408360123;  // 2024-03-14T09:26:00.123Z

// A beacon with the channels the limits below watch: the reset count (a
// 16-bit word), the RSSI (a byte) and battery A's status byte.
Bytes Info(int sequence, int reset_count, int rssi, std::uint8_t status) {
  // The static_cast keeps only the low byte of `sequence`, `reset_count` and `rssi`. info[2] stays
  // zero, so only sequences below 256 read back unchanged.
  Bytes info = kiss::ZeroBeaconInfo();
  info[1] = static_cast<std::uint8_t>(sequence);
  info[68] = status;
  info[85] = static_cast<std::uint8_t>(reset_count);
  info[91] = static_cast<std::uint8_t>(rssi);
  return info;
}

// The limits are chosen so that values equal to a limit can be told apart from values past it.
// "bits" is a pattern on the status byte in which 'x' matches either bit, so the top bit must be
// set.
constexpr std::string_view kLimits = R"(# limits of the test
["Reset Count"]
yellow_high = 10
red_high = 20

["RSSI"]
red_low = 30
yellow_low = 40

["Battery A Status Byte"]
bits = "1xxxxxxx"
)";

// A fresh scratch folder with pass.kss and limits.toml for each test. Run clears out_ and err_ so
// each call's output is checked alone.
class LimitsCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    kiss::LogBuilder log;
    // Beacon 1 sits exactly on each limit and raises nothing: reset 10 equals yellow_high, RSSI 40
    // equals yellow_low, and 0x80 has its top bit set. Beacon 2 breaks two yellows: 11 > 10, and
    // 30 is below 40 but not below 30.
    log.Timestamp(kLogReceived)
        .Frame(kiss::Beacon(Info(1, 10, 40, 0x80)))  // on every limit: inside
        .Timestamp(kLogReceived + 10000)
        .Frame(kiss::Beacon(Info(2, 11, 30, 0x81)))  // two yellows
        .Timestamp(kLogReceived + 20000)
        .Frame(kiss::Beacon(Info(3, 25, 29, 0x00)))   // three reds
        .Frame(kiss::Beacon(Info(4, 0, 255, 0x7F)));  // no time; its status byte red
    log.WriteTo(Path("pass.kss"));
    WriteFile(Path("limits.toml"), kLimits);
  }
  std::string Path(const std::string& name) const { return scratch_.Path(name); }

  int Run(std::vector<std::string> args) {
    out_.str("");
    err_.str("");
    return RunDecodeCommand(args, CommandStreams{.out = out_, .err = err_});
  }

  ScratchDir scratch_;
  std::ostringstream out_;
  std::ostringstream err_;
};

// Beacon 3 breaks all three limits at red: 25 > 20, 29 < 30, and 0x00 has its top bit clear.
// Beacon 4 has no timestamp, so its received_utc is empty.
constexpr std::string_view kExpectedAlarms =
    "beacon,received_utc,sequence,channel,value,level,limit,limit_value\r\n"
    "2,2024-03-14T09:26:10.123Z,2,Reset Count,11,yellow,yellow_high,10\r\n"
    "2,2024-03-14T09:26:10.123Z,2,RSSI,30,yellow,yellow_low,40\r\n"
    "3,2024-03-14T09:26:20.123Z,3,Battery A Status Byte,00000000,red,bits,1xxxxxxx\r\n"
    "3,2024-03-14T09:26:20.123Z,3,Reset Count,25,red,red_high,20\r\n"
    "3,2024-03-14T09:26:20.123Z,3,RSSI,29,red,red_low,30\r\n"
    "4,,4,Battery A Status Byte,01111111,red,bits,1xxxxxxx\r\n";

TEST_F(LimitsCommand, SummaryCountsAndAlarmsTableOfAKnownLog) {
  ASSERT_EQ(Run({"--no-report", "--limits", Path("limits.toml"), "--alarms", Path("alarms.csv"),
                 Path("pass.kss")}),
            kExitSuccess)
      << err_.str();
  // The 7 frames are 3 timestamps and 4 beacons. The red and yellow counts are of beacons, not
  // rows: beacons 3 and 4 are red, and beacon 2, with its two yellow rows, counts once as yellow.
  EXPECT_EQ(out_.str(), "frames: 7\nbeacons: 4\nreport: none\nlimits: " + Path("limits.toml") +
                            "\nred: 2\nyellow: 1\nalarms: " + Path("alarms.csv") + "\n");
  EXPECT_EQ(err_.str(), "");
  EXPECT_EQ(ReadFile(Path("alarms.csv")), kExpectedAlarms);

  // Written again over its own earlier table; never over another file.
  ASSERT_EQ(
      Run({"--limits", Path("limits.toml"), "--alarms", Path("alarms.csv"), Path("pass.kss")}),
      kExitSuccess);
  EXPECT_EQ(ReadFile(Path("alarms.csv")), kExpectedAlarms);
  WriteFile(Path("notes.txt"), "mine\n");
  // notes.txt was never an alarms table, so the run must fail and leave it byte for byte as it
  // was.
  EXPECT_EQ(Run({"--no-report", "--limits", Path("limits.toml"), "--alarms", Path("notes.txt"),
                 Path("pass.kss")}),
            kExitFailure);
  EXPECT_EQ(ReadFile(Path("notes.txt")), "mine\n");
  // The alarms table cannot be the report.
  EXPECT_EQ(Run({"--limits", Path("limits.toml"), "--alarms", Path("pass.tlm"), Path("pass.kss")}),
            kExitFailure);
}

TEST_F(LimitsCommand, ArchiveListsEveryBrokenLimit) {
  ASSERT_EQ(Run({"--no-report", "--archive", Path("tz4.db"), Path("pass.kss")}), kExitSuccess)
      << err_.str();
  // The second run reads the archive the first one wrote and checks the limits against it without
  // any log.
  ASSERT_EQ(Run({"--from-archive", Path("tz4.db"), "--limits", Path("limits.toml"), "--alarms",
                 Path("archived.csv")}),
            kExitSuccess)
      << err_.str();
  EXPECT_EQ(out_.str(), "beacons: 4\nlimits: " + Path("limits.toml") +
                            "\nred: 2\nyellow: 1\nalarms: " + Path("archived.csv") + "\n");
  // Ordered by reception time, the beacon without one last: the same rows.
  EXPECT_EQ(ReadFile(Path("archived.csv")), kExpectedAlarms);

  // The bound falls between the second and third beacons' times, so only beacon 3 is left, and
  // beacon 4, having no time, is dropped. Its "beacon" column starts again at 1, while the
  // sequence stays 3.
  ASSERT_EQ(Run({"--from-archive", Path("tz4.db"), "--limits", Path("limits.toml"), "--alarms",
                 Path("archived.csv"), "--since", "2024-03-14T09:26:15Z"}),
            kExitSuccess);
  EXPECT_EQ(ReadFile(Path("archived.csv")),
            "beacon,received_utc,sequence,channel,value,level,limit,limit_value\r\n"
            "1,2024-03-14T09:26:20.123Z,3,Battery A Status Byte,00000000,red,bits,1xxxxxxx\r\n"
            "1,2024-03-14T09:26:20.123Z,3,Reset Count,25,red,red_high,20\r\n"
            "1,2024-03-14T09:26:20.123Z,3,RSSI,29,red,red_low,30\r\n");
}

TEST_F(LimitsCommand, BadLimitsFileRefusedBeforeAnythingIsWritten) {
  // Two faults in one file: a yellow_low below its red_low, and a channel name that differs from a
  // known one only in case.
  WriteFile(Path("bad.toml"), "[\"RSSI\"]\nred_low = 30\nyellow_low = 20\n\n[\"Rssi\"]\n");
  EXPECT_EQ(Run({"--csv", Path("out.csv"), "--limits", Path("bad.toml"), Path("pass.kss")}),
            kExitFailure);
  EXPECT_EQ(err_.str(), "tz4-decode: " + Path("bad.toml") +
                            ":3:14: yellow_low 20 is below red_low 30 for \"RSSI\"\n"
                            "tz4-decode: " +
                            Path("bad.toml") +
                            ":5:2: unknown channel \"Rssi\" (the name is written \"RSSI\")\n"
                            "tz4-decode: the limits file \"" +
                            Path("bad.toml") + "\" was refused; nothing was decoded\n");
  // The refusal comes before decoding begins, so neither the report nor the CSV table exists
  // afterwards.
  EXPECT_FALSE(fs::exists(Path("pass.tlm")));
  EXPECT_FALSE(fs::exists(Path("out.csv")));
  EXPECT_EQ(Run({"--limits", Path("missing.toml"), Path("pass.kss")}), kExitFailure);
  EXPECT_NE(err_.str().find("No such file"), std::string::npos) << err_.str();
}

TEST_F(LimitsCommand, OptionsThatMakeNoSense) {
  // Each combination below must be a usage error, and none may get as far as decoding.
  const std::vector<std::string> cases[] = {
      {"--alarms", Path("a.csv"), Path("pass.kss")},
      {"--on-alarm", "/bin/true", "--limits", Path("limits.toml"), Path("pass.kss")},
      {"--from-archive", Path("tz4.db"), "--limits", Path("limits.toml")},
      {"--limits", Path("limits.toml"), "--alarms", "-", Path("pass.kss")},
  };
  for (const auto& args : cases) {
    // Only the first two arguments go into the message, which is enough to tell the cases apart.
    EXPECT_EQ(Run(args), kExitUsage) << args[0] << " " << args[1];
  }
}

}  // namespace
}  // namespace tz4
