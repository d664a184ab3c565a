// What a station may do to a server archive it shares, as the server
// itself enforces it: roles set up by the owner's own commands
// (--grant-station, --grant-reader), two stations adding their logs, and
// every attack a station's role could try on another's work or on the
// archive failing or changing nothing.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/decode_command.h"
#include "archive/archive.h"
#include "tests/support/archive_fixture.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_files.h"
#include "tests/support/test_postgres.h"
#include "tools/kiss_builder.h"

namespace tz4 {
namespace {

class StationRightsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TZ4_MAKE_TEST_DATABASE(database_);
    for (const char* who : {"north", "south", "reader"}) {
      const std::string role = Role(who);
      ASSERT_EQ(database_->Run("DROP ROLE IF EXISTS " + role + "; CREATE ROLE " + role + " LOGIN"),
                "");
    }
  }
  void TearDown() override {
    if (!database_) return;
    const std::string roles = Role("north") + ", " + Role("south") + ", " + Role("reader");
    const std::string name = database_->name();
    database_.reset();  // the database goes first: the roles own nothing then
    TestDatabase::RunOn(std::getenv("TZ4_TEST_POSTGRES"), "DROP ROLE IF EXISTS " + roles);
    (void)name;
  }

  std::string Role(const std::string& who) const { return database_->name() + "_" + who; }

  int Run(std::vector<std::string> args) {
    out_.str("");
    err_.str("");
    const CommandStreams streams{.out = out_, .err = err_};
    return RunDecodeCommand(args, streams);
  }

  std::string Pass(const std::string& file, const std::vector<TestBeacon>& beacons) {
    WriteTestLog(dir_.Path(file), beacons);
    return dir_.Path(file);
  }

  // Everything a station could change, in one line.
  std::string State() const {
    return database_
        ->Value(
            "SELECT concat_ws('|',"
            " (SELECT string_agg(concat_ws(':', beacon_id, log_id, count, first_number,"
            "  received_unix_ms), ',' ORDER BY beacon_id, log_id) FROM reception),"
            " (SELECT string_agg(concat_ws(':', id, station_id, path, beacons), ',' ORDER BY id)"
            "  FROM log),"
            " (SELECT string_agg(concat_ws(':', id, received_unix_ms, md5(data)), ',' ORDER BY id)"
            "  FROM beacon),"
            " (SELECT string_agg(md5(times), ',' ORDER BY first_beacon_id) FROM time_chunk),"
            " (SELECT md5(string_agg(md5(\"values\"), ',' ORDER BY channel, first_beacon_id))"
            "  FROM value_chunk),"
            " (SELECT string_agg(application || version, ',') FROM tz4_archive),"
            " (SELECT string_agg(role || ':' || station_id, ',' ORDER BY role) FROM station_role),"
            " (SELECT string_agg(name, ',' ORDER BY id) FROM station))")
        .value_or("(unreadable)");
  }

