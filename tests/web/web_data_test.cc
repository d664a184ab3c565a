// tz4-web's data: the one escaping of archive text into JSON, passes
// gathered from receptions, and the archive's receptions by time and by
// beacon on both back ends (the SQLite file, and the test PostgreSQL
// server when there is one). The page itself and /beacons.csv against the
// command's table are tested in headless Chromium (web_page_test.sh).
#include "web/web_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "tests/support/archive_fixture.h"
#include "tests/support/backend_fixture.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_postgres.h"

namespace tz4 {
namespace {

TEST(JsonStringTest, EscapesWhatCouldBreakOutOfAStringOrAnElement) {
  const struct {
    std::string text;
    std::string json;
  } cases[] = {
      {"QX9Z", "\"QX9Z\""},
      {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      {"<script>alert('x')</script>", R"("\u003cscript\u003ealert('x')\u003c/script\u003e")"},
      {"a&b", R"("a\u0026b")"},
      {std::string("\x00\x01\n\t\x7f", 5), R"("\u0000\u0001\n\t\u007f")"},
      {"Z\xc3\xbcrich \xe2\x82\xac", "\"Z\xc3\xbcrich \xe2\x82\xac\""},  // UTF-8 kept
      {"\xff", R"("\ufffd")"},                                           // not UTF-8
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                                 // overlong '/'
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},                       // a surrogate
      {"\xe2\x82", R"("\ufffd\ufffd")"},                                 // cut short
  };
  for (const auto& c : cases) EXPECT_EQ(JsonString(c.text), c.json) << c.text;
}

TimedReception At(std::uint64_t unix_ms, std::int64_t beacon, std::string station,
                  std::string log = "/logs/x.kss") {
  return {unix_ms, beacon, {std::move(station), std::move(log), 0}};
}

TEST(PassGathererTest, SplitsAtSilencesAndCountsEachBeaconOnce) {
  constexpr std::uint64_t kMinute = 60'000;
  PassGatherer gatherer(10 * kMinute);
  // One pass heard by two stations (beacon 2 by both), then silence, then
  // a pass recorded in a file archive (no station: the log's file name).
  for (const TimedReception& r :
       {At(0, 1, "north"), At(kMinute, 2, "north"), At(kMinute, 2, "south"),
        At(8 * kMinute, 3, "south"), At(90 * kMinute, 4, "", "/srv/logs/pass-7.kss"),
        At(95 * kMinute, 5, "", "/srv/logs/pass-7.kss")}) {
    gatherer.Add(r);
  }
  const std::vector<PassLine> passes = gatherer.Finish();
  ASSERT_EQ(passes.size(), 2u);
  EXPECT_EQ(passes[0].stations, std::vector<std::string>{"pass-7.kss"});
  EXPECT_EQ(passes[0].first_unix_ms, 90 * kMinute);
  EXPECT_EQ(passes[0].last_unix_ms, 95 * kMinute);
  EXPECT_EQ(passes[0].beacons, 2u);
  EXPECT_EQ(passes[1].stations, (std::vector<std::string>{"north", "south"}));
  EXPECT_EQ(passes[1].first_unix_ms, 0u);
  EXPECT_EQ(passes[1].last_unix_ms, 8 * kMinute);
  EXPECT_EQ(passes[1].beacons, 3u);
}

using test::Backend;

class WebArchiveTest : public test::OnEachBackend {
 protected:
  WebArchiveTest() : OnEachBackend("tz4-web-data") {}

