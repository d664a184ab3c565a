// Adding a log to a server archive. Each import streams its log (binary
// COPY) into a temporary table of its own session, all stations in
// parallel; the merge into the shared tables then runs under one
// transaction-scoped advisory lock, so that merges follow one another.
// Under that lock an import sees every beacon committed before it and no
// other import inserts, so that its new beacons get consecutive ids (and so
// whole value chunks) and `data`'s unique key never has to settle a race.
// The lock ends with the transaction: a killed importer's connection ends,
// its transaction is rolled back and nothing of its log remains.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>

#include "archive/libpq_on_demand.h"
#include "archive/pg_server.h"
#include "decoder/hex_dump.h"
#include "decoder/kiss_timestamp.h"

namespace tz4::pg {
namespace {

class PgImport final : public ArchiveImport {
 public:
  PgImport(PgArchive& archive, ArchiveLogName log, ArchiveImportKind kind)
      : archive_(archive), conn_(archive.conn()), log_(std::move(log)), kind_(kind) {}
  ~PgImport() override;

  bool Start();
  bool Write(const ReceivedBeacon& beacon) override;
  bool Commit() override;
  ImportCounts counts() const override { return counts_; }
  const std::string& problem() const override { return problem_; }
  void Interrupt() override { conn_.Interrupt(); }

 private:
  // The beacons of the log the archive did not hold, in the order of the
  // ids they get: their places among the beacons written (`k`), their
  // times, and the first id.
  struct NewBeacons {
    std::vector<std::int64_t> k;
    std::vector<std::int64_t> times;
    std::int64_t first_id = 0;
  };

  bool Fail(std::string_view doing);
  bool EndCopy();
  std::string LogRow();
  bool NumberArrived(NewBeacons& fresh);
  bool Merge(const std::string& log_id);
  bool WriteChunks(const std::vector<std::int64_t>& new_k,
                   const std::vector<std::int64_t>& new_times, std::int64_t first_id);
  bool RewriteTimeChunks();

