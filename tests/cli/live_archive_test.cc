// The queue between a live pass and its archive, against an archive of the
// test's own that can hang, refuse to open, or never answer at all.
#include "app/live_archive.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace tz4 {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What the archive holds of the log, by hex dump: the reception row.
struct Reception {
  std::uint64_t count = 0;
  std::uint64_t first_number = 0;
  std::optional<std::uint64_t> earliest;
  bool operator==(const Reception&) const = default;
};

// The server behind the test's archives. Shared with the sink's thread,
// which may outlive the test's body when it is left behind.
struct Server {
  std::mutex mutex;
  std::condition_variable changed;
  bool hang_commits = false;  // a commit waits while set, as on a lock held elsewhere
  bool hang_opening = false;  // an opening waits while set, as on a server that never answers
  int refuse_openings = 0;
  int openings_refused = 0;
  int commits_begun = 0;
  bool interrupted = false;
  std::map<std::string, Reception> receptions;

  void Set(bool Server::*flag, bool value) {
    const std::lock_guard lock(mutex);
    this->*flag = value;
    changed.notify_all();
  }
  int Begun() {
    const std::lock_guard lock(mutex);
    return commits_begun;
  }
  bool Interrupted() {
    const std::lock_guard lock(mutex);
    return interrupted;
  }
  int Refused() {
    const std::lock_guard lock(mutex);
    return openings_refused;
  }
  void RefuseOpenings(int n) {
    const std::lock_guard lock(mutex);
    refuse_openings = n;
  }
  std::map<std::string, Reception> Held() {
    const std::lock_guard lock(mutex);
    return receptions;
  }
};

class TestImport final : public ArchiveImport {
 public:
  explicit TestImport(Server& server) : server_(server) {}
  bool Write(const ReceivedBeacon& beacon) override {
    Reception& held = written_[beacon.record->HexDump];
    ++held.count;
    held.first_number = beacon.number;
    held.earliest = beacon.received_unix_ms;
    return true;
  }
  bool Commit() override {
    std::unique_lock lock(server_.mutex);
    ++server_.commits_begun;
    server_.changed.notify_all();
    server_.changed.wait(lock, [&] { return !server_.hang_commits || server_.interrupted; });
    if (server_.interrupted) {
      problem_ = "The archive \"test\" could not be written: interrupted.";
      return false;
    }
    for (const auto& [hex, reception] : written_) server_.receptions[hex] = reception;
    return true;
  }
  ImportCounts counts() const override { return {}; }
  const std::string& problem() const override { return problem_; }

 private:
  Server& server_;
  std::map<std::string, Reception> written_;
  std::string problem_;
};

class TestArchive final : public Archive {
 public:
  explicit TestArchive(std::shared_ptr<Server> server) : server_(std::move(server)) {}
  std::unique_ptr<ArchiveImport> BeginImport(const ArchiveLogName&, ArchiveImportKind) override {
    return std::make_unique<TestImport>(*server_);
  }
  bool ForEachBeacon(const TimeRange&, const std::function<bool(const ArchivedBeacon&)>&) override {
    return true;
  }
  bool Trend(int, std::vector<TrendPoint>&) override { return true; }
  bool Totals(ArchiveTotals&) override { return true; }
  bool ForEachReception(const std::function<bool(const ListedReception&)>&) override {
    return true;
  }
  bool ForEachReceptionWithin(const TimeRange&,
                              const std::function<bool(const TimedReception&)>&) override {
    return true;
  }
  bool ReceivedBy(const ArchivedBeacon&, std::vector<ArchiveReception>&) override { return true; }
  bool Check(ArchiveCheck&) override { return true; }
  const std::string& problem() const override { return problem_; }
  void Interrupt() override { server_->Set(&Server::interrupted, true); }

 private:
  std::shared_ptr<Server> server_;
  std::string problem_;
};

LiveArchiveSink::Opener OpenerOf(std::shared_ptr<Server> server) {
  return [server](std::string& problem) -> std::unique_ptr<Archive> {
    std::unique_lock lock(server->mutex);
    server->changed.wait(lock, [&] { return !server->hang_opening; });
    if (server->refuse_openings > 0) {
      --server->refuse_openings;
      ++server->openings_refused;
      problem = "The archive \"test\" cannot be reached: connection refused.";
      return nullptr;
    }
    return std::make_unique<TestArchive>(server);
  };
}