  void SetUp() override {
    OnEachBackend::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    // Station a hears beacons 1 and 2; station b hears 2 and, a pass
    // later, 3.
    Add("station-a", "a.kss", {{1, kStart}, {2, kStart + 10'000}});
    Add("station-b", "b.kss", {{2, kStart + 10'000}, {3, kStart + 40 * 60'000}});
    ArchiveOpening opening = OpenArchive(name_, ArchiveAccess::kExisting);
    ASSERT_TRUE(opening.archive) << opening.problem;
    archive_ = std::move(opening.archive);
  }

  void Add(const std::string& station, const std::string& file,
           const std::vector<TestBeacon>& beacons) {
    const std::string path = dir_.Path(file);
    WriteTestLog(path, beacons);
    ArchiveOpening opening = OpenArchive(name_, ArchiveAccess::kCreateIfMissing, station);
    ASSERT_TRUE(opening.archive) << opening.problem;
    ASSERT_TRUE(ImportLog(*opening.archive, path));
  }

  // Who heard a reception: the station on a server, the log's file name in
  // a file.
  std::string Heard(const ArchiveReception& r) const {
    if (GetParam() == Backend::kPostgres) return r.station;
    return r.log.substr(r.log.find_last_of('/') + 1);
  }

  // The two stations as the page names them.
  std::string A() const { return GetParam() == Backend::kPostgres ? "station-a" : "a.kss"; }
  std::string B() const { return GetParam() == Backend::kPostgres ? "station-b" : "b.kss"; }

  static constexpr std::uint64_t kStart = 1'709'280'000'000;  // 2024-03-01T08:00:00Z
  std::unique_ptr<Archive> archive_;
};

TEST_P(WebArchiveTest, ReceptionsInTimeOrderWithTheirStations) {
  std::vector<std::string> seen;
  std::vector<std::int64_t> beacons;
  ASSERT_TRUE(archive_->ForEachReceptionWithin({kStart + 1, std::nullopt}, [&](const TimedReception&
                                                                                   r) {
    seen.push_back(std::to_string(r.unix_ms - kStart) + " " + Heard(r.reception));
    beacons.push_back(r.beacon);
    return true;
  })) << archive_->problem();
  const std::vector<std::string> expected{"10000 " + A(), "10000 " + B(), "2400000 " + B()};
  EXPECT_EQ(seen, expected);
  ASSERT_EQ(beacons.size(), 3u);
  EXPECT_EQ(beacons[0], beacons[1]);  // one beacon, two stations
  EXPECT_NE(beacons[1], beacons[2]);
}

TEST_P(WebArchiveTest, EachBeaconKnowsWhoHeardIt) {
  std::vector<ArchivedBeacon> all;
  ASSERT_TRUE(archive_->ForEachBeacon({}, [&](const ArchivedBeacon& b) {
    all.push_back(b);
    return true;
  }));
  ASSERT_EQ(all.size(), 3u);
  const std::size_t heard_by[] = {1, 2, 1};
  for (std::size_t i = 0; i < all.size(); ++i) {
    std::vector<ArchiveReception> receptions;
    ASSERT_TRUE(archive_->ReceivedBy(all[i], receptions)) << archive_->problem();
    EXPECT_EQ(receptions.size(), heard_by[i]) << "beacon " << i;
    for (const ArchiveReception& r : receptions) EXPECT_EQ(r.count, 1u);
  }
  // A beacon the archive does not hold was heard by no one.
  ArchivedBeacon stranger = all[0];
  stranger.record.InfoBytes[0] ^= 0xFF;
  std::vector<ArchiveReception> none;
  ASSERT_TRUE(archive_->ReceivedBy(stranger, none));
  EXPECT_TRUE(none.empty());
}

TEST_P(WebArchiveTest, LatestBeaconAndPassesAsThePageReadsThem) {
  std::string latest;
  ASSERT_TRUE(LatestBeaconJson(*archive_, LimitSet(), latest)) << archive_->problem();
  EXPECT_NE(latest.find("\"received_utc\":\"2024-03-01T08:40:00.000Z\""), std::string::npos)
      << latest;
  EXPECT_NE(latest.find("\"beacons\":3"), std::string::npos);
  EXPECT_NE(latest.find("\"station\":\"" + B() + "\""), std::string::npos) << latest;
  EXPECT_EQ(latest.find(A()), std::string::npos);

  std::string passes;
  ASSERT_TRUE(PassesJson(*archive_, {}, 10, passes));
  const std::string a = A();
  const std::string b = B();
  EXPECT_EQ(passes, "[{\"stations\":[\"" + b +
                        "\"],\"first_unix_ms\":1709282400000,"
                        "\"last_unix_ms\":1709282400000,\"first_utc\":\"2024-03-01T08:40:00.000Z\","
                        "\"last_utc\":\"2024-03-01T08:40:00.000Z\",\"beacons\":1},"
                        "{\"stations\":[\"" +
                        a + "\",\"" + b +
                        "\"],\"first_unix_ms\":1709280000000,"
                        "\"last_unix_ms\":1709280010000,\"first_utc\":\"2024-03-01T08:00:00.000Z\","
                        "\"last_utc\":\"2024-03-01T08:00:10.000Z\",\"beacons\":2}]");
}

TEST_P(WebArchiveTest, ATrendByRunsHoldsTheTrendsPoints) {
  // A beacon archived after later ones: its run comes last, out of time
  // order.
  Add("station-c", "c.kss", {{4, kStart - 60'000}, {5, kStart + 50 * 60'000}});
  ArchiveOpening opening = OpenArchive(name_, ArchiveAccess::kExisting);
  ASSERT_TRUE(opening.archive) << opening.problem;
  for (const TimeRange& range : {TimeRange{}, TimeRange{kStart, kStart + 40 * 60'000}}) {
    for (const int channel : {0, 40, 92}) {
      std::vector<TrendPoint> whole;
      ASSERT_TRUE(opening.archive->TrendWithin(channel, range, whole));
      std::vector<TrendPoint> runs;
      ASSERT_TRUE(opening.archive->ForEachTrendRun(channel, range, [&](auto run) {
        runs.insert(runs.end(), run.begin(), run.end());
        return true;
      })) << opening.archive->problem();
      std::stable_sort(runs.begin(), runs.end(), [](const TrendPoint& a, const TrendPoint& b) {
        return a.unix_ms < b.unix_ms;
      });
      ASSERT_EQ(runs.size(), whole.size()) << "channel " << channel;
      for (std::size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].unix_ms, whole[i].unix_ms);
        EXPECT_TRUE(runs[i].value == whole[i].value ||
                    (std::isnan(runs[i].value) && std::isnan(whole[i].value)));
      }
    }
  }
}

INSTANTIATE_ON_EACH_BACKEND(WebArchiveTest);

}  // namespace
}  // namespace tz4
