// Reading a server archive: its beacons in time order (the export), one
// channel's trend, the totals, and every reception log by log (for a copy).
// Each read is one read-only transaction that sees one moment of the
// archive, and every chunk read is checked against its checksum.
#include <algorithm>
#include <array>

#include "archive/archive_reading.h"
#include "archive/libpq_on_demand.h"
#include "archive/pg_server.h"

namespace tz4::pg {
namespace {

// Beacons given back together by ForEachBeacon.
constexpr std::size_t kExportWindow = 2 * kChunkBeacons;

// The export, a window of beacons at a time. Every byte it gives is covered
// by the server's constraints or a checksum, as a file archive's export is:
// the bytes are the beacon (unique, 128 of them), its sequence number,
// error log entry and hex dump are made from them, its values come from
// their checksummed chunks and its reception time is checked against its
// time chunk. A beacon that fails stops the export there.
class BeaconWindow {
 public:
  BeaconWindow(PgArchive& archive, int version)
      : archive_(archive), conn_(archive.conn()), version_(version) {}

  // Reads where the chunks' runs begin and opens the cursor of the
  // beacons in `range`; false with the archive's problem.
  bool Open(const TimeRange& range);
  // Gives every beacon a window at a time until `visit` returns false;
  // false when the reading failed.
  bool VisitAll(const std::function<bool(const ArchivedBeacon&)>& visit);

 private:
  bool ReadRuns();
  // The rows of a window: each beacon, its fields from its bytes, and the
  // runs the window's beacons lie in.
  bool TakeRows(const Result& rows);
  // The chunks of the window's runs: `sql` with the runs' first ids as $1.
  Result ChunksOfRuns(const char* sql);
  bool CheckTimes();
  bool FillValues();
  bool Damaged(const std::string& what);

