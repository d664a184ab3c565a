// What only the file archive has, beside the rules both back ends share
// (archive_backends_test.cc): foreign files refused untouched, earlier
// versions read and upgraded with every beacon kept, readers that change no
// byte and lock no one out, links and canonical log names, damaged chunks
// found rather than exported.
#include "archive/archive.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_copy.h"
#include "decoder/decode_log_file.h"
#include "decoder/hex_dump.h"
#include "decoder/log_input.h"
#include "tests/support/archive_checks.h"
#include "tests/support/archive_fixture.h"
#include "tests/support/quiet_notifications.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_files.h"
#include "tools/kiss_builder.h"

namespace tz4 {
namespace {

namespace fs = std::filesystem;

class ArchiveTest : public ::testing::Test {
 protected:
  std::string WriteLog(const std::string& name, const std::vector<TestBeacon>& beacons) {
    const std::string path = (dir_ / name).string();
    WriteTestLog(path, beacons);
    return path;
  }

  std::unique_ptr<Archive> Open() {
    ArchiveOpening opening = OpenSqliteArchive(db_, ArchiveAccess::kCreateIfMissing);
    EXPECT_TRUE(opening.archive) << opening.problem;
    return std::move(opening.archive);
  }

  // Decodes the log with the import as its output, as the command line and
  // the window do; `kill_after` > 0 kills the process part-way.
  static std::optional<ImportCounts> Import(Archive& archive, const std::string& log_path,
                                            std::uint64_t kill_after = 0) {
    return ImportLog(archive, log_path, kill_after);
  }

  // id -> (earliest time, receptions), and the order the archive gives.
  using Held = HeldBeacon;
  static std::vector<std::pair<int, Held>> Contents(Archive& archive) {
    return ArchiveContents(archive);
  }

