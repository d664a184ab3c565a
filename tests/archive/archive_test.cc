// The archive's rules: a beacon kept once across logs with its earliest
// reception time, a log added again adding nothing twice, a killed import
// leaving the archive as it was, two imports at once, and foreign files
// refused untouched.
#include "archive/archive.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "decoder/decode_log_file.h"
#include "decoder/hex_dump.h"
#include "decoder/log_input.h"
#include "tests/support/archive_checks.h"
#include "tests/support/archive_fixture.h"
#include "tests/support/quiet_notifications.h"
#include "tools/kiss_builder.h"

namespace tz4 {
namespace {

namespace fs = std::filesystem;

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Every channel's trend holds exactly the timed beacons, in time order, each
// with the value its full record has: the trend reads a copy of the values
// laid out by channel, and a beacon given an earlier time by a later log
// must move in it.
void ExpectTrendsMatchBeacons(Archive& archive) {
  std::vector<ArchivedBeacon> timed;
  ASSERT_TRUE(archive.ForEachBeacon({}, [&](const ArchivedBeacon& beacon) {
    if (beacon.received_unix_ms) timed.push_back(beacon);
    return true;
  }));
  for (int channel = 0; channel < kChannelCount; ++channel) {
    std::vector<TrendPoint> trend;
    ASSERT_TRUE(archive.Trend(channel, trend));
    ASSERT_EQ(trend.size(), timed.size()) << "channel " << channel;
    for (std::size_t i = 0; i < trend.size(); ++i) {
      const double want = timed[i].record.Values[static_cast<std::size_t>(channel)];
      EXPECT_EQ(trend[i].unix_ms, *timed[i].received_unix_ms) << "channel " << channel;
      EXPECT_TRUE(SameBits(trend[i].value, want))
          << "channel " << channel << ", point " << i << ": " << trend[i].value << " " << want;
    }
  }
}

class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tz4-archive-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    db_ = (dir_ / "beacons.db").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string WriteLog(const std::string& name, const std::vector<TestBeacon>& beacons) {
    const std::string path = (dir_ / name).string();
    WriteTestLog(path, beacons);
    return path;
  }

  std::unique_ptr<Archive> Open() {
    ArchiveOpening opening = OpenSqliteArchive(db_, ArchiveAccess::kCreateIfMissing);
    EXPECT_TRUE(opening.archive) << opening.problem;
    return std::move(opening.archive);
  }

  // Decodes the log with the import as its output, as the command line and
  // the window do; `kill_after` > 0 kills the process part-way.
  static std::optional<ImportCounts> Import(Archive& archive, const std::string& log_path,
                                            std::uint64_t kill_after = 0) {
    return ImportLog(archive, log_path, kill_after);
  }

  // id -> (earliest time, receptions), and the order the archive gives.
  using Held = HeldBeacon;
  static std::vector<std::pair<int, Held>> Contents(Archive& archive) {
    return ArchiveContents(archive);
  }

