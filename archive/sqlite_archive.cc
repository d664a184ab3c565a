// The archive on an embedded SQLite file. The schema (version 2) is
// described for users in the README; in short:
//   beacon     one row per distinct beacon: its 128 information bytes, their
//              hash, the earliest reception time and the decoded fields that
//              are not channel values
//   hash_chunk the beacons' hashes packed by runs of ids, which an import
//              reads whole to find the beacons it holds already
//   log        one row per log ever added, by absolute path
//   reception  how many times each beacon was received in each log
//   channel    the name and unit of each channel
//   value_chunk  the 93 channel values, laid out by channel: per channel,
//              those of a run of consecutively numbered beacons packed in
//              one blob of little-endian doubles
// The file is marked with its own application id, so that another SQLite
// database is never mistaken for an archive, and `PRAGMA user_version` holds
// the schema version, so that an older program refuses a newer archive.
//
// Why the values are kept by channel, and only there: what an archive is
// asked most is a channel over months, and a chunk gives one channel's
// values of 8192 beacons in one read (8 bytes a beacon, some 8 MB for a
// million), where a row per beacon would make SQLite take a gigabyte of
// records apart for the one value asked for. Version 1 kept the values a
// second time as 93 REAL columns of the beacon row: the import then wrote
// and checkpointed each value twice, and spent most of its time building
// 100-column records. An export by time (`ForEachBeacon`) gathers each
// beacon's values back from the chunks, a window of beacons at a time. A
// chunk holds values only, keyed by beacon id, so that a beacon given an
// earlier time by a later log changes its row and the index, never a chunk.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

#include "archive/archive.h"
#include "decoder/channel_catalogue.h"
#include "decoder/kiss_timestamp.h"
#include "decoder/printable_text.h"

namespace tz4 {
namespace {

// "TZ4A" in the database header's application id field.
constexpr int kApplicationId = 0x545A3441;
constexpr int kSchemaVersion = 2;
constexpr std::size_t kInfoBytes = kInfoFieldLast - kInfoFieldFirst + 1;
// Another import holds the archive's write lock for one log's transaction:
// a large log takes seconds, so a second import waits rather than fails.
constexpr int kBusyTimeoutMs = 10 * 60 * 1000;
// Beacons per value chunk: 64 KiB of values per channel, so that a million
// beacons make some 120 chunks a channel, and an import buffers 6 MB.
constexpr std::size_t kChunkBeacons = 8192;
constexpr std::size_t kChannels = kChannelCount;

// The beacon table of version 2, under `name`.
std::string BeaconTableSql(const char* name) {
  return std::string("CREATE TABLE ") + name +
         "("
         " id INTEGER PRIMARY KEY,"
         " data BLOB NOT NULL,"
         " data_hash INTEGER NOT NULL,"
         " received_unix_ms INTEGER,"
         " sequence INTEGER NOT NULL,"
         " date_time TEXT NOT NULL,"
         " error_code INTEGER NOT NULL,"
         " error_address TEXT NOT NULL);";
}

constexpr const char* kBeaconIndexesSql =
    "CREATE INDEX beacon_by_time ON beacon(received_unix_ms);";

// The beacons' hashes, packed as the values are: an import reads them all
// (8 bytes a beacon) to tell new beacons from held ones. An index on the
// hash column did the same, but its random inserts took a fifth of an
// import.
constexpr const char* kHashChunkTableSql =
    "CREATE TABLE hash_chunk("
    " first_beacon_id INTEGER PRIMARY KEY,"
    " beacons INTEGER NOT NULL,"
    " hashes BLOB NOT NULL);";

constexpr const char* kChannelTableSql =
    "CREATE TABLE channel("
    " channel INTEGER PRIMARY KEY,"
    " name TEXT NOT NULL,"
    " unit TEXT NOT NULL);";

std::string SchemaSql() {
  return "CREATE TABLE log("
         " id INTEGER PRIMARY KEY,"
         " path TEXT NOT NULL UNIQUE,"
         " imported_unix_ms INTEGER NOT NULL,"
         " beacons INTEGER NOT NULL);" +
         BeaconTableSql("beacon") + kBeaconIndexesSql +
         "CREATE TABLE reception("
         " beacon_id INTEGER NOT NULL REFERENCES beacon(id),"
         " log_id INTEGER NOT NULL REFERENCES log(id),"
         " count INTEGER NOT NULL,"
         " first_number INTEGER NOT NULL,"
         " PRIMARY KEY(beacon_id, log_id)) WITHOUT ROWID;" +
         kChannelTableSql + kHashChunkTableSql +
         "CREATE TABLE value_chunk("
         " id INTEGER PRIMARY KEY,"
         " channel INTEGER NOT NULL,"
         " first_beacon_id INTEGER NOT NULL,"
         " beacons INTEGER NOT NULL,"
         " \"values\" BLOB NOT NULL);"
         "CREATE INDEX value_chunk_by_channel ON value_chunk(channel, first_beacon_id);";
}

// Version 1 to version 2: the beacon rows without their 93 value columns
// (the chunks hold every value already) and without the hash index, the
// channel table without the names of those columns, and the hash chunks
// (filled by FillHashChunks). One rewrite of the rows; the pages it frees
// are used again by later imports.
std::string UpgradeFromVersion1Sql() {
  return BeaconTableSql("beacon_v2") +
         "INSERT INTO beacon_v2 SELECT id, data, data_hash, received_unix_ms, sequence,"
         " date_time, error_code, error_address FROM beacon;"
         "DROP TABLE beacon;"
         "ALTER TABLE beacon_v2 RENAME TO beacon;" +
         kBeaconIndexesSql + "DROP TABLE channel;" + kChannelTableSql + kHashChunkTableSql;
}

// A 64-bit hash of the information bytes, word by word: only for finding a
// beacon again, the bytes themselves decide.
std::int64_t HashOf(const std::uint8_t* bytes) {
  std::uint64_t h = 0x9E3779B97F4A7C15ULL;
  for (std::size_t i = 0; i < kInfoBytes; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    h ^= word * 0xBF58476D1CE4E5B9ULL;
    h = (h << 27 | h >> 37) * 0x94D049BB133111EBULL;
  }
  h ^= h >> 31;
  return static_cast<std::int64_t>(h);
}

// The hashes of the archived beacons with their ids, for telling a new
// beacon from one held already without a look into the table, and for
// finding the one held. Open addressing in one array: a lookup is one or two
// cache lines where a node-based map takes several, and a million beacons
// make a million lookups per import. A hash may stand for more than one
// beacon (the bytes decide): each is kept.
class HashIndex {
 public:
  void Clear() {
    slots_.assign(1024, Slot{});
    size_ = 0;
  }
  void Insert(std::int64_t hash, std::int64_t id) {
    // At most half full, so that a miss ends after a slot or two.
    if (2 * (size_ + 1) > slots_.size()) Grow();
    Place(slots_, {static_cast<std::uint64_t>(hash), id});
    ++size_;
  }
  // Calls `found(id)` for each beacon under `hash` until one returns true;
  // whether one did.
  template <typename Found>
  bool Find(std::int64_t hash, Found&& found) const {
    const auto key = static_cast<std::uint64_t>(hash);
    for (std::size_t i = Home(key, slots_.size()); slots_[i].id != 0;
         i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i].key == key && found(slots_[i].id)) return true;
    }
    return false;
  }

