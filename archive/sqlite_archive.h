// The archive on an embedded SQLite file: what its files share. The schema
// and its migrations are in sqlite_schema.cc, the opening of a file in
// sqlite_open.cc;
// adding a log in sqlite_import.cc; the export in sqlite_export.cc; trends
// and totals in sqlite_read.cc; the check in sqlite_check.cc. All of them
// go through the checked layer of sqlite_db.h, and leave packing and
// checksums to archive_format.h.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "archive/archive.h"
#include "archive/archive_format.h"
#include "archive/sqlite_db.h"

namespace tz4 {

// "TZ4A" in the database header's application id field.
inline constexpr int kApplicationId = 0x545A3441;
inline constexpr int kSchemaVersion = 4;
// The first version whose chunks carry a checksum, and whose logs may have
// no stable name.
inline constexpr int kChecksumVersion = 3;
// The first version with hash chunks.
inline constexpr int kHashChunkVersion = 2;
// The first version with time chunks.
inline constexpr int kTimeChunkVersion = 4;

// The earliest and latest known time of a time chunk's beacons; empty when
// none has one.
struct TimeSpan {
  std::optional<std::int64_t> earliest;
  std::optional<std::int64_t> latest;
  std::int64_t timed = 0;  // beacons with a time
};
TimeSpan TimeSpanOf(std::span<const std::int64_t> times);

// A new archive's schema, made under the write lock unless another program
// made it first (and refused when the file turns out to be another
// database); `version` is then the archive's. Empty, or why the archive is
// refused (after "The archive NAME ").
std::string CreateSqliteArchive(SqliteDb& db, std::int64_t& version);
// Brings the archive from `version` to kSchemaVersion, a transaction a
// step; false with `why`.
bool MigrateSqliteArchive(SqliteDb& db, int version, std::string& why);

// The import's statements, prepared once per connection.
struct SqliteImportStatements {
  SqliteStatement find, insert, earlier, receive, value_chunk, hash_chunk, log_count;
  SqliteStatement time_chunk, time_chunk_holding, time_chunk_rewrite;
};

// Follows the SQLite archive at `path` through a read-only connection of
// its own; null with `problem` when it cannot be opened.
std::unique_ptr<ArchiveNotifications> FollowSqliteArchive(const std::string& path,
                                                          std::string& problem);

class SqliteArchive final : public Archive {
 public:
  SqliteArchive(std::unique_ptr<SqliteDb> db, std::string path, int version, bool read_only)
      : db_(std::move(db)), path_(std::move(path)), version_(version), read_only_(read_only) {}
  ~SqliteArchive() override;

  std::unique_ptr<ArchiveImport> BeginImport(
      const ArchiveLogName& log, ArchiveImportKind kind = ArchiveImportKind::kWholeLog) override;
  bool ForEachBeacon(const TimeRange& range,
                     const std::function<bool(const ArchivedBeacon&)>& visit) override;
  bool Trend(int channel, std::vector<TrendPoint>& points) override;
  bool TrendWithin(int channel, const TimeRange& range, std::vector<TrendPoint>& points) override;
  // In sqlite_trend_runs.cc.
  bool ForEachTrendRun(int channel, const TimeRange& range,
                       const std::function<bool(std::span<const TrendPoint>)>& visit) override;
  bool Totals(ArchiveTotals& totals) override;
  bool ForEachReception(const std::function<bool(const ListedReception&)>& visit) override;
  bool Check(ArchiveCheck& check) override;
  // In sqlite_passes.cc.
  bool ForEachReceptionWithin(const TimeRange& range,
                              const std::function<bool(const TimedReception&)>& visit) override;
  bool ReceivedBy(const ArchivedBeacon& beacon, std::vector<ArchiveReception>& receptions) override;
  const std::string& problem() const override { return problem_; }

  SqliteDb& db() { return *db_; }
  // "The archive X could not be `doing`: <SQLite's reason>."; false.
  bool Fail(std::string_view doing);
  // "The archive X is damaged: `what`"; false.
  bool Damaged(std::string_view what);
  // Whether a chunk read from the archive is whole: its shape, and its
  // checksum in an archive that has them. False with the damage said.
  bool ChunkSound(const char* kind, int channel, std::int64_t first_id, std::int64_t beacons,
                  std::span<const std::uint8_t> bytes, std::optional<std::int64_t> checksum);
  // What is wrong with such a chunk ("the value chunk of channel 3 for
  // beacons 1 to 50 fails its checksum."); empty when it is whole.
  std::string ChunkDamage(const char* kind, int channel, std::int64_t first_id,
                          std::int64_t beacons, std::span<const std::uint8_t> bytes,
                          std::optional<std::int64_t> checksum) const;

 private:
  friend class SqliteImport;
  // One read transaction, unless the caller is in one already: what is
  // read is of one moment, an import committed meanwhile wholly seen or not
  // at all. False with the problem said.
  bool BeginRead(std::optional<SqliteTransaction>& transaction);
  bool ReadBeacons(const TimeRange& range, const std::function<bool(const ArchivedBeacon&)>& visit);
  // ReadBeacons' reading of a window of beacons at a time.
  class BeaconWindow;
  bool ReadTrend(int channel, std::vector<TrendPoint>& points);
  // From the time chunks, of an archive that has them.
  bool ReadTrendFromChunks(int channel, const TimeRange& range, std::vector<TrendPoint>& points);
  // The time chunks that reach into the range, in the order of their
  // beacons, each with the channel's value chunk of the same beacons, both
  // checked: what every chunked read of a channel walks (sqlite_trend_runs.cc).
  // `visit` returns false to stop; false with the problem said when a chunk
  // is damaged or SQLite could not read.
  struct TrendChunk {
    std::span<const std::uint8_t> times;
    std::span<const std::uint8_t> values;
    std::size_t beacons = 0;
  };
  bool ForEachTrendChunk(int channel, const TimeRange& range,
                         const std::function<bool(const TrendChunk&)>& visit);
  bool ReadCheck(ArchiveCheck& check);
  // The steps of ReadCheck, each adding what it finds to `state`; false
  // when SQLite could not read what the step reads.
  struct CheckState;
  // SQLite's own check, and the number of beacons the others look for.
  bool CheckIntegrity(CheckState& state);
  bool CheckValueChunks(CheckState& state);
  bool CheckHashChunks(CheckState& state);
  bool CheckTimeChunks(CheckState& state);
  bool CheckBeacons(CheckState& state);
  // Under the import's write lock: every archived beacon's hash into
  // `hashes_`, from hash chunks verified against their checksums that must
  // account for every beacon; false with the damage said when they do not.
  bool ReadyForImport();

  std::unique_ptr<SqliteDb> db_;
  std::string path_;
  int version_;
  bool read_only_;
  std::string problem_;
  std::unique_ptr<SqliteImportStatements> import_;
  bool importing_ = false;
  // The hashes of every archived beacon with its id, read once the import
  // holds the write lock (so that no other program adds one meanwhile): a
  // beacon whose hash is not among them is new without a look into the
  // table, which is most beacons of a new pass.
  HashIndex hashes_;
};

}  // namespace tz4
