// Reading a server archive: its beacons in time order (the export), one
// channel's trend, the totals, and every reception log by log (for a copy).
// Each read is one read-only transaction that sees one moment of the
// archive.
#include <algorithm>
#include <array>
#include <limits>

#include "archive/libpq_on_demand.h"
#include "archive/pg_archive.h"
#include "archive/pg_server.h"
#include "archive/server_name.h"
#include "decoder/hex_dump.h"
#include "decoder/printable_text.h"

namespace tz4::pg {
namespace {

// Beacons given back together by ForEachBeacon.
constexpr std::size_t kExportWindow = 2 * kChunkBeacons;

// Points in id order into time order, equal times staying in id order (the
// order the beacons were archived in). Each station's log comes in time
// order, so the points are a few runs in time order already (one per
// merge that added beacons of another time): those are merged pairwise
// rather than sorted from scratch.
void PutInTimeOrder(std::vector<TrendPoint>& points) {
  const auto earlier = [](const TrendPoint& a, const TrendPoint& b) {
    return a.unix_ms < b.unix_ms;
  };
  std::vector<std::size_t> runs{0};
  for (std::size_t i = 1; i < points.size(); ++i) {
    if (points[i].unix_ms < points[i - 1].unix_ms) runs.push_back(i);
  }
  runs.push_back(points.size());
  if (runs.size() > 64) {
    std::stable_sort(points.begin(), points.end(), earlier);
    return;
  }
  const auto at = [&points](std::size_t i) {
    return points.begin() + static_cast<std::ptrdiff_t>(i);
  };
  while (runs.size() > 2) {
    std::vector<std::size_t> merged{0};
    for (std::size_t r = 0; r + 2 < runs.size(); r += 2) {
      std::inplace_merge(at(runs[r]), at(runs[r + 1]), at(runs[r + 2]), earlier);
      merged.push_back(runs[r + 2]);
    }
    if ((runs.size() - 1) % 2 == 1) merged.push_back(runs.back());
    runs.swap(merged);
  }
}

std::int64_t Clamped(std::uint64_t ms) {
  return static_cast<std::int64_t>(
      std::min<std::uint64_t>(ms, std::numeric_limits<std::int64_t>::max()));
}

}  // namespace

bool PgArchive::BeginRead(Transaction& read) {
  if (!read.open()) return Fail("read");
  if (!read_only_) return true;
  Result version = conn_->Exec("SELECT version FROM tz4_archive", {}, true);
  if (!version.ok() || version.rows() != 1) return Fail("read");
  if (version.integer(0, 0) > kSchemaVersion) {
    problem_ = "The archive " + name_ + " was brought to archive version " +
               std::to_string(version.integer(0, 0)) +
               " by a newer version of this program, which reads it.";
    return false;
  }
  version_ = static_cast<int>(std::max<std::int64_t>(version.integer(0, 0), 1));
  return true;
}

bool PgArchive::ForEachBeacon(const TimeRange& range,
                              const std::function<bool(const ArchivedBeacon&)>& visit) {
  Transaction read(*conn_, kReadSql);
  return BeginRead(read) && ReadBeacons(range, visit);
}

bool PgArchive::ReadBeacons(const TimeRange& range,
                            const std::function<bool(const ArchivedBeacon&)>& visit) {
  // Where each run of chunks begins: every channel's chunks cover the same
  // runs of beacon ids, written together.
  std::vector<std::int64_t> run_first;
  std::vector<std::int64_t> run_beacons;
  {
    Result runs = conn_->Exec(
        "SELECT first_beacon_id, beacons FROM value_chunk WHERE channel = 0"
        " ORDER BY first_beacon_id",
        {}, true);
    if (!runs.ok()) return Fail("read");
    for (int i = 0; i < runs.rows(); ++i) {
      run_first.push_back(runs.integer(i, 0));
      run_beacons.push_back(runs.integer(i, 1));
    }
  }
  std::string sql =
      "DECLARE export NO SCROLL CURSOR FOR"
      " SELECT id, received_unix_ms,"
      " (SELECT coalesce(sum(count), 0)::bigint FROM reception WHERE beacon_id = beacon.id),"
      " sequence, date_time, error_code, error_address, data FROM beacon";
  const bool bounded = range.since_unix_ms || range.until_unix_ms;
  if (bounded) sql += " WHERE received_unix_ms BETWEEN $1 AND $2";
  sql += " ORDER BY received_unix_ms NULLS LAST, id";
  const Result declared =
      bounded ? conn_->Exec(sql.c_str(), {std::to_string(Clamped(range.since_unix_ms.value_or(0))),
                                          std::to_string(Clamped(range.until_unix_ms.value_or(
                                              std::numeric_limits<std::uint64_t>::max())))})
              : conn_->Exec(sql.c_str());
  if (!declared.ok()) return Fail("read");

  const std::string fetch = "FETCH " + std::to_string(kExportWindow) + " FROM export";
  std::vector<ArchivedBeacon> window(kExportWindow);
  std::vector<std::int64_t> ids(kExportWindow);
  std::vector<double> values;
  while (true) {
    Result rows = conn_->Exec(fetch.c_str(), {}, true);
    if (!rows.ok()) return Fail("read");
    const auto count = static_cast<std::size_t>(rows.rows());
    if (count == 0) return true;
    // The runs this window's beacons lie in.
    std::vector<std::size_t> run_of(count);
    std::vector<std::size_t> runs;
    for (std::size_t i = 0; i < count; ++i) {
      const int r = static_cast<int>(i);
      ids[i] = rows.integer(r, 0);
      ArchivedBeacon& beacon = window[i];
      beacon.received_unix_ms.reset();
      if (!rows.null(r, 1))
        beacon.received_unix_ms = static_cast<std::uint64_t>(rows.integer(r, 1));
      beacon.receptions = static_cast<std::uint64_t>(rows.integer(r, 2));
      TlmRecord& record = beacon.record;
      record.SequenceNumber = static_cast<double>(rows.integer(r, 3));
      record.DateTimeText = rows.text(r, 4);
      record.ErrorCode = static_cast<std::int16_t>(rows.integer(r, 5));
      record.ErrorAddress = rows.text(r, 6);
      const std::string data = rows.text(r, 7);
      SetInformationField(
          record, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
      record.ReceivedUnixMs = beacon.received_unix_ms;
      const auto after = std::upper_bound(run_first.begin(), run_first.end(), ids[i]);
      const auto run = static_cast<std::size_t>(after - run_first.begin());
      if (run == 0 || ids[i] >= run_first[run - 1] + run_beacons[run - 1]) {
        problem_ = "The archive " + name_ + " is damaged: beacon " + std::to_string(ids[i]) +
                   " has no values by channel.";
        return false;
      }
      run_of[i] = run - 1;
      runs.push_back(run - 1);
    }
    std::sort(runs.begin(), runs.end());
    runs.erase(std::unique(runs.begin(), runs.end()), runs.end());
    std::string firsts = "{";
    for (std::size_t run : runs) {
      if (firsts.size() > 1) firsts += ',';
      firsts += std::to_string(run_first[run]);
    }
    firsts += '}';
    Result chunks =
        conn_->Exec(version_ >= kPackedVersion
                        ? "SELECT channel, first_beacon_id, \"values\", checksum FROM value_chunk"
                          " WHERE first_beacon_id = ANY($1::bigint[])"
                        : "SELECT channel, first_beacon_id, \"values\", NULL FROM value_chunk"
                          " WHERE first_beacon_id = ANY($1::bigint[])",
                    {firsts}, true);
    if (!chunks.ok()) return Fail("read");
    // [run's place in `runs`][channel] -> row of `chunks`
    std::vector<std::array<int, kChannels>> row_of(runs.size());
    for (auto& channels : row_of) channels.fill(-1);
    for (int r = 0; r < chunks.rows(); ++r) {
      const auto channel = chunks.integer(r, 0);
      const auto first = chunks.integer(r, 1);
      const auto place =
          std::lower_bound(runs.begin(), runs.end(), 0,
                           [&](std::size_t run, int) { return run_first[run] < first; }) -
          runs.begin();
      if (channel < 0 || channel >= kChannelCount || static_cast<std::size_t>(place) >= runs.size())
        continue;
      row_of[static_cast<std::size_t>(place)][static_cast<std::size_t>(channel)] = r;
    }
    for (std::size_t p = 0; p < runs.size(); ++p) {
      const std::size_t run = runs[p];
      for (std::size_t c = 0; c < kChannels; ++c) {
        const int r = row_of[p][c];
        if (r < 0 || !ChunkValues(chunks, r, 2, version_, static_cast<int>(c), run_first[run],
                                  run_beacons[run], values)) {
          problem_ = "The archive " + name_ + " is damaged: a value chunk is wrong.";
          return false;
        }
        for (std::size_t i = 0; i < count; ++i) {
          if (run_of[i] != run) continue;
          window[i].record.Values[c] = values[static_cast<std::size_t>(ids[i] - run_first[run])];
        }
      }
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (!visit(window[i])) return true;
    }
  }
}

bool PgArchive::Trend(int channel, std::vector<TrendPoint>& points) {
  points.clear();
  if (channel < 0 || channel >= kChannelCount) return true;
  Transaction read(*conn_, kReadSql);
  const bool done = BeginRead(read) && ReadTrend(channel, points);
  if (!done) points.clear();
  return done;
}

bool PgArchive::ReadTrend(int channel, std::vector<TrendPoint>& points) {
  // The channel's values and the beacons' times, each packed by runs of ids
  // (some 120 rows each for a million beacons, sent as they are held), put
  // in time order here: a million rows one by one cost the server and libpq
  // seconds. A row at a time, so that a run is unpacked while the next
  // arrives and its memory is used again for the next.
  const char* sql = version_ >= kPackedVersion
                        ? "SELECT v.first_beacon_id, v.beacons, v.\"values\", v.checksum,"
                          " t.beacons, t.times, t.checksum"
                          " FROM value_chunk v JOIN time_chunk t USING (first_beacon_id)"
                          " WHERE v.channel = $1 ORDER BY v.first_beacon_id"
                        : "SELECT v.first_beacon_id, v.beacons, v.\"values\", NULL,"
                          " t.beacons, t.received_unix_ms, NULL"
                          " FROM value_chunk v JOIN time_chunk t USING (first_beacon_id)"
                          " WHERE v.channel = $1 ORDER BY v.first_beacon_id";
  const std::string channel_text = std::to_string(channel);
  const char* params[] = {channel_text.c_str()};
  if (pq::PQsendQueryParams(conn_->get(), sql, 1, nullptr, params, nullptr, nullptr, 1) != 1) {
    return Fail("read");
  }
  pq::PQsetSingleRowMode(conn_->get());
  bool failed = false;
  bool damaged = false;
  std::int64_t next_id = 1;  // chunks come in id order, one after another
  std::vector<double> values;
  std::vector<std::int64_t> times;
  // A chunk's values and times into the points; false when it is damaged.
  const auto take = [&](const Result& rows, int r) {
    const std::int64_t first = rows.integer(r, 0);
    const std::int64_t count = rows.integer(r, 1);
    if (first != next_id || rows.integer(r, 4) != count) return false;
    next_id = first + count;
    if (points.empty()) points.reserve(static_cast<std::size_t>(count) * 128);
    if (version_ < kPackedVersion) {
      if (!ChunkValues(rows, r, 2, version_, channel, first, count, values) ||
          !ChunkTimes(rows, r, 5, version_, first, count, times)) {
        return false;
      }
      for (std::size_t i = 0; i < values.size(); ++i) {
        if (times[i] != kNoTime) {
          points.push_back({static_cast<std::uint64_t>(times[i]), values[i]});
        }
      }
      return true;
    }
    // Unpacked straight from the bytes received.
    if (!PackedChunkIsSound(rows, r, 2, channel, first, count) ||
        !PackedChunkIsSound(rows, r, 5, kTimeChunkChannel, first, count)) {
      return false;
    }
    const auto value_bytes = rows.bytes(r, 2);
    const auto time_bytes = rows.bytes(r, 5);
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
      const auto time = static_cast<std::int64_t>(WordAt(time_bytes, i));
      if (time != kNoTime) {
        points.push_back({static_cast<std::uint64_t>(time), ValueAt(value_bytes, i)});
      }
    }
    return true;
  };
  // Every result is read, whatever happened: the connection is then ready
  // for the next statement. (Should the server not send a row at a time,
  // the rows come together; they are taken the same way.)
  while (PGresult* raw = pq::PQgetResult(conn_->get())) {
    const Result rows(raw);
    const ExecStatusType status = pq::PQresultStatus(raw);
    if (status != PGRES_SINGLE_TUPLE && status != PGRES_TUPLES_OK && !failed) {
      failed = true;
      Fail("read");
    }
    for (int r = 0; r < rows.rows() && !failed && !damaged; ++r) damaged = !take(rows, r);
  }
  if (failed) return false;
  // Every beacon has its values: the chunks account for each one. Ids run
  // from 1 without a gap (a merge numbers on from the last id under the
  // lock, and one rolled back numbered nothing), so the last id, from the
  // index, is the count.
  if (!damaged) {
    Result count = conn_->Exec("SELECT coalesce(max(id), 0) FROM beacon", {}, true);
    if (!count.ok()) return Fail("read");
    damaged = count.integer(0, 0) != next_id - 1;
  }
  if (damaged) {
    problem_ = "The archive " + name_ + " is damaged: a channel's or the times' chunks are wrong.";
    return false;
  }
  PutInTimeOrder(points);
  return true;
}

// What the server does not already guarantee by its own constraints: every
// beacon's values and time in the chunks, the chunks' shapes and checksums,

bool PgArchive::Totals(ArchiveTotals& totals) {
  Transaction read(*conn_, kReadSql);
  if (!BeginRead(read)) return false;
  Result query = conn_->Exec(
      "SELECT (SELECT count(*) FROM beacon), (SELECT count(*) FROM log),"
      " count(received_unix_ms), min(received_unix_ms), max(received_unix_ms)"
      " FROM beacon",
      {}, true);
  if (!query.ok() || query.rows() != 1) return Fail("read");
  totals.beacons = static_cast<std::uint64_t>(query.integer(0, 0));
  totals.logs = static_cast<std::uint64_t>(query.integer(0, 1));
  totals.timed_beacons = static_cast<std::uint64_t>(query.integer(0, 2));
  totals.first_unix_ms.reset();
  totals.last_unix_ms.reset();
  if (!query.null(0, 3)) {
    totals.first_unix_ms = static_cast<std::uint64_t>(query.integer(0, 3));
    totals.last_unix_ms = static_cast<std::uint64_t>(query.integer(0, 4));
  }
  return true;
}

// Brings the chunks of version 2 (arrays) to packed bytes with their
// checksums, into the columns the step before made: read a few hundred at a

bool PgArchive::ForEachReception(const std::function<bool(const ListedReception&)>& visit) {
  Transaction read(*conn_, kReadSql);
  if (!BeginRead(read)) return false;
  // A cursor, so that a large archive's receptions come a window at a time.
  if (!conn_
           ->Exec("DECLARE listed NO SCROLL CURSOR FOR"
                  " SELECT s.name, l.path, r.count, r.first_number, r.received_unix_ms, b.data,"
                  " l.id, l.named"
                  " FROM reception r JOIN log l ON l.id = r.log_id"
                  " JOIN station s ON s.id = l.station_id JOIN beacon b ON b.id = r.beacon_id"
                  " ORDER BY l.id, r.first_number, b.id")
           .ok()) {
    return Fail("read");
  }
  ListedReception reception;
  while (true) {
    Result rows = conn_->Exec("FETCH 8192 FROM listed", {}, true);
    if (!rows.ok()) return Fail("read");
    if (rows.rows() == 0) return true;
    for (int r = 0; r < rows.rows(); ++r) {
      reception.station = rows.text(r, 0);
      reception.log = rows.text(r, 1);
      reception.count = static_cast<std::uint64_t>(rows.integer(r, 2));
      reception.first_number = static_cast<std::uint64_t>(rows.integer(r, 3));
      reception.received_unix_ms.reset();
      if (!rows.null(r, 4)) {
        reception.received_unix_ms = static_cast<std::uint64_t>(rows.integer(r, 4));
      }
      reception.data = rows.text(r, 5);
      reception.log_id = rows.integer(r, 6);
      reception.named = rows.text(r, 7) != std::string(1, '\0');
      if (!visit(reception)) return true;
    }
  }
}

}  // namespace tz4::pg
