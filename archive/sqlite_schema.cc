// The archive's SQLite schema (kSchemaVersion in sqlite_archive.h), the
// making of a new archive and its migrations from older versions; the
// opening of a file as an archive is in sqlite_open.cc.
// The schema is described for users in docs/archive.md; in short:
//   beacon     one row per distinct beacon: its 128 information bytes, their
//              hash, the earliest reception time and the decoded fields that
//              are not channel values
//   hash_chunk the beacons' hashes packed by runs of ids, which an import
//              reads whole to find the beacons it holds already
//   log        one row per log ever added, by canonical path (a log read
//              from a pipe has none, and is never matched with another)
//   reception  how many times each beacon was received in each log
//   channel    the name and unit of each channel
//   value_chunk  the 93 channel values, laid out by channel: per channel,
//              those of a run of consecutively numbered beacons packed in
//              one blob of little-endian doubles
//   time_chunk the beacons' reception times packed by the same runs, with
//              the earliest and latest of each run, which a trend reads
// Every chunk carries a checksum (archive_format.h). The file is marked with
// its own application id, so that another SQLite database is never mistaken
// for an archive, and `PRAGMA user_version` holds the schema version, so
// that an older program refuses a newer archive.
//
// Why the values are kept by channel, and only there: what an archive is
// asked most is a channel over months, and a chunk gives one channel's
// values of 8192 beacons in one read (8 bytes a beacon, some 8 MB for a
// million), where a row per beacon would make SQLite take a gigabyte of
// records apart for the one value asked for.
#include <string>

#include "archive/sqlite_archive.h"

