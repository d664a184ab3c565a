// The archive on a PostgreSQL server. The schema (see the README) in short:
//   tz4_archive  one row: what this database is and its schema version
//   station      every station that added beacons, by name
//   log          every log added, by station and absolute path
//   beacon       one row per distinct beacon (its 128 information bytes are
//                unique), with the earliest time any station received it
//   reception    which log (so which station) received a beacon, how often,
//                first when
//   channel      the name and unit of each channel
//   value_chunk  the channel values by channel: those of a run of
//                consecutively numbered beacons as one bytea, 8 bytes a
//                value, packed and checksummed as the file archive packs them
//   time_chunk   the same runs' reception times, packed alike, rewritten
//                with the beacon rows when a station lowers a time
//   channel_value  a view giving one row per beacon and channel, for SQL,
//                through tz4_chunk_values(), which unpacks a value chunk
//
// How stations add at once without losing or doubling anything: each import
// streams its log (binary COPY) into a temporary table of its own session,
// all stations in parallel; the merge into the shared tables then runs
// under one transaction-scoped advisory lock, so that merges follow one
// another. Under that lock an import sees every beacon committed before it
// and no other import inserts, so that its new beacons get consecutive ids
// (and so whole value chunks) and `data`'s unique key never has to settle a
// race. The lock ends with the transaction: a killed importer's connection
// ends, its transaction is rolled back and nothing of its log remains.
//
// Why chunks: a trend of one channel over a million beacons reads 16 MB of
// chunks (values and times) and sorts them here, where a row per beacon and
// channel, or every beacon's row with its 93 values, would make the server
// read a gigabyte, and a million rows sent one by one take seconds. Why
// bytes rather than arrays (as versions 1 and 2 kept them): the server sends
// a bytea as it holds it, where an array goes out element by element, and
// that took most of a trend's time.
#include "archive/pg_archive.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

#include "archive/archive_copy.h"
#include "archive/archive_format.h"
#include "archive/libpq_on_demand.h"
#include "decoder/channel_catalogue.h"
#include "decoder/hex_dump.h"
#include "decoder/kiss_timestamp.h"
#include "decoder/printable_text.h"