  PgArchive& archive_;
  Connection& conn_;
  ArchiveLogName log_;
  ArchiveImportKind kind_;
  std::string copy_;  // COPY data not yet sent
  // The values of every beacon written, by channel: [channel][k].
  std::array<std::vector<double>, kChannels> values_;
  std::int64_t written_ = 0;
  ImportCounts counts_;
  std::string problem_;
  std::unique_ptr<Transaction> transaction_;  // while the import runs
};

PgImport::~PgImport() {
  transaction_.reset();  // rolled back unless committed
  archive_.ImportEnded();
}

bool PgImport::Fail(std::string_view doing) {
  if (problem_.empty()) {
    archive_.Fail(doing);
    problem_ = archive_.problem();
  }
  transaction_.reset();
  return false;
}

bool PgImport::Start() {
  transaction_ = std::make_unique<Transaction>(conn_);
  if (!transaction_->open()) return Fail("written");
  // The log's beacons in this session alone until the commit: `k` is the
  // order they were written in.
  if (!conn_
           .Exec("CREATE TEMPORARY TABLE incoming("
                 " k bigint NOT NULL, number bigint NOT NULL, data bytea NOT NULL,"
                 " received_unix_ms bigint, sequence integer NOT NULL, date_time text NOT NULL,"
                 " error_code smallint NOT NULL, error_address text NOT NULL) ON COMMIT DROP")
           .ok()) {
    return Fail("written");
  }
  if (conn_.Script("COPY incoming FROM STDIN (FORMAT binary)").status() != PGRES_COPY_IN) {
    return Fail("written");
  }
  copy_.assign("PGCOPY\n\377\r\n\0", 11);
  PutBig(copy_, 0, 4);  // flags
  PutBig(copy_, 0, 4);  // header extension
  return true;
}

bool PgImport::Write(const ReceivedBeacon& beacon) {
  if (!transaction_) return false;
  const TlmRecord& record = *beacon.record;
  const std::array<std::uint8_t, kInfoBytes>& data = record.InfoBytes;
  const std::optional<std::int64_t> received = StoredTime(beacon.received_unix_ms);
  const auto field = [this](const void* bytes, std::size_t size) {
    PutBig(copy_, size, 4);
    copy_.append(static_cast<const char*>(bytes), size);
  };
  PutBig(copy_, 8, 2);  // fields
  PutBig(copy_, 8, 4);
  PutBig(copy_, static_cast<std::uint64_t>(written_), 8);
  PutBig(copy_, 8, 4);
  PutBig(copy_, beacon.number, 8);
  field(data.data(), data.size());
  if (received) {
    PutBig(copy_, 8, 4);
    PutBig(copy_, static_cast<std::uint64_t>(*received), 8);
  } else {
    PutBig(copy_, 0xFFFFFFFF, 4);  // NULL
  }
  PutBig(copy_, 4, 4);
  PutBig(copy_, static_cast<std::uint64_t>(static_cast<std::int64_t>(record.SequenceNumber)), 4);
  field(record.DateTimeText.data(), record.DateTimeText.size());
  PutBig(copy_, 2, 4);
  PutBig(copy_, static_cast<std::uint16_t>(record.ErrorCode), 2);
  field(record.ErrorAddress.data(), record.ErrorAddress.size());
  for (std::size_t c = 0; c < kChannels; ++c) {
    values_[c].push_back(StoredValue(record.Values[c]));
  }
  ++written_;
  if (copy_.size() >= (1u << 20)) {
    if (pq::PQputCopyData(conn_.get(), copy_.data(), static_cast<int>(copy_.size())) != 1) {
      return Fail("written");
    }
    copy_.clear();
  }
  return true;
}

// The new beacons' value chunks, every channel's, and their time chunks,
// packed and checksummed here and sent by binary COPY as they are.
bool PgImport::WriteChunks(const std::vector<std::int64_t>& new_k,
                           const std::vector<std::int64_t>& new_times, std::int64_t first_id) {
  PGconn* conn = conn_.get();
  const auto send = [conn](std::string& out, bool last) {
    if (last) PutBig(out, 0xFFFF, 2);
    if ((last || out.size() >= (1u << 20)) &&
        pq::PQputCopyData(conn, out.data(), static_cast<int>(out.size())) != 1) {
      return false;
    }
    if (last || out.size() >= (1u << 20)) out.clear();
    if (!last) return true;
    if (pq::PQputCopyEnd(conn, nullptr) != 1) return false;
    Result end(pq::PQgetResult(conn));
    while (PGresult* r = pq::PQgetResult(conn)) pq::PQclear(r);
    return end.ok();
  };
  const auto put_chunk = [](std::string& out, std::span<const std::uint8_t> packed,
                            std::int64_t checksum) {
    PutBig(out, packed.size(), 4);
    out.append(reinterpret_cast<const char*>(packed.data()), packed.size());
    PutBig(out, 8, 4);
    PutBig(out, static_cast<std::uint64_t>(checksum), 8);
  };
  const std::string header("PGCOPY\n\377\r\n\0\0\0\0\0\0\0\0\0", 19);
  std::vector<double> values(kChunkBeacons);
  std::vector<std::uint8_t> packed;

  if (conn_
          .Script("COPY value_chunk(channel, first_beacon_id, beacons, \"values\", checksum)"
                  " FROM STDIN (FORMAT binary)")
          .status() != PGRES_COPY_IN) {
    return false;
  }
  std::string out = header;
  for (std::size_t begin = 0; begin < new_k.size(); begin += kChunkBeacons) {
    const std::size_t count = std::min(kChunkBeacons, new_k.size() - begin);
    const std::int64_t first = first_id + static_cast<std::int64_t>(begin);
    for (std::size_t c = 0; c < kChannels; ++c) {
      for (std::size_t i = 0; i < count; ++i) {
        values[i] = values_[c][static_cast<std::size_t>(new_k[begin + i])];
      }
      PackValues(std::span(values).first(count), packed);
      PutBig(out, 5, 2);
      PutBig(out, 2, 4);
      PutBig(out, c, 2);
      PutBig(out, 8, 4);
      PutBig(out, static_cast<std::uint64_t>(first), 8);
      PutBig(out, 4, 4);
      PutBig(out, count, 4);
      put_chunk(
          out, packed,
          ChunkChecksum(static_cast<int>(c), first, static_cast<std::int64_t>(count), packed));
      if (!send(out, false)) return false;
    }
  }
  if (!send(out, true)) return false;

  if (conn_
          .Script("COPY time_chunk(first_beacon_id, beacons, times, checksum)"
                  " FROM STDIN (FORMAT binary)")
          .status() != PGRES_COPY_IN) {
    return false;
  }
  out = header;
  for (std::size_t begin = 0; begin < new_k.size(); begin += kChunkBeacons) {
    const std::size_t count = std::min(kChunkBeacons, new_k.size() - begin);
    const std::int64_t first = first_id + static_cast<std::int64_t>(begin);
    PackHashes(std::span(new_times).subspan(begin, count), packed);
    PutBig(out, 4, 2);
    PutBig(out, 8, 4);
    PutBig(out, static_cast<std::uint64_t>(first), 8);
    PutBig(out, 4, 4);
    PutBig(out, count, 4);
    put_chunk(out, packed,
              ChunkChecksum(kTimeChunkChannel, first, static_cast<std::int64_t>(count), packed));
    if (!send(out, false)) return false;
  }
  return send(out, true);
}

// The time chunks of the runs in which a beacon took an earlier time, made
// again from the beacon rows.
bool PgImport::RewriteTimeChunks() {
  Result runs = conn_.Exec(
      "SELECT t.first_beacon_id, t.beacons, (SELECT array_agg(b.received_unix_ms"
      " ORDER BY b.id) FROM beacon b WHERE b.id >= t.first_beacon_id"
      " AND b.id < t.first_beacon_id + t.beacons)"
      " FROM time_chunk t WHERE t.first_beacon_id IN (SELECT DISTINCT"
      " (SELECT max(first_beacon_id) FROM time_chunk WHERE first_beacon_id <= r.id)"
      " FROM retimed r)",
      {}, true);
  if (!runs.ok()) return false;
  std::vector<std::int64_t> times;
  std::vector<std::uint8_t> packed;
  for (int r = 0; r < runs.rows(); ++r) {
    const std::int64_t first = runs.integer(r, 0);
    const std::int64_t beacons = runs.integer(r, 1);
    if (runs.null(r, 2) || !ReadInt8Array(runs.bytes(r, 2), times) ||
        static_cast<std::int64_t>(times.size()) != beacons) {
      problem_ =
          "The archive " + archive_.name() + " is damaged: a time chunk's beacons are missing.";
      return Fail("written");
    }
    PackHashes(times, packed);
    if (!conn_
             .Exec("UPDATE time_chunk SET times = $2, checksum = $3 WHERE first_beacon_id = $1",
                   {Text(std::to_string(first)), Bytes(packed),
                    Text(std::to_string(ChunkChecksum(kTimeChunkChannel, first, beacons, packed)))})
             .ok()) {
      return false;
    }
  }
  return true;
}

// Ends the COPY of the log's beacons into `incoming`.
bool PgImport::EndCopy() {
  PGconn* conn = conn_.get();
  PutBig(copy_, 0xFFFF, 2);  // the end of the COPY data
  if (pq::PQputCopyData(conn, copy_.data(), static_cast<int>(copy_.size())) != 1 ||
      pq::PQputCopyEnd(conn, nullptr) != 1) {
    return false;
  }
  copy_.clear();
  Result end(pq::PQgetResult(conn));
  while (PGresult* r = pq::PQgetResult(conn)) pq::PQclear(r);
  return end.ok();
}

// The log's row, its station's added first when missing (a station bound
// to a role has its row already, and may not add one); empty when it could
// not be written.
std::string PgImport::LogRow() {
  Result known = conn_.Exec("SELECT 1 FROM station WHERE name = $1", {archive_.station()});
  if (!known.ok() ||
      (known.rows() == 0 &&
       !conn_.Exec("INSERT INTO station(name) VALUES($1)", {archive_.station()}).ok())) {
    return {};
  }
  // A log with a stable name is one row however often it is added; one
  // without (a pipe) is a row of its own each time.
  Result log = log_.stable
                   ? conn_.Exec(
                         "INSERT INTO log(station_id, path, named, imported_unix_ms, beacons)"
                         " SELECT id, $2, true, $3, $4 FROM station WHERE name = $1"
                         " ON CONFLICT (station_id, path) WHERE named DO UPDATE SET"
                         " imported_unix_ms = EXCLUDED.imported_unix_ms, beacons = EXCLUDED.beacons"
                         " RETURNING id",
                         {archive_.station(), log_.path, std::to_string(NowUnixMs()),
                          std::to_string(written_)})
                   : conn_.Exec(
                         "INSERT INTO log(station_id, path, named, imported_unix_ms, beacons)"
                         " SELECT id, $2, false, $3, $4 FROM station WHERE name = $1 RETURNING id",
                         {archive_.station(), log_.path, std::to_string(NowUnixMs()),
                          std::to_string(written_)});
  if (!log.ok() || log.rows() != 1) return {};
  return log.text(0, 0);
}

// The distinct beacons of the log, each with the archive's id when it
// holds it already, else the id it gets: numbered on from the last, in the
// order the log gave them (under the lock no other import numbers). Gives
// the new ones' places in the log, their times and the first new id.
bool PgImport::NumberArrived(NewBeacons& fresh_beacons) {
  if (!conn_
           .Exec("CREATE TEMPORARY TABLE arrived ON COMMIT DROP AS"
                 " SELECT g.*, b.id IS NULL AS new,"
                 " coalesce(b.id, (SELECT coalesce(max(id), 0) FROM beacon)"
                 "  + row_number() OVER (PARTITION BY b.id IS NULL ORDER BY g.k)) AS beacon_id"
                 " FROM (SELECT data, min(k) AS k, min(number) AS first_number, count(*) AS count,"
                 "  min(received_unix_ms) AS received_unix_ms FROM incoming GROUP BY data) g"
                 " LEFT JOIN beacon b ON b.data = g.data")
           .ok()) {
    return false;
  }
  // Its size, for the plans of the statements that join it with the
  // archive's tables.
  if (!conn_.Exec("ANALYZE arrived").ok()) return false;
  Result fresh = conn_.Exec(
      "SELECT k, beacon_id, received_unix_ms FROM arrived WHERE new ORDER BY beacon_id", {}, true);
  if (!fresh.ok()) return false;
  fresh_beacons.first_id = fresh.rows() > 0 ? fresh.integer(0, 1) : 0;
  fresh_beacons.k.resize(static_cast<std::size_t>(fresh.rows()));
  fresh_beacons.times.resize(fresh_beacons.k.size());
  for (int i = 0; i < fresh.rows(); ++i) {
    fresh_beacons.k[static_cast<std::size_t>(i)] = fresh.integer(i, 0);
    fresh_beacons.times[static_cast<std::size_t>(i)] =
        fresh.null(i, 2) ? kNoTime : fresh.integer(i, 2);
  }
  return true;
}

// The new beacons, the log's receptions, and the earlier times of the
// beacons held already (after the receptions: the server lets a station
// lower a time only to one a reception of its own gives).
bool PgImport::Merge(const std::string& log_id) {
  return conn_
             .Exec(
                 "INSERT INTO beacon(id, data, received_unix_ms, sequence, date_time, error_code,"
                 " error_address)"
                 " SELECT a.beacon_id, a.data, a.received_unix_ms, i.sequence, i.date_time,"
                 " i.error_code, i.error_address"
                 " FROM arrived a JOIN incoming i ON i.k = a.k WHERE a.new ORDER BY a.beacon_id")
             .ok() &&
         conn_
             .Exec(
                 "INSERT INTO reception(beacon_id, log_id, count, first_number, received_unix_ms)"
                 " SELECT a.beacon_id, $1, a.count, a.first_number, a.received_unix_ms"
                 " FROM arrived a"
                 " ON CONFLICT (beacon_id, log_id) DO UPDATE SET count = EXCLUDED.count,"
                 " first_number = EXCLUDED.first_number,"
                 " received_unix_ms = EXCLUDED.received_unix_ms",
                 {log_id})
             .ok() &&
         // Added again, the log says only what it says now: receptions of
         // beacons it no longer holds go.
         (kind_ == ArchiveImportKind::kMoreOfLog ||
          conn_
              .Exec("DELETE FROM reception r WHERE r.log_id = $1"
                    " AND NOT EXISTS (SELECT 1 FROM arrived a WHERE a.beacon_id = r.beacon_id)",
                    {log_id})
              .ok()) &&
         conn_
             .Exec(
                 "CREATE TEMPORARY TABLE retimed ON COMMIT DROP AS WITH changed AS ("
                 " UPDATE beacon b SET received_unix_ms = a.received_unix_ms FROM arrived a"
                 " WHERE NOT a.new AND a.beacon_id = b.id AND a.received_unix_ms IS NOT NULL"
                 " AND (b.received_unix_ms IS NULL OR a.received_unix_ms < b.received_unix_ms)"
                 " RETURNING b.id) SELECT id FROM changed")
             .ok() &&
         conn_
             .Exec(
                 "UPDATE log SET beacons = (SELECT coalesce(sum(count), 0) FROM reception"
                 " WHERE log_id = $1) WHERE id = $1",
                 {log_id})
             .ok();
}

bool PgImport::Commit() {
  if (!transaction_) return false;
  if (!EndCopy()) return Fail("written");
  // From here on one merge at a time, whichever station.
  if (!conn_.Exec(kLockSql).ok()) return Fail("written");
  const std::string log_id = LogRow();
  if (log_id.empty()) return Fail("written");
  NewBeacons fresh;
  if (!NumberArrived(fresh) || !Merge(log_id)) return Fail("written");
  if (!RewriteTimeChunks()) return Fail("written");
  if (!fresh.k.empty() && !WriteChunks(fresh.k, fresh.times, fresh.first_id)) {
    return Fail("written");
  }
  if (!conn_.Exec("SELECT pg_notify($1, $2)", {kNotifyChannel, std::to_string(fresh.k.size())})
           .ok() ||
      !transaction_->Commit()) {
    return Fail("written");
  }
  transaction_.reset();
  counts_.added = fresh.k.size();
  counts_.already_there = static_cast<std::uint64_t>(written_) - fresh.k.size();
  return true;
}

}  // namespace

std::unique_ptr<ArchiveImport> StartImport(PgArchive& archive, const ArchiveLogName& log,
                                           ArchiveImportKind kind) {
  auto import = std::make_unique<PgImport>(archive, log, kind);
  if (!import->Start()) {
    archive.SetProblem(import->problem());
    return nullptr;
  }
  return import;
}

}  // namespace tz4::pg
