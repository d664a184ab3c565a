// Adding a log to the SQLite archive: one transaction per log, under the
// write lock from its start. A beacon held already (same information bytes)
// is found through the hash chunks read at the start; a new one gets a row,
// and its values and hash go into the chunks the import writes as they
// fill. Nothing is part of the archive until the commit.
#include <sys/stat.h>

#include <array>
#include <cstring>
#include <map>
#include <unordered_set>

#include "archive/sqlite_archive.h"
#include "decoder/kiss_timestamp.h"
#include "decoder/printable_text.h"

namespace tz4 {

TimeSpan TimeSpanOf(std::span<const std::int64_t> times) {
  TimeSpan span;
  for (const std::int64_t time : times) {
    if (time == kNoTime) continue;
    ++span.timed;
    if (!span.earliest || time < *span.earliest) span.earliest = time;
    if (!span.latest || time > *span.latest) span.latest = time;
  }
  return span;
}

class SqliteImport final : public ArchiveImport {
 public:
  SqliteImport(SqliteArchive& archive, std::int64_t log_id,
               std::unique_ptr<SqliteTransaction> transaction, bool more_of_log)
      : archive_(archive),
        log_id_(log_id),
        transaction_(std::move(transaction)),
        more_of_log_(more_of_log) {}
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
  bool WriteTimeChunk(std::int64_t first_id, std::span<const std::int64_t> times, bool rewrite);
  // Gives the beacons of chunks written before an earlier time they took
  // since: each such time chunk read (and verified), changed and rewritten.
  bool RewriteEarlierTimes();