  ScratchDir scratch_{"tz4-archive"};
  const fs::path dir_ = scratch_.path();
  const std::string db_ = (dir_ / "beacons.db").string();
};

TEST_F(ArchiveTest, FollowedFileArchiveTellsOfEveryCommitByAnotherConnection) {
  auto archive = Open();
  ASSERT_TRUE(Import(*archive, WriteLog("a.kss", {{1, 1000}})));
  std::string problem;
  const auto follower = FollowArchive(db_, problem);
  ASSERT_TRUE(follower) << problem;
  EXPECT_LT(follower->socket(), 0);  // asked, not waited on
  bool added = true;
  ASSERT_TRUE(follower->Drain(added));
  EXPECT_FALSE(added);
  ASSERT_TRUE(Import(*archive, WriteLog("b.kss", {{2, 2000}})));
  ASSERT_TRUE(follower->Drain(added)) << follower->problem();
  EXPECT_TRUE(added);
  ASSERT_TRUE(follower->Drain(added));
  EXPECT_FALSE(added);
  EXPECT_FALSE(FollowArchive((dir_ / "missing.db").string(), problem));
  EXPECT_NE(problem.find("missing.db"), std::string::npos) << problem;
}

void RunSql(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// An archive as version 2 wrote it: chunks without checksums, and a log
// table whose paths are unique.
constexpr const char* kFileToVersion2 =
    "DROP TABLE time_chunk;"
    "ALTER TABLE value_chunk DROP COLUMN checksum;"
    "ALTER TABLE hash_chunk DROP COLUMN checksum;"
    "CREATE TABLE log_v2(id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE,"
    " imported_unix_ms INTEGER NOT NULL, beacons INTEGER NOT NULL);"
    "INSERT INTO log_v2 SELECT id, path, imported_unix_ms, beacons FROM log;"
    "DROP TABLE log; ALTER TABLE log_v2 RENAME TO log;"
    "PRAGMA user_version = 2;";

TEST_F(ArchiveTest, FileThatIsNotOurArchiveIsRefusedUntouched) {
  const std::string log = WriteLog("a.kss", {{1, 100}});
  struct Case {
    const char* name;
    std::string path;
    const char* says;
  };
  const std::string text = (dir_ / "notes.txt").string();
  std::ofstream(text) << "station notes, not a database\n";
  const std::string other = (dir_ / "other.db").string();
  RunSql(other, "CREATE TABLE contacts(call TEXT); INSERT INTO contacts VALUES('QX9Z');");
  const std::string newer = (dir_ / "newer.db").string();
  ASSERT_TRUE(OpenSqliteArchive(newer, ArchiveAccess::kCreateIfMissing).archive);
  RunSql(newer, "PRAGMA user_version = 5; PRAGMA journal_mode = DELETE;");
  const std::string link = (dir_ / "link.db").string();
  ASSERT_TRUE(OpenSqliteArchive(db_, ArchiveAccess::kCreateIfMissing).archive);
  fs::create_symlink(db_, link);

  const std::vector<Case> cases{
      {"not SQLite", text, "not an archive"},
      {"another SQLite database", other, "another SQLite database"},
      {"a newer archive", newer, "newer version"},
      {"a symbolic link", link, "symbolic link"},
      {"a log", log, "not an archive"},
      {"a folder", dir_.string(), "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool folder = fs::is_directory(c.path);
    const std::string before = folder ? "" : ReadFile(c.path);
    for (ArchiveAccess access : {ArchiveAccess::kExisting, ArchiveAccess::kCreateIfMissing}) {
      const ArchiveOpening opening = OpenSqliteArchive(c.path, access);
      EXPECT_FALSE(opening.archive);
      EXPECT_NE(opening.problem.find(c.says), std::string::npos) << opening.problem;
    }
    if (!folder) {
      EXPECT_EQ(ReadFile(c.path), before);
    }
  }
  EXPECT_FALSE(fs::exists(other + "-wal"));
  // A missing archive is created only when adding to it.
  const std::string missing = (dir_ / "missing.db").string();
  EXPECT_FALSE(OpenSqliteArchive(missing, ArchiveAccess::kExisting).archive);
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(ArchiveTest, ArchiveWhoseHashesAreLostTakesNoLog) {
  // Without every beacon's hash an import could add a held beacon twice: a
  // damaged archive is said to be so, and left as it is.
  {
    auto archive = Open();
    ASSERT_TRUE(Import(*archive, WriteLog("a.kss", {{1, 100}, {2, 200}})));
  }
  RunSql(db_, "DELETE FROM hash_chunk;");
  auto archive = Open();
  const std::string before = ReadFile(db_);
  EXPECT_FALSE(archive->BeginImport({(dir_ / "b.kss").string()}));
  EXPECT_NE(archive->problem().find("damaged"), std::string::npos) << archive->problem();
  EXPECT_EQ(ReadFile(db_), before);
  // Nor is a beacon whose bytes no hash covers exported.
  EXPECT_FALSE(archive->ForEachBeacon({}, [](const ArchivedBeacon&) { return true; }));
  EXPECT_NE(archive->problem().find("beacon 1 is in no hash chunk"), std::string::npos)
      << archive->problem();
}

TEST_F(ArchiveTest, Version1ArchiveIsUpgradedWithEveryBeaconKept) {
  // An archive as the first version wrote it: the values also as 93 REAL
  // columns of the beacon row, a channel table naming those columns, and
  // an index on the hashes instead of hash chunks.
  const std::string log = WriteLog("a.kss", {{1, 100}, {2, std::nullopt}, {3, 300}});
  {
    auto archive = Open();
    ASSERT_TRUE(Import(*archive, log));
  }
  const auto before = Contents(*Open());
  std::string to_version1 =
      std::string(kFileToVersion2) +
      "DROP TABLE hash_chunk;"
      "CREATE INDEX beacon_by_hash ON beacon(data_hash);"
      "DROP TABLE channel;"
      "CREATE TABLE channel(column_name TEXT PRIMARY KEY, channel INTEGER NOT NULL,"
      " name TEXT NOT NULL, unit TEXT NOT NULL);";
  for (int i = 0; i < kChannelCount; ++i) {
    const std::string v = "v" + std::to_string(i);
    to_version1 +=
        "ALTER TABLE beacon ADD COLUMN " + v + " REAL;UPDATE beacon SET " + v + " = 1.5;";
    to_version1 += "INSERT INTO channel VALUES('" + v + "', " + std::to_string(i) + ", 'n', 'u');";
  }
  to_version1 += "PRAGMA user_version = 1;";
  RunSql(db_, to_version1.c_str());

  auto archive = Open();
  EXPECT_EQ(Contents(*archive), before);
  ExpectTrendsMatchBeacons(*archive);
  // Adding to it goes on as in a new archive.
  const auto added = Import(*archive, WriteLog("b.kss", {{3, 250}, {4, 400}}));
  ASSERT_TRUE(added);
  EXPECT_EQ(added->added, 1u);
  // A log of the old archive added again is the same log.
  ASSERT_TRUE(Import(*archive, log));
  ArchiveTotals totals;
  ASSERT_TRUE(archive->Totals(totals));
  EXPECT_EQ(totals.logs, 2u);
  archive.reset();

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_.c_str(), &db), SQLITE_OK);
  const auto number = [db](const char* sql) {
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &s, nullptr), SQLITE_OK) << sql;
    EXPECT_EQ(sqlite3_step(s), SQLITE_ROW) << sql;
    const std::int64_t value = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    return value;
  };
  EXPECT_EQ(number("PRAGMA user_version"), 4);
  EXPECT_EQ(number("SELECT sum(beacons) FROM time_chunk"), number("SELECT count(*) FROM beacon"));
  EXPECT_EQ(number("SELECT count(*) FROM value_chunk WHERE checksum = 0"), 0);
  EXPECT_EQ(number("SELECT count(*) FROM pragma_table_info('beacon')"), 8);
  EXPECT_EQ(number("SELECT count(*) FROM channel WHERE name <> 'n'"), kChannelCount);
  EXPECT_EQ(number("SELECT count(*) FROM beacon"), 4);
  EXPECT_EQ(number("SELECT sum(beacons) FROM hash_chunk"), 4);
  EXPECT_EQ(number("SELECT count(*) FROM sqlite_schema WHERE name = 'beacon_by_hash'"), 0);
  EXPECT_EQ(number("SELECT received_unix_ms FROM beacon WHERE id = 3"), 250);
  sqlite3_close(db);
}

}  // namespace
}  // namespace tz4