  static std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path dir_;
  std::string db_;
};

TEST_F(ArchiveTest, BeaconKeptOnceAcrossLogsWithItsEarliestTime) {
  // Beacon 1 heard by two stations, 2 first without a timestamp frame, 3
  // twice in one log (a digipeated copy), 4 only in the second log.
  const std::string a = WriteLog("a.kss", {{1, 2000}, {2, std::nullopt}, {3, 500}, {3, 700}});
  const std::string b = WriteLog("b.kss", {{4, 50}, {1, 1000}, {2, 3000}, {5, std::nullopt}});
  const std::string c = WriteLog("c.kss", {{1, 9000}, {2, 2500}});
  auto archive = Open();

  const auto from_a = Import(*archive, a);
  ASSERT_TRUE(from_a);
  EXPECT_EQ(from_a->added, 3u);
  EXPECT_EQ(from_a->already_there, 1u);
  const auto from_b = Import(*archive, b);
  ASSERT_TRUE(from_b);
  EXPECT_EQ(from_b->added, 2u);
  EXPECT_EQ(from_b->already_there, 2u);
  const auto from_c = Import(*archive, c);
  ASSERT_TRUE(from_c);
  EXPECT_EQ(from_c->added, 0u);

  // By reception time, the beacon without one last. 1 keeps b's earlier
  // time, not c's later one; 2 took b's as soon as it had one, and c's
  // earlier one after.
  const auto contents = Contents(*archive);
  ASSERT_EQ(contents.size(), 5u);
  const std::vector<int> order{4, 3, 1, 2, 5};
  const std::map<int, Held> expected{
      {4, {50, 1}}, {3, {500, 2}}, {1, {1000, 3}}, {2, {2500, 3}}, {5, {std::nullopt, 1}}};
  for (std::size_t i = 0; i < order.size(); ++i) {
    SCOPED_TRACE("beacon " + std::to_string(contents[i].first));
    EXPECT_EQ(contents[i].first, order[i]);
    EXPECT_EQ(contents[i].second.received, expected.at(order[i]).received);
    EXPECT_EQ(contents[i].second.receptions, expected.at(order[i]).receptions);
  }

  ArchiveTotals totals;
  ASSERT_TRUE(archive->Totals(totals));
  EXPECT_EQ(totals.beacons, 5u);
  EXPECT_EQ(totals.logs, 3u);
  EXPECT_EQ(totals.first_unix_ms, 50u);
  EXPECT_EQ(totals.last_unix_ms, 2500u);

  // A trend is in time order and leaves out the beacon with no time.
  ExpectTrendsMatchBeacons(*archive);
}

TEST_F(ArchiveTest, SameLogAddedAgainAddsNothingTwice) {
  const std::string a = WriteLog("a.kss", {{1, 100}, {2, 200}, {2, 300}});
  auto archive = Open();
  ASSERT_TRUE(Import(*archive, a));
  const auto before = Contents(*archive);
  const auto again = Import(*archive, a);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->added, 0u);
  EXPECT_EQ(again->already_there, 3u);
  const auto after = Contents(*archive);
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].first, before[i].first);
    EXPECT_EQ(after[i].second.receptions, before[i].second.receptions);
  }

  // The log grew since (the station went on recording): adding it again
  // brings only what is new.
  const std::string grown = WriteLog("a.kss", {{1, 100}, {2, 200}, {2, 300}, {3, 400}});
  const auto more = Import(*archive, grown);
  ASSERT_TRUE(more);
  EXPECT_EQ(more->added, 1u);
  EXPECT_EQ(Contents(*archive).size(), 3u);
}

TEST_F(ArchiveTest, KilledImportLeavesTheArchiveAsBeforeAndAddingAgainCompletesIt) {
  std::vector<TestBeacon> first, second;
  for (int i = 0; i < 50; ++i) first.push_back({i, 1000u + static_cast<unsigned>(i)});
  // Half the second log's beacons are the first's.
  for (int i = 25; i < 400; ++i) second.push_back({i, 5000u + static_cast<unsigned>(i)});
  const std::string a = WriteLog("a.kss", first);
  const std::string b = WriteLog("b.kss", second);
  {
    auto archive = Open();
    ASSERT_TRUE(Import(*archive, a));
  }
  ASSERT_NO_FATAL_FAILURE(ImportKilledPartWay(
      [&] { return OpenSqliteArchive(db_, ArchiveAccess::kCreateIfMissing).archive; }, b,
      /*kill_after=*/300));

  auto archive = Open();
  ArchiveTotals totals;
  ASSERT_TRUE(archive->Totals(totals));
  EXPECT_EQ(totals.beacons, 50u);
  EXPECT_EQ(totals.logs, 1u);
  EXPECT_EQ(totals.last_unix_ms, 1049u);

  const auto completed = Import(*archive, b);
  ASSERT_TRUE(completed);
  EXPECT_EQ(completed->added, 350u);
  EXPECT_EQ(completed->already_there, 25u);
  ASSERT_TRUE(archive->Totals(totals));
  EXPECT_EQ(totals.beacons, 400u);
  EXPECT_EQ(totals.logs, 2u);
}

TEST_F(ArchiveTest, TwoImportsAtOnceBothSucceed) {
  // Two processes, as two stations' logs added at the same moment, with
  // beacons in common.
  std::vector<TestBeacon> first, second;
  for (int i = 0; i < 3000; ++i) first.push_back({i, 1000u + static_cast<unsigned>(i)});
  for (int i = 2000; i < 5000; ++i) second.push_back({i, 900u + static_cast<unsigned>(i)});
  const std::vector<std::string> logs{WriteLog("a.kss", first), WriteLog("b.kss", second)};
  { Open(); }  // both find the archive; creating it at once is its own case

  std::vector<pid_t> children;
  for (const std::string& log : logs) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ArchiveOpening opening = OpenSqliteArchive(db_, ArchiveAccess::kCreateIfMissing);
      const bool imported = opening.archive && Import(*opening.archive, log);
      ::_exit(imported ? 0 : 1);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }

  auto archive = Open();
  const auto contents = Contents(*archive);
  ASSERT_EQ(contents.size(), 5000u);
  std::uint64_t receptions = 0;
  for (const auto& [id, held] : contents) {
    receptions += held.receptions;
    // The earlier of the two times, whichever import came first.
    const std::uint64_t earliest =
        id >= 2000 ? 900u + static_cast<unsigned>(id) : 1000u + static_cast<unsigned>(id);
    EXPECT_EQ(held.received, earliest) << "beacon " << id;
  }
  EXPECT_EQ(receptions, 6000u);
  ExpectTrendsMatchBeacons(*archive);
}

