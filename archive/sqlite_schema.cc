// The archive's SQLite schema (kSchemaVersion in sqlite_archive.h), its
// migrations from older versions, and the opening of a file as an archive.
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
//
// Readers open the file read-only: they can neither migrate it nor take
// its write lock, and an archive of an older version is read as it is.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "archive/sqlite_archive.h"
#include "decoder/byte_conversions.h"
#include "decoder/printable_text.h"

namespace tz4 {
namespace {

// Another import holds the archive's write lock for one log's transaction:
// a large log takes seconds, so a second import waits rather than fails.
constexpr int kWriterBusyTimeoutMs = 10 * 60 * 1000;
// A reader never waits for a writer (WAL); only for another connection's
// short recovery of the WAL after a killed writer.
constexpr int kReaderBusyTimeoutMs = 1000;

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

std::string SystemReason(int error) { return std::generic_category().message(error); }

// A file name as an SQLite URI path: the characters a URI gives a meaning
// to are escaped.
std::string UriPath(const std::string& path) {
  std::string uri;
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '%' || c == '?' || c == '#' || byte < 0x20 || byte >= 0x7F) {
      uri += '%';
      uri += kHexDigits[byte >> 4];
      uri += kHexDigits[byte & 0x0F];
    } else {
      uri += c;
    }
  }
  return uri;
}

// Where an archive's file lies, looked at before SQLite opens it.
struct ArchivePlace {
  struct stat status {};
  bool exists = false;
  std::string folder;       // as given
  std::string real_folder;  // every link resolved, ending in '/'
  std::string real_path;    // the real folder and the file's own name
};

// How SQLite is to open the file.
struct OpeningWay {
  // One connection per thread: SQLite's own mutexes are not needed.
  int flags = SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX;
  std::string name;
  int held_fd = -1;  // a reader's hold on the archive, see HoldForReading
};

// What the file says it is, read at one moment.
struct ArchiveHeader {
  std::int64_t application_id = 0;
  std::int64_t version = 0;
  std::int64_t objects = 0;  // tables, indexes and views
  bool ours() const { return application_id == kApplicationId; }
};

// Each step below gives why the archive is refused (after "The archive
// NAME "), or nothing when the opening goes on.

// Only a link at the archive's own name is refused, as for every output;
// the folders on the way may be links. SQLite is given the folder's real
// path, so that its refusal of links (SQLITE_OPEN_NOFOLLOW) only ever meets
// one put at the archive's name after this check.
std::string LookAt(const std::string& path, bool reader, ArchivePlace& place) {
  place.exists = ::lstat(path.c_str(), &place.status) == 0;
  if (!place.exists) {
    if (errno != ENOENT) return "cannot be opened: " + SystemReason(errno) + ".";
    if (reader) return "does not exist.";
  } else if (S_ISLNK(place.status.st_mode)) {
    return "is a symbolic link; an archive is only opened where it lies.";
  } else if (!S_ISREG(place.status.st_mode)) {
    return "is not a regular file.";
  }
  const std::size_t slash = path.find_last_of('/');
  place.folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string file_name = slash == std::string::npos ? path : path.substr(slash + 1);
  char* resolved = ::realpath(place.folder.c_str(), nullptr);
  if (resolved == nullptr) {
    return "cannot be opened: its folder " + QuotedPath(place.folder) + ": " + SystemReason(errno) +
           ".";
  }
  place.real_folder = resolved;
  ::free(resolved);
  if (place.real_folder.back() != '/') place.real_folder += '/';
  place.real_path = place.real_folder + file_name;
  return {};
}