namespace tz4 {
namespace {

// Runs `body` in a child process as the user "nobody", as another user of
// the station's computer would; its exit status. Only root can become
// another user: the caller skips otherwise.
int AsAnotherUser(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

bool Exists(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

// What a reader (the Trends window, --from-archive) asks of an archive,
// opened as readers open it; the problem, empty when all went well.
std::string ReadAsReaders(const std::string& path) {
  ArchiveOpening opening = OpenSqliteArchive(path, ArchiveAccess::kExisting);
  if (!opening.archive) return opening.problem;
  Archive& archive = *opening.archive;
  ArchiveTotals totals;
  std::vector<TrendPoint> trend;
  std::uint64_t beacons = 0;
  const bool read = archive.Totals(totals) && archive.Trend(58, trend) &&
                    archive.ForEachBeacon({}, [&](const ArchivedBeacon&) {
                      ++beacons;
                      return true;
                    });
  if (!read) return archive.problem();
  if (beacons != totals.beacons || beacons == 0) return "read " + std::to_string(beacons);
  if (archive.BeginImport({"/x.kss"})) return "a reader took a log";
  return {};
}

TEST_F(ArchiveTest, ReadersChangeNoByteOfAnyArchive) {
  const std::string log = WriteLog("a.kss", {{1, 100}, {2, std::nullopt}, {3, 300}});
  const auto make = [&](const std::string& name, const char* sql) {
    const std::string path = (dir_ / name).string();
    {
      ArchiveOpening opening = OpenSqliteArchive(path, ArchiveAccess::kCreateIfMissing);
      EXPECT_TRUE(opening.archive && Import(*opening.archive, log)) << opening.problem;
    }
    if (sql != nullptr) RunSql(path, sql);
    return path;
  };
  const std::string version1 = std::string(kFileToVersion2) +
                               "DROP TABLE hash_chunk; CREATE INDEX beacon_by_hash ON "
                               "beacon(data_hash); PRAGMA user_version = 1;";
  struct Case {
    const char* name;
    std::string path;
    mode_t mode;
  };
  const std::vector<Case> cases{
      {"a read-only archive", make("ro.db", nullptr), 0444},
      {"an archive of version 2", make("v2.db", kFileToVersion2), 0644},
      {"an archive of version 1", make("v1.db", version1.c_str()), 0644},
      {"a read-only archive of version 1", make("ro1.db", version1.c_str()), 0444},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(::chmod(c.path.c_str(), c.mode), 0);
    const std::string before = ReadFile(c.path);
    EXPECT_EQ(ReadAsReaders(c.path), "");
    EXPECT_EQ(ReadFile(c.path), before);
    // A file no one may write is read as it is: nothing is made beside it.
    if ((c.mode & 0222) == 0) {
      EXPECT_FALSE(Exists(c.path + "-wal"));
      EXPECT_FALSE(Exists(c.path + "-shm"));
    }
  }
}

TEST_F(ArchiveTest, ReaderLeavesNothingThatLocksTheOwnerOut) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to read as another user";
  ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
  auto archive = Open();
  ASSERT_TRUE(Import(*archive, WriteLog("a.kss", {{1, 100}, {2, 200}})));
  archive.reset();
  ASSERT_FALSE(Exists(db_ + "-shm"));

  // Read-only: read by anyone, and nothing made beside it.
  ASSERT_EQ(::chmod(db_.c_str(), 0444), 0);
  EXPECT_EQ(AsAnotherUser([&] { return ReadAsReaders(db_).empty() ? 0 : 1; }), 0);
  EXPECT_FALSE(Exists(db_ + "-wal"));
  EXPECT_FALSE(Exists(db_ + "-shm"));

  // Writable by its owner, and no program has it open: another user's
  // reader would make the journal files as its own, so it says so and
  // makes nothing.
  ASSERT_EQ(::chmod(db_.c_str(), 0644), 0);
  EXPECT_EQ(AsAnotherUser([&] {
              const std::string problem = ReadAsReaders(db_);
              return problem.find("without writing beside it") != std::string::npos ? 0 : 1;
            }),
            0);
  EXPECT_FALSE(Exists(db_ + "-wal"));
  EXPECT_FALSE(Exists(db_ + "-shm"));

  // The owner goes on adding logs.
  archive = Open();
  ASSERT_TRUE(archive);
  EXPECT_TRUE(Import(*archive, WriteLog("b.kss", {{3, 300}})));
}

// The owner adds logs over and over, each time opening and closing the
// archive (a closing writer that is the last removes the journal files),
// while another user's reader opens it as fast as it can. The reader opens
// only while the owner's journal files are there; it must never be the one
// that makes them, which happens when the owner removes them between the
// reader's look and its opening.
TEST_F(ArchiveTest, ReaderRacingTheOwnersCloseNeverMakesTheJournalFiles) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to read as another user";
  ASSERT_EQ(::chmod(dir_.c_str(), 01777), 0);
  {
    auto archive = Open();
    ASSERT_TRUE(Import(*archive, WriteLog("a.kss", {{1, 100}, {2, 200}})));
  }
  const std::string log = WriteLog("b.kss", {{3, 300}});
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  const auto made_by_nobody = [&] {
    int made = 0;
    for (const char* journal : {"-wal", "-shm"}) {
      struct stat status {};
      if (::lstat((db_ + journal).c_str(), &status) == 0 && status.st_uid == 65534) ++made;
    }
    return made;
  };
  // The reader looks while its connection is open: journal files of its
  // own user then are files it made.
  const pid_t reader = ::fork();
  if (reader == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
    int made = 0;
    while (std::chrono::steady_clock::now() < until) {
      ArchiveOpening opening = OpenSqliteArchive(db_, ArchiveAccess::kExisting);
      ArchiveTotals totals;
      if (opening.archive && opening.archive->Totals(totals)) made += made_by_nobody();
    }
    ::_exit(std::min(made, 99));
  }
  int failed = 0;
  int made_by_reader = 0;
  while (std::chrono::steady_clock::now() < until) {
    {
      auto archive = Open();
      if (!archive || !Import(*archive, log)) ++failed;
    }
    made_by_reader += made_by_nobody();
  }
  int status = 0;
  ::waitpid(reader, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "times the reader found journal files it had made";
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(made_by_reader, 0);
}

TEST_F(ArchiveTest, ArchiveInAFolderThatCannotBeWrittenIsSaidSo) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to write as another user";
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);  // the other user may not write in it
  auto archive = Open();
  ASSERT_TRUE(Import(*archive, WriteLog("a.kss", {{1, 100}})));
  archive.reset();
  ASSERT_EQ(::chmod(db_.c_str(), 0666), 0);
  const std::string before = ReadFile(db_);
  EXPECT_EQ(AsAnotherUser([&] {
              const ArchiveOpening opening =
                  OpenSqliteArchive(db_, ArchiveAccess::kCreateIfMissing);
              const std::string& problem = opening.problem;
              const bool told = !opening.archive && problem.find("folder") != std::string::npos &&
                                problem.find("cannot be written") != std::string::npos &&
                                problem.find("not an archive") == std::string::npos;
              return told ? 0 : 1;
            }),
            0);
  EXPECT_EQ(ReadFile(db_), before);
}

TEST_F(ArchiveTest, ReaderGivenAnEmptyFileLeavesItEmpty) {
  std::ofstream(db_).close();
  const ArchiveOpening opening = OpenSqliteArchive(db_, ArchiveAccess::kExisting);
  EXPECT_FALSE(opening.archive);
  EXPECT_NE(opening.problem.find("no archive yet"), std::string::npos) << opening.problem;
  EXPECT_EQ(fs::file_size(db_), 0u);
  // Adding a log makes it one.
  EXPECT_TRUE(Open());
}

TEST_F(ArchiveTest, ArchiveThroughALinkedFolder) {
  fs::create_directory(dir_ / "real");
  fs::create_directory_symlink(dir_ / "real", dir_ / "link");
  const std::string through_link = (dir_ / "link" / "a.db").string();
  {
    ArchiveOpening opening = OpenSqliteArchive(through_link, ArchiveAccess::kCreateIfMissing);
    ASSERT_TRUE(opening.archive) << opening.problem;
    ASSERT_TRUE(Import(*opening.archive, WriteLog("a.kss", {{1, 100}})));
  }
  EXPECT_TRUE(fs::is_regular_file(dir_ / "real" / "a.db"));
  EXPECT_EQ(ReadAsReaders(through_link), "");
  // A link at the archive's own name is still refused.
  fs::create_symlink(dir_ / "real" / "a.db", dir_ / "real" / "b.db");
  const ArchiveOpening linked =
      OpenSqliteArchive((dir_ / "link" / "b.db").string(), ArchiveAccess::kCreateIfMissing);
  EXPECT_FALSE(linked.archive);
  EXPECT_NE(linked.problem.find("symbolic link"), std::string::npos) << linked.problem;
}

TEST_F(ArchiveTest, LogKnownByItsCanonicalPathAndAPipeByNone) {
  const std::string log = WriteLog("s.kss", {{1, 100}, {2, 200}});
  fs::create_directory(dir_ / "sub");
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_);
  const std::vector<std::string> spellings{"s.kss", "./s.kss", "sub/../s.kss",
                                           dir_.string() + "//s.kss"};
  std::vector<ArchiveLogName> names;
  for (const std::string& spelling : spellings) names.push_back(ArchiveLogNameFor(spelling));
  fs::current_path(cwd);
  for (const ArchiveLogName& name : names) {
    EXPECT_TRUE(name.stable);
    EXPECT_EQ(name.path, fs::canonical(log).string());
  }