TEST_F(ArchiveTest, NewArchiveCreatedByTwoProgramsAtOnce) {
  std::vector<pid_t> children;
  for (int i = 0; i < 2; ++i) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::_exit(OpenSqliteArchive(db_, ArchiveAccess::kCreateIfMissing).archive ? 0 : 1);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  ArchiveTotals totals;
  ASSERT_TRUE(Open()->Totals(totals));
  EXPECT_EQ(totals.beacons, 0u);
}

void RunSql(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// An archive as version 2 wrote it: chunks without checksums, and a log
// table whose paths are unique.
constexpr const char* kToVersion2 =
    "DROP TABLE time_chunk;"
    "ALTER TABLE value_chunk DROP COLUMN checksum;"
    "ALTER TABLE hash_chunk DROP COLUMN checksum;"
    "CREATE TABLE log_v2(id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE,"
    " imported_unix_ms INTEGER NOT NULL, beacons INTEGER NOT NULL);"
    "INSERT INTO log_v2 SELECT id, path, imported_unix_ms, beacons FROM log;"
    "DROP TABLE log; ALTER TABLE log_v2 RENAME TO log;"
    "PRAGMA user_version = 2;";

TEST_F(ArchiveTest, FileThatIsNotOurArchiveIsRefusedUntouched) {
  const std::string log = WriteLog("a.kss", {{1, 100}});
  struct Case {
    const char* name;
    std::string path;
    const char* says;
  };
  const std::string text = (dir_ / "notes.txt").string();
  std::ofstream(text) << "station notes, not a database\n";
  const std::string other = (dir_ / "other.db").string();
  RunSql(other, "CREATE TABLE contacts(call TEXT); INSERT INTO contacts VALUES('QX9Z');");
  const std::string newer = (dir_ / "newer.db").string();
  ASSERT_TRUE(OpenSqliteArchive(newer, ArchiveAccess::kCreateIfMissing).archive);
  RunSql(newer, "PRAGMA user_version = 5; PRAGMA journal_mode = DELETE;");
  const std::string link = (dir_ / "link.db").string();
  ASSERT_TRUE(OpenSqliteArchive(db_, ArchiveAccess::kCreateIfMissing).archive);
  fs::create_symlink(db_, link);

  const std::vector<Case> cases{
      {"not SQLite", text, "not an archive"},
      {"another SQLite database", other, "another SQLite database"},
      {"a newer archive", newer, "newer version"},
      {"a symbolic link", link, "symbolic link"},
      {"a log", log, "not an archive"},
      {"a folder", dir_.string(), "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool folder = fs::is_directory(c.path);
    const std::string before = folder ? "" : Bytes(c.path);
    for (ArchiveAccess access : {ArchiveAccess::kExisting, ArchiveAccess::kCreateIfMissing}) {
      const ArchiveOpening opening = OpenSqliteArchive(c.path, access);
      EXPECT_FALSE(opening.archive);
      EXPECT_NE(opening.problem.find(c.says), std::string::npos) << opening.problem;
    }
    if (!folder) {
      EXPECT_EQ(Bytes(c.path), before);
    }
  }
  EXPECT_FALSE(fs::exists(other + "-wal"));
  // A missing archive is created only when adding to it.
  const std::string missing = (dir_ / "missing.db").string();
  EXPECT_FALSE(OpenSqliteArchive(missing, ArchiveAccess::kExisting).archive);
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(ArchiveTest, ValuesComeBackAsTheyWentIn) {
  // Extreme bytes: thermistor counts of 0 and 255 decode to values at the
  // end of their range (an infinity or a NaN), which must survive too.
  kiss::Bytes ones(128, 0xFF);
  kiss::LogBuilder builder;
  builder.Timestamp(1710408360000).Frame(kiss::Beacon(ones));
  builder.Timestamp(1710408370000).Frame(kiss::Beacon(kiss::ZeroBeaconInfo()));
  const std::string path = (dir_ / "extreme.kss").string();
  builder.WriteTo(path);

  auto archive = Open();
  ASSERT_TRUE(Import(*archive, path));
  auto state = std::make_unique<DecoderState>();
  QuietNotifications window;
  ASSERT_FALSE(DecodeLogFile(path, *state, window).open_problem);
  ASSERT_EQ(state->store.count, 2);
  int row = 0;
  ASSERT_TRUE(archive->ForEachBeacon({}, [&](const ArchivedBeacon& beacon) {
    const TlmRecord& want = state->store.Slot(++row);
    const TlmRecord& got = beacon.record;
    for (int i = 0; i < kChannelCount; ++i) {
      const double w = want.Values[static_cast<std::size_t>(i)];
      const double g = got.Values[static_cast<std::size_t>(i)];
      if (std::isnan(w)) {
        EXPECT_TRUE(std::isnan(g)) << "channel " << i;
      } else {
        EXPECT_EQ(std::memcmp(&w, &g, sizeof w), 0) << "channel " << i << ": " << w << " " << g;
      }
    }
    EXPECT_EQ(got.HexDump, want.HexDump);
    EXPECT_EQ(got.SequenceNumber, want.SequenceNumber);
    EXPECT_EQ(got.DateTimeText, want.DateTimeText);
    EXPECT_EQ(got.ErrorCode, want.ErrorCode);
    EXPECT_EQ(got.ErrorAddress, want.ErrorAddress);
    return true;
  }));
  EXPECT_EQ(row, 2);
  ExpectTrendsMatchBeacons(*archive);
}

// Every beacon's values as a decode of its log gives them, by hex dump.
class ValueCollector final : public BeaconSink {
 public:
  bool Write(const ReceivedBeacon& beacon) override {
    values_[beacon.record->HexDump] = beacon.record->Values;
    return true;
  }
  void Add(const std::string& log_path) {
    LogFile log(log_path);
    ASSERT_FALSE(log.ReadFirstBlock());
    DecodeInto(log, *this);
  }
  const std::map<std::string, std::array<double, kChannelCount>>& values() const { return values_; }

 private:
  std::map<std::string, std::array<double, kChannelCount>> values_;
};

TEST_F(ArchiveTest, TrendAndExportOverManyLogsAndThousandsOfBeacons) {
  // Enough beacons that one import's values fill several chunks, added by
  // logs that overlap: the second repeats part of the first, with earlier
  // times for some beacons, and a beacon the first had without a time. The
  // third, added last, has beacons whose times fall between those of the
  // first log's: in time order the export takes values from chunks far
  // apart, one beacon from each in turn.
  std::vector<TestBeacon> first;
  std::vector<TestBeacon> second;
  std::vector<TestBeacon> third;
  for (int id = 1; id <= 20000; ++id) {
    first.push_back({id, id % 1000 == 0 ? std::nullopt : std::optional<std::uint64_t>(100 * id)});
  }
  for (int id = 15000; id <= 30000; ++id) {
    second.push_back({id, id <= 16000 ? 100u * static_cast<std::uint64_t>(id) - 50 : 100u * id});
  }
  for (int k = 1; k <= 9000; ++k)
    third.push_back({30000 + k, 100u * static_cast<std::uint64_t>(k) + 25});
  const std::vector<std::string> logs{WriteLog("first.kss", first), WriteLog("second.kss", second),
                                      WriteLog("third.kss", third)};
  auto archive = Open();
  const auto from_first = Import(*archive, logs[0]);
  ASSERT_TRUE(from_first);
  EXPECT_EQ(from_first->added, 20000u);
  const auto from_second = Import(*archive, logs[1]);
  ASSERT_TRUE(from_second);
  EXPECT_EQ(from_second->added, 10000u);
  ASSERT_TRUE(Import(*archive, logs[2]));
  ExpectTrendsMatchBeacons(*archive);

  std::vector<TrendPoint> trend;
  ASSERT_TRUE(archive->Trend(40, trend));
  // 39,000 beacons, less the 14 of the first log's untimed ones that the
  // second did not time.
  EXPECT_EQ(trend.size(), 39000u - 14u);

  // The export gives every beacon the values its decode gave it.
  ValueCollector decoded;
  for (const std::string& log : logs) decoded.Add(log);
  std::size_t exported = 0;
  std::optional<std::uint64_t> last_time;
  ASSERT_TRUE(archive->ForEachBeacon({}, [&](const ArchivedBeacon& beacon) {
    ++exported;
    if (beacon.received_unix_ms) {
      EXPECT_TRUE(!last_time || *last_time <= *beacon.received_unix_ms);
      last_time = beacon.received_unix_ms;
    }
    const auto want = decoded.values().find(beacon.record.HexDump);
    if (want == decoded.values().end()) {
      ADD_FAILURE() << "a beacon no log holds";
      return false;
    }
    // Held by both of the first two logs, or by one; whether the beacons
    // read together lie close in the archive or far apart.
    const int id = IdOf(beacon.record);
    EXPECT_EQ(beacon.receptions, id >= 15000 && id <= 20000 ? 2u : 1u) << "beacon " << id;
    for (std::size_t i = 0; i < kChannelCount; ++i) {
      if (!SameBits(beacon.record.Values[i], want->second[i]) &&
          !(std::isnan(beacon.record.Values[i]) && std::isnan(want->second[i]))) {
        ADD_FAILURE() << "beacon " << exported << ", channel " << i;
        return false;
      }
    }
    return true;
  })) << archive->problem();
  EXPECT_EQ(exported, 39000u);
}

TEST_F(ArchiveTest, ArchiveWhoseHashesAreLostTakesNoLog) {
  // Without every beacon's hash an import could add a held beacon twice: a
  // damaged archive is said to be so, and left as it is.
  {
    auto archive = Open();
    ASSERT_TRUE(Import(*archive, WriteLog("a.kss", {{1, 100}, {2, 200}})));
  }
  RunSql(db_, "DELETE FROM hash_chunk;");
  auto archive = Open();
  const auto before = Contents(*archive);
  EXPECT_FALSE(archive->BeginImport({(dir_ / "b.kss").string()}));
  EXPECT_NE(archive->problem().find("damaged"), std::string::npos) << archive->problem();
  EXPECT_EQ(Contents(*archive), before);
}

TEST_F(ArchiveTest, Version1ArchiveIsUpgradedWithEveryBeaconKept) {
  // An archive as the first version wrote it: the values also as 93 REAL
  // columns of the beacon row, a channel table naming those columns, and
  // an index on the hashes instead of hash chunks.
  const std::string log = WriteLog("a.kss", {{1, 100}, {2, std::nullopt}, {3, 300}});
  {
    auto archive = Open();
    ASSERT_TRUE(Import(*archive, log));
  }
  const auto before = Contents(*Open());
  std::string to_version1 =
      std::string(kToVersion2) +
      "DROP TABLE hash_chunk;"
      "CREATE INDEX beacon_by_hash ON beacon(data_hash);"
      "DROP TABLE channel;"
      "CREATE TABLE channel(column_name TEXT PRIMARY KEY, channel INTEGER NOT NULL,"
      " name TEXT NOT NULL, unit TEXT NOT NULL);";
  for (int i = 0; i < kChannelCount; ++i) {
    const std::string v = "v" + std::to_string(i);
    to_version1 +=
        "ALTER TABLE beacon ADD COLUMN " + v + " REAL;UPDATE beacon SET " + v + " = 1.5;";
    to_version1 += "INSERT INTO channel VALUES('" + v + "', " + std::to_string(i) + ", 'n', 'u');";
  }
  to_version1 += "PRAGMA user_version = 1;";
  RunSql(db_, to_version1.c_str());

  auto archive = Open();
  EXPECT_EQ(Contents(*archive), before);
  ExpectTrendsMatchBeacons(*archive);
  // Adding to it goes on as in a new archive.
  const auto added = Import(*archive, WriteLog("b.kss", {{3, 250}, {4, 400}}));
  ASSERT_TRUE(added);
  EXPECT_EQ(added->added, 1u);
  // A log of the old archive added again is the same log.
  ASSERT_TRUE(Import(*archive, log));
  ArchiveTotals totals;
  ASSERT_TRUE(archive->Totals(totals));
  EXPECT_EQ(totals.logs, 2u);
  archive.reset();

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_.c_str(), &db), SQLITE_OK);
  const auto number = [db](const char* sql) {
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &s, nullptr), SQLITE_OK) << sql;
    EXPECT_EQ(sqlite3_step(s), SQLITE_ROW) << sql;
    const std::int64_t value = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    return value;
  };
  EXPECT_EQ(number("PRAGMA user_version"), 4);
  EXPECT_EQ(number("SELECT sum(beacons) FROM time_chunk"), number("SELECT count(*) FROM beacon"));
  EXPECT_EQ(number("SELECT count(*) FROM value_chunk WHERE checksum = 0"), 0);
  EXPECT_EQ(number("SELECT count(*) FROM pragma_table_info('beacon')"), 8);
  EXPECT_EQ(number("SELECT count(*) FROM channel WHERE name <> 'n'"), kChannelCount);
  EXPECT_EQ(number("SELECT count(*) FROM beacon"), 4);
  EXPECT_EQ(number("SELECT sum(beacons) FROM hash_chunk"), 4);
  EXPECT_EQ(number("SELECT count(*) FROM sqlite_schema WHERE name = 'beacon_by_hash'"), 0);
  EXPECT_EQ(number("SELECT received_unix_ms FROM beacon WHERE id = 3"), 250);
  sqlite3_close(db);
}

}  // namespace
}  // namespace tz4