namespace tz4 {
namespace {

constexpr int kSchemaVersion = 3;
// The first version whose chunks are packed bytes with checksums.
constexpr int kPackedVersion = 3;
constexpr const char* kApplication = "tz4-decode archive";
// The advisory lock every merge and every schema change takes: "TZ4A".
constexpr const char* kLockSql = "SELECT pg_advisory_xact_lock(1415197761)";
// The channel of the notification sent with every commit that added or
// re-timed beacons.
constexpr const char* kNotifyChannel = "tz4_archive_beacons";
constexpr std::size_t kChannels = kChunkChannels;
// Beacons given back together by ForEachBeacon.
constexpr std::size_t kExportWindow = 2 * kChunkBeacons;
constexpr unsigned kFloat8Oid = 701;

// The schema, one step per version: step i brings version i to i + 1, each
// in a transaction of its own. Version 1: the tables; version 2: the view
// that gives the values to plain SQL; version 3: the chunks as packed bytes
// (the SQL here, the repacking in PackChunks).
const std::array<const char*, kSchemaVersion> kMigrations{
    "CREATE TABLE station("
    " id integer GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
    " name text NOT NULL UNIQUE);"
    "CREATE TABLE log("
    " id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
    " station_id integer NOT NULL REFERENCES station(id),"
    " path text NOT NULL,"
    " named boolean NOT NULL,"
    " imported_unix_ms bigint NOT NULL,"
    " beacons bigint NOT NULL);"
    "CREATE UNIQUE INDEX log_by_path ON log(station_id, path) WHERE named;"
    "CREATE TABLE beacon("
    " id bigint PRIMARY KEY,"
    " data bytea NOT NULL UNIQUE CHECK (length(data) = 128),"
    " received_unix_ms bigint,"
    " sequence integer NOT NULL,"
    " date_time text NOT NULL,"
    " error_code smallint NOT NULL,"
    " error_address text NOT NULL);"
    "CREATE INDEX beacon_by_time ON beacon(received_unix_ms, id);"
    "CREATE TABLE reception("
    " beacon_id bigint NOT NULL,"
    " log_id bigint NOT NULL,"
    " count bigint NOT NULL,"
    " first_number bigint NOT NULL,"
    " received_unix_ms bigint,"
    " PRIMARY KEY(beacon_id, log_id));"
    "CREATE INDEX reception_by_log ON reception(log_id);"
    "CREATE TABLE channel("
    " channel smallint PRIMARY KEY,"
    " name text NOT NULL,"
    " unit text NOT NULL);"
    "CREATE TABLE value_chunk("
    " channel smallint NOT NULL,"
    " first_beacon_id bigint NOT NULL,"
    " beacons integer NOT NULL,"
    " \"values\" double precision[] NOT NULL,"
    " PRIMARY KEY(channel, first_beacon_id));"
    "ALTER TABLE value_chunk ALTER COLUMN \"values\" SET STORAGE EXTERNAL;"
    "CREATE TABLE time_chunk("
    " first_beacon_id bigint PRIMARY KEY,"
    " beacons integer NOT NULL,"
    " received_unix_ms bigint[] NOT NULL);"
    "ALTER TABLE time_chunk ALTER COLUMN received_unix_ms SET STORAGE EXTERNAL;",

    "CREATE VIEW channel_value AS"
    " SELECT b.id AS beacon_id, b.received_unix_ms,"
    " to_timestamp(b.received_unix_ms / 1000.0) AS received,"
    " v.channel, c.name, c.unit, u.value"
    " FROM value_chunk v"
    " CROSS JOIN LATERAL unnest(v.\"values\") WITH ORDINALITY AS u(value, k)"
    " JOIN beacon b ON b.id = v.first_beacon_id + u.k - 1"
    " JOIN channel c ON c.channel = v.channel;",

    // Before PackChunks: the new columns beside the arrays, kept
    // uncompressed (doubles do not compress, and a trend reads them whole).
    "DROP VIEW channel_value;"
    "ALTER TABLE value_chunk ADD COLUMN packed bytea, ADD COLUMN checksum bigint,"
    " ALTER COLUMN packed SET STORAGE EXTERNAL;"
    "ALTER TABLE time_chunk ADD COLUMN times bytea, ADD COLUMN checksum bigint,"
    " ALTER COLUMN times SET STORAGE EXTERNAL;",
};

// After PackChunks has filled the new columns: the arrays go, and the view
// reads the bytes through a function that unpacks a chunk's little-endian
// IEEE 754 doubles with plain SQL arithmetic (no extension needed). Its
// variable holds the chunk fetched once: get_byte on the column itself
// would fetch the whole chunk again for every byte.
constexpr const char* kPackedSchema =
    "ALTER TABLE value_chunk DROP COLUMN \"values\";"
    "ALTER TABLE value_chunk RENAME COLUMN packed TO \"values\";"
    "ALTER TABLE value_chunk ALTER COLUMN \"values\" SET NOT NULL,"
    " ALTER COLUMN checksum SET NOT NULL;"
    "ALTER TABLE time_chunk DROP COLUMN received_unix_ms;"
    "ALTER TABLE time_chunk ALTER COLUMN times SET NOT NULL, ALTER COLUMN checksum SET NOT NULL;"
    "CREATE FUNCTION tz4_chunk_values(chunk bytea)"
    " RETURNS TABLE(k integer, value double precision)"
    " LANGUAGE plpgsql IMMUTABLE STRICT PARALLEL SAFE AS $$\n"
    "DECLARE\n"
    "  bytes bytea := chunk || ''::bytea;\n"
    "BEGIN\n"
    "  RETURN QUERY SELECT w.i, CASE\n"
    "    WHEN w.e = 2047 AND w.m <> 0 THEN 'NaN'::float8\n"
    "    WHEN w.e = 2047 THEN CASE WHEN w.s THEN '-Infinity'::float8 ELSE 'Infinity'::float8 END\n"
    "    WHEN w.e = 0 THEN CASE WHEN w.s THEN -1::float8 ELSE 1::float8 END\n"
    "      * (w.m * 2::float8 ^ -1074)\n"
    "    ELSE CASE WHEN w.s THEN -1::float8 ELSE 1::float8 END\n"
    "      * ((w.m + 4503599627370496)::float8 * 2::float8 ^ (w.e - 1075))\n"
    "  END\n"
    "  FROM (SELECT i, get_byte(bytes, 8 * i + 7) >= 128 AS s,\n"
    "    (get_byte(bytes, 8 * i + 7) & 127) * 16 + (get_byte(bytes, 8 * i + 6) >> 4) AS e,\n"
    "    ((get_byte(bytes, 8 * i + 6) & 15)::bigint << 48)\n"
    "    | (get_byte(bytes, 8 * i + 5)::bigint << 40) | (get_byte(bytes, 8 * i + 4)::bigint << "
    "32)\n"
    "    | (get_byte(bytes, 8 * i + 3)::bigint << 24) | (get_byte(bytes, 8 * i + 2)::bigint << "
    "16)\n"
    "    | (get_byte(bytes, 8 * i + 1)::bigint << 8) | get_byte(bytes, 8 * i)::bigint AS m\n"
    "    FROM generate_series(0, length(bytes) / 8 - 1) AS i) w;\n"
    "END $$;"
    "CREATE VIEW channel_value AS"
    " SELECT b.id AS beacon_id, b.received_unix_ms,"
    " to_timestamp(b.received_unix_ms / 1000.0) AS received,"
    " v.channel, c.name, c.unit, u.value"
    " FROM value_chunk v"
    " CROSS JOIN LATERAL tz4_chunk_values(v.\"values\") AS u"
    " JOIN beacon b ON b.id = v.first_beacon_id + u.k"
    " JOIN channel c ON c.channel = v.channel;";

// Network byte order, as the binary formats of COPY and of results have it.
void PutBig(std::string& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(value >> (8 * i)));
}
std::uint64_t GetBig(const char* bytes, int count) {
  std::uint64_t value = 0;
  for (int i = 0; i < count; ++i) value = value << 8 | static_cast<unsigned char>(bytes[i]);
  return value;
}

// Reads a one-dimensional double precision[] without NULLs, as the server
// sends it in binary; false when it is not one.
bool ReadFloat8Array(const char* bytes, int length, std::vector<double>& out) {
  out.clear();
  if (length < 12) return false;
  const auto ndim = GetBig(bytes, 4);
  const auto has_null = GetBig(bytes + 4, 4);
  const auto type = GetBig(bytes + 8, 4);
  if (ndim == 0) return length == 12 && type == kFloat8Oid;
  if (ndim != 1 || has_null != 0 || type != kFloat8Oid || length < 20) return false;
  const auto count = static_cast<std::size_t>(GetBig(bytes + 12, 4));
  if (static_cast<std::size_t>(length) != 20 + count * 12) return false;
  out.resize(count);
  const char* p = bytes + 20;
  for (std::size_t i = 0; i < count; ++i, p += 12) {
    if (GetBig(p, 4) != 8) return false;
    out[i] = std::bit_cast<double>(GetBig(p + 4, 8));
  }
  return true;
}

// A one-dimensional bigint[] as the server sends it in binary, a NULL
// element (a beacon without a time) as kNoTime; false when it is not one.
bool ReadInt8Array(const char* bytes, int length, std::vector<std::int64_t>& out) {
  out.clear();
  constexpr unsigned kInt8Oid = 20;
  if (length < 12) return false;
  const auto ndim = GetBig(bytes, 4);
  const auto type = GetBig(bytes + 8, 4);
  if (ndim == 0) return length == 12 && type == kInt8Oid;
  if (ndim != 1 || type != kInt8Oid || length < 20) return false;
  const auto count = static_cast<std::size_t>(GetBig(bytes + 12, 4));
  out.resize(count);
  const char* p = bytes + 20;
  const char* end = bytes + length;
  for (std::size_t i = 0; i < count; ++i) {
    if (end - p < 4) return false;
    const auto size = GetBig(p, 4);
    p += 4;
    if (size == 0xFFFFFFFF) {
      out[i] = kNoTime;
      continue;
    }
    if (size != 8 || end - p < 8) return false;
    out[i] = static_cast<std::int64_t>(GetBig(p, 8));
    p += 8;
  }
  return p == end;
}

// One result, cleared when it goes.
class Result {
 public:
  explicit Result(PGresult* result = nullptr) : result_(result) {}
  Result(Result&& other) noexcept : result_(other.result_) { other.result_ = nullptr; }
  Result& operator=(Result&& other) noexcept {
    std::swap(result_, other.result_);
    return *this;
  }
  ~Result() { pq::PQclear(result_); }
  PGresult* get() const { return result_; }
  bool ok() const {
    const ExecStatusType status = pq::PQresultStatus(result_);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
  }
  int rows() const { return pq::PQntuples(result_); }
  bool null(int row, int column) const { return pq::PQgetisnull(result_, row, column) != 0; }
  // A binary int2, int4 or int8 field.
  std::int64_t integer(int row, int column) const {
    const int length = pq::PQgetlength(result_, row, column);
    const std::uint64_t raw = GetBig(pq::PQgetvalue(result_, row, column), length);
    const int unused = 64 - 8 * length;
    return unused == 0 ? static_cast<std::int64_t>(raw)
                       : static_cast<std::int64_t>(raw << unused) >> unused;
  }
  std::string text(int row, int column) const {
    return {pq::PQgetvalue(result_, row, column),
            static_cast<std::size_t>(pq::PQgetlength(result_, row, column))};
  }