  // A pipe, as a process substitution gives it: /dev/fd/N names no file.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const ArchiveLogName pipe = ArchiveLogNameFor("/dev/fd/" + std::to_string(ends[0]));
  ::close(ends[0]);
  ::close(ends[1]);
  EXPECT_FALSE(pipe.stable);
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(ArchiveLogNameFor((dir_ / "fifo").string()).stable);

  // Two logs from pipes under one spelling: each is a log of its own, and
  // neither replaces the other's receptions.
  auto archive = Open();
  for (int i = 0; i < 2; ++i) {
    std::unique_ptr<ArchiveImport> import = archive->BeginImport({"/dev/fd/63", false});
    ASSERT_TRUE(import) << archive->problem();
    TlmRecord record;
    const std::vector<std::uint8_t> info = InfoFor(1);
    std::copy_n(info.begin(), record.InfoBytes.size(), record.InfoBytes.begin());
    record.HexDump = HexDumpOf(info);
    ASSERT_TRUE(import->Write(ReceivedBeacon{1, 100, &record}));
    ASSERT_TRUE(import->Commit()) << import->problem();
  }
  ArchiveTotals totals;
  ASSERT_TRUE(archive->Totals(totals));
  EXPECT_EQ(totals.logs, 2u);
  const auto contents = Contents(*archive);
  ASSERT_EQ(contents.size(), 1u);
  EXPECT_EQ(contents[0].second.receptions, 2u);
  archive.reset();