namespace tz4 {
namespace {

// Runs `body` in a child process as the user "nobody", as another user of
// the station's computer would; its exit status. Only root can become
// another user: the caller skips otherwise.
int AsAnotherUser(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

bool Exists(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

// What a reader (the Trends window, --from-archive) asks of an archive,
// opened as readers open it; the problem, empty when all went well.
std::string ReadAsReaders(const std::string& path) {
  ArchiveOpening opening = OpenSqliteArchive(path, ArchiveAccess::kExisting);
  if (!opening.archive) return opening.problem;
  Archive& archive = *opening.archive;
  ArchiveTotals totals;
  std::vector<TrendPoint> trend;
  std::uint64_t beacons = 0;
  const bool read = archive.Totals(totals) && archive.Trend(58, trend) &&
                    archive.ForEachBeacon({}, [&](const ArchivedBeacon&) {
                      ++beacons;
                      return true;
                    });
  if (!read) return archive.problem();
  if (beacons != totals.beacons || beacons == 0) return "read " + std::to_string(beacons);
  if (archive.BeginImport({"/x.kss"})) return "a reader took a log";
  return {};
}

TEST_F(ArchiveTest, ReadersChangeNoByteOfAnyArchive) {
  const std::string log = WriteLog("a.kss", {{1, 100}, {2, std::nullopt}, {3, 300}});
  const auto make = [&](const std::string& name, const char* sql) {
    const std::string path = (dir_ / name).string();
    {
      ArchiveOpening opening = OpenSqliteArchive(path, ArchiveAccess::kCreateIfMissing);
      EXPECT_TRUE(opening.archive && Import(*opening.archive, log)) << opening.problem;
    }
    if (sql != nullptr) RunSql(path, sql);
    return path;
  };
  const std::string version1 = std::string(kToVersion2) +
                               "DROP TABLE hash_chunk; CREATE INDEX beacon_by_hash ON "
                               "beacon(data_hash); PRAGMA user_version = 1;";
  struct Case {
    const char* name;
    std::string path;
    mode_t mode;
  };
  const std::vector<Case> cases{
      {"a read-only archive", make("ro.db", nullptr), 0444},
      {"an archive of version 2", make("v2.db", kToVersion2), 0644},
      {"an archive of version 1", make("v1.db", version1.c_str()), 0644},
      {"a read-only archive of version 1", make("ro1.db", version1.c_str()), 0444},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(::chmod(c.path.c_str(), c.mode), 0);
    const std::string before = Bytes(c.path);
    EXPECT_EQ(ReadAsReaders(c.path), "");
    EXPECT_EQ(Bytes(c.path), before);
    // A file no one may write is read as it is: nothing is made beside it.
    if ((c.mode & 0222) == 0) {
      EXPECT_FALSE(Exists(c.path + "-wal"));
      EXPECT_FALSE(Exists(c.path + "-shm"));
    }
  }
}

TEST_F(ArchiveTest, ReaderLeavesNothingThatLocksTheOwnerOut) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to read as another user";
  ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
  auto archive = Open();
  ASSERT_TRUE(Import(*archive, WriteLog("a.kss", {{1, 100}, {2, 200}})));
  archive.reset();
  ASSERT_FALSE(Exists(db_ + "-shm"));

  // Read-only: read by anyone, and nothing made beside it.
  ASSERT_EQ(::chmod(db_.c_str(), 0444), 0);
  EXPECT_EQ(AsAnotherUser([&] { return ReadAsReaders(db_).empty() ? 0 : 1; }), 0);
  EXPECT_FALSE(Exists(db_ + "-wal"));
  EXPECT_FALSE(Exists(db_ + "-shm"));

  // Writable by its owner, and no program has it open: another user's
  // reader would make the journal files as its own, so it says so and
  // makes nothing.
  ASSERT_EQ(::chmod(db_.c_str(), 0644), 0);
  EXPECT_EQ(AsAnotherUser([&] {
              const std::string problem = ReadAsReaders(db_);
              return problem.find("without writing beside it") != std::string::npos ? 0 : 1;
            }),
            0);
  EXPECT_FALSE(Exists(db_ + "-wal"));
  EXPECT_FALSE(Exists(db_ + "-shm"));

  // The owner goes on adding logs.
  archive = Open();
  ASSERT_TRUE(archive);
  EXPECT_TRUE(Import(*archive, WriteLog("b.kss", {{3, 300}})));
}

TEST_F(ArchiveTest, ArchiveInAFolderThatCannotBeWrittenIsSaidSo) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to write as another user";
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);  // the other user may not write in it
  auto archive = Open();
  ASSERT_TRUE(Import(*archive, WriteLog("a.kss", {{1, 100}})));
  archive.reset();
  ASSERT_EQ(::chmod(db_.c_str(), 0666), 0);
  const std::string before = Bytes(db_);
  EXPECT_EQ(AsAnotherUser([&] {
              const ArchiveOpening opening =
                  OpenSqliteArchive(db_, ArchiveAccess::kCreateIfMissing);
              const std::string& problem = opening.problem;
              const bool told = !opening.archive && problem.find("folder") != std::string::npos &&
                                problem.find("cannot be written") != std::string::npos &&
                                problem.find("not an archive") == std::string::npos;
              return told ? 0 : 1;
            }),
            0);
  EXPECT_EQ(Bytes(db_), before);
}

TEST_F(ArchiveTest, ReaderGivenAnEmptyFileLeavesItEmpty) {
  std::ofstream(db_).close();
  const ArchiveOpening opening = OpenSqliteArchive(db_, ArchiveAccess::kExisting);
  EXPECT_FALSE(opening.archive);
  EXPECT_NE(opening.problem.find("no archive yet"), std::string::npos) << opening.problem;
  EXPECT_EQ(fs::file_size(db_), 0u);
  // Adding a log makes it one.
  EXPECT_TRUE(Open());
}

TEST_F(ArchiveTest, ArchiveThroughALinkedFolder) {
  fs::create_directory(dir_ / "real");
  fs::create_directory_symlink(dir_ / "real", dir_ / "link");
  const std::string through_link = (dir_ / "link" / "a.db").string();
  {
    ArchiveOpening opening = OpenSqliteArchive(through_link, ArchiveAccess::kCreateIfMissing);
    ASSERT_TRUE(opening.archive) << opening.problem;
    ASSERT_TRUE(Import(*opening.archive, WriteLog("a.kss", {{1, 100}})));
  }
  EXPECT_TRUE(fs::is_regular_file(dir_ / "real" / "a.db"));
  EXPECT_EQ(ReadAsReaders(through_link), "");
  // A link at the archive's own name is still refused.
  fs::create_symlink(dir_ / "real" / "a.db", dir_ / "real" / "b.db");
  const ArchiveOpening linked =
      OpenSqliteArchive((dir_ / "link" / "b.db").string(), ArchiveAccess::kCreateIfMissing);
  EXPECT_FALSE(linked.archive);
  EXPECT_NE(linked.problem.find("symbolic link"), std::string::npos) << linked.problem;
}

TEST_F(ArchiveTest, LogKnownByItsCanonicalPathAndAPipeByNone) {
  const std::string log = WriteLog("s.kss", {{1, 100}, {2, 200}});
  fs::create_directory(dir_ / "sub");
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_);
  const std::vector<std::string> spellings{"s.kss", "./s.kss", "sub/../s.kss",
                                           dir_.string() + "//s.kss"};
  std::vector<ArchiveLogName> names;
  for (const std::string& spelling : spellings) names.push_back(ArchiveLogNameFor(spelling));
  fs::current_path(cwd);
  for (const ArchiveLogName& name : names) {
    EXPECT_TRUE(name.stable);
    EXPECT_EQ(name.path, fs::canonical(log).string());
  }