bool WaitFor(const std::function<bool()>& condition) {
  const auto limit = Clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (Clock::now() > limit) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

constexpr const char* kLater = "tz4-decode --archive \"test\" \"pass.kss\"";

class LiveArchiveTest : public ::testing::Test {
 protected:
  // Beacon `number` of the log, with the information bytes `hex`, received
  // at `unix_ms`.
  void Give(LiveArchiveSink& sink, const std::string& hex, std::uint64_t number,
            std::uint64_t unix_ms) {
    TlmRecord& record = records_[number];
    record.HexDump = hex;
    sink.Write({number, unix_ms, &record});
  }

  std::shared_ptr<Server> server_ = std::make_shared<Server>();
  std::map<std::uint64_t, TlmRecord> records_;
  LiveArchiveSink::Settings settings_{
      .capacity = 100, .behind_after = milliseconds(50), .retry_after = milliseconds(20)};
};

// A commit that hangs (another station holds the archive's lock) holds up
// nothing: the beacons wait, the operator is told once, and when the
// archive answers every reception is what the log says, a beacon received
// three more times meanwhile once with its count.
TEST_F(LiveArchiveTest, AHungArchiveHoldsUpNothingAndCatchesUpWhenItAnswers) {
  LiveArchiveSink sink(OpenerOf(server_), "pass.kss", kLater, settings_);
  server_->Set(&Server::hang_commits, true);
  Give(sink, "A", 1, 1000);
  ASSERT_TRUE(WaitFor([&] { return server_->Held().empty() && server_->Begun() == 1; }));

  const auto start = Clock::now();
  for (std::uint64_t n = 2; n <= 40; ++n)
    Give(sink, n % 13 == 0 ? "A" : "B" + std::to_string(n), n, 1000 * n);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));

  std::optional<std::string> news;
  ASSERT_TRUE(WaitFor([&] { return (news = sink.TakeNews()).has_value(); }));
  EXPECT_EQ(*news,
            "the archive is behind: 40 beacons wait; the pass goes on and adds them when it "
            "answers");
  EXPECT_EQ(sink.TakeNews(), std::nullopt);
  EXPECT_EQ(sink.archived(), 0u);

  server_->Set(&Server::hang_commits, false);
  ASSERT_TRUE(WaitFor([&] { return sink.archived() == 40; }));
  EXPECT_EQ(sink.TakeNews(), "the archive has caught up: every beacon of the pass so far is in it");
  EXPECT_TRUE(sink.Finish(milliseconds(500)).empty());

  const auto held = server_->Held();
  EXPECT_EQ(held.size(), 37u);
  EXPECT_EQ(held.at("A"), (Reception{4, 1, 1000}));
  EXPECT_EQ(held.at("B40"), (Reception{1, 40, 40000}));
}

// An archive that cannot be reached is said at once, before any beacon,
// with the reason, once; it is tried again while beacons wait.
TEST_F(LiveArchiveTest, AnArchiveAwayIsToldWithItsReasonAndTriedAgain) {
  server_->RefuseOpenings(1000000);
  LiveArchiveSink sink(OpenerOf(server_), "pass.kss", kLater, settings_);
  std::optional<std::string> news;
  ASSERT_TRUE(WaitFor([&] { return (news = sink.TakeNews()).has_value(); }));
  EXPECT_EQ(*news,
            "the archive is away; the pass goes on and adds its beacons when it answers. "
            "The archive \"test\" cannot be reached: connection refused.");
  Give(sink, "A", 1, 1000);
  // Tried again, and still refused: nothing more to say.
  ASSERT_TRUE(WaitFor([&] { return server_->Refused() >= 3; }));
  EXPECT_EQ(sink.TakeNews(), std::nullopt);
  server_->RefuseOpenings(0);
  Give(sink, "B", 2, 2000);
  ASSERT_TRUE(WaitFor([&] { return sink.archived() == 2; }));
  EXPECT_EQ(sink.TakeNews(), "the archive has caught up: every beacon of the pass so far is in it");
  EXPECT_EQ(server_->Held().size(), 2u);
}

// The end of the pass within its budget in every state: a commit that
// hangs is interrupted, an opening that never returns is left behind; the
// lines say how many beacons are missing and how to add them.
TEST_F(LiveArchiveTest, FinishEndsWithinItsBudgetWhateverTheArchiveDoes) {
  const struct {
    const char* name;
    bool Server::*hang;
    bool interrupted;
  } cases[] = {
      {"a commit that hangs", &Server::hang_commits, true},
      {"an opening that never returns", &Server::hang_opening, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_ = std::make_shared<Server>();
    (*server_).*c.hang = true;
    std::vector<std::string> lines;
    {
      LiveArchiveSink sink(OpenerOf(server_), "pass.kss", kLater, settings_);
      Give(sink, "A", 1, 1000);
      Give(sink, "B", 2, 2000);
      Give(sink, "A", 3, 3000);
      const auto start = Clock::now();
      lines = sink.Finish(milliseconds(300));
      EXPECT_LT(Clock::now() - start, milliseconds(300) + std::chrono::seconds(1));
      EXPECT_EQ(sink.archived(), 0u);
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("3 of the 3 beacons did not reach the archive; " +
                                     std::string(kLater) + " adds them"))
        << lines[0];
    EXPECT_EQ(server_->Interrupted(), c.interrupted);
    // The thread left behind ends by itself once the server answers, and
    // touches nothing of the sink, which is gone.
    server_->Set(c.hang, false);
    ASSERT_TRUE(WaitFor([&] { return server_.use_count() == 1; }));
  }
}

// The queue is bounded: beacons past its capacity are left to the log, and
// the operator is told the command that adds them.
TEST_F(LiveArchiveTest, AFullQueueLeavesBeaconsToTheLog) {
  settings_.capacity = 5;
  LiveArchiveSink sink(OpenerOf(server_), "pass.kss", kLater, settings_);
  server_->Set(&Server::hang_commits, true);
  Give(sink, "A", 1, 1000);
  ASSERT_TRUE(WaitFor([&] { return server_->Begun() == 1; }));
  for (std::uint64_t n = 2; n <= 10; ++n) Give(sink, "B" + std::to_string(n), n, 1000 * n);
  // Beacons already waiting are still taken in.
  Give(sink, "B2", 11, 11000);
  EXPECT_EQ(sink.TakeNews(),
            "the archive is so far behind that 5 beacons wait: the pass goes on, and the beacons "
            "from here on are left to the log; " +
                std::string(kLater) + " adds them afterwards");

  server_->Set(&Server::hang_commits, false);
  ASSERT_TRUE(WaitFor([&] { return sink.archived() == 7; }));
  const std::vector<std::string> lines = sink.Finish(milliseconds(500));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "4 of the 11 beacons did not reach the archive; " + std::string(kLater) + " adds them");
  EXPECT_EQ(server_->Held().at("B2"), (Reception{2, 2, 2000}));
}

}  // namespace
}  // namespace tz4