  // Copied twice, the pipes' logs are found again and the second copy
  // adds nothing; an archive is never copied onto itself, however spelt.
  const std::string copy = (dir_ / "copy.db").string();
  for (int i = 0; i < 2; ++i) {
    CopyCounts counts;
    std::string problem;
    ASSERT_TRUE(CopyArchive(db_, copy, "north", counts, problem)) << problem;
    ArchiveOpening copied = OpenArchive(copy, ArchiveAccess::kExisting);
    ASSERT_TRUE(copied.archive) << copied.problem;
    ASSERT_TRUE(copied.archive->Totals(totals));
    EXPECT_EQ(totals.logs, 2u) << "copy " << i;
    EXPECT_EQ(Contents(*copied.archive), contents) << "copy " << i;
  }
  CopyCounts counts;
  std::string problem;
  EXPECT_FALSE(CopyArchive(db_, (dir_ / "." / "beacons.db").string(), "north", counts, problem));
  EXPECT_NE(problem.find("into itself"), std::string::npos) << problem;
  archive = Open();
  ASSERT_TRUE(archive->Totals(totals));
  EXPECT_EQ(totals.logs, 2u);
}

// Flips one bit of a value of the first chunk of `channel`, as damage on
// the disk would: the database itself stays well formed.
void FlipAValueBit(const std::string& path, int channel) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* read = nullptr;
  const std::string select =
      "SELECT id, \"values\" FROM value_chunk WHERE channel = " + std::to_string(channel) +
      " ORDER BY first_beacon_id LIMIT 1";
  ASSERT_EQ(sqlite3_prepare_v2(db, select.c_str(), -1, &read, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(read), SQLITE_ROW);
  const std::int64_t id = sqlite3_column_int64(read, 0);
  const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(read, 1));
  std::vector<std::uint8_t> values(bytes, bytes + sqlite3_column_bytes(read, 1));
  sqlite3_finalize(read);
  values.at(9) ^= 0x01;
  sqlite3_stmt* write = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE value_chunk SET \"values\" = ? WHERE id = ?", -1, &write,
                               nullptr),
            SQLITE_OK);
  sqlite3_bind_blob(write, 1, values.data(), static_cast<int>(values.size()), SQLITE_STATIC);
  sqlite3_bind_int64(write, 2, id);
  EXPECT_EQ(sqlite3_step(write), SQLITE_DONE);
  sqlite3_finalize(write);
  sqlite3_close(db);
}

