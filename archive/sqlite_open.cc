// Opening a file as the SQLite archive: the path looked at before SQLite
// opens it (a link at its name refused, the folder's real path given to
// SQLite), a reader's hold on the file while it decides whether it may
// read without writing beside it, the header that tells an archive of this
// program from any other file, and a writer's set-up, creation and
// migration. Readers open the file read-only: they can neither migrate it
// nor take its write lock, and an archive of an older version is read as
// it is.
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
  if (!header.ours() && (why = CreateSqliteArchive(*db, version), !why.empty())) return refuse(why);
  if (version < kSchemaVersion && !MigrateSqliteArchive(*db, static_cast<int>(version), why)) {
    return refuse("could not be brought to archive version " + std::to_string(kSchemaVersion) +
                  ": " + why + "; it was left as it was.");
  }
  opening.archive = std::make_unique<SqliteArchive>(std::move(db), path, kSchemaVersion, false);
  return opening;
}

}  // namespace tz4