  // A pipe, as a process substitution gives it: /dev/fd/N names no file.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const ArchiveLogName pipe = ArchiveLogNameFor("/dev/fd/" + std::to_string(ends[0]));
  ::close(ends[0]);
  ::close(ends[1]);
  EXPECT_FALSE(pipe.stable);
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(ArchiveLogNameFor((dir_ / "fifo").string()).stable);

  // Two logs from pipes under one spelling: each is a log of its own, and
  // neither replaces the other's receptions.
  auto archive = Open();
  for (int i = 0; i < 2; ++i) {
    std::unique_ptr<ArchiveImport> import = archive->BeginImport({"/dev/fd/63", false});
    ASSERT_TRUE(import) << archive->problem();
    TlmRecord record;
    SetInformationField(record, InfoFor(1));
    ASSERT_TRUE(import->Write(ReceivedBeacon{1, 100, &record}));
    ASSERT_TRUE(import->Commit()) << import->problem();
  }
  ArchiveTotals totals;
  ASSERT_TRUE(archive->Totals(totals));
  EXPECT_EQ(totals.logs, 2u);
  const auto contents = Contents(*archive);
  ASSERT_EQ(contents.size(), 1u);
  EXPECT_EQ(contents[0].second.receptions, 2u);
}

// Flips one bit of a value of the first chunk of `channel`, as damage on
// the disk would: the database itself stays well formed.
void FlipAValueBit(const std::string& path, int channel) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* read = nullptr;
  const std::string select =
      "SELECT id, \"values\" FROM value_chunk WHERE channel = " + std::to_string(channel) +
      " ORDER BY first_beacon_id LIMIT 1";
  ASSERT_EQ(sqlite3_prepare_v2(db, select.c_str(), -1, &read, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(read), SQLITE_ROW);
  const std::int64_t id = sqlite3_column_int64(read, 0);
  const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(read, 1));
  std::vector<std::uint8_t> values(bytes, bytes + sqlite3_column_bytes(read, 1));
  sqlite3_finalize(read);
  values.at(9) ^= 0x01;
  sqlite3_stmt* write = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE value_chunk SET \"values\" = ? WHERE id = ?", -1, &write,
                               nullptr),
            SQLITE_OK);
  sqlite3_bind_blob(write, 1, values.data(), static_cast<int>(values.size()), SQLITE_STATIC);
  sqlite3_bind_int64(write, 2, id);
  EXPECT_EQ(sqlite3_step(write), SQLITE_DONE);
  sqlite3_finalize(write);
  sqlite3_close(db);
}