  SqliteArchive& archive_;
  std::int64_t log_id_;
  std::unique_ptr<SqliteTransaction> transaction_;
  bool more_of_log_;
  std::unordered_set<std::int64_t> replaced_;  // beacons whose reception this import gave
  ChunkGatherer gatherer_;
  PackedChunk chunk_;
  ImportCounts counts_;
  std::string problem_;
  // The times of the beacons the gatherer holds, from `gathered_first_` on.
  std::vector<std::int64_t> gathered_times_;
  std::int64_t gathered_first_ = 0;
  // Earlier times taken by beacons whose time chunk is written already.
  std::map<std::int64_t, std::int64_t> earlier_times_;
  std::vector<std::uint8_t> packed_times_;
};

bool SqliteImport::Write(const ReceivedBeacon& beacon) {
  if (!transaction_->begun()) return false;
  SqliteImportStatements& s = *archive_.import_;
  const TlmRecord& record = *beacon.record;
  const std::array<std::uint8_t, kInfoBytes>& data = record.InfoBytes;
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
    if (TakesTime(held_time, received)) {
      if (!s.earlier.Bind(1, *received).Bind(2, beacon_id).Run()) return Fail();
      const std::int64_t at = beacon_id - gathered_first_;
      if (!gathered_times_.empty() && at >= 0 &&
          at < static_cast<std::int64_t>(gathered_times_.size())) {
        gathered_times_[static_cast<std::size_t>(at)] = *received;
      } else {
        earlier_times_[beacon_id] = *received;
      }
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
    if (gatherer_.Add(beacon_id, record, hash, chunk_)) {
      if (!WriteChunk(chunk_)) return Fail();
      gathered_times_.clear();
    }
    if (gathered_times_.empty()) gathered_first_ = beacon_id;
    gathered_times_.push_back(received.value_or(kNoTime));
  }
  // More of a log: the first reception of a beacon in this import
  // replaces what the log said of it before.
  if (more_of_log_ && replaced_.insert(beacon_id).second &&
      !archive_.db()
           .Prepare("DELETE FROM reception WHERE beacon_id = ? AND log_id = ?")
           .Bind(1, beacon_id)
           .Bind(2, log_id_)
           .Run()) {
    return Fail();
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
             .Run() &&
         WriteTimeChunk(chunk.first_id, gathered_times_, false);
}

bool SqliteImport::WriteTimeChunk(std::int64_t first_id, std::span<const std::int64_t> times,
                                  bool rewrite) {
  SqliteImportStatements& s = *archive_.import_;
  PackHashes(times, packed_times_);
  const auto beacons = static_cast<std::int64_t>(times.size());
  const TimeSpan span = TimeSpanOf(times);
  SqliteStatement& write = rewrite ? s.time_chunk_rewrite : s.time_chunk;
  return write.Bind(1, first_id)
      .Bind(2, beacons)
      .Bind(3, span.earliest)
      .Bind(4, span.latest)
      .BindBlob(5, packed_times_)
      .Bind(6, ChunkChecksum(kTimeChunkChannel, first_id, beacons, packed_times_))
      .Bind(7, span.timed)
      .Run();
}

bool SqliteImport::RewriteEarlierTimes() {
  SqliteImportStatements& s = *archive_.import_;
  std::vector<std::int64_t> times;
  for (auto next = earlier_times_.begin(); next != earlier_times_.end();) {
    const std::int64_t id = next->first;
    const SqliteStatement::Step step = s.time_chunk_holding.Bind(1, id).Next();
    if (step == SqliteStatement::Step::kError) return false;
    const bool found = step == SqliteStatement::Step::kRow;
    std::int64_t first = 0;
    std::int64_t count = 0;
    if (found) {
      first = s.time_chunk_holding.Int(0);
      count = s.time_chunk_holding.Int(1);
      const std::span<const std::uint8_t> bytes = s.time_chunk_holding.Blob(2);
      if (!archive_.ChunkSound("time chunk", kTimeChunkChannel, first, count, bytes,
                               s.time_chunk_holding.Int(3))) {
        s.time_chunk_holding.Reset();
        problem_ = archive_.problem_;
        return false;
      }
      times.resize(static_cast<std::size_t>(count));
      for (std::size_t i = 0; i < times.size(); ++i) {
        times[i] = static_cast<std::int64_t>(WordAt(bytes, i));
      }
    }
    s.time_chunk_holding.Reset();
    if (!found || id >= first + count) {
      archive_.Damaged("its time chunks leave out beacon " + std::to_string(id) + ".");
      problem_ = archive_.problem_;
      return false;
    }
    for (; next != earlier_times_.end() && next->first < first + count; ++next) {
      times[static_cast<std::size_t>(next->first - first)] = next->second;
    }
    if (!WriteTimeChunk(first, times, true)) return false;
  }
  return true;
}

bool SqliteImport::Commit() {
  if (!transaction_->begun()) return false;
  if (gatherer_.Flush(chunk_) && !WriteChunk(chunk_)) return Fail();
  gathered_times_.clear();
  if (!RewriteEarlierTimes()) return Fail();
  if (!archive_.import_->log_count.Bind(1, log_id_).Run() || !transaction_->Commit()) {
    return Fail();
  }
  return true;
}

SqliteArchive::~SqliteArchive() {
  import_.reset();  // statements before the connection
  db_.reset();
}

bool SqliteArchive::ReadyForImport() {
  // An import reads what it needs and verifies that, so that its cost does
  // not grow with the archive beyond the 8 bytes a beacon of the hash
  // chunks: those, each against its checksum, and the rows of the beacons
  // it matches (the bytes decide). Value chunks are only ever added, never
  // read. Damage anywhere else is for tz4-decode --check-archive, which
  // reads the whole file; a page SQLite finds damaged on the way stops the
  // import (Fail says so).
  hashes_.Clear();
  // The beacons the hash chunks cover, as runs of ids in order: they may
  // not overlap, and no beacon may lie outside them (the gaps between runs
  // come from an archive of the first version, whose ids had gaps).
  std::vector<std::pair<std::int64_t, std::int64_t>> gaps;  // [after, before)
  std::int64_t covered_end = 1;                             // one past the last id covered
  SqliteStatement chunks = db_->Prepare(
      "SELECT first_beacon_id, beacons, hashes, checksum FROM hash_chunk"
      " ORDER BY first_beacon_id");
  SqliteStatement::Step step;
  while ((step = chunks.Next()) == SqliteStatement::Step::kRow) {
    const std::int64_t first = chunks.Int(0);
    const std::int64_t count = chunks.Int(1);
    const std::span<const std::uint8_t> bytes = chunks.Blob(2);
    if (!ChunkSound("hash chunk", kHashChunkChannel, first, count, bytes, chunks.Int(3))) {
      return false;
    }
    if (first < covered_end) return Damaged("its hash chunks overlap.");
    if (first > covered_end) gaps.emplace_back(covered_end, first);
    for (std::int64_t i = 0; i < count; ++i) {
      hashes_.Insert(static_cast<std::int64_t>(WordAt(bytes, static_cast<std::size_t>(i))),
                     first + i);
    }
    covered_end = first + count;
  }
  if (step != SqliteStatement::Step::kDone) return Fail("read");
  chunks = SqliteStatement();
  // The last beacon by its key, and each gap by a range of keys: a few
  // steps down the table's b-tree, whatever its size.
  const std::optional<std::int64_t> last = db_->QueryInt("SELECT coalesce(max(id), 0) FROM beacon");
  if (!last) return Fail("read");
  if (*last != covered_end - 1) return Damaged("its hash chunks do not account for every beacon.");
  SqliteStatement in_gap =
      db_->Prepare("SELECT EXISTS(SELECT 1 FROM beacon WHERE id >= ? AND id < ?)");
  for (const auto& [after, before] : gaps) {
    if (in_gap.Bind(1, after).Bind(2, before).Next() != SqliteStatement::Step::kRow) {
      return Fail("read");
    }
    const bool held = in_gap.Int(0) != 0;
    in_gap.Reset();
    if (held) return Damaged("its hash chunks do not account for every beacon.");
  }
  return true;
}

namespace {

// The name the archive knows the log at `path` by. A log is one file
// however it is reached: a hard link to a log archived under another name
// (or the same folder reached by another mount) is that log, found by the
// device and inode its archived name leads to now. A name that leads
// nowhere any more, or to another file, is no longer this log's.
std::optional<std::string> ArchivedNameOf(SqliteDb& db, const std::string& path) {
  struct stat wanted;
  if (::stat(path.c_str(), &wanted) != 0) return path;
  SqliteStatement logs = db.Prepare("SELECT path FROM log WHERE named AND path <> ?");
  logs.BindText(1, path);
  for (;;) {
    const SqliteStatement::Step step = logs.Next();
    if (step == SqliteStatement::Step::kDone) return path;
    if (step != SqliteStatement::Step::kRow) return std::nullopt;
    const std::string archived = logs.Text(0);
    struct stat there;
    if (::stat(archived.c_str(), &there) == 0 && there.st_dev == wanted.st_dev &&
        there.st_ino == wanted.st_ino) {
      return archived;
    }
  }
}

}  // namespace

std::unique_ptr<ArchiveImport> SqliteArchive::BeginImport(const ArchiveLogName& log,
                                                          ArchiveImportKind kind) {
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
    s->log_count = db_->Prepare(
        "UPDATE log SET beacons = (SELECT coalesce(sum(count), 0) FROM reception"
        " WHERE log_id = ?1) WHERE id = ?1");
    s->time_chunk = db_->Prepare(
        "INSERT INTO time_chunk(first_beacon_id, beacons, earliest_unix_ms, latest_unix_ms, times,"
        " checksum, timed) VALUES(?, ?, ?, ?, ?, ?, ?)");
    s->time_chunk_rewrite = db_->Prepare(
        "UPDATE time_chunk SET beacons = ?2, earliest_unix_ms = ?3, latest_unix_ms = ?4,"
        " times = ?5, checksum = ?6, timed = ?7 WHERE first_beacon_id = ?1");
    s->time_chunk_holding = db_->Prepare(
        "SELECT first_beacon_id, beacons, times, checksum FROM time_chunk"
        " WHERE first_beacon_id <= ? ORDER BY first_beacon_id DESC LIMIT 1");
    if (!s->find || !s->insert || !s->earlier || !s->receive || !s->value_chunk || !s->hash_chunk ||
        !s->log_count || !s->time_chunk || !s->time_chunk_rewrite || !s->time_chunk_holding) {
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
    const std::optional<std::string> name = ArchivedNameOf(*db_, log.path);
    if (!name) {
      Fail("read");
      return nullptr;
    }
    SqliteStatement row = db_->Prepare(
        "INSERT INTO log(path, named, imported_unix_ms, beacons) VALUES(?, 1, ?, 0) "
        "ON CONFLICT(path) WHERE named DO UPDATE SET imported_unix_ms = excluded.imported_unix_ms "
        "RETURNING id");
    if (row.BindText(1, *name).Bind(2, now).Next() != SqliteStatement::Step::kRow) {
      Fail("written");
      return nullptr;
    }
    log_id = row.Int(0);
    row = SqliteStatement();
    // The log again: what it says now replaces what it said before (more
    // of a log replaces only the receptions of the beacons it gives).
    if (kind == ArchiveImportKind::kWholeLog &&
        !db_->Prepare("DELETE FROM reception WHERE log_id = ?").Bind(1, log_id).Run()) {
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
  return std::make_unique<SqliteImport>(*this, log_id, std::move(transaction),
                                        kind == ArchiveImportKind::kMoreOfLog);
}

}  // namespace tz4
