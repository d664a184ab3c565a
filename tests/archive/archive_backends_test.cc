// The archive's rules on both back ends, from one table of cases: the SQLite
// file and the PostgreSQL server (a database of its own per test). A beacon
// kept once with its earliest time, a log added again adding nothing twice,
// a killed import leaving nothing, importers started together on
// overlapping logs. Then what only a server has: stations, a foreign or
// newer schema refused untouched, the schema's upgrade, a station's role
// refused a delete.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/live_archive.h"
#include "archive/archive.h"
#include "archive/archive_copy.h"
#include "archive/pg_archive.h"
#include "decoder/decode_log_file.h"
#include "decoder/log_input.h"
#include "tests/support/archive_checks.h"
#include "tests/support/archive_fixture.h"
#include "tests/support/backend_fixture.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_postgres.h"
#include "tools/kiss_builder.h"

namespace tz4 {
namespace {

using test::Backend;

class ArchiveBackendTest : public test::OnEachBackend {
 protected:
  ArchiveBackendTest() : OnEachBackend("tz4-archive-backends") {}

  std::string WriteLog(const std::string& file, const std::vector<TestBeacon>& beacons) {
    const std::string path = dir_.Path(file);
    WriteTestLog(path, beacons);
    return path;
  }

  std::unique_ptr<Archive> Open(const std::string& station = "station-a") {
    ArchiveOpening opening = OpenArchive(name_, ArchiveAccess::kCreateIfMissing, station);
    EXPECT_TRUE(opening.archive) << opening.problem;
    return std::move(opening.archive);
  }

  // Decodes the log into an import, as the command line does; `kill_after`
  // > 0 kills the process part-way.
  static std::optional<ImportCounts> Import(Archive& archive, const std::string& log_path,
                                            std::uint64_t kill_after = 0) {
    std::string commit_problem;
    std::optional<ImportCounts> counts = ImportLog(archive, log_path, kill_after, &commit_problem);
    if (!commit_problem.empty()) ADD_FAILURE() << commit_problem;
    return counts;
  }

  // Runs `sql` on the archive behind its back, as damage or a hand would: on
  // a server with the triggers that guard its beacon rows set aside.
  void ChangeBehindItsBack(const std::string& sql) {
    if (GetParam() == Backend::kPostgres) {
      ASSERT_EQ(database_->Run("ALTER TABLE beacon DISABLE TRIGGER USER;" + sql +
                               ";ALTER TABLE beacon ENABLE TRIGGER USER"),
                "");
      return;
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(name_.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
  }

  using Held = HeldBeacon;
  static std::vector<std::pair<int, Held>> Contents(Archive& archive) {
    return ArchiveContents(archive);
  }

  // Runs `work` in `count` child processes released at the same moment;
  // whether each exited 0.
  static void RunTogether(int count, const std::function<bool(int)>& work) {
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < count; ++i) {
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::close(gate[1]);
        char byte;
        while (::read(gate[0], &byte, 1) > 0) {
        }
        ::_exit(work(i) ? 0 : 1);
      }
      children.push_back(child);
    }
    ::close(gate[0]);
    ::close(gate[1]);  // every child starts now
    for (pid_t child : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
  }
};

TEST_P(ArchiveBackendTest, BeaconKeptOnceWithItsEarliestTimeAndEveryReception) {
  // 1 heard in every log, 2 first without a time, 3 twice in one log, 4
  // and 5 only in the second.
  const std::string a = WriteLog("a.kss", {{1, 2000}, {2, std::nullopt}, {3, 500}, {3, 700}});
  const std::string b = WriteLog("b.kss", {{4, 50}, {1, 1000}, {2, 3000}, {5, std::nullopt}});
  const std::string c = WriteLog("c.kss", {{1, 9000}, {2, 2500}});
  auto archive = Open();
  const auto from_a = Import(*archive, a);
  const auto from_b = Import(*archive, b);
  const auto from_c = Import(*archive, c);
  ASSERT_TRUE(from_a && from_b && from_c);
  EXPECT_EQ(from_a->added, 3u);
  EXPECT_EQ(from_a->already_there, 1u);
  EXPECT_EQ(from_b->added, 2u);
  EXPECT_EQ(from_b->already_there, 2u);
  EXPECT_EQ(from_c->added, 0u);

  const std::vector<std::pair<int, Held>> expected{
      {4, {50, 1}}, {3, {500, 2}}, {1, {1000, 3}}, {2, {2500, 3}}, {5, {std::nullopt, 1}}};
  EXPECT_EQ(Contents(*archive), expected);
  ArchiveTotals totals;
  ASSERT_TRUE(archive->Totals(totals));
  EXPECT_EQ(totals.beacons, 5u);
  EXPECT_EQ(totals.logs, 3u);
  EXPECT_EQ(totals.timed_beacons, 4u);
  EXPECT_EQ(totals.first_unix_ms, 50u);
  EXPECT_EQ(totals.last_unix_ms, 2500u);
  ExpectTrendsMatchBeacons(*archive);

  // Bounded by time, both ends inclusive, untimed beacons left out.
  std::vector<int> bounded;
  ASSERT_TRUE(archive->ForEachBeacon({500, 1000}, [&](const ArchivedBeacon& beacon) {
    bounded.push_back(IdOf(beacon.record));
    return true;
  }));
  EXPECT_EQ(bounded, (std::vector<int>{3, 1}));
}

TEST_P(ArchiveBackendTest, SameLogAddedAgainAddsNothingTwiceAndAGrownOneOnlyWhatIsNew) {
  const std::string a = WriteLog("a.kss", {{1, 100}, {2, 200}, {2, 300}});
  auto archive = Open();
  ASSERT_TRUE(Import(*archive, a));
  const auto before = Contents(*archive);
  const auto again = Import(*archive, a);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->added, 0u);
  EXPECT_EQ(again->already_there, 3u);
  EXPECT_EQ(Contents(*archive), before);