TEST_F(ArchiveTest, DamagedChunkIsFoundNotExported) {
  {
    auto archive = Open();
    ASSERT_TRUE(Import(*archive, WriteLog("a.kss", {{1, 100}, {2, 200}, {3, 300}})));
  }
  FlipAValueBit(db_, 58);
  auto archive = Open();
  std::vector<TrendPoint> trend;
  EXPECT_FALSE(archive->Trend(58, trend));
  EXPECT_NE(archive->problem().find("channel 58"), std::string::npos) << archive->problem();
  EXPECT_NE(archive->problem().find("checksum"), std::string::npos) << archive->problem();
  EXPECT_FALSE(archive->ForEachBeacon({}, [](const ArchivedBeacon&) { return true; }));
  EXPECT_TRUE(archive->Trend(57, trend)) << archive->problem();

  ArchiveCheck check;
  ASSERT_TRUE(archive->Check(check)) << archive->problem();
  ASSERT_EQ(check.findings.size(), 1u);
  EXPECT_NE(check.findings[0].find("channel 58"), std::string::npos) << check.findings[0];
  EXPECT_EQ(check.beacons, 3u);
}

TEST_F(ArchiveTest, Version3ArchiveIsReadAsItIsAndGetsItsTimeChunksWhenALogIsAdded) {
  // Beacons out of time order, one without a time, one given an earlier
  // time by a later log: the trends from the time index (version 3) and
  // from the time chunks are the same.
  {
    auto archive = Open();
    ASSERT_TRUE(Import(*archive, WriteLog("a.kss", {{1, 500}, {2, std::nullopt}, {3, 300}})));
  }
  RunSql(db_, "DROP TABLE time_chunk; PRAGMA user_version = 3;");
  std::vector<TrendPoint> before;
  {
    auto reader = OpenSqliteArchive(db_, ArchiveAccess::kExisting);
    ASSERT_TRUE(reader.archive) << reader.problem;
    ASSERT_TRUE(reader.archive->Trend(58, before)) << reader.archive->problem();
    ExpectTrendsMatchBeacons(*reader.archive);
  }
  ASSERT_EQ(before.size(), 2u);
  auto archive = Open();
  ASSERT_TRUE(Import(*archive, WriteLog("b.kss", {{1, 100}, {4, 400}, {2, 200}})));
  ExpectTrendsMatchBeacons(*archive);
  std::vector<TrendPoint> after;
  ASSERT_TRUE(archive->Trend(58, after));
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[0].unix_ms, 100u);
  EXPECT_EQ(after[1].unix_ms, 200u);
  EXPECT_EQ(after[3].unix_ms, 400u);
  // A zoom reads the same points as the whole trend holds in its range.
  std::vector<TrendPoint> zoomed;
  ASSERT_TRUE(archive->TrendWithin(58, {200, 300}, zoomed));
  ASSERT_EQ(zoomed.size(), 2u);
  EXPECT_EQ(zoomed[0].unix_ms, 200u);
  EXPECT_EQ(zoomed[1].unix_ms, 300u);
  EXPECT_EQ(zoomed[1].value, after[2].value);
  ArchiveCheck check;
  ASSERT_TRUE(archive->Check(check));
  EXPECT_TRUE(check.findings.empty()) << check.findings.front();
}

TEST_F(ArchiveTest, ImportVerifiesTheHashChunksItReads) {
  // An import reads every hash chunk (and no value chunk): one that fails
  // its checksum stops it before it adds anything.
  {
    auto archive = Open();
    ASSERT_TRUE(Import(*archive, WriteLog("a.kss", {{1, 100}, {2, 200}})));
  }
  RunSql(db_, "UPDATE hash_chunk SET checksum = checksum + 1;");
  auto archive = Open();
  const auto before = Contents(*archive);
  EXPECT_FALSE(archive->BeginImport({(dir_ / "b.kss").string()}));
  EXPECT_NE(archive->problem().find("hash chunk for beacons 1 to 2 fails its checksum"),
            std::string::npos)
      << archive->problem();
  EXPECT_EQ(Contents(*archive), before);
}

}  // namespace
}  // namespace tz4