 private:
  struct Slot {
    std::uint64_t key = 0;
    std::int64_t id = 0;  // beacon ids start at 1: 0 marks an empty slot
  };
  // The keys are hashes already: their top bits spread them.
  static std::size_t Home(std::uint64_t key, std::size_t size) {
    return static_cast<std::size_t>(key >> 1) & (size - 1);
  }
  static void Place(std::vector<Slot>& slots, Slot slot) {
    std::size_t i = Home(slot.key, slots.size());
    while (slots[i].id != 0) i = (i + 1) & (slots.size() - 1);
    slots[i] = slot;
  }
  void Grow() {
    std::vector<Slot> bigger(slots_.size() * 2);
    for (const Slot& slot : slots_) {
      if (slot.id != 0) Place(bigger, slot);
    }
    slots_.swap(bigger);
  }

  std::vector<Slot> slots_ = std::vector<Slot>(1024);
  std::size_t size_ = 0;
};

// Packs `count` 64-bit numbers little-endian, whatever the machine, so that
// an archive can be moved.
void PackLittleEndian(const std::uint64_t* words, std::size_t count,
                      std::vector<std::uint8_t>& out) {
  out.resize(count * 8);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint64_t word = words[i];
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    std::memcpy(out.data() + 8 * i, &word, 8);
  }
}

