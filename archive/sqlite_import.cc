// Adding a log to the SQLite archive: one transaction per log, under the
// write lock from its start. A beacon held already (same information bytes)
// is found through the hash chunks read at the start; a new one gets a row,
// and its values and hash go into the chunks the import writes as they
// fill. Nothing is part of the archive until the commit.
#include <array>
#include <cstring>

#include "archive/sqlite_archive.h"
#include "decoder/kiss_timestamp.h"
#include "decoder/printable_text.h"

namespace tz4 {

class SqliteImport final : public ArchiveImport {
 public:
  SqliteImport(SqliteArchive& archive, std::int64_t log_id,
               std::unique_ptr<SqliteTransaction> transaction)
      : archive_(archive), log_id_(log_id), transaction_(std::move(transaction)) {}
  ~SqliteImport() override {
    transaction_.reset();  // rolled back unless committed
    archive_.importing_ = false;
  }

  bool Write(const ReceivedBeacon& beacon) override;
  bool Commit() override;
  ImportCounts counts() const override { return counts_; }
  const std::string& problem() const override { return problem_; }

 private:
  bool Fail() {
    if (problem_.empty()) {
      archive_.Fail("written");
      problem_ = archive_.problem_;
    }
    transaction_->Rollback();
    return false;
  }
  bool WriteChunk(const PackedChunk& chunk);