 private:
  PGresult* result_;
};

// A packed chunk in field `column` of `row`, its checksum in the next
// field: whether its key, size and checksum agree.
std::span<const std::uint8_t> FieldBytes(const Result& rows, int row, int column) {
  return {reinterpret_cast<const std::uint8_t*>(pq::PQgetvalue(rows.get(), row, column)),
          static_cast<std::size_t>(pq::PQgetlength(rows.get(), row, column))};
}
bool PackedChunkIsSound(const Result& rows, int row, int column, int channel, std::int64_t first,
                        std::int64_t beacons) {
  const auto bytes = FieldBytes(rows, row, column);
  return !rows.null(row, column) && !rows.null(row, column + 1) &&
         ChunkShapeIsSound(first, beacons, bytes.size()) &&
         rows.integer(row, column + 1) == ChunkChecksum(channel, first, beacons, bytes);
}

// The `beacons` values of the chunk of `channel` from id `first` in field
// `column` of `row` (its checksum in the next field), as an archive of
// `version` keeps them: packed bytes checked against their checksum, or
// before that an array. False when the chunk is damaged.
bool ChunkValues(const Result& rows, int row, int column, int version, int channel,
                 std::int64_t first, std::int64_t beacons, std::vector<double>& out) {
  if (version < kPackedVersion) {
    return !rows.null(row, column) &&
           ReadFloat8Array(pq::PQgetvalue(rows.get(), row, column),
                           pq::PQgetlength(rows.get(), row, column), out) &&
           static_cast<std::int64_t>(out.size()) == beacons;
  }
  if (!PackedChunkIsSound(rows, row, column, channel, first, beacons)) return false;
  const auto bytes = FieldBytes(rows, row, column);
  out.resize(static_cast<std::size_t>(beacons));
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = ValueAt(bytes, i);
  return true;
}

// The reception times of a time chunk, likewise (kNoTime for a beacon
// without one).
bool ChunkTimes(const Result& rows, int row, int column, int version, std::int64_t first,
                std::int64_t beacons, std::vector<std::int64_t>& out) {
  if (version < kPackedVersion) {
    return !rows.null(row, column) &&
           ReadInt8Array(pq::PQgetvalue(rows.get(), row, column),
                         pq::PQgetlength(rows.get(), row, column), out) &&
           static_cast<std::int64_t>(out.size()) == beacons;
  }
  if (!PackedChunkIsSound(rows, row, column, kTimeChunkChannel, first, beacons)) return false;
  const auto bytes = FieldBytes(rows, row, column);
  out.resize(static_cast<std::size_t>(beacons));
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::int64_t>(WordAt(bytes, i));
  }
  return true;
}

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

// Bound parameters as text (the server converts them): numbers, names,
// paths; never spliced into the SQL.
Result Exec(PGconn* conn, const char* sql, std::initializer_list<std::string> params = {},
            bool binary_result = false) {
  std::vector<const char*> values;
  for (const std::string& p : params) values.push_back(p.c_str());
  return Result(pq::PQexecParams(conn, sql, static_cast<int>(values.size()), nullptr, values.data(),
                                 nullptr, nullptr, binary_result ? 1 : 0));
}

// A bound parameter: text the server converts, or bytes (a packed chunk)
// sent as they are.
struct Param {
  std::string text;
  std::span<const std::uint8_t> bytes;
  bool binary = false;
};
Param Text(std::string text) { return {std::move(text), {}, false}; }
Param Bytes(std::span<const std::uint8_t> bytes) { return {{}, bytes, true}; }

Result ExecParams(PGconn* conn, const char* sql, const std::vector<Param>& params) {
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats;
  for (const Param& p : params) {
    // A null pointer would be SQL's NULL, not an empty value.
    values.push_back(p.binary
                         ? (p.bytes.empty() ? "" : reinterpret_cast<const char*>(p.bytes.data()))
                         : p.text.c_str());
    lengths.push_back(p.binary ? static_cast<int>(p.bytes.size()) : 0);
    formats.push_back(p.binary ? 1 : 0);
  }
  return Result(pq::PQexecParams(conn, sql, static_cast<int>(values.size()), nullptr, values.data(),
                                 lengths.data(), formats.data(), 0));
}

// Statements without parameters, several at once (the schema's steps).
Result ExecScript(PGconn* conn, const char* sql) { return Result(pq::PQexec(conn, sql)); }

// libpq's message, on one line and without its trailing newline.
std::string ServerMessage(PGconn* conn) {
  std::string message = pq::PQerrorMessage(conn);
  if (message.rfind("ERROR:", 0) == 0) message.erase(0, message.find_first_not_of(' ', 6));
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  std::replace(message.begin(), message.end(), '\n', ' ');
  if (message.empty()) message = "the server gave no reason";
  return PrintableText(message);
}

class PgArchive;

class PgImport final : public ArchiveImport {
 public:
  PgImport(PgArchive& archive, ArchiveLogName log) : archive_(archive), log_(std::move(log)) {}
  ~PgImport() override;

  bool Start();
  bool Write(const ReceivedBeacon& beacon) override;
  bool Commit() override;
  ImportCounts counts() const override { return counts_; }
  const std::string& problem() const override { return problem_; }

 private:
  bool Fail(std::string_view doing);
  bool WriteChunks(const std::vector<std::int64_t>& new_k,
                   const std::vector<std::int64_t>& new_times, std::int64_t first_id);
  bool RewriteTimeChunks();

  PgArchive& archive_;
  ArchiveLogName log_;
  std::string copy_;  // COPY data not yet sent
  // The values of every beacon written, by channel: [channel][k].
  std::array<std::vector<double>, kChannels> values_;
  std::int64_t written_ = 0;
  ImportCounts counts_;
  std::string problem_;
  bool open_ = false;  // a transaction is running
};

class PgArchive final : public Archive {
 public:
  PgArchive(PGconn* conn, std::string name, std::string station)
      : conn_(conn), name_(std::move(name)), station_(std::move(station)) {}
  ~PgArchive() override { pq::PQfinish(conn_); }

  std::unique_ptr<ArchiveImport> BeginImport(const ArchiveLogName& log) override {
    if (read_only_) {
      problem_ = "The archive " + name_ + " was opened for reading; it takes no log.";
      return nullptr;
    }
    if (importing_) {
      problem_ = "The archive " + name_ + " is already taking another log.";
      return nullptr;
    }
    auto import = std::make_unique<PgImport>(*this, log);
    if (!import->Start()) {
      problem_ = import->problem();
      return nullptr;
    }
    importing_ = true;
    return import;
  }
  bool ForEachBeacon(const TimeRange& range,
                     const std::function<bool(const ArchivedBeacon&)>& visit) override;
  bool Trend(int channel, std::vector<TrendPoint>& points) override;
  bool Totals(ArchiveTotals& totals) override;
  bool Check(ArchiveCheck& check) override;
  const std::string& problem() const override { return problem_; }