std::uint64_t UnpackLittleEndian(const std::uint8_t* bytes, std::size_t index) {
  std::uint64_t word;
  std::memcpy(&word, bytes + index * 8, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

class Statement {
 public:
  Statement() = default;
  Statement(sqlite3* db, const std::string& sql) {
    if (sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                           &stmt_, nullptr) != SQLITE_OK) {
      stmt_ = nullptr;
    }
  }
  Statement(Statement&& other) noexcept : stmt_(other.stmt_) { other.stmt_ = nullptr; }
  Statement& operator=(Statement&& other) noexcept {
    std::swap(stmt_, other.stmt_);
    return *this;
  }
  ~Statement() { sqlite3_finalize(stmt_); }

  sqlite3_stmt* get() const { return stmt_; }
  explicit operator bool() const { return stmt_ != nullptr; }
  // Ready for the next use; every parameter is bound again by each use.
  void Reset() { sqlite3_reset(stmt_); }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// Writes one hash chunk through `insert` (kInsertHashChunkSql), its hashes
// packed in `packed`.
constexpr const char* kInsertHashChunkSql =
    "INSERT INTO hash_chunk(first_beacon_id, beacons, hashes) VALUES(?, ?, ?)";

bool InsertHashChunk(Statement& insert, std::int64_t first_id, const std::uint64_t* hashes,
                     std::size_t count, std::vector<std::uint8_t>& packed) {
  PackLittleEndian(hashes, count, packed);
  sqlite3_bind_int64(insert.get(), 1, first_id);
  sqlite3_bind_int64(insert.get(), 2, static_cast<std::int64_t>(count));
  sqlite3_bind_blob(insert.get(), 3, packed.data(), static_cast<int>(packed.size()), SQLITE_STATIC);
  const int step = sqlite3_step(insert.get());
  insert.Reset();
  return step == SQLITE_DONE;
}

class SqliteArchive;

class SqliteImport final : public ArchiveImport {
 public:
  SqliteImport(SqliteArchive& archive, std::int64_t log_id)
      : archive_(archive),
        log_id_(log_id),
        chunk_(kChannels * kChunkBeacons),
        chunk_hashes_(kChunkBeacons) {}
  ~SqliteImport() override;

  bool Write(const ReceivedBeacon& beacon) override;
  bool Commit() override;
  ImportCounts counts() const override { return counts_; }
  const std::string& problem() const override { return problem_; }

 private:
  bool Fail();
  // Adds the values and the hash of the new beacon `id` to the chunk being
  // gathered.
  bool AddToChunk(std::int64_t id, const TlmRecord& record, std::int64_t hash);
  // Writes the chunk gathered so far: one row per channel, and its hashes.
  bool WriteChunk();

  SqliteArchive& archive_;
  std::int64_t log_id_;
  // The values of the new beacons first_id_ to first_id_ + in_chunk_ - 1,
  // channel after channel (kChunkBeacons each).
  std::vector<double> chunk_;
  std::vector<std::uint64_t> chunk_hashes_;  // their hashes
  std::vector<std::uint8_t> packed_;         // the hashes as they are stored
  std::int64_t first_id_ = 0;
  std::size_t in_chunk_ = 0;
  ImportCounts counts_;
  std::string problem_;
  bool open_ = true;  // the transaction is running
};

class SqliteArchive final : public Archive {
 public:
  SqliteArchive(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
  ~SqliteArchive() override {
    find_ = {};
    insert_ = {};
    earlier_ = {};
    receive_ = {};
    chunk_insert_ = {};
    hash_chunk_insert_ = {};
    sqlite3_close_v2(db_);
  }

  std::unique_ptr<ArchiveImport> BeginImport(const std::string& log_name) override;
  bool ForEachBeacon(const TimeRange& range,
                     const std::function<bool(const ArchivedBeacon&)>& visit) override;
  bool ReadBeacons(const TimeRange& range, const std::function<bool(const ArchivedBeacon&)>& visit);
  bool Trend(int channel, std::vector<TrendPoint>& points) override;
  bool ReadTrend(int channel, std::vector<TrendPoint>& points);
  bool Totals(ArchiveTotals& totals) override;
  const std::string& problem() const override { return problem_; }

  // The sentence for the failure of the last call, kept in `problem_`.
  bool Fail(std::string_view doing) {
    problem_ = "The archive " + QuotedPath(path_) + " could not be " + std::string(doing) + ": " +
               sqlite3_errmsg(db_) + ".";
    return false;
  }
  bool Exec(const char* sql) {
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  }

  sqlite3* db_;
  std::string path_;
  std::string problem_;
  Statement find_, insert_, earlier_, receive_, chunk_insert_, hash_chunk_insert_;
  bool importing_ = false;
  // The hashes of every archived beacon with its id, read once the import
  // holds the write lock (so that no other program adds one meanwhile): a
  // beacon whose hash is not among them is new without a look into the
  // table, which is most beacons of a new pass.
  HashIndex hashes_;
};

SqliteImport::~SqliteImport() {
  if (open_) archive_.Exec("ROLLBACK");
  archive_.importing_ = false;
}

bool SqliteImport::Fail() {
  archive_.Fail("written");
  problem_ = archive_.problem_;
  if (open_) archive_.Exec("ROLLBACK");
  open_ = false;
  return false;
}

bool SqliteImport::Write(const ReceivedBeacon& beacon) {
  if (!open_) return false;
  const TlmRecord& record = *beacon.record;
  std::array<std::uint8_t, kInfoBytes> data;
  if (!InfoBytesInto(record.HexDump, data.data(), data.size())) {
    problem_ = "A beacon without its information bytes cannot be archived.";
    archive_.Exec("ROLLBACK");
    open_ = false;
    return false;
  }
  const std::int64_t hash = HashOf(data.data());

  // The beacon, when the archive holds it already: a row under the same
  // hash with the same bytes.
  std::int64_t beacon_id = 0;
  bool have_time = false;
  std::int64_t time = 0;
  int found_step = SQLITE_ROW;
  Statement& find = archive_.find_;
  archive_.hashes_.Find(hash, [&](std::int64_t id) {
    sqlite3_bind_int64(find.get(), 1, id);
    found_step = sqlite3_step(find.get());
    const bool same = found_step == SQLITE_ROW &&
                      static_cast<std::size_t>(sqlite3_column_bytes(find.get(), 0)) == kInfoBytes &&
                      std::memcmp(sqlite3_column_blob(find.get(), 0), data.data(), kInfoBytes) == 0;
    if (same) {
      beacon_id = id;
      have_time = sqlite3_column_type(find.get(), 1) != SQLITE_NULL;
      time = sqlite3_column_int64(find.get(), 1);
    }
    find.Reset();
    return same || (found_step != SQLITE_ROW && found_step != SQLITE_DONE);
  });
  if (found_step != SQLITE_ROW && found_step != SQLITE_DONE) return Fail();

  const auto received = beacon.received_unix_ms;
  // A time past 2^63 ms is no station clock's: kept as unknown.
  const bool time_fits =
      received && *received <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (beacon_id != 0) {
    ++counts_.already_there;
    if (time_fits && (!have_time || static_cast<std::int64_t>(*received) < time)) {
      Statement& earlier = archive_.earlier_;
      sqlite3_bind_int64(earlier.get(), 1, static_cast<std::int64_t>(*received));
      sqlite3_bind_int64(earlier.get(), 2, beacon_id);
      const int step = sqlite3_step(earlier.get());
      earlier.Reset();
      if (step != SQLITE_DONE) return Fail();
    }
  } else {
    Statement& insert = archive_.insert_;
    sqlite3_stmt* s = insert.get();
    sqlite3_bind_blob(s, 1, data.data(), static_cast<int>(kInfoBytes), SQLITE_STATIC);
    sqlite3_bind_int64(s, 2, hash);
    if (time_fits) {
      sqlite3_bind_int64(s, 3, static_cast<std::int64_t>(*received));
    } else {
      sqlite3_bind_null(s, 3);
    }
    sqlite3_bind_int64(s, 4, static_cast<std::int64_t>(record.SequenceNumber));
    sqlite3_bind_text(s, 5, record.DateTimeText.data(),
                      static_cast<int>(record.DateTimeText.size()), SQLITE_STATIC);
    sqlite3_bind_int(s, 6, record.ErrorCode);
    sqlite3_bind_text(s, 7, record.ErrorAddress.data(),
                      static_cast<int>(record.ErrorAddress.size()), SQLITE_STATIC);
    const int step = sqlite3_step(s);
    insert.Reset();
    if (step != SQLITE_DONE) return Fail();
    beacon_id = sqlite3_last_insert_rowid(archive_.db_);
    archive_.hashes_.Insert(hash, beacon_id);
    ++counts_.added;
    if (!AddToChunk(beacon_id, record, hash)) return Fail();
  }

  Statement& receive = archive_.receive_;
  sqlite3_bind_int64(receive.get(), 1, beacon_id);
  sqlite3_bind_int64(receive.get(), 2, log_id_);
  sqlite3_bind_int64(receive.get(), 3, static_cast<std::int64_t>(beacon.number));
  const int step = sqlite3_step(receive.get());
  receive.Reset();
  if (step != SQLITE_DONE) return Fail();
  return true;
}

bool SqliteImport::AddToChunk(std::int64_t id, const TlmRecord& record, std::int64_t hash) {
  // Within one transaction new rows are numbered one after another, but a
  // chunk never relies on it: a gap starts a new one.
  if (in_chunk_ == kChunkBeacons ||
      (in_chunk_ > 0 && id != first_id_ + static_cast<std::int64_t>(in_chunk_))) {
    if (!WriteChunk()) return false;
  }
  if (in_chunk_ == 0) first_id_ = id;
  for (std::size_t c = 0; c < kChannels; ++c) {
    // As the value columns do, a NaN comes back as the one quiet NaN.
    const double value = record.Values[c];
    chunk_[c * kChunkBeacons + in_chunk_] =
        std::isnan(value) ? std::numeric_limits<double>::quiet_NaN() : value;
  }
  chunk_hashes_[in_chunk_] = static_cast<std::uint64_t>(hash);
  ++in_chunk_;
  return true;
}

bool SqliteImport::WriteChunk() {
  if (in_chunk_ == 0) return true;
  sqlite3_stmt* s = archive_.chunk_insert_.get();
  for (std::size_t c = 0; c < kChannels; ++c) {
    double* values = chunk_.data() + c * kChunkBeacons;
    // Little-endian whatever the machine, so that an archive can be moved.
    if constexpr (std::endian::native == std::endian::big) {
      for (std::size_t i = 0; i < in_chunk_; ++i) {
        values[i] =
            std::bit_cast<double>(__builtin_bswap64(std::bit_cast<std::uint64_t>(values[i])));
      }
    }
    sqlite3_bind_int(s, 1, static_cast<int>(c));
    sqlite3_bind_int64(s, 2, first_id_);
    sqlite3_bind_int64(s, 3, static_cast<std::int64_t>(in_chunk_));
    sqlite3_bind_blob(s, 4, values, static_cast<int>(in_chunk_ * sizeof(double)), SQLITE_STATIC);
    const int step = sqlite3_step(s);
    archive_.chunk_insert_.Reset();
    if (step != SQLITE_DONE) return false;
  }
  if (!InsertHashChunk(archive_.hash_chunk_insert_, first_id_, chunk_hashes_.data(), in_chunk_,
                       packed_)) {
    return false;
  }
  in_chunk_ = 0;
  return true;
}

bool SqliteImport::Commit() {
  if (!open_) return false;
  if (!WriteChunk()) return Fail();
  Statement update(archive_.db_, "UPDATE log SET beacons = ? WHERE id = ?");
  sqlite3_bind_int64(update.get(), 1,
                     static_cast<std::int64_t>(counts_.added + counts_.already_there));
  sqlite3_bind_int64(update.get(), 2, log_id_);
  if (!update || sqlite3_step(update.get()) != SQLITE_DONE) return Fail();
  if (!archive_.Exec("COMMIT")) return Fail();
  open_ = false;
  return true;
}

std::unique_ptr<ArchiveImport> SqliteArchive::BeginImport(const std::string& log_name) {
  if (importing_) {
    problem_ = "The archive " + QuotedPath(path_) + " is already taking another log.";
    return nullptr;
  }
  if (!find_) {
    find_ = Statement(db_, "SELECT data, received_unix_ms FROM beacon WHERE id = ?");
    insert_ = Statement(db_,
                        "INSERT INTO beacon(data, data_hash, received_unix_ms, sequence, date_time,"
                        " error_code, error_address) VALUES(?, ?, ?, ?, ?, ?, ?)");
    earlier_ = Statement(db_, "UPDATE beacon SET received_unix_ms = ? WHERE id = ?");
    receive_ = Statement(db_,
                         "INSERT INTO reception(beacon_id, log_id, count, first_number) "
                         "VALUES(?, ?, 1, ?) ON CONFLICT DO UPDATE SET count = count + 1");
    chunk_insert_ =
        Statement(db_,
                  "INSERT INTO value_chunk(channel, first_beacon_id, beacons, \"values\") "
                  "VALUES(?, ?, ?, ?)");
    hash_chunk_insert_ = Statement(db_, kInsertHashChunkSql);
    if (!find_ || !insert_ || !earlier_ || !receive_ || !chunk_insert_ || !hash_chunk_insert_) {
      Fail("prepared for writing");
      find_ = {};
      return nullptr;
    }
  }
  // The write lock is taken at once, so that a second import waits here
  // (up to the busy timeout) rather than failing part-way.
  if (!Exec("BEGIN IMMEDIATE")) {
    Fail("written");
    return nullptr;
  }
  Statement log(db_,
                "INSERT INTO log(path, imported_unix_ms, beacons) VALUES(?, ?, 0) "
                "ON CONFLICT(path) DO UPDATE SET imported_unix_ms = excluded.imported_unix_ms "
                "RETURNING id");
  sqlite3_bind_text(log.get(), 1, log_name.data(), static_cast<int>(log_name.size()),
                    SQLITE_STATIC);
  sqlite3_bind_int64(log.get(), 2, static_cast<std::int64_t>(NowUnixMs()));
  if (!log || sqlite3_step(log.get()) != SQLITE_ROW) {
    Fail("written");
    Exec("ROLLBACK");
    return nullptr;
  }
  const std::int64_t log_id = sqlite3_column_int64(log.get(), 0);
  log.Reset();
  // The log again: what it says now replaces what it said before.
  Statement forget(db_, "DELETE FROM reception WHERE log_id = ?");
  sqlite3_bind_int64(forget.get(), 1, log_id);
  if (!forget || sqlite3_step(forget.get()) != SQLITE_DONE) {
    Fail("written");
    Exec("ROLLBACK");
    return nullptr;
  }
  // Every archived beacon's hash, from the hash chunks alone, without
  // touching the beacons' rows; they must account for every beacon.
  hashes_.Clear();
  std::int64_t hashed = 0;
  bool whole = true;
  int step = SQLITE_ERROR;
  {
    Statement chunks(db_, "SELECT first_beacon_id, beacons, hashes FROM hash_chunk");
    while (chunks && whole && (step = sqlite3_step(chunks.get())) == SQLITE_ROW) {
      sqlite3_stmt* c = chunks.get();
      const std::int64_t first = sqlite3_column_int64(c, 0);
      const std::int64_t count = sqlite3_column_int64(c, 1);
      const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(c, 2));
      whole = first >= 1 && count >= 0 &&
              static_cast<std::size_t>(sqlite3_column_bytes(c, 2)) ==
                  static_cast<std::size_t>(count) * 8;
      for (std::int64_t i = 0; whole && i < count; ++i) {
        const auto hash = UnpackLittleEndian(bytes, static_cast<std::size_t>(i));
        hashes_.Insert(static_cast<std::int64_t>(hash), first + i);
      }
      hashed += count;
    }
  }
  std::int64_t archived = -1;
  if (whole && step == SQLITE_DONE) {
    Statement count(db_, "SELECT count(*) FROM beacon");
    step = count ? sqlite3_step(count.get()) : SQLITE_ERROR;
    if (step == SQLITE_ROW) {
      archived = sqlite3_column_int64(count.get(), 0);
      step = SQLITE_DONE;
    }
  }
  if (step != SQLITE_DONE && whole) {
    Fail("read");
    Exec("ROLLBACK");
    return nullptr;
  }
  if (!whole || archived != hashed) {
    problem_ = "The archive " + QuotedPath(path_) +
               " is damaged: its hash chunks do not account for every beacon.";
    Exec("ROLLBACK");
    return nullptr;
  }
  importing_ = true;
  return std::make_unique<SqliteImport>(*this, log_id);
}

// Reads one beacon row: id, received_unix_ms, receptions, sequence,
// date_time, error_code, error_address, data. The values come from the
// chunks.
std::int64_t ReadBeaconRow(sqlite3_stmt* s, ArchivedBeacon& beacon) {
  beacon.received_unix_ms.reset();
  if (sqlite3_column_type(s, 1) != SQLITE_NULL) {
    beacon.received_unix_ms = static_cast<std::uint64_t>(sqlite3_column_int64(s, 1));
  }
  beacon.receptions = static_cast<std::uint64_t>(sqlite3_column_int64(s, 2));
  TlmRecord& record = beacon.record;
  record.SequenceNumber = static_cast<double>(sqlite3_column_int64(s, 3));
  const auto text = [s](int column) {
    const auto* chars = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
    return chars == nullptr
               ? std::string()
               : std::string(chars, static_cast<std::size_t>(sqlite3_column_bytes(s, column)));
  };
  record.DateTimeText = text(4);
  record.ErrorCode = static_cast<std::int16_t>(sqlite3_column_int(s, 5));
  record.ErrorAddress = text(6);
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(s, 7));
  record.HexDump = HexDumpOf(data, static_cast<std::size_t>(sqlite3_column_bytes(s, 7)));
  record.ReceivedUnixMs = beacon.received_unix_ms;
  return sqlite3_column_int64(s, 0);
}

double ChunkValue(const std::uint8_t* bytes, std::size_t index) {
  return std::bit_cast<double>(UnpackLittleEndian(bytes, index));
}

std::int64_t Clamped(std::uint64_t ms) {
  return static_cast<std::int64_t>(
      std::min<std::uint64_t>(ms, std::numeric_limits<std::int64_t>::max()));
}

// Beacons given back together by ForEachBeacon: the chunks that hold their
// values are read once for all of them. Two chunks' worth, so that beacons
// archived in time order read each chunk about once.
constexpr std::size_t kExportWindow = 2 * kChunkBeacons;

bool SqliteArchive::ForEachBeacon(const TimeRange& range,
                                  const std::function<bool(const ArchivedBeacon&)>& visit) {
  // One read transaction: the beacons of one moment, whatever imports run.
  const bool own_transaction = sqlite3_get_autocommit(db_) != 0;
  if (own_transaction && !Exec("BEGIN")) return Fail("read");
  const bool read = ReadBeacons(range, visit);
  if (own_transaction) Exec("COMMIT");
  return read;
}

bool SqliteArchive::ReadBeacons(const TimeRange& range,
                                const std::function<bool(const ArchivedBeacon&)>& visit) {
  // Where each run of chunks begins: every channel's chunks cover the same
  // runs of beacon ids, written together.
  std::vector<std::int64_t> run_first;
  std::vector<std::int64_t> run_beacons;
  {
    Statement runs(db_,
                   "SELECT first_beacon_id, beacons FROM value_chunk WHERE channel = 0"
                   " ORDER BY first_beacon_id");
    if (!runs) return Fail("read");
    int step;
    while ((step = sqlite3_step(runs.get())) == SQLITE_ROW) {
      run_first.push_back(sqlite3_column_int64(runs.get(), 0));
      run_beacons.push_back(sqlite3_column_int64(runs.get(), 1));
    }
    if (step != SQLITE_DONE) return Fail("read");
  }
  Statement chunk(db_,
                  "SELECT \"values\" FROM value_chunk WHERE channel = ? AND first_beacon_id = ?");

  std::string sql =
      "SELECT id, received_unix_ms,"
      " (SELECT coalesce(sum(count), 0) FROM reception WHERE beacon_id = beacon.id),"
      " sequence, date_time, error_code, error_address, data FROM beacon";
  const bool bounded = range.since_unix_ms || range.until_unix_ms;
  if (bounded) sql += " WHERE received_unix_ms BETWEEN ?1 AND ?2";
  sql += " ORDER BY received_unix_ms IS NULL, received_unix_ms, id";
  Statement query(db_, sql);
  if (!query || !chunk) return Fail("read");
  if (bounded) {
    sqlite3_bind_int64(query.get(), 1, Clamped(range.since_unix_ms.value_or(0)));
    sqlite3_bind_int64(
        query.get(), 2,
        Clamped(range.until_unix_ms.value_or(std::numeric_limits<std::uint64_t>::max())));
  }

  std::vector<ArchivedBeacon> window(kExportWindow);
  // (run, place in the window) of each beacon of the window, sorted by run.
  std::vector<std::pair<std::size_t, std::size_t>> by_run;
  std::vector<std::int64_t> ids(kExportWindow);
  const auto damaged = [&](std::int64_t id) {
    problem_ = "The archive " + QuotedPath(path_) + " is damaged: beacon " + std::to_string(id) +
               " has no values by channel.";
    return false;
  };
  // Fills in the values of the first `count` beacons of the window.
  const auto fill_values = [&](std::size_t count) {
    by_run.clear();
    for (std::size_t i = 0; i < count; ++i) {
      const auto after = std::upper_bound(run_first.begin(), run_first.end(), ids[i]);
      const auto run = static_cast<std::size_t>(after - run_first.begin());
      if (run == 0 || ids[i] >= run_first[run - 1] + run_beacons[run - 1]) return damaged(ids[i]);
      by_run.emplace_back(run - 1, i);
    }
    std::sort(by_run.begin(), by_run.end());
    for (std::size_t begin = 0; begin < by_run.size();) {
      const std::size_t run = by_run[begin].first;
      std::size_t end = begin;
      while (end < by_run.size() && by_run[end].first == run) ++end;
      const auto expected = static_cast<std::size_t>(run_beacons[run]) * sizeof(double);
      for (int channel = 0; channel < kChannelCount; ++channel) {
        sqlite3_bind_int(chunk.get(), 1, channel);
        sqlite3_bind_int64(chunk.get(), 2, run_first[run]);
        const int step = sqlite3_step(chunk.get());
        const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(chunk.get(), 0));
        const bool whole = step == SQLITE_ROW && static_cast<std::size_t>(sqlite3_column_bytes(
                                                     chunk.get(), 0)) == expected;
        if (whole) {
          for (std::size_t k = begin; k < end; ++k) {
            const std::size_t place = by_run[k].second;
            const auto index = static_cast<std::size_t>(ids[place] - run_first[run]);
            window[place].record.Values[static_cast<std::size_t>(channel)] =
                ChunkValue(bytes, index);
          }
        }
        chunk.Reset();
        if (!whole) {
          if (step != SQLITE_ROW && step != SQLITE_DONE) return Fail("read");
          return damaged(ids[by_run[begin].second]);
        }
      }
      begin = end;
    }
    return true;
  };

  std::size_t count = 0;
  int step;
  bool more = true;
  while (more) {
    step = sqlite3_step(query.get());
    if (step == SQLITE_ROW) {
      ids[count] = ReadBeaconRow(query.get(), window[count]);
      ++count;
      if (count < kExportWindow) continue;
    } else if (step != SQLITE_DONE) {
      return Fail("read");
    } else {
      more = false;
    }
    if (!fill_values(count)) return false;
    for (std::size_t i = 0; i < count; ++i) {
      if (!visit(window[i])) return true;
    }
    count = 0;
  }
  return true;
}