// Takes a read lock on SQLite's shared lock bytes of `fd`: a read lock there
// is what every connection holds, and what keeps a closing writer from
// locking the file whole. An open file description's own lock, so that it
// never mixes with SQLite's locks of this process. A writer closing at this
// moment holds the file whole for a few milliseconds: waited for.
bool HoldSharedLock(int fd) {
  constexpr off_t kSharedFirst = 0x40000000 + 2;
  constexpr off_t kSharedSize = 510;
  struct flock hold {};
  hold.l_type = F_RDLCK;
  hold.l_whence = SEEK_SET;
  hold.l_start = kSharedFirst;
  hold.l_len = kSharedSize;
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (::fcntl(fd, F_OFD_SETLK, &hold) == 0) return true;
    if (errno != EAGAIN && errno != EACCES) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// A WAL archive is read with its two journal files beside it (-wal, -shm).
// While a program has it open they are there; at rest they are not, and
// SQLite would create them, owned by whoever reads, with the archive's
// mode, and a reader never removes them. Made by another user, they would
// lock the archive's owner out. So at rest: a file no one may write cannot
// change, and is read as it is (immutable); one that may change is read by
// its owner (or root, whose files SQLite gives to the owner), and refused to
// anyone else. A -wal without its -shm (a writer killed, the -shm removed)
// may hold committed logs: never read as immutable, which would not see
// them.
//
// "In use" is decided under a hold on the archive: a writer that closes as
// the last connection removes the journal files only when it can lock the
// file whole, and the hold (a shared lock where SQLite takes its own) stops
// it from doing so until this reader's connection holds its own lock.
// Without it the writer could remove them between the look and the
// opening, and the reader would make them anew as its own.
std::string HoldForReading(const ArchivePlace& place, OpeningWay& way) {
  if (place.status.st_size == 0) {
    return "is empty: it holds no archive yet (adding a log makes it one); it was left "
           "untouched.";
  }
  const int fd = ::open(place.real_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
  if (fd < 0) return "cannot be opened: " + SystemReason(errno) + ".";
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || opened.st_dev != place.status.st_dev ||
      opened.st_ino != place.status.st_ino) {
    ::close(fd);
    return "was replaced while it was opened.";
  }
  if (!HoldSharedLock(fd)) {
    ::close(fd);
    return "cannot be read now: another program holds it whole; try again.";
  }
  struct stat journal {};
  const bool in_use = ::lstat((place.real_path + "-shm").c_str(), &journal) == 0;
  const bool at_rest = !in_use && ::lstat((place.real_path + "-wal").c_str(), &journal) != 0;
  way.flags |= SQLITE_OPEN_READONLY;
  way.name = place.real_path;
  if (at_rest && (place.status.st_mode & 0222) == 0) {
    way.name = "file:" + UriPath(place.real_path) + "?immutable=1";
    way.flags |= SQLITE_OPEN_URI;
  } else if (!in_use && ::geteuid() != 0 && ::geteuid() != place.status.st_uid) {
    ::close(fd);
    return "cannot be read by this user without writing beside it: while no program has it "
           "open, reading it makes its journal files (-wal, -shm), which would be this user's "
           "and lock its owner out. Read it as its owner, or make it read-only (chmod a-w) to "
           "share it.";
  }
  way.held_fd = fd;
  return {};
}

// An archive needs its folder: SQLite keeps its journal beside it.
std::string ReadyForWriting(const ArchivePlace& place, OpeningWay& way) {
  if (::access(place.real_folder.c_str(), W_OK) != 0) {
    return "cannot be written: its folder " + QuotedPath(place.folder) + " cannot be written (" +
           SystemReason(errno) + "), and an archive keeps its journal beside it.";
  }
  if (place.exists && ::access(place.real_path.c_str(), W_OK) != 0) {
    return "cannot be written: " + SystemReason(errno) + ".";
  }
  way.flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  way.name = place.real_path;
  return {};
}

// Only read until the file is known to be ours: a foreign file is left
// exactly as it was. The mark, the version and whether there is any table
// at all, read in one statement and so at one moment, whatever another
// program commits. A database with no table holds nothing to lose: an
// empty file, or an archive another program is creating right now (it has
// switched the journal to WAL, which writes the header, and not yet
// committed the schema).
std::string ReadHeader(SqliteDb& db, bool reader, ArchiveHeader& header) {
  SqliteStatement query = db.Prepare(
      "SELECT (SELECT application_id FROM pragma_application_id),"
      " (SELECT user_version FROM pragma_user_version),"
      " (SELECT count(*) FROM sqlite_schema)");
  if (query.Next() != SqliteStatement::Step::kRow) {
    const int code = db.failure_code();
    if (reader && (code == SQLITE_CANTOPEN || code == SQLITE_READONLY)) {
      return "cannot be read without writing beside it (" + db.failure().message +
             "): a WAL archive at rest needs its journal files made in its folder.";
    }
    return "is not an archive of tz4-decode (" + db.failure().message + "); it was left untouched.";
  }
  header.application_id = query.Int(0);
  header.version = query.Int(1);
  header.objects = query.Int(2);
  if (!header.ours() && header.objects > 0) {
    return "is another SQLite database, not an archive of tz4-decode; it was left untouched.";
  }
  if (header.ours()) {
    if (header.version > kSchemaVersion) {
      return NewerVersionRefusal(header.version, kSchemaVersion);
    }
    if (header.version < 1) return "is damaged: it holds no archive version.";
  } else if (reader) {
    return "holds no archive yet (adding a log makes it one); it was left untouched.";
  }
  return {};
}

// Readers never wait for a writer, and a writer only for another writer.
// NORMAL: a commit survives the program being killed; only a power loss
// may take back the last logs added, never leave one half added. Switching
// a new file to WAL takes a lock that the busy timeout does not wait for,
// when another program is creating the same archive: tried again
// meanwhile.
bool SetUpWriter(SqliteDb& db, bool new_file) {
  const auto setup = [&](const char* sql) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
      if (db.Exec(sql)) return true;
      const int code = db.failure_code();
      if (code != SQLITE_BUSY && code != SQLITE_LOCKED) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  return (!new_file || setup("PRAGMA page_size = 16384")) && setup("PRAGMA journal_mode = WAL") &&
         db.Exec("PRAGMA synchronous = NORMAL");
}

// A new archive; another program may be creating it at this moment, so the
// check is made again under the write lock. The version it holds then.
std::string CreateArchive(SqliteDb& db, std::int64_t& version) {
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

}  // namespace

ArchiveOpening OpenSqliteArchive(const std::string& path, ArchiveAccess access) {
  ArchiveOpening opening;
  const bool reader = access == ArchiveAccess::kExisting;
  const auto refuse = [&](const std::string& why) {
    opening.problem = "The archive " + QuotedPath(path) + " " + why;
    return std::move(opening);
  };
  ArchivePlace place;
  OpeningWay way;
  std::string why = LookAt(path, reader, place);
  if (why.empty()) why = reader ? HoldForReading(place, way) : ReadyForWriting(place, way);
  if (!why.empty()) return refuse(why);

  auto db = std::make_unique<SqliteDb>();
  // The hold goes with the connection, which closes it after itself.
  if (way.held_fd >= 0) db->KeepOpenWhileConnected(way.held_fd);
  if (!db->Open(way.name, way.flags)) {
    return refuse("cannot be opened: " + db->failure().message + ".");
  }
  sqlite3_busy_timeout(db->get(), reader ? kReaderBusyTimeoutMs : kWriterBusyTimeoutMs);
  ArchiveHeader header;
  if (why = ReadHeader(*db, reader, header); !why.empty()) return refuse(why);

  // Pages of 16 KiB: a value chunk is 64 KiB, and larger pages take more
  // rows per step of an import or an export. A page cache of 32 MB holds
  // the hash and time indexes of a million beacons (the rows themselves are
  // only appended); a larger one made imports slower, as the commit then
  // has more to write out and the cache's own memory is touched afresh.
  if (!db->Exec("PRAGMA cache_size = -32768") || !db->Exec("PRAGMA mmap_size = 1073741824")) {
    return refuse("cannot be opened: " + db->failure().message + ".");
  }
  if (reader) {
    opening.archive = std::make_unique<SqliteArchive>(std::move(db), path,
                                                      static_cast<int>(header.version), true);
    return opening;
  }
  if (!SetUpWriter(*db, !header.ours())) {
    return refuse("cannot be opened: " + db->failure().message + ".");
  }
  std::int64_t version = header.version;
  if (!header.ours() && (why = CreateArchive(*db, version), !why.empty())) return refuse(why);
  if (version < kSchemaVersion && !Migrate(*db, static_cast<int>(version), why)) {
    return refuse("could not be brought to archive version " + std::to_string(kSchemaVersion) +
                  ": " + why + "; it was left as it was.");
  }
  opening.archive = std::make_unique<SqliteArchive>(std::move(db), path, kSchemaVersion, false);
  return opening;
}

}  // namespace tz4
