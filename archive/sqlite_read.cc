// Reading the SQLite archive: one channel's trend, the totals, and what
// every reading shares (how a failure and damage are said, whether a chunk
// is whole). The export is in sqlite_export.cc, the check in
// sqlite_check.cc. Each reading runs in one read transaction, so that an
// import committed meanwhile is wholly seen or not at all, and every chunk
// read is verified against its checksum (in an archive of a version that
// has them): damage is said, never exported.
#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <limits>

#include "archive/archive_reading.h"
#include "archive/sqlite_archive.h"
#include "decoder/printable_text.h"

namespace tz4 {
namespace {

// Millions of points are hundreds of megabytes touched for the first time:
// in the kernel's large pages (2 MB, where it gives them on request) they
// are mapped in a few hundred steps instead of tens of thousands, which
// otherwise took a third of a trend over ten million beacons.
void AskForLargePages(void* data, std::size_t bytes) {
  constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (start + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t end = (start + bytes) & ~(kLargePage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

bool SqliteArchive::Fail(std::string_view doing) {
  // A page SQLite finds malformed on the way is damage, said as such: an
  // import stops there and adds nothing.
  const int code = db_->failure_code();
  if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB) {
    return Damaged("SQLite finds \"" + db_->failure().message +
                   "\". No log is added to a damaged archive (tz4-decode --check-archive "
                   "says more).");
  }
  problem_ = "The archive " + QuotedPath(path_) + " could not be " + std::string(doing) + ": " +
             db_->failure().message + ".";
  return false;
}

bool SqliteArchive::Damaged(std::string_view what) {
  problem_ = "The archive " + QuotedPath(path_) + " is damaged: " + std::string(what);
  return false;
}

std::string SqliteArchive::ChunkDamage(const char* kind, int channel, std::int64_t first_id,
                                       std::int64_t beacons, std::span<const std::uint8_t> bytes,
                                       std::optional<std::int64_t> checksum) const {
  const std::string which =
      std::string(kind) +
      (channel == kHashChunkChannel ? "" : " of channel " + std::to_string(channel)) + " for " +
      BeaconIdRange(first_id, beacons);
  if (!ChunkShapeIsSound(first_id, beacons, bytes.size())) return "a " + which + " is cut.";
  if (checksum && version_ >= kChecksumVersion &&
      *checksum != ChunkChecksum(channel, first_id, beacons, bytes)) {
    return "the " + which + " fails its checksum.";
  }
  return {};
}

bool SqliteArchive::ChunkSound(const char* kind, int channel, std::int64_t first_id,
                               std::int64_t beacons, std::span<const std::uint8_t> bytes,
                               std::optional<std::int64_t> checksum) {
  const std::string damage = ChunkDamage(kind, channel, first_id, beacons, bytes, checksum);
  return damage.empty() || Damaged(damage);
}

bool SqliteArchive::BeginRead(std::optional<SqliteTransaction>& transaction) {
  if (sqlite3_get_autocommit(db_->get()) == 0) return true;
  transaction.emplace(*db_, SqliteTransaction::Kind::kRead);
  return transaction->begun() || Fail("read");
}

bool SqliteArchive::ForEachBeacon(const TimeRange& range,
                                  const std::function<bool(const ArchivedBeacon&)>& visit) {
  std::optional<SqliteTransaction> transaction;
  return BeginRead(transaction) && ReadBeacons(range, visit);
}

bool SqliteArchive::Trend(int channel, std::vector<TrendPoint>& points) {
  if (version_ >= kTimeChunkVersion) return TrendWithin(channel, {}, points);
  points.clear();
  if (channel < 0 || channel >= kChannelCount) return true;
  std::optional<SqliteTransaction> transaction;
  const bool read = BeginRead(transaction) && ReadTrend(channel, points);
  if (!read) points.clear();
  return read;
}

bool SqliteArchive::TrendWithin(int channel, const TimeRange& range,
                                std::vector<TrendPoint>& points) {
  if (version_ < kTimeChunkVersion) return Archive::TrendWithin(channel, range, points);
  points.clear();
  if (channel < 0 || channel >= kChannelCount) return true;
  std::optional<SqliteTransaction> transaction;
  const bool read = BeginRead(transaction) && ReadTrendFromChunks(channel, range, points);
  if (!read) points.clear();
  return read;
}

bool SqliteArchive::ReadTrendFromChunks(int channel, const TimeRange& range,
                                        std::vector<TrendPoint>& points) {
  const bool bounded = range.since_unix_ms || range.until_unix_ms;
  const std::int64_t since = RangeSince(range);
  const std::int64_t until = RangeUntil(range);
  points.clear();
  {
    // Room for every beacon of the chunks, made once.
    SqliteStatement total =
        db_->Prepare(std::string("SELECT coalesce(sum(timed), 0) FROM time_chunk") +
                     (bounded ? " WHERE latest_unix_ms >= ?1 AND earliest_unix_ms <= ?2" : ""));
    if (bounded) total.Bind(1, since).Bind(2, until);
    if (total.Next() != SqliteStatement::Step::kRow) return Fail("read");
    points.reserve(static_cast<std::size_t>(total.Int(0)));
    AskForLargePages(points.data(), points.capacity() * sizeof(TrendPoint));
  }
  // Beacons archived in time order (as they mostly are) come out in time
  // order; the others are put in time order, equal times staying in the
  // order of their ids, as the time index gives them.
  bool ordered = true;
  const bool read = ForEachTrendChunk(channel, range, [&](const TrendChunk& chunk) {
    // Room for the whole chunk at once, given back below for the beacons
    // left out: no check per beacon.
    std::size_t kept = points.size();
    points.resize(kept + chunk.beacons);
    TrendPoint* const out = points.data();
    std::uint64_t latest = kept == 0 ? 0 : out[kept - 1].unix_ms;
    for (std::size_t i = 0; i < chunk.beacons; ++i) {
      const auto time = static_cast<std::int64_t>(WordAt(chunk.times, i));
      if (time == kNoTime || time < since || time > until) continue;
      const auto unix_ms = static_cast<std::uint64_t>(time);
      ordered = ordered && unix_ms >= latest;
      latest = unix_ms;
      out[kept++] = {unix_ms, std::bit_cast<double>(WordAt(chunk.values, i))};
    }
    points.resize(kept);
    return true;
  });
  if (!read) return false;
  if (!ordered) PutInTimeOrder(points);
  return true;
}

bool SqliteArchive::ReadTrend(int channel, std::vector<TrendPoint>& points) {
  // The channel's values, by beacon id. Ids run from 1 without gaps (no
  // beacon is ever removed), so a plain array holds them.
  std::vector<double> values;
  std::vector<bool> known;
  {
    SqliteStatement chunks =
        db_->Prepare(std::string("SELECT first_beacon_id, beacons, \"values\", ") +
                     (version_ >= kChecksumVersion ? "checksum" : "NULL") +
                     " FROM value_chunk WHERE channel = ? ORDER BY first_beacon_id");
    chunks.Bind(1, channel);
    SqliteStatement::Step step;
    while ((step = chunks.Next()) == SqliteStatement::Step::kRow) {
      const std::int64_t first = chunks.Int(0);
      const std::int64_t count = chunks.Int(1);
      const std::span<const std::uint8_t> bytes = chunks.Blob(2);
      if (!ChunkSound("value chunk", channel, first, count, bytes, chunks.OptionalInt(3))) {
        return false;
      }
      const auto end = static_cast<std::size_t>(first + count);
      if (values.size() < end) {
        values.resize(std::max(end, values.size() * 2));
        known.resize(values.size());
      }
      for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
        values[static_cast<std::size_t>(first) + i] = ValueAt(bytes, i);
        known[static_cast<std::size_t>(first) + i] = true;
      }
    }
    if (step != SqliteStatement::Step::kDone) return Fail("read");
  }
  // The times and ids from the time index alone, already in time order
  // (equal times by id, the order the beacons were archived in).
  SqliteStatement times = db_->Prepare(
      "SELECT received_unix_ms, id FROM beacon INDEXED BY beacon_by_time"
      " WHERE received_unix_ms IS NOT NULL ORDER BY received_unix_ms, id");
  points.reserve(values.size());
  SqliteStatement::Step step;
  while ((step = times.Next()) == SqliteStatement::Step::kRow) {
    const auto id = static_cast<std::size_t>(times.Int(1));
    if (id >= values.size() || !known[id]) {
      return Damaged(NoValuesDamage(static_cast<std::int64_t>(id)));
    }
    points.push_back({static_cast<std::uint64_t>(times.Int(0)), values[id]});
  }
  if (step != SqliteStatement::Step::kDone) return Fail("read");
  return true;
}

bool SqliteArchive::Totals(ArchiveTotals& totals) {
  // From the chunks' rows (a step each, not their blobs): the hash chunks
  // account for every beacon, the time chunks for every time.
  SqliteStatement query = db_->Prepare(
      version_ >= kTimeChunkVersion
          ? "SELECT (SELECT coalesce(sum(beacons), 0) FROM hash_chunk), (SELECT count(*) FROM log),"
            " coalesce(sum(timed), 0), min(earliest_unix_ms), max(latest_unix_ms) FROM time_chunk"
          : "SELECT (SELECT count(*) FROM beacon), (SELECT count(*) FROM log),"
            " count(received_unix_ms), min(received_unix_ms), max(received_unix_ms)"
            " FROM beacon");
  if (query.Next() != SqliteStatement::Step::kRow) return Fail("read");
  totals.beacons = static_cast<std::uint64_t>(query.Int(0));
  totals.logs = static_cast<std::uint64_t>(query.Int(1));
  totals.timed_beacons = static_cast<std::uint64_t>(query.Int(2));
  totals.first_unix_ms.reset();
  totals.last_unix_ms.reset();
  if (!query.IsNull(3)) {
    totals.first_unix_ms = static_cast<std::uint64_t>(query.Int(3));
    totals.last_unix_ms = static_cast<std::uint64_t>(query.Int(4));
  }
  return true;
}

}  // namespace tz4