bool SqliteArchive::Trend(int channel, std::vector<TrendPoint>& points) {
  points.clear();
  if (channel < 0 || channel >= kChannelCount) return true;
  // One read transaction for the chunks and the times, so that an import
  // committed in between is either wholly seen or not at all.
  const bool own_transaction = sqlite3_get_autocommit(db_) != 0;
  if (own_transaction && !Exec("BEGIN")) return Fail("read");
  const bool read = ReadTrend(channel, points);
  if (own_transaction) Exec("COMMIT");
  if (!read) points.clear();
  return read;
}

bool SqliteArchive::ReadTrend(int channel, std::vector<TrendPoint>& points) {
  // The channel's values, by beacon id. Ids run from 1 without gaps (no
  // beacon is ever removed), so a plain array holds them.
  std::vector<double> values;
  std::vector<bool> known;
  {
    Statement chunks(db_,
                     "SELECT first_beacon_id, beacons, \"values\" FROM value_chunk"
                     " WHERE channel = ? ORDER BY first_beacon_id");
    if (!chunks) return Fail("read");
    sqlite3_bind_int(chunks.get(), 1, channel);
    sqlite3_stmt* s = chunks.get();
    int step;
    while ((step = sqlite3_step(s)) == SQLITE_ROW) {
      const std::int64_t first = sqlite3_column_int64(s, 0);
      const std::int64_t count = sqlite3_column_int64(s, 1);
      const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(s, 2));
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(s, 2));
      // An id past 2^40 is no archive of beacons: a damaged row.
      if (first < 1 || count < 0 || first + count > (std::int64_t{1} << 40) ||
          size != static_cast<std::size_t>(count) * sizeof(double)) {
        problem_ = "The archive " + QuotedPath(path_) + " is damaged: a value chunk is wrong.";
        return false;
      }
      const auto end = static_cast<std::size_t>(first + count);
      if (values.size() < end) {
        values.resize(std::max(end, values.size() * 2));
        known.resize(values.size());
      }
      for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
        values[static_cast<std::size_t>(first) + i] = ChunkValue(bytes, i);
        known[static_cast<std::size_t>(first) + i] = true;
      }
    }
    if (step != SQLITE_DONE) return Fail("read");
  }
  // The times and ids from the time index alone, already in time order
  // (equal times by id, the order the beacons were archived in).
  Statement times(db_,
                  "SELECT received_unix_ms, id FROM beacon INDEXED BY beacon_by_time"
                  " WHERE received_unix_ms IS NOT NULL ORDER BY received_unix_ms, id");
  if (!times) return Fail("read");
  sqlite3_stmt* s = times.get();
  points.reserve(values.size());
  int step;
  while ((step = sqlite3_step(s)) == SQLITE_ROW) {
    const auto id = static_cast<std::size_t>(sqlite3_column_int64(s, 1));
    if (id >= values.size() || !known[id]) {
      problem_ = "The archive " + QuotedPath(path_) + " is damaged: beacon " + std::to_string(id) +
                 " has no values by channel.";
      return false;
    }
    points.push_back({static_cast<std::uint64_t>(sqlite3_column_int64(s, 0)), values[id]});
  }
  if (step != SQLITE_DONE) return Fail("read");
  return true;
}