  bool Fail(std::string_view doing) {
    problem_ = "The archive " + name_ + " could not be " + std::string(doing) + ": " +
               ServerMessage(conn_) + ".";
    return false;
  }
  // A read-only transaction that sees one moment of the archive.
  // A reader reads the version anew each time: a station may have brought
  // the archive up to date since it opened (its step waited for the reads
  // before it, and the reads after it see the new tables).
  bool BeginRead() {
    if (!Exec(conn_, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY").ok()) return Fail("read");
    if (!read_only_) return true;
    Result version = Exec(conn_, "SELECT version FROM tz4_archive", {}, true);
    if (!version.ok() || version.rows() != 1) {
      Fail("read");
      EndRead();
      return false;
    }
    if (version.integer(0, 0) > kSchemaVersion) {
      problem_ = "The archive " + name_ + " was brought to archive version " +
                 std::to_string(version.integer(0, 0)) +
                 " by a newer version of this program, which reads it.";
      EndRead();
      return false;
    }
    version_ = static_cast<int>(std::max<std::int64_t>(version.integer(0, 0), 1));
    return true;
  }
  void EndRead() { Exec(conn_, "ROLLBACK"); }
  bool ReadBeacons(const TimeRange& range, const std::function<bool(const ArchivedBeacon&)>& visit);
  bool ReadTrend(int channel, std::vector<TrendPoint>& points);
  bool CheckPackedChunks(ArchiveCheck& check);

  PGconn* conn_;
  std::string name_;  // quoted, without a password
  std::string station_;
  std::string problem_;
  bool importing_ = false;
  bool read_only_ = false;
  int version_ = kSchemaVersion;  // a reader reads an older one as it is
};

PgImport::~PgImport() {
  if (open_) {
    // A COPY still running ends with the rollback.
    pq::PQputCopyEnd(archive_.conn_, "abandoned");
    while (PGresult* r = pq::PQgetResult(archive_.conn_)) pq::PQclear(r);
    Exec(archive_.conn_, "ROLLBACK");
  }
  archive_.importing_ = false;
}

bool PgImport::Fail(std::string_view doing) {
  archive_.Fail(doing);
  problem_ = archive_.problem_;
  if (open_) {
    pq::PQputCopyEnd(archive_.conn_, "failed");
    while (PGresult* r = pq::PQgetResult(archive_.conn_)) pq::PQclear(r);
    Exec(archive_.conn_, "ROLLBACK");
  }
  open_ = false;
  return false;
}

bool PgImport::Start() {
  PGconn* conn = archive_.conn_;
  if (!Exec(conn, "BEGIN").ok()) return Fail("written");
  open_ = true;
  // The log's beacons in this session alone until the commit: `k` is the
  // order they were written in.
  if (!Exec(conn,
            "CREATE TEMPORARY TABLE incoming("
            " k bigint NOT NULL, number bigint NOT NULL, data bytea NOT NULL,"
            " received_unix_ms bigint, sequence integer NOT NULL, date_time text NOT NULL,"
            " error_code smallint NOT NULL, error_address text NOT NULL) ON COMMIT DROP")
           .ok()) {
    return Fail("written");
  }
  Result copy(pq::PQexec(conn, "COPY incoming FROM STDIN (FORMAT binary)"));
  if (pq::PQresultStatus(copy.get()) != PGRES_COPY_IN) return Fail("written");
  copy_.assign("PGCOPY\n\377\r\n\0", 11);
  PutBig(copy_, 0, 4);  // flags
  PutBig(copy_, 0, 4);  // header extension
  return true;
}

bool PgImport::Write(const ReceivedBeacon& beacon) {
  if (!open_) return false;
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
    // As the SQLite archive does, a NaN comes back as the one quiet NaN.
    const double value = record.Values[c];
    values_[c].push_back(std::isnan(value) ? std::numeric_limits<double>::quiet_NaN() : value);
  }
  ++written_;
  if (copy_.size() >= (1u << 20)) {
    if (pq::PQputCopyData(archive_.conn_, copy_.data(), static_cast<int>(copy_.size())) != 1) {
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
  PGconn* conn = archive_.conn_;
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

  Result copy(pq::PQexec(conn,
                         "COPY value_chunk(channel, first_beacon_id, beacons, \"values\", checksum)"
                         " FROM STDIN (FORMAT binary)"));
  if (pq::PQresultStatus(copy.get()) != PGRES_COPY_IN) return false;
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

  copy = Result(pq::PQexec(conn,
                           "COPY time_chunk(first_beacon_id, beacons, times, checksum)"
                           " FROM STDIN (FORMAT binary)"));
  if (pq::PQresultStatus(copy.get()) != PGRES_COPY_IN) return false;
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
  PGconn* conn = archive_.conn_;
  Result runs = Exec(conn,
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
    if (runs.null(r, 2) ||
        !ReadInt8Array(pq::PQgetvalue(runs.get(), r, 2), pq::PQgetlength(runs.get(), r, 2),
                       times) ||
        static_cast<std::int64_t>(times.size()) != beacons) {
      Fail("written");
      problem_ =
          "The archive " + archive_.name_ + " is damaged: a time chunk's beacons are missing.";
      return false;
    }
    PackHashes(times, packed);
    if (!ExecParams(
             conn, "UPDATE time_chunk SET times = $2, checksum = $3 WHERE first_beacon_id = $1",
             {Text(std::to_string(first)), Bytes(packed),
              Text(std::to_string(ChunkChecksum(kTimeChunkChannel, first, beacons, packed)))})
             .ok()) {
      return false;
    }
  }
  return true;
}

bool PgImport::Commit() {
  if (!open_) return false;
  PGconn* conn = archive_.conn_;
  PutBig(copy_, 0xFFFF, 2);  // the end of the COPY data
  if (pq::PQputCopyData(conn, copy_.data(), static_cast<int>(copy_.size())) != 1 ||
      pq::PQputCopyEnd(conn, nullptr) != 1) {
    return Fail("written");
  }
  copy_.clear();
  {
    Result end(pq::PQgetResult(conn));
    while (PGresult* r = pq::PQgetResult(conn)) pq::PQclear(r);
    if (!end.ok()) return Fail("written");
  }
  // From here on one merge at a time, whichever station.
  if (!Exec(conn, kLockSql).ok()) return Fail("written");

  if (!Exec(conn, "INSERT INTO station(name) VALUES($1) ON CONFLICT (name) DO NOTHING",
            {archive_.station_})
           .ok()) {
    return Fail("written");
  }
  // A log with a stable name is one row however often it is added; one
  // without (a pipe) is a row of its own each time.
  Result log =
      log_.stable ? Exec(conn,
                         "INSERT INTO log(station_id, path, named, imported_unix_ms, beacons)"
                         " SELECT id, $2, true, $3, $4 FROM station WHERE name = $1"
                         " ON CONFLICT (station_id, path) WHERE named DO UPDATE SET"
                         " imported_unix_ms = EXCLUDED.imported_unix_ms, beacons = EXCLUDED.beacons"
                         " RETURNING id",
                         {archive_.station_, log_.path, std::to_string(NowUnixMs()),
                          std::to_string(written_)})
                  : Exec(conn,
                         "INSERT INTO log(station_id, path, named, imported_unix_ms, beacons)"
                         " SELECT id, $2, false, $3, $4 FROM station WHERE name = $1 RETURNING id",
                         {archive_.station_, log_.path, std::to_string(NowUnixMs()),
                          std::to_string(written_)});
  if (!log.ok() || log.rows() != 1) return Fail("written");
  const std::string log_id = log.text(0, 0);

  // The distinct beacons of the log, each with the archive's id when it
  // holds it already, else the id it gets: numbered on from the last, in
  // the order the log gave them (under the lock no other import numbers).
  if (!Exec(conn,
            "CREATE TEMPORARY TABLE arrived ON COMMIT DROP AS"
            " SELECT g.*, b.id IS NULL AS new,"
            " coalesce(b.id, (SELECT coalesce(max(id), 0) FROM beacon)"
            "  + row_number() OVER (PARTITION BY b.id IS NULL ORDER BY g.k)) AS beacon_id"
            " FROM (SELECT data, min(k) AS k, min(number) AS first_number, count(*) AS count,"
            "  min(received_unix_ms) AS received_unix_ms FROM incoming GROUP BY data) g"
            " LEFT JOIN beacon b ON b.data = g.data")
           .ok()) {
    return Fail("written");
  }
  // Its size, for the plans of the statements that join it with the
  // archive's tables.
  if (!Exec(conn, "ANALYZE arrived").ok()) return Fail("written");
  Result fresh =
      Exec(conn, "SELECT k, beacon_id, received_unix_ms FROM arrived WHERE new ORDER BY beacon_id",
           {}, true);
  if (!fresh.ok()) return Fail("written");
  const std::int64_t first_id = fresh.rows() > 0 ? fresh.integer(0, 1) : 0;
  std::vector<std::int64_t> new_k(static_cast<std::size_t>(fresh.rows()));
  std::vector<std::int64_t> new_times(new_k.size());
  for (int i = 0; i < fresh.rows(); ++i) {
    new_k[static_cast<std::size_t>(i)] = fresh.integer(i, 0);
    new_times[static_cast<std::size_t>(i)] = fresh.null(i, 2) ? kNoTime : fresh.integer(i, 2);
  }

  // The new beacons, the earlier times of those held already, and the
  // receptions.
  const bool merged =
      Exec(conn,
           "INSERT INTO beacon(id, data, received_unix_ms, sequence, date_time, error_code,"
           " error_address)"
           " SELECT a.beacon_id, a.data, a.received_unix_ms, i.sequence, i.date_time,"
           " i.error_code, i.error_address"
           " FROM arrived a JOIN incoming i ON i.k = a.k WHERE a.new ORDER BY a.beacon_id")
          .ok() &&
      Exec(conn,
           "CREATE TEMPORARY TABLE retimed ON COMMIT DROP AS WITH changed AS ("
           " UPDATE beacon b SET received_unix_ms = a.received_unix_ms FROM arrived a"
           " WHERE NOT a.new AND a.beacon_id = b.id AND a.received_unix_ms IS NOT NULL"
           " AND (b.received_unix_ms IS NULL OR a.received_unix_ms < b.received_unix_ms)"
           " RETURNING b.id) SELECT id FROM changed")
          .ok() &&
      Exec(conn,
           "INSERT INTO reception(beacon_id, log_id, count, first_number, received_unix_ms)"
           " SELECT a.beacon_id, $1, a.count, a.first_number, a.received_unix_ms FROM arrived a"
           " ON CONFLICT (beacon_id, log_id) DO UPDATE SET count = EXCLUDED.count,"
           " first_number = EXCLUDED.first_number, received_unix_ms = EXCLUDED.received_unix_ms",
           {log_id})
          .ok() &&
      Exec(conn,
           "UPDATE log SET beacons = (SELECT coalesce(sum(count), 0) FROM reception"
           " WHERE log_id = $1) WHERE id = $1",
           {log_id})
          .ok();
  if (!merged) return Fail("written");
  if (!RewriteTimeChunks()) return open_ ? Fail("written") : false;
  if (!new_k.empty() && !WriteChunks(new_k, new_times, first_id)) return Fail("written");
  if (!Exec(conn, "SELECT pg_notify($1, $2)", {kNotifyChannel, std::to_string(new_k.size())})
           .ok() ||
      !Exec(conn, "COMMIT").ok()) {
    return Fail("written");
  }
  open_ = false;
  counts_.added = new_k.size();
  counts_.already_there = static_cast<std::uint64_t>(written_) - new_k.size();
  return true;
}

std::int64_t Clamped(std::uint64_t ms) {
  return static_cast<std::int64_t>(
      std::min<std::uint64_t>(ms, std::numeric_limits<std::int64_t>::max()));
}

bool PgArchive::ForEachBeacon(const TimeRange& range,
                              const std::function<bool(const ArchivedBeacon&)>& visit) {
  if (!BeginRead()) return false;
  const bool read = ReadBeacons(range, visit);
  EndRead();
  return read;
}

bool PgArchive::ReadBeacons(const TimeRange& range,
                            const std::function<bool(const ArchivedBeacon&)>& visit) {
  // Where each run of chunks begins: every channel's chunks cover the same
  // runs of beacon ids, written together.
  std::vector<std::int64_t> run_first;
  std::vector<std::int64_t> run_beacons;
  {
    Result runs = Exec(conn_,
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
  const Result declared = bounded ? Exec(conn_, sql.c_str(),
                                         {std::to_string(Clamped(range.since_unix_ms.value_or(0))),
                                          std::to_string(Clamped(range.until_unix_ms.value_or(
                                              std::numeric_limits<std::uint64_t>::max())))})
                                  : Exec(conn_, sql.c_str());
  if (!declared.ok()) return Fail("read");

  const std::string fetch = "FETCH " + std::to_string(kExportWindow) + " FROM export";
  std::vector<ArchivedBeacon> window(kExportWindow);
  std::vector<std::int64_t> ids(kExportWindow);
  std::vector<double> values;
  while (true) {
    Result rows = Exec(conn_, fetch.c_str(), {}, true);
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
        Exec(conn_,
             version_ >= kPackedVersion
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
  if (!BeginRead()) return false;
  const bool read = ReadTrend(channel, points);
  EndRead();
  if (!read) points.clear();
  return read;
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
  if (pq::PQsendQueryParams(conn_, sql, 1, nullptr, params, nullptr, nullptr, 1) != 1) {
    return Fail("read");
  }
  pq::PQsetSingleRowMode(conn_);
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
    const auto value_bytes = FieldBytes(rows, r, 2);
    const auto time_bytes = FieldBytes(rows, r, 5);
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
  while (PGresult* raw = pq::PQgetResult(conn_)) {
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
    Result count = Exec(conn_, "SELECT coalesce(max(id), 0) FROM beacon", {}, true);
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
// and that every reception is of a beacon and a log the archive holds.
bool PgArchive::Check(ArchiveCheck& check) {
  check = ArchiveCheck();
  check.checksums = version_ >= kPackedVersion;
  if (!BeginRead()) return false;
  struct Probe {
    const char* sql;
    const char* finding;  // "N " is put before it
  };
  const std::vector<Probe> probes =
      check.checksums
          ? std::vector<
                Probe>{{"SELECT count(*) FROM value_chunk WHERE beacons < 1 OR first_beacon_id < 1"
                        " OR length(\"values\") <> 8 * beacons",
                        "value chunks have the wrong shape"},
                       {"SELECT count(*) FROM time_chunk WHERE beacons < 1 OR first_beacon_id < 1"
                        " OR length(times) <> 8 * beacons",
                        "time chunks have the wrong shape"}}
          : std::vector<Probe>{
                {"SELECT count(*) FROM value_chunk WHERE beacons < 1 OR first_beacon_id < 1"
                 " OR coalesce(array_length(\"values\", 1), 0) <> beacons"
                 " OR array_ndims(\"values\") <> 1",
                 "value chunks have the wrong shape"},
                {"SELECT count(*) FROM time_chunk WHERE beacons < 1 OR first_beacon_id < 1"
                 " OR coalesce(array_length(received_unix_ms, 1), 0) <> beacons",
                 "time chunks have the wrong shape"},
                {"SELECT count(*) FROM time_chunk t WHERE t.received_unix_ms IS DISTINCT FROM"
                 " (SELECT array_agg(received_unix_ms ORDER BY id) FROM beacon"
                 " WHERE id >= t.first_beacon_id AND id < t.first_beacon_id + t.beacons)",
                 "time chunks disagree with their beacons' times"}};
  const Probe common[] = {
      {"SELECT count(*) FROM (SELECT channel FROM value_chunk GROUP BY channel"
       " HAVING sum(beacons) <> (SELECT count(*) FROM beacon)) c",
       "channels do not hold a value for every beacon"},
      {"SELECT (SELECT count(DISTINCT channel) FROM value_chunk) - 93 * sign("
       "(SELECT count(*) FROM beacon))",
       "channels are missing or too many"},
      {"SELECT count(*) FROM beacon b WHERE NOT EXISTS (SELECT 1 FROM time_chunk t"
       " WHERE t.first_beacon_id = (SELECT max(first_beacon_id) FROM time_chunk"
       " WHERE first_beacon_id <= b.id) AND b.id < t.first_beacon_id + t.beacons)",
       "beacons have no time chunk"},
      {"SELECT count(*) FROM reception r WHERE NOT EXISTS (SELECT 1 FROM beacon b"
       " WHERE b.id = r.beacon_id) OR NOT EXISTS (SELECT 1 FROM log l WHERE l.id = r.log_id)",
       "receptions are of a beacon or a log the archive does not hold"},
  };
  bool read = true;
  const auto find = [&](const Probe& probe) {
    if (!read) return;
    Result count = Exec(conn_, probe.sql, {}, true);
    if (!count.ok()) {
      read = Fail("checked");
      return;
    }
    const std::int64_t n = count.integer(0, 0);
    if (n != 0) check.findings.push_back(std::to_string(std::abs(n)) + " " + probe.finding + ".");
  };
  for (const Probe& probe : probes) find(probe);
  for (const Probe& probe : common) find(probe);
  if (read && check.checksums) read = CheckPackedChunks(check);
  if (read && !check.checksums) {
    Result chunks = Exec(conn_, "SELECT count(*) FROM value_chunk", {}, true);
    if (chunks.ok()) {
      check.chunks = static_cast<std::uint64_t>(chunks.integer(0, 0));
    } else {
      read = Fail("checked");
    }
  }
  if (read) {
    Result beacons = Exec(conn_, "SELECT count(*) FROM beacon", {}, true);
    if (beacons.ok()) {
      check.beacons = static_cast<std::uint64_t>(beacons.integer(0, 0));
    } else {
      read = Fail("checked");
    }
  }
  EndRead();
  return read;
}

// Every packed chunk against its checksum, read a few hundred at a time,
// and every time chunk against its beacons' rows.
bool PgArchive::CheckPackedChunks(ArchiveCheck& check) {
  struct Pass {
    const char* declare;
    const char* failing;  // "N " is put before it
  };
  const Pass passes[] = {
      {"DECLARE checked NO SCROLL CURSOR FOR SELECT channel, first_beacon_id, beacons,"
       " \"values\", checksum FROM value_chunk WHERE length(\"values\") = 8 * beacons",
       "value chunks fail their checksum"},
      {"DECLARE checked NO SCROLL CURSOR FOR SELECT -2, t.first_beacon_id, t.beacons, t.times,"
       " t.checksum, (SELECT array_agg(b.received_unix_ms ORDER BY b.id) FROM beacon b"
       " WHERE b.id >= t.first_beacon_id AND b.id < t.first_beacon_id + t.beacons)"
       " FROM time_chunk t WHERE length(t.times) = 8 * t.beacons",
       "time chunks fail their checksum"},
  };
  std::vector<std::int64_t> times;
  std::vector<std::int64_t> rows_times;
  std::uint64_t disagreeing = 0;
  for (const Pass& pass : passes) {
    if (!Exec(conn_, pass.declare).ok()) return Fail("checked");
    std::uint64_t failing = 0;
    while (true) {
      Result rows = Exec(conn_, "FETCH 256 FROM checked", {}, true);
      if (!rows.ok()) return Fail("checked");
      if (rows.rows() == 0) break;
      for (int r = 0; r < rows.rows(); ++r) {
        const auto channel = static_cast<int>(rows.integer(r, 0));
        const std::int64_t first = rows.integer(r, 1);
        const std::int64_t beacons = rows.integer(r, 2);
        ++check.chunks;
        if (!PackedChunkIsSound(rows, r, 3, channel, first, beacons)) {
          ++failing;
          continue;
        }
        if (channel != kTimeChunkChannel) continue;
        // A time chunk says what its beacons' rows say.
        ChunkTimes(rows, r, 3, version_, first, beacons, times);
        if (rows.null(r, 5) ||
            !ReadInt8Array(pq::PQgetvalue(rows.get(), r, 5), pq::PQgetlength(rows.get(), r, 5),
                           rows_times) ||
            rows_times != times) {
          ++disagreeing;
        }
      }
    }
    if (!Exec(conn_, "CLOSE checked").ok()) return Fail("checked");
    if (failing != 0) check.findings.push_back(std::to_string(failing) + " " + pass.failing + ".");
  }
  if (disagreeing != 0) {
    check.findings.push_back(std::to_string(disagreeing) +
                             " time chunks disagree with their beacons' times.");
  }
  return true;
}

bool PgArchive::Totals(ArchiveTotals& totals) {
  Result query = Exec(conn_,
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
// time through a cursor, which sees the table as it was before the first
// write. Empty when done; else why not (a damaged chunk, or the server's
// message).
std::string PackChunks(PGconn* conn) {
  struct Pass {
    const char* declare;
    const char* write;
    bool times;
  };
  const Pass passes[] = {
      {"DECLARE old_chunks NO SCROLL CURSOR FOR"
       " SELECT channel, first_beacon_id, beacons, \"values\" FROM value_chunk",
       "UPDATE value_chunk SET packed = $3, checksum = $4"
       " WHERE channel = $1 AND first_beacon_id = $2",
       false},
      {"DECLARE old_chunks NO SCROLL CURSOR FOR"
       " SELECT -2, first_beacon_id, beacons, received_unix_ms FROM time_chunk",
       "UPDATE time_chunk SET times = $2, checksum = $3 WHERE first_beacon_id = $1", true},
  };
  std::vector<double> values;
  std::vector<std::int64_t> times;
  std::vector<std::uint8_t> packed;
  for (const Pass& pass : passes) {
    if (!Exec(conn, pass.declare).ok()) return ServerMessage(conn);
    while (true) {
      Result rows = Exec(conn, "FETCH 256 FROM old_chunks", {}, true);
      if (!rows.ok()) return ServerMessage(conn);
      if (rows.rows() == 0) break;
      for (int r = 0; r < rows.rows(); ++r) {
        const auto channel = static_cast<int>(rows.integer(r, 0));
        const std::int64_t first = rows.integer(r, 1);
        const std::int64_t beacons = rows.integer(r, 2);
        const bool read =
            pass.times
                ? ChunkTimes(rows, r, 3, kPackedVersion - 1, first, beacons, times)
                : ChunkValues(rows, r, 3, kPackedVersion - 1, channel, first, beacons, values);
        if (!read) {
          return "the " + std::string(pass.times ? "time" : "value") + " chunk from beacon " +
                 std::to_string(first) + " is damaged";
        }
        if (pass.times) {
          PackHashes(times, packed);
        } else {
          PackValues(values, packed);
        }
        std::vector<Param> params{
            Text(std::to_string(channel)), Text(std::to_string(first)), Bytes(packed),
            Text(std::to_string(ChunkChecksum(channel, first, beacons, packed)))};
        if (pass.times) params.erase(params.begin());  // a time chunk has no channel column
        if (!ExecParams(conn, pass.write, params).ok()) {
          return ServerMessage(conn);
        }
      }
    }
    if (!Exec(conn, "CLOSE old_chunks").ok()) return ServerMessage(conn);
  }
  return {};
}

// The channel table's rows, as the window and the report name them.
bool FillChannelTable(PGconn* conn) {
  ChannelCatalogue catalogue;
  BuildChannelCatalogue(catalogue);
  for (int i = 0; i < kChannelCount; ++i) {
    const ChannelEntry& entry = catalogue[i];
    if (!Exec(conn, "INSERT INTO channel(channel, name, unit) VALUES($1, $2, $3)",
              {std::to_string(i), entry.Name, entry.Unit})
             .ok()) {
      return false;
    }
  }
  return true;
}

// What the database holds: our version (0 when it holds nothing at all, -1
// when it holds tables that are not an archive), read at one moment.
struct Found {
  bool read = false;
  int version = -1;
  std::string application;
};

Found Inspect(PGconn* conn) {
  Found found;
  // From pg_class itself, read at one moment: a name looked up through the
  // server's catalogue cache may still miss a table another session has
  // committed while this one waited for the lock.
  Result objects = Exec(conn,
                        "SELECT count(*) FILTER (WHERE c.relname = 'tz4_archive'), count(*)"
                        " FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace"
                        " WHERE n.nspname = current_schema()"
                        " AND c.relkind IN ('r', 'v', 'm', 'p', 'f', 'S')");
  if (!objects.ok()) return found;
  if (objects.text(0, 0) != "0") {
    Result row = Exec(conn, "SELECT application, version::bigint FROM tz4_archive", {}, true);
    if (!row.ok()) return found;
    found.read = true;
    if (row.rows() == 1 && row.text(0, 0) == kApplication) {
      found.version = static_cast<int>(
          std::clamp<std::int64_t>(row.integer(0, 1), -1, std::numeric_limits<int>::max()));
    }
    return found;
  }
  // No mark: ours to create only when the schema holds nothing.
  found.read = true;
  found.version = objects.text(0, 1) == "0" ? 0 : -1;
  return found;
}

}  // namespace

int PostgresArchiveVersion() { return kSchemaVersion; }

ArchiveOpening OpenPostgresArchive(const std::string& conninfo, ArchiveAccess access,
                                   const std::string& station) {
  ArchiveOpening opening;
  const std::string name = QuotedPath(ArchiveNameForDisplay(conninfo));
  const auto refuse = [&](std::string why) {
    opening.problem = "The archive " + name + " " + why;
    return std::move(opening);
  };
  if (!pq::Load(opening.problem)) return opening;
  // The string goes to libpq untouched: its service file, password file and
  // `sslmode` apply as they do for psql.
  PGconn* conn = pq::PQconnectdb(conninfo.c_str());
  if (conn == nullptr) return refuse("cannot be reached: out of memory.");
  auto archive = std::make_unique<PgArchive>(conn, name, station);
  if (pq::PQstatus(conn) != CONNECTION_OK) {
    return refuse("cannot be reached: " + ServerMessage(conn) + ".");
  }
  // A log's beacons are grouped, joined and sorted in this session's
  // memory rather than in files: the temporary tables of a large log hold
  // some 100 MB.
  Exec(conn, "SET temp_buffers = '256MB'");
  Exec(conn, "SET work_mem = '256MB'");
  // Quiet notices (CREATE ... IF NOT EXISTS and the like are not ours to
  // print).
  pq::PQsetNoticeProcessor(
      conn, [](void*, const char*) {}, nullptr);

  // What the database holds, read without a lock while it is a current
  // archive; anything else is looked at again under the lock, as another
  // program may be creating or upgrading the archive at this moment (its
  // half-committed tables must not pass for a stranger's).
  Found found = Inspect(conn);
  if (!found.read) return refuse("cannot be read: " + ServerMessage(conn) + ".");
  const std::string foreign =
      "is a database with tables of its own, not an archive of tz4-decode; it was left "
      "untouched.";
  const auto newer = [&](int version) {
    return refuse("was written by a newer version of this program (archive version " +
                  std::to_string(version) + ", this one reads up to " +
                  std::to_string(kSchemaVersion) + "); it was left untouched.");
  };
  if (found.version > kSchemaVersion) return newer(found.version);
  if (access == ArchiveAccess::kExisting) {
    // A reader reads what is there, an older version as it is, and never
    // writes: the session itself refuses to.
    if (found.version < 0) return refuse(foreign);
    if (found.version == 0) return refuse("holds no archive.");
    if (!Exec(conn, "SET default_transaction_read_only = on").ok()) {
      return refuse("cannot be read: " + ServerMessage(conn) + ".");
    }
    archive->read_only_ = true;
    archive->version_ = found.version;
    opening.archive = std::move(archive);
    return opening;
  }
  // Each step of the schema in a transaction of its own, under the lock.
  while (found.version != kSchemaVersion) {
    if (!Exec(conn, "BEGIN").ok() || !Exec(conn, kLockSql).ok()) {
      return refuse("cannot be read: " + ServerMessage(conn) + ".");
    }
    found = Inspect(conn);
    if (!found.read || found.version < 0 || found.version >= kSchemaVersion ||
        (found.version == 0 && access == ArchiveAccess::kExisting)) {
      const std::string why = ServerMessage(conn);
      Exec(conn, "ROLLBACK");
      if (!found.read) return refuse("cannot be read: " + why + ".");
      if (found.version < 0) return refuse(foreign);
      if (found.version > kSchemaVersion) return newer(found.version);
      if (found.version == 0) return refuse("holds no archive.");
      break;  // brought up to date by another program meanwhile
    }
    const int from = found.version;
    bool done = ExecScript(conn, kMigrations[static_cast<std::size_t>(from)]).ok();
    std::string damage;
    if (done && from + 1 == kPackedVersion) {
      damage = PackChunks(conn);
      done = damage.empty() && ExecScript(conn, kPackedSchema).ok();
    }
    if (done && from == 0) {
      done = ExecScript(conn,
                        "CREATE TABLE tz4_archive(application text NOT NULL, version integer NOT "
                        "NULL);"
                        "INSERT INTO tz4_archive VALUES('tz4-decode archive', 0)")
                 .ok() &&
             FillChannelTable(conn);
    }
    done = done &&
           Exec(conn, "UPDATE tz4_archive SET version = $1", {std::to_string(from + 1)}).ok() &&
           Exec(conn, "COMMIT").ok();
    if (!done) {
      const std::string why = damage.empty() ? ServerMessage(conn) : damage;
      Exec(conn, "ROLLBACK");
      return refuse((from == 0
                         ? "cannot be created: " + why
                         : "could not be brought to archive version " + std::to_string(from + 1) +
                               ": " + why + "; it was left as it was") +
                    ".");
    }
    found.version = from + 1;
  }
  opening.archive = std::move(archive);
  return opening;
}

bool ListServerReceptions(const std::string& conninfo,
                          const std::function<bool(const ListedReception&)>& visit,
                          std::string& problem) {
  if (!pq::Load(problem)) return false;
  const std::string name = QuotedPath(ArchiveNameForDisplay(conninfo));
  PGconn* conn = pq::PQconnectdb(conninfo.c_str());
  const auto fail = [&](std::string_view what) {
    problem = "The archive " + name + " " + std::string(what) + ": " +
              (conn ? ServerMessage(conn) : std::string("out of memory")) + ".";
    pq::PQfinish(conn);
    return false;
  };
  if (conn == nullptr || pq::PQstatus(conn) != CONNECTION_OK) return fail("cannot be reached");
  Result rows = Exec(conn,
                     "SELECT s.name, l.path, r.count, r.first_number, r.received_unix_ms, b.data,"
                     " l.id, l.named"
                     " FROM reception r JOIN log l ON l.id = r.log_id"
                     " JOIN station s ON s.id = l.station_id JOIN beacon b ON b.id = r.beacon_id"
                     " ORDER BY l.id, r.first_number, b.id",
                     {}, true);
  if (!rows.ok()) return fail("could not be read");
  ListedReception reception;
  for (int r = 0; r < rows.rows(); ++r) {
    reception.station = rows.text(r, 0);
    reception.log = rows.text(r, 1);
    reception.count = static_cast<std::uint64_t>(rows.integer(r, 2));
    reception.first_number = static_cast<std::uint64_t>(rows.integer(r, 3));
    reception.received_unix_ms.reset();
    if (!rows.null(r, 4))
      reception.received_unix_ms = static_cast<std::uint64_t>(rows.integer(r, 4));
    reception.data = rows.text(r, 5);
    reception.log_id = rows.integer(r, 6);
    reception.named = rows.text(r, 7) != std::string(1, '\0');
    if (!visit(reception)) break;
  }
  pq::PQfinish(conn);
  return true;
}

namespace {

class PgNotifications final : public ArchiveNotifications {
 public:
  explicit PgNotifications(PGconn* conn) : conn_(conn) {}
  ~PgNotifications() override { pq::PQfinish(conn_); }
  int socket() const override { return pq::PQsocket(conn_); }
  bool Drain(bool& added) override {
    added = false;
    if (pq::PQconsumeInput(conn_) == 0) {
      problem_ = "The connection to the archive was lost: " + ServerMessage(conn_) + ".";
      return false;
    }
    while (PGnotify* notify = pq::PQnotifies(conn_)) {
      added = true;
      pq::PQfreemem(notify);
    }
    return true;
  }
  const std::string& problem() const override { return problem_; }

 private:
  PGconn* conn_;
  std::string problem_;
};

}  // namespace

std::unique_ptr<ArchiveNotifications> ListenToArchive(const std::string& conninfo,
                                                      std::string& problem) {
  if (!pq::Load(problem)) return nullptr;
  PGconn* conn = pq::PQconnectdb(conninfo.c_str());
  if (conn == nullptr || pq::PQstatus(conn) != CONNECTION_OK) {
    problem = "The archive " + QuotedPath(ArchiveNameForDisplay(conninfo)) +
              " cannot be reached: " + (conn ? ServerMessage(conn) : "out of memory") + ".";
    pq::PQfinish(conn);
    return nullptr;
  }
  const std::string listen = std::string("LISTEN ") + kNotifyChannel;
  if (!Exec(conn, listen.c_str()).ok()) {
    problem = "The archive " + QuotedPath(ArchiveNameForDisplay(conninfo)) +
              " cannot be followed: " + ServerMessage(conn) + ".";
    pq::PQfinish(conn);
    return nullptr;
  }
  return std::make_unique<PgNotifications>(conn);
}

}  // namespace tz4