namespace tz4 {
namespace {

std::string TableSql(const char* name, const char* columns) {
  return std::string("CREATE TABLE ") + name + "(" + columns + ");";
}

// The beacon table, under `name`.
std::string BeaconTableSql(const char* name) {
  return TableSql(name,
                  "id INTEGER PRIMARY KEY, data BLOB NOT NULL, data_hash INTEGER NOT NULL,"
                  " received_unix_ms INTEGER, sequence INTEGER NOT NULL, date_time TEXT NOT NULL,"
                  " error_code INTEGER NOT NULL, error_address TEXT NOT NULL");
}

constexpr const char* kBeaconIndexesSql =
    "CREATE INDEX beacon_by_time ON beacon(received_unix_ms);";

constexpr const char* kChannelTableSql =
    "CREATE TABLE channel("
    " channel INTEGER PRIMARY KEY,"
    " name TEXT NOT NULL,"
    " unit TEXT NOT NULL);";

// A log with a stable name is one row however often it is added; one
// without (named = 0) is a row of its own each time.
std::string LogTableSql(const char* name) {
  return TableSql(name,
                  "id INTEGER PRIMARY KEY, path TEXT NOT NULL, named INTEGER NOT NULL,"
                  " imported_unix_ms INTEGER NOT NULL, beacons INTEGER NOT NULL");
}

constexpr const char* kLogIndexSql = "CREATE UNIQUE INDEX log_by_path ON log(path) WHERE named;";

// The beacons' hashes, packed as the values are: an import reads them all
// (8 bytes a beacon) to tell new beacons from held ones. An index on the
// hash column did the same, but its random inserts took a fifth of an
// import.
constexpr const char* kHashChunkTableVersion2Sql =
    "CREATE TABLE hash_chunk("
    " first_beacon_id INTEGER PRIMARY KEY,"
    " beacons INTEGER NOT NULL,"
    " hashes BLOB NOT NULL);";

// The beacons' reception times, packed by the same runs of ids as the
// values: a trend reads its times 8 bytes a beacon from these, as it reads
// its values, instead of stepping through the time index a row at a time
// (which took most of a trend over millions of beacons). The earliest and
// latest time of each chunk (NULL when it holds none) find the chunks of a
// time range without reading them, and with the number of beacons that
// have a time give the archive's totals without a pass over its beacons. A beacon given an earlier
// time later has its chunk rewritten by that import.
constexpr const char* kTimeChunkTableSql =
    "CREATE TABLE time_chunk("
    " first_beacon_id INTEGER PRIMARY KEY,"
    " beacons INTEGER NOT NULL,"
    " earliest_unix_ms INTEGER,"
    " latest_unix_ms INTEGER,"
    " timed INTEGER NOT NULL,"
    " times BLOB NOT NULL,"
    " checksum INTEGER NOT NULL);";

std::string SchemaSql() {
  return LogTableSql("log") + kLogIndexSql + BeaconTableSql("beacon") + kBeaconIndexesSql +
         "CREATE TABLE reception("
         " beacon_id INTEGER NOT NULL REFERENCES beacon(id),"
         " log_id INTEGER NOT NULL REFERENCES log(id),"
         " count INTEGER NOT NULL,"
         " first_number INTEGER NOT NULL,"
         " PRIMARY KEY(beacon_id, log_id)) WITHOUT ROWID;" +
         kChannelTableSql +
         "CREATE TABLE hash_chunk("
         " first_beacon_id INTEGER PRIMARY KEY,"
         " beacons INTEGER NOT NULL,"
         " hashes BLOB NOT NULL,"
         " checksum INTEGER NOT NULL);"
         "CREATE TABLE value_chunk("
         " id INTEGER PRIMARY KEY,"
         " channel INTEGER NOT NULL,"
         " first_beacon_id INTEGER NOT NULL,"
         " beacons INTEGER NOT NULL,"
         " \"values\" BLOB NOT NULL,"
         " checksum INTEGER NOT NULL);"
         "CREATE INDEX value_chunk_by_channel ON value_chunk(channel, first_beacon_id);" +
         kTimeChunkTableSql;
}

// The channel table's rows: the name and unit of every channel, as the
// window and the report show them.
bool FillChannelTable(SqliteDb& db) {
  ChannelCatalogue catalogue;
  BuildChannelCatalogue(catalogue);
  SqliteStatement insert = db.Prepare("INSERT INTO channel(channel, name, unit) VALUES(?, ?, ?)");
  for (int i = 0; i < kChannelCount; ++i) {
    const ChannelEntry& entry = catalogue[i];
    if (!insert.Bind(1, i).BindText(2, entry.Name).BindText(3, entry.Unit).Run()) return false;
  }
  return true;
}

// Version 1 to version 2: the beacon rows without their 93 value columns
// (the chunks hold every value already) and without the hash index, the
// channel table without the names of those columns, and the hash chunks
// made from the hash column. One rewrite of the rows; the pages it frees
// are used again by later imports.
bool UpgradeFromVersion1(SqliteDb& db) {
  const std::string sql = BeaconTableSql("beacon_v2") +
                          "INSERT INTO beacon_v2 SELECT id, data, data_hash, received_unix_ms,"
                          " sequence, date_time, error_code, error_address FROM beacon;"
                          "DROP TABLE beacon;"
                          "ALTER TABLE beacon_v2 RENAME TO beacon;" +
                          kBeaconIndexesSql + "DROP TABLE channel;" + kChannelTableSql +
                          kHashChunkTableVersion2Sql;
  if (!db.Exec(sql) || !FillChannelTable(db)) return false;
  // Runs of up to kChunkBeacons consecutive ids.
  SqliteStatement rows = db.Prepare("SELECT id, data_hash FROM beacon ORDER BY id");
  SqliteStatement insert =
      db.Prepare("INSERT INTO hash_chunk(first_beacon_id, beacons, hashes) VALUES(?, ?, ?)");
  std::vector<std::int64_t> hashes;
  std::vector<std::uint8_t> packed;
  std::int64_t first = 0;
  const auto write = [&] {
    if (hashes.empty()) return true;
    PackHashes(hashes, packed);
    const auto count = static_cast<std::int64_t>(hashes.size());
    hashes.clear();
    return insert.Bind(1, first).Bind(2, count).BindBlob(3, packed).Run();
  };
  SqliteStatement::Step step;
  while ((step = rows.Next()) == SqliteStatement::Step::kRow) {
    const std::int64_t id = rows.Int(0);
    if (hashes.size() == kChunkBeacons ||
        (!hashes.empty() && id != first + static_cast<std::int64_t>(hashes.size()))) {
      if (!write()) return false;
    }
    if (hashes.empty()) first = id;
    hashes.push_back(rows.Int(1));
  }
  return step == SqliteStatement::Step::kDone && write();
}

// Version 2 to version 3: a checksum for every chunk, taken of the chunks
// as they are (the archive was checked before), and the log table without
// its unique path, so that a log with no stable name can be a row of its
// own.
bool AddChunkChecksums(SqliteDb& db) {
  const std::string sql =
      "ALTER TABLE hash_chunk ADD COLUMN checksum INTEGER NOT NULL DEFAULT 0;"
      "ALTER TABLE value_chunk ADD COLUMN checksum INTEGER NOT NULL DEFAULT 0;" +
      LogTableSql("log_v3") +
      "INSERT INTO log_v3 SELECT id, path, 1, imported_unix_ms, beacons FROM log;"
      "DROP TABLE log;"
      "ALTER TABLE log_v3 RENAME TO log;" +
      kLogIndexSql;
  if (!db.Exec(sql)) return false;
  const auto fill = [&db](const char* select, const char* update, bool by_channel) {
    SqliteStatement rows = db.Prepare(select);
    SqliteStatement set = db.Prepare(update);
    SqliteStatement::Step step;
    while ((step = rows.Next()) == SqliteStatement::Step::kRow) {
      const int channel = by_channel ? static_cast<int>(rows.Int(1)) : kHashChunkChannel;
      const std::int64_t checksum = ChunkChecksum(channel, rows.Int(2), rows.Int(3), rows.Blob(4));
      if (!set.Bind(1, checksum).Bind(2, rows.Int(0)).Run()) return false;
    }
    return step == SqliteStatement::Step::kDone;
  };
  return fill("SELECT id, channel, first_beacon_id, beacons, \"values\" FROM value_chunk",
              "UPDATE value_chunk SET checksum = ? WHERE id = ?", true) &&
         fill("SELECT first_beacon_id, 0, first_beacon_id, beacons, hashes FROM hash_chunk",
              "UPDATE hash_chunk SET checksum = ? WHERE first_beacon_id = ?", false);
}

// Version 3 to version 4: the time chunks, made from the beacon rows by
// the runs of the hash chunks (every channel's value chunks cover the same).
bool AddTimeChunks(SqliteDb& db) {
  if (!db.Exec(kTimeChunkTableSql)) return false;
  SqliteStatement runs =
      db.Prepare("SELECT first_beacon_id, beacons FROM hash_chunk ORDER BY first_beacon_id");
  SqliteStatement rows =
      db.Prepare("SELECT received_unix_ms FROM beacon WHERE id BETWEEN ? AND ? ORDER BY id");
  SqliteStatement insert = db.Prepare(
      "INSERT INTO time_chunk(first_beacon_id, beacons, earliest_unix_ms, latest_unix_ms, times,"
      " checksum, timed) VALUES(?, ?, ?, ?, ?, ?, ?)");
  std::vector<std::int64_t> times;
  std::vector<std::uint8_t> packed;
  SqliteStatement::Step step;
  while ((step = runs.Next()) == SqliteStatement::Step::kRow) {
    const std::int64_t first = runs.Int(0);
    const std::int64_t count = runs.Int(1);
    times.clear();
    rows.Bind(1, first).Bind(2, first + count - 1);
    SqliteStatement::Step row;
    while ((row = rows.Next()) == SqliteStatement::Step::kRow) {
      times.push_back(rows.OptionalInt(0).value_or(kNoTime));
    }
    rows.Reset();
    if (row != SqliteStatement::Step::kDone) return false;
    // A run whose beacons are not all there was damage the check before
    // the step let through: refused rather than packed wrong.
    if (static_cast<std::int64_t>(times.size()) != count) return false;
    PackHashes(times, packed);
    const TimeSpan span = TimeSpanOf(times);
    if (!insert.Bind(1, first)
             .Bind(2, count)
             .Bind(3, span.earliest)
             .Bind(4, span.latest)
             .BindBlob(5, packed)
             .Bind(6, ChunkChecksum(kTimeChunkChannel, first, count, packed))
             .Bind(7, span.timed)
             .Run()) {
      return false;
    }
  }
  return step == SqliteStatement::Step::kDone;
}

// The steps that bring an archive up to date, in order: step i takes
// version i + 1 to i + 2. Each runs in one transaction of its own, so that
// an archive is always of one version or the next, whatever happens.
struct Migration {
  const char* what;
  bool (*run)(SqliteDb&);
};
constexpr Migration kMigrations[] = {
    {"values kept once, by channel", UpgradeFromVersion1},
    {"chunk checksums", AddChunkChecksums},
    {"time chunks", AddTimeChunks},
};
static_assert(std::size(kMigrations) == kSchemaVersion - 1);

// Brings the archive from `version` to kSchemaVersion. Under the write lock
// each step checks the version again: another program may be upgrading the
// same archive at this moment. A damaged archive is left as it is: a
// checksum taken of damaged chunks would vouch for them.
bool Migrate(SqliteDb& db, int version, std::string& why) {
  while (version < kSchemaVersion) {
    SqliteTransaction transaction(db, SqliteTransaction::Kind::kWrite);
    if (!transaction.begun()) {
      why = db.failure().message;
      return false;
    }
    const std::optional<std::int64_t> now = db.QueryInt("PRAGMA user_version");
    if (!now) {
      why = db.failure().message;
      return false;
    }
    if (*now == version) {
      SqliteStatement check = db.Prepare("PRAGMA quick_check(1)");
      if (check.Next() != SqliteStatement::Step::kRow) {
        why = db.failure().message;
        return false;
      }
      if (check.Text(0) != "ok") {
        why = "it is damaged (" + check.Text(0) + ")";
        return false;
      }
      check = SqliteStatement();
      const Migration& step = kMigrations[version - 1];
      if (!step.run(db) || !db.Exec("PRAGMA user_version = " + std::to_string(version + 1))) {
        why = std::string(step.what) + ": " + db.failure().message;
        return false;
      }
      if (!transaction.Commit()) {
        why = db.failure().message;
        return false;
      }
      ++version;
    } else {
      version = static_cast<int>(*now);
    }
  }
  return true;
}

}  // namespace

// A new archive; another program may be creating it at this moment, so the
// check is made again under the write lock. The version it holds then.
std::string CreateSqliteArchive(SqliteDb& db, std::int64_t& version) {
  const auto cannot = [&db] { return "cannot be created: " + db.failure().message + "."; };
  SqliteTransaction transaction(db, SqliteTransaction::Kind::kWrite);
  if (!transaction.begun()) return cannot();
  const std::optional<std::int64_t> mark = db.QueryInt("PRAGMA application_id");
  if (!mark) return cannot();
  if (*mark != kApplicationId) {
    const std::optional<std::int64_t> tables = db.QueryInt("SELECT count(*) FROM sqlite_schema");
    if (tables != 0) {
      return "is another SQLite database, not an archive of tz4-decode; it was left untouched.";
    }
    if (!db.Exec(SchemaSql()) || !FillChannelTable(db) ||
        !db.Exec("PRAGMA application_id = " + std::to_string(kApplicationId) +
                 "; PRAGMA user_version = " + std::to_string(kSchemaVersion))) {
      return cannot();
    }
  }
  if (!transaction.Commit()) return cannot();
  version = db.QueryInt("PRAGMA user_version").value_or(kSchemaVersion);
  return {};
}

bool MigrateSqliteArchive(SqliteDb& db, int version, std::string& why) {
  return Migrate(db, version, why);
}

}  // namespace tz4