TEST_F(ArchiveTest, DamagedChunkIsFoundNotExported) {
  {
    auto archive = Open();
    ASSERT_TRUE(Import(*archive, WriteLog("a.kss", {{1, 100}, {2, 200}, {3, 300}})));
  }
  FlipAValueBit(db_, 58);
  auto archive = Open();
  std::vector<TrendPoint> trend;
  EXPECT_FALSE(archive->Trend(58, trend));
  EXPECT_NE(archive->problem().find("channel 58"), std::string::npos) << archive->problem();
  EXPECT_NE(archive->problem().find("checksum"), std::string::npos) << archive->problem();
  EXPECT_FALSE(archive->ForEachBeacon({}, [](const ArchivedBeacon&) { return true; }));
  EXPECT_TRUE(archive->Trend(57, trend)) << archive->problem();

  ArchiveCheck check;
  ASSERT_TRUE(archive->Check(check)) << archive->problem();
  ASSERT_EQ(check.findings.size(), 1u);
  EXPECT_NE(check.findings[0].find("channel 58"), std::string::npos) << check.findings[0];
  EXPECT_EQ(check.beacons, 3u);
}

TEST_F(ArchiveTest, Version3ArchiveIsReadAsItIsAndGetsItsTimeChunksWhenALogIsAdded) {
  // Beacons out of time order, one without a time, one given an earlier
  // time by a later log: the trends from the time index (version 3) and
  // from the time chunks are the same.
  {
    auto archive = Open();
    ASSERT_TRUE(Import(*archive, WriteLog("a.kss", {{1, 500}, {2, std::nullopt}, {3, 300}})));
  }
  RunSql(db_, "DROP TABLE time_chunk; PRAGMA user_version = 3;");
  std::vector<TrendPoint> before;
  {
    auto reader = OpenSqliteArchive(db_, ArchiveAccess::kExisting);
    ASSERT_TRUE(reader.archive) << reader.problem;
    ASSERT_TRUE(reader.archive->Trend(58, before)) << reader.archive->problem();
    ExpectTrendsMatchBeacons(*reader.archive);
  }
  ASSERT_EQ(before.size(), 2u);
  auto archive = Open();
  ASSERT_TRUE(Import(*archive, WriteLog("b.kss", {{1, 100}, {4, 400}, {2, 200}})));
  ExpectTrendsMatchBeacons(*archive);
  std::vector<TrendPoint> after;
  ASSERT_TRUE(archive->Trend(58, after));
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[0].unix_ms, 100u);
  EXPECT_EQ(after[1].unix_ms, 200u);
  EXPECT_EQ(after[3].unix_ms, 400u);
  // A zoom reads the same points as the whole trend holds in its range.
  std::vector<TrendPoint> zoomed;
  ASSERT_TRUE(archive->TrendWithin(58, {200, 300}, zoomed));
  ASSERT_EQ(zoomed.size(), 2u);
  EXPECT_EQ(zoomed[0].unix_ms, 200u);
  EXPECT_EQ(zoomed[1].unix_ms, 300u);
  EXPECT_EQ(zoomed[1].value, after[2].value);
  ArchiveCheck check;
  ASSERT_TRUE(archive->Check(check));
  EXPECT_TRUE(check.findings.empty()) << check.findings.front();
}

TEST_F(ArchiveTest, ImportVerifiesTheHashChunksItReads) {
  // An import reads every hash chunk (and no value chunk): one that fails
  // its checksum stops it before it adds anything.
  {
    auto archive = Open();
    ASSERT_TRUE(Import(*archive, WriteLog("a.kss", {{1, 100}, {2, 200}})));
  }
  RunSql(db_, "UPDATE hash_chunk SET checksum = checksum + 1;");
  auto archive = Open();
  const std::string before = ReadFile(db_);
  EXPECT_FALSE(archive->BeginImport({(dir_ / "b.kss").string()}));
  EXPECT_NE(archive->problem().find("hash chunk for beacons 1 to 2 fails its checksum"),
            std::string::npos)
      << archive->problem();
  EXPECT_EQ(ReadFile(db_), before);
  // The export, which checks every beacon's bytes against the hash chunks,
  // stops at the same damage.
  EXPECT_FALSE(archive->ForEachBeacon({}, [](const ArchivedBeacon&) { return true; }));
  EXPECT_NE(archive->problem().find("hash chunk for beacons 1 to 2 fails its checksum"),
            std::string::npos)
      << archive->problem();
}

}  // namespace
}  // namespace tz4
