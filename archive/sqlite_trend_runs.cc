// A channel's values from the file archive a chunk at a time: the time
// chunks of the range, each with the channel's value chunk of the same
// beacons, checked against their checksums as every read of a chunk is,
// and given to the caller as one run of points before the next is read. A
// chart's thinning of the whole archive then holds one chunk, not every
// value.
#include <bit>

#include "archive/archive_format.h"
#include "archive/archive_reading.h"
#include "archive/sqlite_archive.h"

namespace tz4 {

bool SqliteArchive::ForEachTrendChunk(int channel, const TimeRange& range,
                                      const std::function<bool(const TrendChunk&)>& visit) {
  // The time chunks of the range are found by their earliest and latest
  // time alone: 16 bytes a beacon, in two blobs.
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
  if (bounded) chunks.Bind(2, RangeSince(range)).Bind(3, RangeUntil(range));
  SqliteStatement::Step step;
  while ((step = chunks.Next()) == SqliteStatement::Step::kRow) {
    const std::int64_t first = chunks.Int(0);
    const std::int64_t count = chunks.Int(1);
    const std::span<const std::uint8_t> times = chunks.Blob(2);
    if (!ChunkSound("time chunk", kTimeChunkChannel, first, count, times, chunks.Int(3))) {
      return false;
    }
    if (chunks.IsNull(4) || chunks.Int(4) != count) return Damaged(NoValuesDamage(first));
    const std::span<const std::uint8_t> values = chunks.Blob(5);
    if (!ChunkSound("value chunk", channel, first, count, values, chunks.Int(6))) return false;
    if (!visit({times, values, static_cast<std::size_t>(count)})) return true;
  }
  if (step != SqliteStatement::Step::kDone) return Fail("read");
  return true;
}

bool SqliteArchive::ForEachTrendRun(int channel, const TimeRange& range,
                                    const std::function<bool(std::span<const TrendPoint>)>& visit) {
  // An archive from before time chunks has no runs to give: the whole
  // trend, read the older way.
  if (version_ < kTimeChunkVersion) return Archive::ForEachTrendRun(channel, range, visit);
  if (channel < 0 || channel >= kChannelCount) return true;
  std::optional<SqliteTransaction> transaction;
  if (!BeginRead(transaction)) return false;
  const std::int64_t since = RangeSince(range);
  const std::int64_t until = RangeUntil(range);
  std::vector<TrendPoint> run;
  return ForEachTrendChunk(channel, range, [&](const TrendChunk& chunk) {
    run.resize(chunk.beacons);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < chunk.beacons; ++i) {
      const auto time = static_cast<std::int64_t>(WordAt(chunk.times, i));
      if (time == kNoTime || time < since || time > until) continue;
      run[kept++] = {static_cast<std::uint64_t>(time),
                     std::bit_cast<double>(WordAt(chunk.values, i))};
    }
    return kept == 0 || visit(std::span(run).first(kept));
  });
}

}  // namespace tz4
