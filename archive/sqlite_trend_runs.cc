// A channel's values from the file archive a chunk at a time: the time
// chunks of the range, each with the channel's value chunk of the same
// beacons, checked against their checksums as every read of a chunk is,
// and given to the caller as one run of points before the next is read. A
// chart's thinning of the whole archive then holds one chunk, not every
// value.
#include <limits>

#include "archive/archive_format.h"
#include "archive/sqlite_archive.h"

namespace tz4 {
namespace {

std::int64_t Clamped(std::uint64_t ms) {
  return static_cast<std::int64_t>(
      std::min<std::uint64_t>(ms, std::numeric_limits<std::int64_t>::max()));
}

}  // namespace

bool SqliteArchive::ForEachTrendRun(int channel, const TimeRange& range,
                                    const std::function<bool(std::span<const TrendPoint>)>& visit) {
  // An archive from before time chunks has no runs to give: the whole
  // trend, read the older way.
  if (version_ < kTimeChunkVersion) return Archive::ForEachTrendRun(channel, range, visit);
  if (channel < 0 || channel >= kChannelCount) return true;
  std::optional<SqliteTransaction> transaction;
  if (!BeginRead(transaction)) return false;
  std::string sql =
      "SELECT t.first_beacon_id, t.beacons, t.times, t.checksum, v.beacons, v.\"values\","
      " v.checksum FROM time_chunk t LEFT JOIN value_chunk v"
      " ON v.channel = ?1 AND v.first_beacon_id = t.first_beacon_id";
  const bool bounded = range.since_unix_ms || range.until_unix_ms;
  if (bounded) sql += " WHERE t.latest_unix_ms >= ?2 AND t.earliest_unix_ms <= ?3";
  sql += " ORDER BY t.first_beacon_id";
  SqliteStatement chunks = db_->Prepare(sql);
  if (!chunks) return Fail("read");
  chunks.Bind(1, channel);
  const std::int64_t since = Clamped(range.since_unix_ms.value_or(0));
  const std::int64_t until =
      Clamped(range.until_unix_ms.value_or(std::numeric_limits<std::uint64_t>::max()));
  if (bounded) chunks.Bind(2, since).Bind(3, until);
  std::vector<TrendPoint> run;
  SqliteStatement::Step step;
  while ((step = chunks.Next()) == SqliteStatement::Step::kRow) {
    const std::int64_t first = chunks.Int(0);
    const std::int64_t count = chunks.Int(1);
    const std::span<const std::uint8_t> times = chunks.Blob(2);
    if (!ChunkSound("time chunk", kTimeChunkChannel, first, count, times, chunks.Int(3))) {
      return false;
    }
    if (chunks.IsNull(4) || chunks.Int(4) != count) {
      return Damaged("beacon " + std::to_string(first) + " has no values by channel.");
    }
    const std::span<const std::uint8_t> values = chunks.Blob(5);
    if (!ChunkSound("value chunk", channel, first, count, values, chunks.Int(6))) return false;
    run.resize(static_cast<std::size_t>(count));
    std::size_t kept = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
      const auto time = static_cast<std::int64_t>(WordAt(times, i));
      if (time == kNoTime || time < since || time > until) continue;
      run[kept++] = {static_cast<std::uint64_t>(time), std::bit_cast<double>(WordAt(values, i))};
    }
    if (kept > 0 && !visit(std::span(run).first(kept))) return true;
  }
  if (step != SqliteStatement::Step::kDone) return Fail("read");
  return true;
}

}  // namespace tz4