  SqliteArchive& archive_;
  std::int64_t log_id_;
  std::unique_ptr<SqliteTransaction> transaction_;
  ChunkGatherer gatherer_;
  PackedChunk chunk_;
  ImportCounts counts_;
  std::string problem_;
};

bool SqliteImport::Write(const ReceivedBeacon& beacon) {
  if (!transaction_->begun()) return false;
  SqliteImportStatements& s = *archive_.import_;
  const TlmRecord& record = *beacon.record;
  std::array<std::uint8_t, kInfoBytes> data;
  if (!InfoBytesInto(record.HexDump, data.data(), data.size())) {
    problem_ = "A beacon without its information bytes cannot be archived.";
    return Fail();
  }
  const std::int64_t hash = HashOf(data);

  // The beacon, when the archive holds it already: a row under the same
  // hash with the same bytes.
  std::int64_t beacon_id = 0;
  std::optional<std::int64_t> held_time;
  bool failed = false;
  archive_.hashes_.Find(hash, [&](std::int64_t id) {
    const SqliteStatement::Step step = s.find.Bind(1, id).Next();
    const std::span<const std::uint8_t> bytes =
        step == SqliteStatement::Step::kRow ? s.find.Blob(0) : std::span<const std::uint8_t>();
    const bool same =
        bytes.size() == kInfoBytes && std::memcmp(bytes.data(), data.data(), kInfoBytes) == 0;
    if (same) {
      beacon_id = id;
      held_time = s.find.OptionalInt(1);
    }
    s.find.Reset();
    failed = step == SqliteStatement::Step::kError;
    return same || failed;
  });
  if (failed) return Fail();

  const std::optional<std::int64_t> received = StoredTime(beacon.received_unix_ms);
  if (beacon_id != 0) {
    ++counts_.already_there;
    if (TakesTime(held_time, received) && !s.earlier.Bind(1, *received).Bind(2, beacon_id).Run()) {
      return Fail();
    }
  } else {
    const bool inserted = s.insert.BindBlob(1, data)
                              .Bind(2, hash)
                              .Bind(3, received)
                              .Bind(4, static_cast<std::int64_t>(record.SequenceNumber))
                              .BindText(5, record.DateTimeText)
                              .Bind(6, std::int64_t{record.ErrorCode})
                              .BindText(7, record.ErrorAddress)
                              .Run();
    if (!inserted) return Fail();
    beacon_id = sqlite3_last_insert_rowid(archive_.db().get());
    archive_.hashes_.Insert(hash, beacon_id);
    ++counts_.added;
    if (gatherer_.Add(beacon_id, record, hash, chunk_) && !WriteChunk(chunk_)) return Fail();
  }
  if (!s.receive.Bind(1, beacon_id)
           .Bind(2, log_id_)
           .Bind(3, static_cast<std::int64_t>(beacon.number))
           .Run()) {
    return Fail();
  }
  return true;
}

// One row per channel, and the hashes, each with its checksum.
bool SqliteImport::WriteChunk(const PackedChunk& chunk) {
  SqliteImportStatements& s = *archive_.import_;
  const auto beacons = static_cast<std::int64_t>(chunk.beacons);
  for (std::size_t c = 0; c < kChunkChannels; ++c) {
    const auto channel = static_cast<int>(c);
    const std::span<const std::uint8_t> values = chunk.Values(c);
    if (!s.value_chunk.Bind(1, channel)
             .Bind(2, chunk.first_id)
             .Bind(3, beacons)
             .BindBlob(4, values)
             .Bind(5, ChunkChecksum(channel, chunk.first_id, beacons, values))
             .Run()) {
      return false;
    }
  }
  return s.hash_chunk.Bind(1, chunk.first_id)
      .Bind(2, beacons)
      .BindBlob(3, chunk.hashes)
      .Bind(4, ChunkChecksum(kHashChunkChannel, chunk.first_id, beacons, chunk.hashes))
      .Run();
}

bool SqliteImport::Commit() {
  if (!transaction_->begun()) return false;
  if (gatherer_.Flush(chunk_) && !WriteChunk(chunk_)) return Fail();
  if (!archive_.import_->log_count
           .Bind(1, static_cast<std::int64_t>(counts_.added + counts_.already_there))
           .Bind(2, log_id_)
           .Run() ||
      !transaction_->Commit()) {
    return Fail();
  }
  return true;
}

SqliteArchive::~SqliteArchive() {
  import_.reset();  // statements before the connection
  db_.reset();
}

bool SqliteArchive::ReadyForImport() {
  // SQLite's quick check reads every page (not whether the indexes match
  // their tables, which the import does not use to find beacons).
  {
    SqliteStatement quick = db_->Prepare("PRAGMA quick_check(1)");
    if (quick.Next() != SqliteStatement::Step::kRow) return Fail("read");
    if (quick.Text(0) != "ok") {
      return Damaged("SQLite's check of it finds \"" + quick.Text(0) +
                     "\". No log is added to a damaged archive (tz4-decode --check-archive "
                     "says more).");
    }
  }
  // Every value chunk against its checksum: the import adds chunks beside
  // damaged ones only to export them wrong later.
  {
    SqliteStatement chunks = db_->Prepare(
        "SELECT channel, first_beacon_id, beacons, \"values\", checksum FROM value_chunk");
    SqliteStatement::Step step;
    while ((step = chunks.Next()) == SqliteStatement::Step::kRow) {
      if (!ChunkSound("value chunk", static_cast<int>(chunks.Int(0)), chunks.Int(1), chunks.Int(2),
                      chunks.Blob(3), chunks.Int(4))) {
        return false;
      }
    }
    if (step != SqliteStatement::Step::kDone) return Fail("read");
  }
  // Every archived beacon's hash, from the hash chunks alone, without
  // touching the beacons' rows; they must account for every beacon.
  hashes_.Clear();
  std::int64_t hashed = 0;
  SqliteStatement chunks =
      db_->Prepare("SELECT first_beacon_id, beacons, hashes, checksum FROM hash_chunk");
  SqliteStatement::Step step;
  while ((step = chunks.Next()) == SqliteStatement::Step::kRow) {
    const std::int64_t first = chunks.Int(0);
    const std::int64_t count = chunks.Int(1);
    const std::span<const std::uint8_t> bytes = chunks.Blob(2);
    if (!ChunkSound("hash chunk", kHashChunkChannel, first, count, bytes, chunks.Int(3))) {
      return false;
    }
    for (std::int64_t i = 0; i < count; ++i) {
      hashes_.Insert(static_cast<std::int64_t>(WordAt(bytes, static_cast<std::size_t>(i))),
                     first + i);
    }
    hashed += count;
  }
  if (step != SqliteStatement::Step::kDone) return Fail("read");
  const std::optional<std::int64_t> archived = db_->QueryInt("SELECT count(*) FROM beacon");
  if (!archived) return Fail("read");
  if (*archived != hashed) return Damaged("its hash chunks do not account for every beacon.");
  return true;
}

std::unique_ptr<ArchiveImport> SqliteArchive::BeginImport(const ArchiveLogName& log) {
  if (read_only_) {
    problem_ = "The archive " + QuotedPath(path_) + " was opened for reading only.";
    return nullptr;
  }
  if (importing_) {
    problem_ = "The archive " + QuotedPath(path_) + " is already taking another log.";
    return nullptr;
  }
  if (!import_) {
    auto s = std::make_unique<SqliteImportStatements>();
    s->find = db_->Prepare("SELECT data, received_unix_ms FROM beacon WHERE id = ?");
    s->insert = db_->Prepare(
        "INSERT INTO beacon(data, data_hash, received_unix_ms, sequence, date_time,"
        " error_code, error_address) VALUES(?, ?, ?, ?, ?, ?, ?)");
    s->earlier = db_->Prepare("UPDATE beacon SET received_unix_ms = ? WHERE id = ?");
    s->receive = db_->Prepare(
        "INSERT INTO reception(beacon_id, log_id, count, first_number) "
        "VALUES(?, ?, 1, ?) ON CONFLICT DO UPDATE SET count = count + 1");
    s->value_chunk = db_->Prepare(
        "INSERT INTO value_chunk(channel, first_beacon_id, beacons, \"values\", checksum) "
        "VALUES(?, ?, ?, ?, ?)");
    s->hash_chunk = db_->Prepare(
        "INSERT INTO hash_chunk(first_beacon_id, beacons, hashes, checksum) VALUES(?, ?, ?, ?)");
    s->log_count = db_->Prepare("UPDATE log SET beacons = ? WHERE id = ?");
    if (!s->find || !s->insert || !s->earlier || !s->receive || !s->value_chunk || !s->hash_chunk ||
        !s->log_count) {
      Fail("prepared for writing");
      return nullptr;
    }
    import_ = std::move(s);
  }
  // The write lock is taken at once, so that a second import waits here
  // (up to the busy timeout) rather than failing part-way.
  auto transaction = std::make_unique<SqliteTransaction>(*db_, SqliteTransaction::Kind::kWrite);
  if (!transaction->begun()) {
    Fail("written");
    return nullptr;
  }
  if (!ReadyForImport()) return nullptr;

  const auto now = static_cast<std::int64_t>(NowUnixMs());
  std::int64_t log_id = 0;
  if (log.stable) {
    SqliteStatement row = db_->Prepare(
        "INSERT INTO log(path, named, imported_unix_ms, beacons) VALUES(?, 1, ?, 0) "
        "ON CONFLICT(path) WHERE named DO UPDATE SET imported_unix_ms = excluded.imported_unix_ms "
        "RETURNING id");
    if (row.BindText(1, log.path).Bind(2, now).Next() != SqliteStatement::Step::kRow) {
      Fail("written");
      return nullptr;
    }
    log_id = row.Int(0);
    row = SqliteStatement();
    // The log again: what it says now replaces what it said before.
    if (!db_->Prepare("DELETE FROM reception WHERE log_id = ?").Bind(1, log_id).Run()) {
      Fail("written");
      return nullptr;
    }
  } else {
    SqliteStatement row = db_->Prepare(
        "INSERT INTO log(path, named, imported_unix_ms, beacons) VALUES(?, 0, ?, 0) RETURNING id");
    if (row.BindText(1, log.path).Bind(2, now).Next() != SqliteStatement::Step::kRow) {
      Fail("written");
      return nullptr;
    }
    log_id = row.Int(0);
  }
  importing_ = true;
  return std::make_unique<SqliteImport>(*this, log_id, std::move(transaction));
}

}  // namespace tz4
