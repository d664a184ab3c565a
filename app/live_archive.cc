#include "app/live_archive.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "archive/archive_format.h"

namespace tz4 {

namespace {

using Clock = LiveArchiveSink::Clock;

// One beacon waiting: the log's whole reception of it when it was last
// handed over, and how many beacons of the pass that stands for.
struct Waiting {
  TlmRecord record;
  std::uint64_t count = 0;
  std::uint64_t first_number = 0;
  std::optional<std::uint64_t> earliest;
  std::uint64_t beacons = 0;
  Clock::time_point since;  // the oldest of those beacons was handed over
};
using WaitingMap = std::map<std::string, Waiting>;

std::string Beacons(std::uint64_t n) {
  return std::to_string(n) + (n == 1 ? " beacon" : " beacons");
}
std::string BeaconsWait(std::uint64_t n) { return Beacons(n) + (n == 1 ? " waits" : " wait"); }

}  // namespace

// What the pass's thread and the sink's thread share, each only under
// `mutex`. Held by both, so that a thread left behind at the end never
// reaches anything the pass has destroyed.
struct LiveArchiveSink::Shared {
  std::mutex mutex;
  std::condition_variable wake;   // the sink's thread waits on it
  std::condition_variable ended;  // `Finish` waits on it
  WaitingMap waiting;
  std::uint64_t waiting_beacons = 0;
  // The batch being committed.
  std::uint64_t in_flight_beacons = 0;
  Clock::time_point in_flight_since;
  std::uint64_t archived = 0;
  std::string problem;               // of the last attempt; empty once one succeeds
  std::shared_ptr<Archive> archive;  // while open, for `Interrupt`
  bool stopping = false;             // the pass has ended: commit what waits, then end
  bool give_up = false;              // no time is left: end now
  bool done = false;                 // the thread has ended
};

namespace {

// A failed batch goes back in front of what was handed over meanwhile: a
// newer entry of the same beacon says more of the log, and keeps the
// older one's beacons and age.
void PutBack(WaitingMap& batch, WaitingMap& waiting) {
  for (auto& [hex, older] : batch) {
    auto [at, inserted] = waiting.try_emplace(hex, std::move(older));
    if (inserted) continue;
    at->second.beacons += older.beacons;
    at->second.since = std::min(at->second.since, older.since);
  }
}

// Commits the batch as one import: each beacon as often as the log holds
// it, numbered as at its first reception there and with the earliest time
// the log gives it, so that the reception row says what the log says.
bool Commit(Archive& archive, const ArchiveLogName& log, WaitingMap& batch, std::string& problem) {
  // More of a log still being received: the batch adds to what the log
  // already gave, and takes away none of its earlier receptions.
  std::unique_ptr<ArchiveImport> import = archive.BeginImport(log, ArchiveImportKind::kMoreOfLog);
  if (!import) {
    problem = archive.problem();
    return false;
  }
  bool written = true;
  for (auto& [hex, beacon] : batch) {
    const ReceivedBeacon held{beacon.first_number, beacon.earliest, &beacon.record};
    for (std::uint64_t i = 0; written && i < beacon.count; ++i) written = import->Write(held);
  }
  if (written && import->Commit()) return true;
  problem = import->problem();
  return false;
}

void Serve(const std::shared_ptr<LiveArchiveSink::Shared>& shared,
           const LiveArchiveSink::Opener& open, const std::string& log_path,
           LiveArchiveSink::Settings settings) {
  LiveArchiveSink::Shared& s = *shared;
  std::optional<ArchiveLogName> log;
  Clock::time_point retry_at{};
  std::unique_lock lock(s.mutex);
  // Opened at once, so that an archive that cannot be reached is told
  // before the first beacon waits for it.
  {
    lock.unlock();
    std::string problem;
    std::shared_ptr<Archive> archive = open(problem);
    lock.lock();
    if (!s.give_up) s.archive = archive;
    if (!archive) {
      s.problem = problem.empty() ? "The archive did not answer." : problem;
      retry_at = Clock::now() + settings.retry_after;
    }
  }
  for (;;) {
    // Waits for beacons, the time to try again after a failure, or the end
    // of the pass, which tries once more at once.
    while (!s.give_up && !s.stopping && (s.waiting.empty() || Clock::now() < retry_at)) {
      if (s.waiting.empty()) {
        s.wake.wait(lock);
      } else {
        s.wake.wait_until(lock, retry_at);
      }
    }
    if (s.give_up || s.waiting.empty()) break;

    WaitingMap batch;
    batch.swap(s.waiting);
    s.in_flight_beacons = s.waiting_beacons;
    s.waiting_beacons = 0;
    s.in_flight_since = Clock::time_point::max();
    for (const auto& [hex, beacon] : batch) {
      s.in_flight_since = std::min(s.in_flight_since, beacon.since);
    }
    std::shared_ptr<Archive> archive = s.archive;
    lock.unlock();

    std::string problem;
    if (!log) log = ArchiveLogNameFor(log_path);
    if (!archive) {
      archive = open(problem);
      lock.lock();
      s.archive = archive;
      const bool give_up = s.give_up;
      lock.unlock();
      if (give_up) archive.reset();
    }
    const bool committed = archive && Commit(*archive, *log, batch, problem);

    lock.lock();
    if (committed) {
      s.archived += s.in_flight_beacons;
      s.problem.clear();
    } else {
      s.problem = problem.empty() ? "The archive did not answer." : problem;
      PutBack(batch, s.waiting);
      s.waiting_beacons += s.in_flight_beacons;
      // A connection that failed is opened anew: a server restarted or a
      // connection cut by the network does not come back by itself.
      s.archive.reset();
      retry_at = Clock::now() + settings.retry_after;
    }
    s.in_flight_beacons = 0;
    if (!committed && s.stopping) break;
  }
  s.archive.reset();
  s.done = true;
  s.ended.notify_all();
}

}  // namespace

LiveArchiveSink::LiveArchiveSink(Opener open, std::string log_path, std::string later_command,
                                 Settings settings)
    : shared_(std::make_shared<Shared>()),
      later_command_(std::move(later_command)),
      settings_(settings) {
  thread_ = std::thread([shared = shared_, open = std::move(open), log_path = std::move(log_path),
                         settings] { Serve(shared, open, log_path, settings); });
}

LiveArchiveSink::~LiveArchiveSink() { Finish(std::chrono::milliseconds(0)); }

bool LiveArchiveSink::Write(const ReceivedBeacon& beacon) {
  const TlmRecord& record = *beacon.record;
  Held& held = held_[record.HexDump];
  if (held.count++ == 0) held.first_number = beacon.number;
  held.earliest = EarlierTime(held.earliest, beacon.received_unix_ms);
  ++given_;
  {
    const std::lock_guard lock(shared_->mutex);
    auto at = shared_->waiting.find(record.HexDump);
    if (at == shared_->waiting.end()) {
      if (shared_->waiting.size() >= settings_.capacity) {
        ++left_out_;
        return true;
      }
      at = shared_->waiting.try_emplace(record.HexDump).first;
      at->second.since = Clock::now();
    }
    Waiting& waiting = at->second;
    waiting.record = record;
    waiting.count = held.count;
    waiting.first_number = held.first_number;
    waiting.earliest = held.earliest;
    ++waiting.beacons;
    ++shared_->waiting_beacons;
  }
  shared_->wake.notify_one();
  return true;  // the log and the other outputs go on
}

std::optional<std::string> LiveArchiveSink::TakeNews(Clock::time_point now) {
  if (left_out_ > 0 && !overflow_told_) {
    overflow_told_ = true;
    return "the archive is so far behind that " + std::to_string(settings_.capacity) +
           " beacons wait: the pass goes on, and the beacons from here on are left to the log; " +
           later_command_ + " adds them afterwards";
  }
  std::uint64_t waiting = 0;
  Clock::time_point oldest = Clock::time_point::max();
  std::string problem;
  {
    const std::lock_guard lock(shared_->mutex);
    waiting = shared_->waiting_beacons + shared_->in_flight_beacons;
    if (shared_->in_flight_beacons > 0) oldest = shared_->in_flight_since;
    for (const auto& [hex, beacon] : shared_->waiting) oldest = std::min(oldest, beacon.since);
    problem = shared_->problem;
  }
  if (!told_) {
    if (!problem.empty() && waiting == 0) {
      told_ = true;
      return "the archive is away; the pass goes on and adds its beacons when it answers. " +
             problem;
    }
    if (waiting == 0) return std::nullopt;
    if (!problem.empty()) {
      told_ = true;
      return "the archive is away: " + BeaconsWait(waiting) +
             "; the pass goes on and adds them when it answers. " + problem;
    }
    if (now - oldest >= settings_.behind_after) {
      told_ = true;
      return "the archive is behind: " + BeaconsWait(waiting) +
             "; the pass goes on and adds them when it answers";
    }
    return std::nullopt;
  }
  if (waiting > 0 || !problem.empty()) return std::nullopt;
  told_ = false;
  return "the archive has caught up: every beacon of the pass so far is in it";
}

std::uint64_t LiveArchiveSink::archived() const {
  const std::lock_guard lock(shared_->mutex);
  return shared_->archived;
}

std::vector<std::string> LiveArchiveSink::Finish(std::chrono::milliseconds budget) {
  if (finished_) return {};
  finished_ = true;
  const Clock::time_point deadline = Clock::now() + budget;
  std::unique_lock lock(shared_->mutex);
  shared_->stopping = true;
  shared_->wake.notify_all();
  // Most of the time for committing what waits, the rest for a statement
  // that is interrupted to give up.
  shared_->ended.wait_until(lock, deadline - budget * 2 / 5, [this] { return shared_->done; });
  if (!shared_->done) {
    shared_->give_up = true;
    shared_->wake.notify_all();
    const std::shared_ptr<Archive> archive = shared_->archive;
    lock.unlock();
    if (archive) archive->Interrupt();
    lock.lock();
    shared_->ended.wait_until(lock, deadline, [this] { return shared_->done; });
  }
  const bool done = shared_->done;
  const std::uint64_t archived = shared_->archived;
  const std::string problem = shared_->problem;
  lock.unlock();
  if (done) {
    thread_.join();
  } else {
    thread_.detach();
  }

  if (archived >= given_) return {};
  std::string line = std::to_string(given_ - archived) + " of the " + Beacons(given_) +
                     " did not reach the archive; " + later_command_ + " adds them";
  if (!problem.empty()) line += ". " + problem;
  return {line};
}

}  // namespace tz4