  ScratchDir dir_{"tz4-station-rights"};
  std::unique_ptr<TestDatabase> database_;
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(StationRightsTest, EachStationAddsOnlyItsOwnAndNoAttackChangesAnything) {
  const std::string db = database_->conninfo();
  ASSERT_EQ(Run({"--grant-station", db, "--station", "GS-North", "--role", Role("north")}), 0)
      << err_.str();
  EXPECT_NE(out_.str().find("granted: adding the beacons of the station GS-North"),
            std::string::npos)
      << out_.str();
  ASSERT_EQ(Run({"--grant-station", db, "--station", "GS-South", "--role", Role("south")}), 0)
      << err_.str();
  ASSERT_EQ(Run({"--grant-reader", db, "--role", Role("reader")}), 0) << err_.str();

  // Both stations add their passes; the south lowers beacon 3's time to
  // the one it heard, and adds its log again with fewer beacons.
  const std::string north = database_->As(Role("north"));
  const std::string south = database_->As(Role("south"));
  ASSERT_EQ(Run({"--archive", north, "--station", "GS-North", "--no-report", "--quiet",
                 Pass("n.kss", {{1, 1000}, {2, 2000}, {3, 3000}})}),
            0)
      << err_.str();
  ASSERT_EQ(Run({"--archive", south, "--station", "GS-South", "--no-report", "--quiet",
                 Pass("s.kss", {{3, 500}, {4, 4000}, {5, 5000}})}),
            0)
      << err_.str();
  ASSERT_EQ(Run({"--archive", south, "--station", "GS-South", "--no-report", "--quiet",
                 Pass("s.kss", {{3, 500}, {4, 4000}})}),
            0)
      << err_.str();
  // The north adds its log again grown by one beacon, as a log still being
  // recorded grows: the new beacon is kept, and no reception is counted twice.
  ASSERT_EQ(Run({"--archive", north, "--station", "GS-North", "--no-report", "--quiet",
                 Pass("n.kss", {{1, 1000}, {2, 2000}, {3, 3000}, {6, 6000}})}),
            0)
      << err_.str();
  EXPECT_EQ(database_->Value("SELECT string_agg(id || ':' || received_unix_ms, ',' ORDER BY id)"
                             " FROM beacon"),
            "1:1000,2:2000,3:500,4:4000,5:5000,6:6000");
  EXPECT_EQ(database_->Value("SELECT string_agg(s.name || ':' || r.beacon_id, ',' ORDER BY"
                             " s.name, r.beacon_id) FROM reception r JOIN log l ON l.id = r.log_id"
                             " JOIN station s ON s.id = l.station_id"),
            "GS-North:1,GS-North:2,GS-North:3,GS-North:6,GS-South:3,GS-South:4");

  // A role bound to one station adds as no other.
  ASSERT_NE(Run({"--archive", north, "--station", "GS-South", "--no-report", "--quiet",
                 Pass("x.kss", {{9, 9000}})}),
            0);
  EXPECT_NE(err_.str().find("only as the station \"GS-North\""), std::string::npos) << err_.str();
  EXPECT_NE(err_.str().find("--station \"GS-North\""), std::string::npos) << err_.str();

  const std::string before = State();
  const std::string south_logs =
      "(SELECT l.id FROM log l JOIN station s ON s.id = l.station_id WHERE s.name = 'GS-South')";
  const std::string south_id = "(SELECT id FROM station WHERE name = 'GS-South')";
  // A new beacon (beacon 1's bytes but its first, which no value reads),
  // and its chunks: beacon 1's values, one byte of `channel`'s changed.
  const auto forged = [](int channel) {
    return "INSERT INTO beacon(id, data, sequence, date_time, error_code, error_address)"
           " SELECT 7, set_byte(data, 0, 7), sequence, date_time, error_code, error_address"
           " FROM beacon WHERE id = 1;"
           "INSERT INTO value_chunk(channel, first_beacon_id, beacons, \"values\", checksum)"
           " SELECT channel, 7, 1, CASE WHEN channel = " +
           std::to_string(channel) +
           " THEN set_byte(substring(\"values\" FROM 1 FOR 8), 6, 1)"
           " ELSE substring(\"values\" FROM 1 FOR 8) END, checksum"
           " FROM value_chunk WHERE first_beacon_id = 1";
  };
  // Nothing forged, the station may add them (rolled back here).
  EXPECT_EQ(TestDatabase::RunOn(north, "BEGIN;" + forged(-1) + ";ROLLBACK"), "");
  const std::string attacks[] = {
      "UPDATE reception SET count = 999 WHERE log_id IN " + south_logs,
      "DELETE FROM reception WHERE log_id IN " + south_logs,
      "INSERT INTO reception(beacon_id, log_id, count, first_number) SELECT 1, id, 5, 0 FROM log"
      " WHERE id IN " +
          south_logs,
      "INSERT INTO log(station_id, path, named, imported_unix_ms, beacons)"
      " VALUES(" +
          south_id + ", '/forged.kss', true, 0, 0)",
      "UPDATE log SET station_id = " + south_id,
      "UPDATE log SET path = '/moved.kss' WHERE id IN " + south_logs,
      "UPDATE beacon SET received_unix_ms = received_unix_ms + 1000",
      "UPDATE beacon SET received_unix_ms = 1 WHERE id = 4",  // a time it never heard
      "UPDATE beacon SET sequence = 0",
      "UPDATE time_chunk SET times = set_byte(times, 0, 7)",
      "UPDATE value_chunk SET \"values\" = set_byte(\"values\", 0, 7)",
      // A value chunk of its own beside beacon 2's, saying another value.
      "INSERT INTO value_chunk(channel, first_beacon_id, beacons, \"values\", checksum)"
      " VALUES(40, 2, 1, '\\x0707070707070707', 0)",
      forged(40),  // a calibrated byte
      forged(62),  // the battery current: two bytes, three bits masked, signed
      forged(83),  // seconds left: three bytes
      // A chunk longer than its beacons, the extra value at its end.
      "INSERT INTO value_chunk(channel, first_beacon_id, beacons, \"values\", checksum)"
      " SELECT channel, 6, 2, \"values\" || \"values\", checksum FROM value_chunk"
      " WHERE first_beacon_id = 6",
      "UPDATE value_rule SET scale = 2",
      "INSERT INTO tz4_archive VALUES('tz4-decode archive', 99)",
      "UPDATE tz4_archive SET version = 99",
      "INSERT INTO station(name) VALUES('GS-Forged')",
      "INSERT INTO station_role VALUES(current_user, " + south_id + ")",
      "UPDATE station_role SET station_id = " + south_id,
      "DELETE FROM beacon",
      "DELETE FROM log",
      "TRUNCATE reception",
      "TRUNCATE beacon CASCADE",
      "DROP TABLE beacon CASCADE",
      "DROP TABLE tz4_archive",
      "ALTER TABLE reception DISABLE ROW LEVEL SECURITY",
      "ALTER TABLE beacon DISABLE TRIGGER USER",
      "SELECT tz4_grant_station(current_user, 'GS-South')",
  };
  for (const std::string& attack : attacks) {
    TestDatabase::RunOn(north, attack);
    EXPECT_EQ(State(), before) << attack;
  }
  // The reader reads all and writes nothing.
  for (const std::string& attack :
       {std::string("INSERT INTO station(name) VALUES('x')"), std::string("DELETE FROM reception"),
        std::string("UPDATE beacon SET received_unix_ms = 1")}) {
    EXPECT_NE(TestDatabase::RunOn(database_->As(Role("reader")), attack), "") << attack;
  }
  ArchiveOpening reader = OpenArchive(database_->As(Role("reader")), ArchiveAccess::kExisting);
  ASSERT_TRUE(reader.archive) << reader.problem;
  ArchiveCheck check;
  ASSERT_TRUE(reader.archive->Check(check)) << reader.archive->problem();
  EXPECT_TRUE(check.findings.empty()) << check.findings.front();
  EXPECT_EQ(check.beacons, 6u);
}

// The server makes a station's value chunks again from the beacons' bytes:
// beacons of random bytes (every battery register's sign, the three-byte
// counter, thermistor counts that give no number) are taken from a station
// as they decode, and the values read back are the decoder's.
TEST_F(StationRightsTest, StationsValuesOfAnyBytesAreTakenAsTheyDecode) {
  const std::string db = database_->conninfo();
  ASSERT_EQ(Run({"--grant-station", db, "--station", "GS-North", "--role", Role("north")}), 0)
      << err_.str();
  std::mt19937 random(7);
  std::uniform_int_distribution<int> byte(0, 255);
  kiss::LogBuilder log;
  for (int i = 0; i < 600; ++i) {
    kiss::Bytes info = kiss::ZeroBeaconInfo();
    for (auto& b : info) b = static_cast<std::uint8_t>(byte(random));
    log.Timestamp(1710408000000 + 1000 * static_cast<std::uint64_t>(i));
    log.Frame(kiss::Beacon(info));
  }
  log.WriteTo(dir_.Path("random.kss"));
  ASSERT_EQ(Run({"--archive", database_->As(Role("north")), "--station", "GS-North", "--no-report",
                 "--quiet", dir_.Path("random.kss")}),
            0)
      << err_.str();
  // The same log in a file archive, which checks nothing, gives the same
  // table.
  ASSERT_EQ(
      Run({"--archive", dir_.Path("file.db"), "--no-report", "--quiet", dir_.Path("random.kss")}),
      0)
      << err_.str();
  ASSERT_EQ(Run({"--from-archive", db, "--csv", dir_.Path("server.csv")}), 0) << err_.str();
  ASSERT_EQ(Run({"--from-archive", dir_.Path("file.db"), "--csv", dir_.Path("file.csv")}), 0)
      << err_.str();
  EXPECT_EQ(ReadFile(dir_.Path("server.csv")), ReadFile(dir_.Path("file.csv")));
  EXPECT_EQ(database_->Value("SELECT count(*) FROM beacon"), "600");
}

TEST_F(StationRightsTest, GrantsAreTheOwnersAndNeedAnExistingRole) {
  const std::string db = database_->conninfo();
  ASSERT_EQ(Run({"--grant-station", db, "--station", "GS-North", "--role", Role("north")}), 0)
      << err_.str();
  struct Case {
    std::vector<std::string> args;
    int exit;
    const char* said;
  };
  const Case cases[] = {
      {{"--grant-station", db, "--station", "GS-X", "--role", database_->name() + "_nobody"},
       1,
       "could not be granted"},
      // A station's role grants nothing, to itself or another.
      {{"--grant-station", database_->As(Role("north")), "--station", "GS-South", "--role",
        Role("south")},
       1,
       "only as the station \"GS-North\""},
      {{"--grant-reader", database_->As(Role("north")), "--role", Role("reader")},
       1,
       "only as the station \"GS-North\""},
      {{"--grant-station", database_->As(Role("north")), "--station", "GS-North", "--role",
        Role("south")},
       1,
       "could not be granted"},
      {{"--grant-reader", dir_.Path("file.db"), "--role", Role("reader")}, 1, "is a file"},
      {{"--grant-station", db, "--role", Role("north")}, 2, "--grant-station needs --station"},
      {{"--grant-reader", db}, 2, "--grant-reader needs --role ROLE"},
      {{"--grant-reader", db, "--role", "r", "--station", "s"}, 2, "takes no --station"},
      {{"--archive", db, "--role", "r", "x.kss"}, 2, "--role is for"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.args), c.exit) << c.args[0] << " " << err_.str();
    EXPECT_NE(err_.str().find(c.said), std::string::npos) << err_.str();
  }
}

}  // namespace
}  // namespace tz4