  const std::string grown = WriteLog("a.kss", {{1, 100}, {2, 200}, {2, 300}, {3, 400}});
  const auto more = Import(*archive, grown);
  ASSERT_TRUE(more);
  EXPECT_EQ(more->added, 1u);
  const std::vector<std::pair<int, Held>> expected{{1, {100, 1}}, {2, {200, 2}}, {3, {400, 1}}};
  EXPECT_EQ(Contents(*archive), expected);
  ArchiveTotals totals;
  ASSERT_TRUE(archive->Totals(totals));
  EXPECT_EQ(totals.logs, 1u);
}

TEST_P(ArchiveBackendTest, LogAddedAgainSaysOnlyWhatItSaysNowAndALivePassTheSame) {
  // Added again shorter: the beacons it no longer holds stay in the
  // archive, without this log's receptions.
  const std::string a = WriteLog("a.kss", {{1, 100}, {2, 200}, {2, 300}, {3, 400}});
  auto archive = Open();
  ASSERT_TRUE(Import(*archive, a));
  ASSERT_TRUE(Import(*archive, WriteLog("a.kss", {{1, 100}, {2, 200}})));
  std::vector<std::pair<int, Held>> expected{{1, {100, 1}}, {2, {200, 1}}, {3, {400, 0}}};
  EXPECT_EQ(Contents(*archive), expected);

  // A live pass commits each beacon as it arrives, as more of its log;
  // the log added whole afterwards finds exactly what it would have made.
  const std::string live = WriteLog("live.kss", {{5, 900}, {6, 800}, {5, 700}, {7, 600}});
  {
    LiveArchiveSink sink(
        [this](std::string& problem) {
          ArchiveOpening opening = OpenArchive(name_, ArchiveAccess::kCreateIfMissing, "station-a");
          problem = opening.problem;
          return std::move(opening.archive);
        },
        live, "tz4-decode --archive");
    LogFile file(live);
    ASSERT_FALSE(file.ReadFirstBlock());
    DecodeInto(file, sink);
    const std::vector<std::string> missing = sink.Finish(std::chrono::seconds(30));
    EXPECT_TRUE(missing.empty()) << missing.front();
    EXPECT_EQ(sink.archived(), sink.given());
  }
  expected.insert(expected.end(), {{7, {600, 1}}, {5, {700, 2}}, {6, {800, 1}}});  // in time order
  EXPECT_EQ(Contents(*archive), expected);
  const auto whole = Import(*archive, live);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->added, 0u);
  EXPECT_EQ(Contents(*archive), expected);
  ArchiveTotals totals;
  ASSERT_TRUE(archive->Totals(totals));
  EXPECT_EQ(totals.logs, 2u);
}

// What a copy must keep of each beacon: its time, its receptions and every
// value, by its id in the test logs.
std::map<int, std::pair<HeldBeacon, std::vector<std::uint64_t>>> Everything(Archive& archive) {
  std::map<int, std::pair<HeldBeacon, std::vector<std::uint64_t>>> held;
  EXPECT_TRUE(archive.ForEachBeacon({}, [&](const ArchivedBeacon& beacon) {
    auto& [what, values] = held[IdOf(beacon.record)];
    what = {beacon.received_unix_ms, beacon.receptions};
    for (double value : beacon.record.Values) values.push_back(std::bit_cast<std::uint64_t>(value));
    return true;
  })) << archive.problem();
  return held;
}

// Copied out to a file and back into a new archive of the same back end,
// read reception by reception: every beacon, time, reception and value
// comes through, a second copy adds nothing (a log read from a pipe
// included), and an archive copied onto itself is refused however spelt.
TEST_P(ArchiveBackendTest, CopiedOutAndBackHoldsTheSameAndCopyingAgainAddsNothing) {
  auto archive = Open();
  ASSERT_TRUE(
      Import(*archive, WriteLog("a.kss", {{1, 2000}, {2, std::nullopt}, {3, 500}, {3, 700}})));
  ASSERT_TRUE(Import(*archive, WriteLog("b.kss", {{4, 50}, {1, 1000}, {5, std::nullopt}})));
  const std::string piped = WriteLog("p.kss", {{6, 300}, {1, 1500}});
  ASSERT_TRUE(ImportLog(*archive, piped, ArchiveLogName{"/dev/fd/63", false}));
  const auto held = Everything(*archive);
  ASSERT_EQ(held.size(), 6u);

  const std::string file = dir_.Path("copy.db");
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE("copy " + std::to_string(i));
    CopyCounts counts;
    std::string problem;
    ASSERT_TRUE(CopyArchive(name_, file, "station-a", counts, problem)) << problem;
    EXPECT_EQ(counts.logs, 3u);
    EXPECT_EQ(counts.receptions, 9u);
    EXPECT_EQ(counts.added, i == 0 ? 6u : 0u);
  }
  std::unique_ptr<TestDatabase> other_server;
  if (GetParam() == Backend::kPostgres) other_server = std::make_unique<TestDatabase>();
  const std::string back = other_server ? other_server->conninfo() : dir_.Path("back.db");
  CopyCounts counts;
  std::string problem;
  ASSERT_TRUE(CopyArchive(file, back, "station-a", counts, problem)) << problem;
  ArchiveOpening copied = OpenArchive(back, ArchiveAccess::kExisting);
  ASSERT_TRUE(copied.archive) << copied.problem;
  EXPECT_EQ(Everything(*copied.archive), held);
  ArchiveTotals totals;
  ASSERT_TRUE(copied.archive->Totals(totals));
  EXPECT_EQ(totals.logs, 3u);

