// The archive on a PostgreSQL server: what its files share. The schema (see
// docs/server-archive.md) in short:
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
//   station_role which role adds the beacons of which station
//   value_rule   how each channel's value follows from a beacon's bytes,
//                by which the server checks the value chunks a station
//                writes
//
// The files: pg_db (the checked connection, result and transaction layer),
// pg_schema (the numbered migrations and the opening), pg_import (adding a
// log), pg_read (export, trends, totals, receptions), pg_check (the check),
// pg_notify (following the archive). Packing and checksums are
// archive_format's.
//
// Why chunks: a trend of one channel over a million beacons reads 16 MB of
// chunks (values and times) and sorts them here, where a row per beacon and
// channel, or every beacon's row with its 93 values, would make the server
// read a gigabyte, and a million rows sent one by one take seconds. Why
// bytes rather than arrays (as versions 1 and 2 kept them): the server sends
// a bytea as it holds it, where an array goes out element by element, and
// that took most of a trend's time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.h"
#include "archive/archive_format.h"
#include "archive/pg_db.h"

namespace tz4::pg {

inline constexpr int kSchemaVersion = 5;
// The first version whose chunks are packed bytes with checksums.
inline constexpr int kPackedVersion = 3;
inline constexpr const char* kApplication = "tz4-decode archive";
// The advisory lock every merge and every schema change takes: "TZ4A".
inline constexpr const char* kLockSql = "SELECT pg_advisory_xact_lock(1415197761)";
// The channel of the notification sent with every commit that added or
// re-timed beacons.
inline constexpr const char* kNotifyChannel = "tz4_archive_beacons";
inline constexpr std::size_t kChannels = kChunkChannels;
// How every read begins: one moment of the archive, never a write.
inline constexpr const char* kReadSql = "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY";

// A one-dimensional bigint[] as the server sends it in binary, a NULL
// element (a beacon without a time) as kNoTime; false when it is not one.
bool ReadInt8Array(std::span<const std::uint8_t> field, std::vector<std::int64_t>& out);

// A packed chunk in field `column` of `row`, its checksum in the next
// field: whether its key, size and checksum agree.
bool PackedChunkIsSound(const Result& rows, int row, int column, int channel, std::int64_t first,
                        std::int64_t beacons);
// The `beacons` values of the chunk of `channel` from id `first` in field
// `column` of `row` (its checksum in the next field), as an archive of
// `version` keeps them: packed bytes checked against their checksum, or
// before that an array. False when the chunk is damaged.
bool ChunkValues(const Result& rows, int row, int column, int version, int channel,
                 std::int64_t first, std::int64_t beacons, std::vector<double>& out);
// The reception times of a time chunk, likewise (kNoTime for a beacon
// without one).
bool ChunkTimes(const Result& rows, int row, int column, int version, std::int64_t first,
                std::int64_t beacons, std::vector<std::int64_t>& out);

class PgArchive final : public Archive {
 public:
  PgArchive(std::unique_ptr<Connection> conn, std::string name, std::string station)
      : conn_(std::move(conn)), name_(std::move(name)), station_(std::move(station)) {}

  std::unique_ptr<ArchiveImport> BeginImport(
      const ArchiveLogName& log, ArchiveImportKind kind = ArchiveImportKind::kWholeLog) override;
  bool ForEachBeacon(const TimeRange& range,
                     const std::function<bool(const ArchivedBeacon&)>& visit) override;
  bool Trend(int channel, std::vector<TrendPoint>& points) override;
  bool Totals(ArchiveTotals& totals) override;
  bool ForEachReception(const std::function<bool(const ListedReception&)>& visit) override;
  bool keeps_stations() const override { return true; }
  // The queries by pass are in pg_passes.cc.
  bool ForEachReceptionWithin(const TimeRange& range,
                              const std::function<bool(const TimedReception&)>& visit) override;
  bool ReceivedBy(const ArchivedBeacon& beacon, std::vector<ArchiveReception>& receptions) override;
  bool Check(ArchiveCheck& check) override;
  void Interrupt() override { conn_->Interrupt(); }
  const std::string& problem() const override { return problem_; }

  Connection& conn() { return *conn_; }
  const std::string& name() const { return name_; }
  const std::string& station() const { return station_; }
  // "The archive X could not be `doing`: <the server's reason>."; false.
  bool Fail(std::string_view doing);
  void SetProblem(std::string problem) { problem_ = std::move(problem); }
  // An import ended (committed or not): another may begin.
  void ImportEnded() { importing_ = false; }

  // Opened for reading only: the session itself refuses to write.
  void SetReadOnly(int version) {
    read_only_ = true;
    version_ = version;
  }

 private:
  // A read-only transaction that sees one moment of the archive. A reader
  // reads the version anew each time: a station may have brought the
  // archive up to date since it opened (its step waited for the reads
  // before it, and the reads after it see the new tables).
  bool BeginRead(Transaction& read);
  bool ReadBeacons(const TimeRange& range, const std::function<bool(const ArchivedBeacon&)>& visit);
  bool ReadTrend(int channel, std::vector<TrendPoint>& points);
  bool CheckPackedChunks(ArchiveCheck& check);

  std::unique_ptr<Connection> conn_;
  std::string name_;  // quoted, without a password
  std::string station_;
  std::string problem_;
  bool importing_ = false;
  bool read_only_ = false;
  int version_ = kSchemaVersion;  // a reader reads an older one as it is
};

// Starts adding `log` through `archive`'s connection: null with the
// archive's problem set when it cannot.
std::unique_ptr<ArchiveImport> StartImport(PgArchive& archive, const ArchiveLogName& log,
                                           ArchiveImportKind kind);

}  // namespace tz4::pg