bool SqliteArchive::Totals(ArchiveTotals& totals) {
  Statement query(db_,
                  "SELECT (SELECT count(*) FROM beacon), (SELECT count(*) FROM log),"
                  " count(received_unix_ms), min(received_unix_ms), max(received_unix_ms)"
                  " FROM beacon");
  if (!query || sqlite3_step(query.get()) != SQLITE_ROW) return Fail("read");
  sqlite3_stmt* s = query.get();
  totals.beacons = static_cast<std::uint64_t>(sqlite3_column_int64(s, 0));
  totals.logs = static_cast<std::uint64_t>(sqlite3_column_int64(s, 1));
  totals.timed_beacons = static_cast<std::uint64_t>(sqlite3_column_int64(s, 2));
  totals.first_unix_ms.reset();
  totals.last_unix_ms.reset();
  if (sqlite3_column_type(s, 3) != SQLITE_NULL) {
    totals.first_unix_ms = static_cast<std::uint64_t>(sqlite3_column_int64(s, 3));
    totals.last_unix_ms = static_cast<std::uint64_t>(sqlite3_column_int64(s, 4));
  }
  return true;
}

int PragmaInt(sqlite3* db, const char* pragma, bool& ok) {
  sqlite3_stmt* s = nullptr;
  int value = 0;
  ok =
      sqlite3_prepare_v2(db, pragma, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW;
  if (ok) value = sqlite3_column_int(s, 0);
  sqlite3_finalize(s);
  return value;
}

// The hash chunks of an archive that has none (one of version 1), from the
// beacons' hash column: runs of up to kChunkBeacons consecutive ids.
bool FillHashChunks(sqlite3* db) {
  Statement rows(db, "SELECT id, data_hash FROM beacon ORDER BY id");
  Statement insert(db, kInsertHashChunkSql);
  if (!rows || !insert) return false;
  std::vector<std::uint64_t> hashes;
  std::vector<std::uint8_t> packed;
  std::int64_t first = 0;
  const auto write = [&] {
    if (hashes.empty()) return true;
    const bool written = InsertHashChunk(insert, first, hashes.data(), hashes.size(), packed);
    hashes.clear();
    return written;
  };
  int step;
  while ((step = sqlite3_step(rows.get())) == SQLITE_ROW) {
    const std::int64_t id = sqlite3_column_int64(rows.get(), 0);
    if (hashes.size() == kChunkBeacons ||
        (!hashes.empty() && id != first + static_cast<std::int64_t>(hashes.size()))) {
      if (!write()) return false;
    }
    if (hashes.empty()) first = id;
    hashes.push_back(static_cast<std::uint64_t>(sqlite3_column_int64(rows.get(), 1)));
  }
  return step == SQLITE_DONE && write();
}

// The channel table's rows: the name and unit of every channel, as the
// window and the report show them.
bool FillChannelTable(sqlite3* db) {
  ChannelCatalogue catalogue;
  BuildChannelCatalogue(catalogue);
  Statement channel(db, "INSERT INTO channel(channel, name, unit) VALUES(?, ?, ?)");
  if (!channel) return false;
  for (int i = 0; i < kChannelCount; ++i) {
    const ChannelEntry& entry = catalogue[i];
    sqlite3_bind_int(channel.get(), 1, i);
    sqlite3_bind_text(channel.get(), 2, entry.Name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(channel.get(), 3, entry.Unit.c_str(), -1, SQLITE_TRANSIENT);
    const int step = sqlite3_step(channel.get());
    channel.Reset();
    if (step != SQLITE_DONE) return false;
  }
  return true;
}

}  // namespace

ArchiveOpening OpenSqliteArchive(const std::string& path, ArchiveAccess access) {
  ArchiveOpening opening;
  const std::string name = QuotedPath(path);
  const auto refuse = [&](std::string why) {
    opening.problem = "The archive " + name + " " + why;
    return std::move(opening);
  };

  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    if (errno != ENOENT)
      return refuse("cannot be opened: " + std::generic_category().message(errno) + ".");
    if (access == ArchiveAccess::kExisting) return refuse("does not exist.");
  } else if (S_ISLNK(status.st_mode)) {
    return refuse("is a symbolic link; an archive is only opened where it lies.");
  } else if (!S_ISREG(status.st_mode)) {
    return refuse("is not a regular file.");
  }

  sqlite3* db = nullptr;
  // One connection per thread: SQLite's own mutexes are not needed.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX;
  if (access == ArchiveAccess::kCreateIfMissing) flags |= SQLITE_OPEN_CREATE;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    std::string why = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close_v2(db);
    return refuse("cannot be opened: " + why + ".");
  }
  auto archive = std::make_unique<SqliteArchive>(db, path);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  sqlite3_extended_result_codes(db, 1);

  // Only read until the file is known to be ours: a foreign file is left
  // exactly as it was.
  // The mark, the version and whether there is any table at all, read in
  // one statement and so at one moment, whatever another program commits.
  // A database with no table holds nothing to lose: an empty file, or an
  // archive another program is creating right now (it has switched the
  // journal to WAL, which writes the header, and not yet committed the
  // schema).
  bool ok = false;
  int application_id = 0;
  int objects = 0;
  int version = 0;
  {
    Statement header(db,
                     "SELECT (SELECT application_id FROM pragma_application_id),"
                     " (SELECT user_version FROM pragma_user_version),"
                     " (SELECT count(*) FROM sqlite_schema)");
    ok = header && sqlite3_step(header.get()) == SQLITE_ROW;
    if (ok) {
      application_id = sqlite3_column_int(header.get(), 0);
      version = sqlite3_column_int(header.get(), 1);
      objects = sqlite3_column_int(header.get(), 2);
    }
  }
  if (!ok) {
    return refuse("is not an archive of tz4-decode (" + std::string(sqlite3_errmsg(db)) +
                  "); it was left untouched.");
  }
  const bool ours = application_id == kApplicationId;
  if (!ours && objects > 0) {
    return refuse(
        "is another SQLite database, not an archive of tz4-decode; it was left untouched.");
  }
  if (ours) {
    if (version > kSchemaVersion) {
      return refuse("was written by a newer version of this program (archive version " +
                    std::to_string(version) + ", this one reads up to " +
                    std::to_string(kSchemaVersion) + "); it was left untouched.");
    }
    if (version < 1) return refuse("is damaged: it holds no archive version.");
  }

  // Readers never wait for a writer, and a writer only for another writer.
  // NORMAL: a commit survives the program being killed; only a power loss
  // may take back the last logs added, never leave one half added.
  // Pages of 16 KiB: a value chunk is 64 KiB, and larger pages take more
  // rows per step of an import or an export. A page cache of 32 MB holds
  // the hash and time indexes of a million beacons (the rows themselves are
  // only appended); a larger one made imports slower, as the commit then
  // has more to write out and the cache's own memory is touched afresh.
  // Switching a new file to WAL takes a lock that the busy timeout does not
  // wait for, when another program is creating the same archive: tried
  // again meanwhile.
  const auto setup = [&](const char* sql) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
      if (archive->Exec(sql)) return true;
      const int code = sqlite3_errcode(db) & 0xFF;
      if (code != SQLITE_BUSY && code != SQLITE_LOCKED) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  if ((!ours && !setup("PRAGMA page_size = 16384")) || !setup("PRAGMA journal_mode = WAL") ||
      !archive->Exec("PRAGMA synchronous = NORMAL") ||
      !archive->Exec("PRAGMA cache_size = -32768") ||
      !archive->Exec("PRAGMA mmap_size = 1073741824")) {
    return refuse("cannot be opened: " + std::string(sqlite3_errmsg(db)) + ".");
  }
  if (!ours) {
    // A new archive; another program may be creating it at this moment, so
    // the check is made again under the write lock.
    if (!archive->Exec("BEGIN IMMEDIATE")) {
      return refuse("cannot be created: " + std::string(sqlite3_errmsg(db)) + ".");
    }
    if (PragmaInt(db, "PRAGMA application_id", ok) != kApplicationId) {
      if (PragmaInt(db, "SELECT count(*) FROM sqlite_schema", ok) != 0 || !ok) {
        archive->Exec("ROLLBACK");
        return refuse(
            "is another SQLite database, not an archive of tz4-decode; it was left untouched.");
      }
      const std::string sql = SchemaSql();
      bool created = archive->Exec(sql.c_str()) && FillChannelTable(db);
      const std::string mark = "PRAGMA application_id = " + std::to_string(kApplicationId) +
                               "; PRAGMA user_version = " + std::to_string(kSchemaVersion);
      created = created && archive->Exec(mark.c_str());
      if (!created) {
        const std::string why = sqlite3_errmsg(db);
        archive->Exec("ROLLBACK");
        return refuse("cannot be created: " + why + ".");
      }
    }
    if (!archive->Exec("COMMIT")) {
      return refuse("cannot be created: " + std::string(sqlite3_errmsg(db)) + ".");
    }
  }
  if (ours && version == 1) {
    // Under the write lock, and checked again there: another program may be
    // upgrading the same archive at this moment.
    bool upgraded = archive->Exec("BEGIN IMMEDIATE");
    if (upgraded && PragmaInt(db, "PRAGMA user_version", ok) == 1 && ok) {
      const std::string sql = UpgradeFromVersion1Sql();
      upgraded = archive->Exec(sql.c_str()) && FillChannelTable(db) && FillHashChunks(db) &&
                 archive->Exec(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
    }
    if (upgraded) upgraded = archive->Exec("COMMIT");
    if (!upgraded) {
      const std::string why = sqlite3_errmsg(db);
      archive->Exec("ROLLBACK");
      return refuse("could not be brought to archive version " + std::to_string(kSchemaVersion) +
                    ": " + why + "; it was left as it was.");
    }
  }
  opening.archive = std::move(archive);
  return opening;
}

}  // namespace tz4