  const std::string itself =
      GetParam() == Backend::kPostgres ? "dbname=x " + name_ : dir_.Path("./beacons.db");
  EXPECT_FALSE(CopyArchive(name_, itself, "station-a", counts, problem));
  EXPECT_NE(problem.find("into itself"), std::string::npos) << problem;
  ASSERT_TRUE(archive->Totals(totals));
  EXPECT_EQ(totals.logs, 3u);
}

TEST_P(ArchiveBackendTest, KilledImportLeavesNothingAndAddingAgainCompletesIt) {
  std::vector<TestBeacon> first, second;
  for (int i = 0; i < 50; ++i) first.push_back({i, 1000u + static_cast<unsigned>(i)});
  for (int i = 25; i < 400; ++i) second.push_back({i, 5000u + static_cast<unsigned>(i)});
  const std::string a = WriteLog("a.kss", first);
  const std::string b = WriteLog("b.kss", second);
  ASSERT_TRUE(Import(*Open(), a));
  ASSERT_NO_FATAL_FAILURE(ImportKilledPartWay(
      [&] { return OpenArchive(name_, ArchiveAccess::kCreateIfMissing, "station-a").archive; }, b,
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
  ExpectTrendsMatchBeacons(*archive);
}

// Two stations' logs added at the same moment, with beacons in common,
// the second's heard earlier: each beacon keeps the earlier of its two
// times whichever import came first.
TEST_P(ArchiveBackendTest, TwoImportersStartedTogetherBothSucceed) {
  std::vector<TestBeacon> first, second;
  for (int i = 0; i < 3000; ++i) first.push_back({i, 1000u + static_cast<unsigned>(i)});
  for (int i = 2000; i < 5000; ++i) second.push_back({i, 900u + static_cast<unsigned>(i)});
  const std::vector<std::string> logs{WriteLog("a.kss", first), WriteLog("b.kss", second)};
  Open();  // created before: creating it at once is its own case
  RunTogether(2, [&](int k) {
    ArchiveOpening opening =
        OpenArchive(name_, ArchiveAccess::kCreateIfMissing, "station-" + std::to_string(k));
    return opening.archive && Import(*opening.archive, logs[static_cast<std::size_t>(k)]);
  });

  auto archive = Open();
  const auto contents = Contents(*archive);
  ASSERT_EQ(contents.size(), 5000u);
  std::uint64_t receptions = 0;
  for (const auto& [id, held] : contents) {
    receptions += held.receptions;
    const std::uint64_t earliest =
        id >= 2000 ? 900u + static_cast<unsigned>(id) : 1000u + static_cast<unsigned>(id);
    EXPECT_EQ(held.received, earliest) << "beacon " << id;
  }
  EXPECT_EQ(receptions, 6000u);
  ExpectTrendsMatchBeacons(*archive);
}

TEST_P(ArchiveBackendTest, FourImportersOfOverlappingLogsStartedTogetherLoseAndDoubleNothing) {
  // Four stations' logs, each overlapping the next by half, every station
  // giving the shared beacons its own time: station k hears beacon id at
  // 1000 * id + k, so the earliest is the lowest station that heard it.
  constexpr int kStations = 4;
  constexpr int kEach = 2000;
  std::vector<std::string> logs;
  for (int k = 0; k < kStations; ++k) {
    std::vector<TestBeacon> beacons;
    for (int id = k * kEach / 2; id < k * kEach / 2 + kEach; ++id)
      beacons.push_back({id, 1000u * static_cast<unsigned>(id) + static_cast<unsigned>(k)});
    logs.push_back(WriteLog("station" + std::to_string(k) + ".kss", beacons));
  }
  Open();  // created before: creating it at once is its own case
  RunTogether(kStations, [&](int k) {
    ArchiveOpening opening =
        OpenArchive(name_, ArchiveAccess::kCreateIfMissing, "station-" + std::to_string(k));
    return opening.archive && Import(*opening.archive, logs[static_cast<std::size_t>(k)]);
  });

  auto archive = Open();
  const auto contents = Contents(*archive);
  const int distinct = (kStations + 1) * kEach / 2;
  ASSERT_EQ(contents.size(), static_cast<std::size_t>(distinct));
  std::uint64_t receptions = 0;
  for (const auto& [id, held] : contents) {
    receptions += held.receptions;
    const int lowest = std::max(0, id / (kEach / 2) - 1);
    EXPECT_EQ(held.received, 1000u * static_cast<unsigned>(id) + static_cast<unsigned>(lowest))
        << "beacon " << id;
  }
  EXPECT_EQ(receptions, static_cast<std::uint64_t>(kStations * kEach));
  ExpectTrendsMatchBeacons(*archive);
}

TEST_P(ArchiveBackendTest, NewArchiveCreatedByFourProgramsAtOnce) {
  RunTogether(4, [&](int) {
    return static_cast<bool>(OpenArchive(name_, ArchiveAccess::kCreateIfMissing).archive);
  });
  ArchiveTotals totals;
  ASSERT_TRUE(Open()->Totals(totals));
  EXPECT_EQ(totals.beacons, 0u);
}

TEST_P(ArchiveBackendTest, ExtremeValuesComeBackAsTheyWentIn) {
  // Thermistor counts of 0 and 255 decode to infinities and NaNs.
  kiss::LogBuilder builder;
  builder.Timestamp(1710408360000).Frame(kiss::Beacon(kiss::Bytes(128, 0xFF)));
  builder.Timestamp(1710408370000).Frame(kiss::Beacon(kiss::ZeroBeaconInfo()));
  const std::string path = dir_.Path("extreme.kss");
  builder.WriteTo(path);
  auto archive = Open();
  ASSERT_TRUE(Import(*archive, path));
  auto state = std::make_unique<DecoderState>();
  QuietNotifications window;
  LogFile log(path);
  ASSERT_FALSE(log.ReadFirstBlock());
  DecodeLog(log, log.size(), *state, window);
  ASSERT_EQ(state->store.count, 2);
  int row = 0;
  ASSERT_TRUE(archive->ForEachBeacon({}, [&](const ArchivedBeacon& beacon) {
    const TlmRecord& want = state->store.Slot(++row);
    for (std::size_t i = 0; i < kChannelCount; ++i)
      EXPECT_TRUE(SameValue(beacon.record.Values[i], want.Values[i])) << "channel " << i;
    EXPECT_EQ(beacon.record.HexDump, want.HexDump);
    EXPECT_EQ(beacon.record.SequenceNumber, want.SequenceNumber);
    EXPECT_EQ(beacon.record.DateTimeText, want.DateTimeText);
    EXPECT_EQ(beacon.record.ErrorCode, want.ErrorCode);
    EXPECT_EQ(beacon.record.ErrorAddress, want.ErrorAddress);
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

TEST_P(ArchiveBackendTest, ThousandsOfBeaconsOverManyChunksExportAndTrendInTimeOrder) {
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
      if (!SameValue(beacon.record.Values[i], want->second[i])) {
        ADD_FAILURE() << "beacon " << exported << ", channel " << i;
        return false;
      }
    }
    return true;
  })) << archive->problem();
  EXPECT_EQ(exported, 39000u);
}

TEST_P(ArchiveBackendTest, ExportGivesOnlyWhatTheBytesAndChecksumsVouchFor) {
  // The beacon row's copies of what its bytes say carry no checksum: the
  // export makes them anew from the bytes. Its time is kept twice, in the
  // row and in a checksummed time chunk: when they disagree the export
  // stops at that beacon rather than give either.
  auto archive = Open();
  ASSERT_TRUE(Import(*archive, WriteLog("a.kss", {{1, 1000}, {2, 2000}, {3, 3000}})));
  std::vector<ArchivedBeacon> before;
  ASSERT_TRUE(archive->ForEachBeacon({}, [&](const ArchivedBeacon& beacon) {
    before.push_back(beacon);
    return true;
  })) << archive->problem();
  ASSERT_EQ(before.size(), 3u);
  struct Case {
    const char* what;
    const char* damage;
    const char* repair;
    bool stops;
  };
  const Case cases[] = {
      {"the sequence number", "UPDATE beacon SET sequence = sequence + 1 WHERE id = 2",
       "UPDATE beacon SET sequence = sequence - 1 WHERE id = 2", false},
      {"the error log's code", "UPDATE beacon SET error_code = error_code + 1 WHERE id = 2",
       "UPDATE beacon SET error_code = error_code - 1 WHERE id = 2", false},
      {"the reception time", "UPDATE beacon SET received_unix_ms = 2001 WHERE id = 2",
       "UPDATE beacon SET received_unix_ms = 2000 WHERE id = 2", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(ChangeBehindItsBack(c.damage));
    std::vector<ArchivedBeacon> after;
    const bool read = archive->ForEachBeacon({}, [&](const ArchivedBeacon& beacon) {
      after.push_back(beacon);
      return true;
    });
    if (c.stops) {
      EXPECT_FALSE(read);
      EXPECT_NE(archive->problem().find("damaged: beacon 2"), std::string::npos)
          << archive->problem();
      EXPECT_TRUE(after.empty());
    } else {
      ASSERT_TRUE(read) << archive->problem();
      ASSERT_EQ(after.size(), before.size());
      for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].record.SequenceNumber, before[i].record.SequenceNumber);
        EXPECT_EQ(after[i].record.DateTimeText, before[i].record.DateTimeText);
        EXPECT_EQ(after[i].record.ErrorCode, before[i].record.ErrorCode);
        EXPECT_EQ(after[i].record.HexDump, before[i].record.HexDump);
      }
    }
    ASSERT_NO_FATAL_FAILURE(ChangeBehindItsBack(c.repair));
  }
}