  PgArchive& archive_;
  Connection& conn_;
  int version_;
  ChunkRuns runs_;
  std::vector<ArchivedBeacon> window_ = std::vector<ArchivedBeacon>(kExportWindow);
  std::vector<std::int64_t> ids_ = std::vector<std::int64_t>(kExportWindow);
  std::size_t count_ = 0;
  // The run of each beacon of the window, and the window's runs in order.
  std::vector<std::size_t> run_of_;
  std::vector<std::size_t> window_runs_;
  BeaconFields fields_;
  std::vector<double> values_;
  std::vector<std::int64_t> times_;
};

bool BeaconWindow::Damaged(const std::string& what) {
  archive_.SetProblem("The archive " + archive_.name() + " is damaged: " + what);
  return false;
}

bool BeaconWindow::ReadRuns() {
  Result runs = conn_.Exec(
      "SELECT first_beacon_id, beacons FROM value_chunk WHERE channel = 0"
      " ORDER BY first_beacon_id",
      {}, true);
  if (!runs.ok()) return archive_.Fail("read");
  for (int i = 0; i < runs.rows(); ++i) {
    runs_.first.push_back(runs.integer(i, 0));
    runs_.beacons.push_back(runs.integer(i, 1));
  }
  return true;
}

bool BeaconWindow::Open(const TimeRange& range) {
  if (!ReadRuns()) return false;
  std::string sql =
      "DECLARE export NO SCROLL CURSOR FOR"
      " SELECT id, received_unix_ms,"
      " (SELECT coalesce(sum(count), 0)::bigint FROM reception WHERE beacon_id = beacon.id),"
      " data FROM beacon";
  const bool bounded = range.since_unix_ms || range.until_unix_ms;
  if (bounded) sql += " WHERE received_unix_ms BETWEEN $1 AND $2";
  sql += " ORDER BY received_unix_ms NULLS LAST, id";
  const Result declared = bounded ? conn_.Exec(sql.c_str(), {std::to_string(RangeSince(range)),
                                                             std::to_string(RangeUntil(range))})
                                  : conn_.Exec(sql.c_str());
  return declared.ok() || archive_.Fail("read");
}

bool BeaconWindow::VisitAll(const std::function<bool(const ArchivedBeacon&)>& visit) {
  const std::string fetch = "FETCH " + std::to_string(kExportWindow) + " FROM export";
  while (true) {
    Result rows = conn_.Exec(fetch.c_str(), {}, true);
    if (!rows.ok()) return archive_.Fail("read");
    if (rows.rows() == 0) return true;
    if (!TakeRows(rows) || !CheckTimes() || !FillValues()) return false;
    for (std::size_t i = 0; i < count_; ++i) {
      if (!visit(window_[i])) return true;
    }
  }
}

bool BeaconWindow::TakeRows(const Result& rows) {
  count_ = static_cast<std::size_t>(rows.rows());
  run_of_.resize(count_);
  window_runs_.clear();
  for (std::size_t i = 0; i < count_; ++i) {
    const int r = static_cast<int>(i);
    const std::int64_t id = rows.integer(r, 0);
    ids_[i] = id;
    ArchivedBeacon& beacon = window_[i];
    beacon.received_unix_ms.reset();
    if (!rows.null(r, 1)) beacon.received_unix_ms = static_cast<std::uint64_t>(rows.integer(r, 1));
    beacon.record.ReceivedUnixMs = beacon.received_unix_ms;
    beacon.receptions = static_cast<std::uint64_t>(rows.integer(r, 2));
    const std::span<const std::uint8_t> data = rows.bytes(r, 3);
    if (data.size() != kInfoBytes) {
      return Damaged(ExportStopDamage(id, " does not hold 128 information bytes"));
    }
    fields_.Fill(data.first<kInfoBytes>(), beacon.record);
    const std::optional<std::size_t> run = runs_.RunOf(id);
    if (!run) return Damaged(NoValuesDamage(id));
    run_of_[i] = *run;
    window_runs_.push_back(*run);
  }
  std::sort(window_runs_.begin(), window_runs_.end());
  window_runs_.erase(std::unique(window_runs_.begin(), window_runs_.end()), window_runs_.end());
  return true;
}

Result BeaconWindow::ChunksOfRuns(const char* sql) {
  std::string firsts = "{";
  for (std::size_t run : window_runs_) {
    if (firsts.size() > 1) firsts += ',';
    firsts += std::to_string(runs_.first[run]);
  }
  firsts += '}';
  return conn_.Exec(sql, {firsts}, true);
}

bool BeaconWindow::CheckTimes() {
  // The time chunks cover the value chunks' runs.
  Result chunks =
      ChunksOfRuns(version_ >= kPackedVersion
                       ? "SELECT first_beacon_id, beacons, times, checksum FROM time_chunk"
                         " WHERE first_beacon_id = ANY($1::bigint[]) ORDER BY first_beacon_id"
                       : "SELECT first_beacon_id, beacons, received_unix_ms, NULL FROM time_chunk"
                         " WHERE first_beacon_id = ANY($1::bigint[]) ORDER BY first_beacon_id");
  if (!chunks.ok()) return archive_.Fail("read");
  for (std::size_t p = 0; p < window_runs_.size(); ++p) {
    const std::size_t run = window_runs_[p];
    const std::int64_t first = runs_.first[run];
    const int r = static_cast<int>(p);
    const bool found = r < chunks.rows() && chunks.integer(r, 0) == first &&
                       chunks.integer(r, 1) == runs_.beacons[run];
    if (!found || !ChunkTimes(chunks, r, 2, version_, first, runs_.beacons[run], times_)) {
      return Damaged("the time chunk for " + BeaconIdRange(first, runs_.beacons[run]) +
                     " is wrong; the export stops before its beacons.");
    }
    for (std::size_t i = 0; i < count_; ++i) {
      if (run_of_[i] != run) continue;
      const std::int64_t time = times_[static_cast<std::size_t>(ids_[i] - first)];
      if (time != StoredTime(window_[i].received_unix_ms).value_or(kNoTime)) {
        return Damaged(
            ExportStopDamage(ids_[i], "'s reception time is not the one in its time chunk"));
      }
    }
  }
  return true;
}

bool BeaconWindow::FillValues() {
  Result chunks =
      ChunksOfRuns(version_ >= kPackedVersion
                       ? "SELECT channel, first_beacon_id, \"values\", checksum FROM value_chunk"
                         " WHERE first_beacon_id = ANY($1::bigint[])"
                       : "SELECT channel, first_beacon_id, \"values\", NULL FROM value_chunk"
                         " WHERE first_beacon_id = ANY($1::bigint[])");
  if (!chunks.ok()) return archive_.Fail("read");
  // [run's place in the window's runs][channel] -> row of `chunks`
  std::vector<std::array<int, kChannels>> row_of(window_runs_.size());
  for (auto& channels : row_of) channels.fill(-1);
  for (int r = 0; r < chunks.rows(); ++r) {
    const auto channel = chunks.integer(r, 0);
    const auto first = chunks.integer(r, 1);
    const auto place = static_cast<std::size_t>(
        std::lower_bound(window_runs_.begin(), window_runs_.end(), 0,
                         [&](std::size_t run, int) { return runs_.first[run] < first; }) -
        window_runs_.begin());
    if (channel < 0 || channel >= kChannelCount || place >= window_runs_.size()) continue;
    row_of[place][static_cast<std::size_t>(channel)] = r;
  }
  for (std::size_t p = 0; p < window_runs_.size(); ++p) {
    const std::size_t run = window_runs_[p];
    const std::int64_t first = runs_.first[run];
    for (std::size_t c = 0; c < kChannels; ++c) {
      const int r = row_of[p][c];
      if (r < 0 || !ChunkValues(chunks, r, 2, version_, static_cast<int>(c), first,
                                runs_.beacons[run], values_)) {
        return Damaged("a value chunk is wrong.");
      }
      for (std::size_t i = 0; i < count_; ++i) {
        if (run_of_[i] != run) continue;
        window_[i].record.Values[c] = values_[static_cast<std::size_t>(ids_[i] - first)];
      }
    }
  }
  return true;
}

}  // namespace

bool PgArchive::BeginRead(Transaction& read) {
  if (!read.open()) return Fail("read");
  if (!read_only_) return true;
  Result version = conn_->Exec("SELECT version FROM tz4_archive", {}, true);
  if (!version.ok() || version.rows() != 1) return Fail("read");
  // A station may have brought the archive to a newer version since this
  // reader opened it.
  if (version.integer(0, 0) > kSchemaVersion) {
    problem_ =
        "The archive " + name_ + " " + NewerVersionRefusal(version.integer(0, 0), kSchemaVersion);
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
  BeaconWindow window(*this, version_);
  return window.Open(range) && window.VisitAll(visit);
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