INSTANTIATE_ON_EACH_BACKEND(ArchiveBackendTest);

// What only the server archive has.
class ServerArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override { TZ4_MAKE_TEST_DATABASE(database_); }
  std::string Log(const std::string& file, const std::vector<int>& ids, std::uint64_t start) {
    std::vector<TestBeacon> beacons;
    for (std::size_t i = 0; i < ids.size(); ++i) beacons.push_back({ids[i], start + 1000 * i});
    const std::string path = dir_.Path(file);
    WriteTestLog(path, beacons);
    return path;
  }
  static bool Add(Archive& archive, const std::string& log_path, const std::string& name) {
    std::string commit_problem;
    const bool committed =
        ImportLog(archive, log_path, ArchiveLogName{name, true}, 0, &commit_problem).has_value();
    if (!commit_problem.empty()) std::cerr << commit_problem << '\n';
    return committed;
  }
  std::string Value(const std::string& sql) { return database_->Value(sql).value_or("(none)"); }

  ScratchDir dir_{"tz4-server-archive"};
  std::unique_ptr<TestDatabase> database_;
};

TEST_F(ServerArchiveTest, EachStationsLogIsItsOwnAndEveryReceptionIsKept) {
  // Two stations recorded the same pass into files of the same name.
  const std::string log = Log("pass.kss", {1, 2, 3}, 5000);
  for (const char* station : {"north", "south"}) {
    ArchiveOpening opening =
        OpenArchive(database_->conninfo(), ArchiveAccess::kCreateIfMissing, station);
    ASSERT_TRUE(opening.archive) << opening.problem;
    ASSERT_TRUE(Add(*opening.archive, log, "/data/pass.kss"));
  }
  EXPECT_EQ(Value("SELECT count(*) FROM log"), "2");
  EXPECT_EQ(Value("SELECT string_agg(s.name || ':' || r.count, ',' ORDER BY s.name)"
                  " FROM reception r JOIN log l ON l.id = r.log_id"
                  " JOIN station s ON s.id = l.station_id JOIN beacon b ON b.id = r.beacon_id"
                  " WHERE get_byte(b.data, 0) = 2"),
            "north:1,south:1");
  // The values in plain SQL.
  EXPECT_EQ(Value("SELECT count(*) FROM channel_value WHERE channel = 40"), "3");
  EXPECT_EQ(
      Value("SELECT received FROM channel_value WHERE channel = 40 ORDER BY received LIMIT 1"),
      "1970-01-01 00:00:05+00");
}

TEST_F(ServerArchiveTest, DatabaseThatIsNotOurArchiveOrIsNewerIsRefusedUntouched) {
  struct Case {
    const char* name;
    std::string sql;  // what the database holds
    const char* says;
  };
  const std::vector<Case> cases{
      {"another application's tables",
       "CREATE TABLE contacts(call text); INSERT INTO contacts VALUES('QX9Z')",
       "tables of its own"},
      {"a table of our name but not ours",
       "CREATE TABLE tz4_archive(application text, version integer);"
       "INSERT INTO tz4_archive VALUES('something else', 1)",
       "tables of its own"},
      {"a newer archive", "", "newer version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDatabase database;
    if (c.sql.empty()) {
      ASSERT_TRUE(OpenArchive(database.conninfo(), ArchiveAccess::kCreateIfMissing).archive);
      ASSERT_EQ(database.Run("UPDATE tz4_archive SET version = 99"), "");
    } else {
      ASSERT_EQ(database.Run(c.sql), "");
    }
    const std::string schema =
        "SELECT string_agg(table_name || '/' || column_name, ',' ORDER BY table_name,"
        " column_name) FROM information_schema.columns WHERE table_schema = 'public'";
    const auto before = database.Value(schema);
    for (ArchiveAccess access : {ArchiveAccess::kExisting, ArchiveAccess::kCreateIfMissing}) {
      const ArchiveOpening opening = OpenArchive(database.conninfo(), access);
      EXPECT_FALSE(opening.archive);
      EXPECT_NE(opening.problem.find(c.says), std::string::npos) << opening.problem;
      EXPECT_NE(opening.problem.find("left untouched"), std::string::npos) << opening.problem;
    }
    EXPECT_EQ(database.Value(schema), before);
  }
  // An empty database is no archive to read, and becomes one to add to.
  EXPECT_FALSE(OpenArchive(database_->conninfo(), ArchiveAccess::kExisting).archive);
  EXPECT_EQ(Value("SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"), "0");
}

// Every channel's trend and every beacon's values, bit for bit.
std::vector<std::uint64_t> Readings(Archive& archive) {
  std::vector<std::uint64_t> readings;
  for (int channel = 0; channel < kChannelCount; ++channel) {
    std::vector<TrendPoint> points;
    EXPECT_TRUE(archive.Trend(channel, points)) << archive.problem();
    for (const TrendPoint& point : points) {
      readings.push_back(point.unix_ms);
      readings.push_back(std::bit_cast<std::uint64_t>(point.value));
    }
  }
  EXPECT_TRUE(archive.ForEachBeacon({}, [&](const ArchivedBeacon& beacon) {
    for (double value : beacon.record.Values)
      readings.push_back(std::bit_cast<std::uint64_t>(value));
    return true;
  })) << archive.problem();
  return readings;
}

// Versions 1 and 2 kept the chunks as arrays (version 1 without the view):
// an archive of this version is taken back to that with the server's SQL.
constexpr const char* kToVersion2 =
    "DROP TABLE value_rule; DROP FUNCTION tz4_value_chunk_written() CASCADE;"
    "DROP TABLE station_role; DROP FUNCTION tz4_bound_station() CASCADE;"
    "DROP FUNCTION tz4_beacon_retimed() CASCADE; DROP FUNCTION tz4_time_chunk_written() CASCADE;"
    "DROP FUNCTION tz4_le8(bigint); DROP FUNCTION tz4_grant_station(name, text);"
    "DROP FUNCTION tz4_grant_reader(name);"
    "DROP POLICY log_read ON log; DROP POLICY reception_read ON reception;"
    "ALTER TABLE log DISABLE ROW LEVEL SECURITY; ALTER TABLE reception DISABLE ROW LEVEL SECURITY;"
    "ALTER TABLE value_chunk ADD COLUMN old double precision[];"
    "UPDATE value_chunk SET old = ARRAY(SELECT value FROM tz4_chunk_values(\"values\") ORDER BY k);"
    "ALTER TABLE time_chunk ADD COLUMN received_unix_ms bigint[];"
    "UPDATE time_chunk t SET received_unix_ms = (SELECT array_agg(b.received_unix_ms ORDER BY b.id)"
    " FROM beacon b WHERE b.id >= t.first_beacon_id AND b.id < t.first_beacon_id + t.beacons);"
    "DROP VIEW channel_value; DROP FUNCTION tz4_chunk_values(bytea);"
    "ALTER TABLE value_chunk DROP COLUMN \"values\", DROP COLUMN checksum;"
    "ALTER TABLE value_chunk RENAME COLUMN old TO \"values\";"
    "ALTER TABLE time_chunk DROP COLUMN times, DROP COLUMN checksum;"
    "CREATE VIEW channel_value AS SELECT b.id AS beacon_id, b.received_unix_ms,"
    " to_timestamp(b.received_unix_ms / 1000.0) AS received, v.channel, c.name, c.unit, u.value"
    " FROM value_chunk v CROSS JOIN LATERAL unnest(v.\"values\") WITH ORDINALITY AS u(value, k)"
    " JOIN beacon b ON b.id = v.first_beacon_id + u.k - 1 JOIN channel c ON c.channel = v.channel;"
    "UPDATE tz4_archive SET version = 2;";

TEST_F(ServerArchiveTest, OlderSchemaIsReadAsItIsAndBroughtUpToDateWithEveryValueKept) {
  const std::string a = Log("a.kss", {1, 2, 3}, 1000);
  const std::string b = Log("b.kss", {3, 4}, 500);  // beacon 3 earlier
  for (int version : {2, 1}) {
    SCOPED_TRACE("version " + std::to_string(version));
    TestDatabase database;
    ArchiveOpening opening = OpenArchive(database.conninfo(), ArchiveAccess::kCreateIfMissing);
    ASSERT_TRUE(opening.archive) << opening.problem;
    ASSERT_TRUE(Add(*opening.archive, a, "/a.kss"));
    ASSERT_TRUE(Add(*opening.archive, b, "/b.kss"));
    const auto readings = Readings(*opening.archive);
    const auto in_sql = database.Value(
        "SELECT string_agg(received_unix_ms || ':' || value, ',' ORDER BY beacon_id, channel)"
        " FROM channel_value");
    opening.archive.reset();
    ASSERT_EQ(database.Run(kToVersion2), "");
    if (version == 1) {
      ASSERT_EQ(database.Run("DROP VIEW channel_value; UPDATE tz4_archive SET version = 1"), "");
    }

    // A reader reads it as it is, and changes nothing.
    ArchiveOpening reader = OpenArchive(database.conninfo(), ArchiveAccess::kExisting);
    ASSERT_TRUE(reader.archive) << reader.problem;
    EXPECT_EQ(Readings(*reader.archive), readings);
    ArchiveCheck check;
    ASSERT_TRUE(reader.archive->Check(check)) << reader.archive->problem();
    EXPECT_TRUE(check.findings.empty()) << check.findings.front();
    EXPECT_FALSE(check.checksums);
    EXPECT_EQ(database.Value("SELECT version FROM tz4_archive"), std::to_string(version));
    EXPECT_FALSE(reader.archive->BeginImport(ArchiveLogName{"/c.kss", true}));

    // Adding to it brings it up to date, every value as it was, in the
    // program and in SQL; the reader still open reads the new tables.
    opening = OpenArchive(database.conninfo(), ArchiveAccess::kCreateIfMissing);
    ASSERT_TRUE(opening.archive) << opening.problem;
    EXPECT_EQ(database.Value("SELECT version FROM tz4_archive"),
              std::to_string(PostgresArchiveVersion()));
    EXPECT_EQ(Readings(*opening.archive), readings);
    EXPECT_EQ(Readings(*reader.archive), readings);
    EXPECT_EQ(
        database.Value(
            "SELECT string_agg(received_unix_ms || ':' || value, ',' ORDER BY beacon_id, channel)"
            " FROM channel_value"),
        in_sql);
    ASSERT_TRUE(opening.archive->Check(check)) << opening.archive->problem();
    EXPECT_TRUE(check.findings.empty()) << check.findings.front();
    EXPECT_TRUE(check.checksums);
    EXPECT_EQ(check.beacons, 4u);
  }
}

TEST_F(ServerArchiveTest, ChunkChangedOnTheServerFailsItsChecksum) {
  ArchiveOpening opening = OpenArchive(database_->conninfo(), ArchiveAccess::kCreateIfMissing);
  ASSERT_TRUE(opening.archive) << opening.problem;
  ASSERT_TRUE(Add(*opening.archive, Log("a.kss", {1, 2, 3}, 1000), "/a.kss"));
  struct Case {
    const char* what;
    const char* sql;
    const char* finding;
  };
  const Case cases[] = {
      {"a value's bit",
       "ALTER TABLE time_chunk DISABLE TRIGGER USER;"
       "UPDATE value_chunk SET \"values\" = set_bit(\"values\", 9, 1 - get_bit(\"values\", 9))"
       " WHERE channel = 40",
       "1 value chunks fail their checksum."},
      {"a time's bit",
       "ALTER TABLE time_chunk DISABLE TRIGGER USER;"
       "UPDATE time_chunk SET times = set_bit(times, 9, 1 - get_bit(times, 9))",
       "1 time chunks fail their checksum."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(database_->Run(c.sql), "");
    std::vector<TrendPoint> points;
    EXPECT_FALSE(opening.archive->Trend(40, points));
    EXPECT_NE(opening.archive->problem().find("damaged"), std::string::npos)
        << opening.archive->problem();
    ArchiveCheck check;
    ASSERT_TRUE(opening.archive->Check(check)) << opening.archive->problem();
    EXPECT_NE(std::find(check.findings.begin(), check.findings.end(), c.finding),
              check.findings.end());
    // Back as it was: the same bit flipped again.
    ASSERT_EQ(database_->Run(c.sql), "");
    ASSERT_TRUE(opening.archive->Check(check)) << opening.archive->problem();
    EXPECT_TRUE(check.findings.empty()) << check.findings.front();
  }
}

TEST(ArchiveName, ServerNamesAreToldFromPaths) {
  const std::pair<const char*, bool> cases[] = {
      {"tz4.db", false},
      {"/data/a=b.db", false},
      {"postgresql://db/tz4", true},
      {"postgres://op@db:5433/tz4", true},
      {"service=tz4", true},
      {"host=db dbname=tz4", true},
  };
  for (const auto& [name, server] : cases) {
    EXPECT_EQ(IsServerArchiveName(name), server) << name;
    if (!server) {
      EXPECT_EQ(ArchiveNameForDisplay(name), name);
    }
  }
}

}  // namespace
}  // namespace tz4
