// tz4-decode with an archive: --archive over several logs, --from-archive
// giving back exactly the table the logs' own decode writes, and the times
// --since and --until take.
#include "app/archive_command.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "app/decode_command.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_files.h"
#include "tests/support/test_frames.h"
#include "tools/kiss_builder.h"

namespace tz4 {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kPassStart = 1710408360000;  // 2024-03-14T09:26:00Z

class ArchiveCommandTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // A pass: `count` beacons 10 s apart from `start`, the last `untimed` of
  // them without a timestamp frame; `first_id` tells their bytes apart.
  std::string WritePass(const std::string& name, int first_id, int count, std::uint64_t start,
                        int untimed = 0) {
    kiss::LogBuilder log;
    for (int i = 0; i < count; ++i) {
      if (i < count - untimed) log.Timestamp(start + 10000u * static_cast<unsigned>(i));
      log.Frame(kiss::Beacon(SpreadBeaconInfo(first_id + i)));
    }
    log.WriteTo(Path(name));
    return Path(name);
  }

  int Run(std::vector<std::string> args) {
    out_.str("");
    err_.str("");
    const CommandStreams streams{.out = out_, .err = err_};
    return RunDecodeCommand(args, streams);
  }

  ScratchDir scratch_{"tz4-archive-cli"};
  const fs::path dir_ = scratch_.path();
  std::ostringstream out_, err_;
};

TEST_F(ArchiveCommandTest, FromArchiveGivesBackTheTableOfTheLogsThatWentIn) {
  // Two passes in time order, the second ending with beacons that have no
  // time: the archive's order is then the logs' order.
  const std::string first = WritePass("pass1.kss", 0, 30, kPassStart);
  const std::string second = WritePass("pass2.kss", 1000, 20, kPassStart + 86400000, 3);
  ASSERT_EQ(Run({"--archive", Path("a.db"), "--no-report", first, second}), 0) << err_.str();
  EXPECT_NE(out_.str().find("log: " + first + "\n"), std::string::npos) << out_.str();
  EXPECT_NE(out_.str().find("archived: 30 new, 0 already there\n"), std::string::npos);
  EXPECT_NE(out_.str().find("archived: 20 new, 0 already there\n"), std::string::npos);

  // The same logs again, and a third that repeats part of the first: nothing
  // is added twice.
  const std::string repeat = WritePass("pass1-other-station.kss", 10, 5, kPassStart + 100000);
  ASSERT_EQ(Run({"--archive", Path("a.db"), "--no-report", first, repeat}), 0) << err_.str();
  EXPECT_NE(out_.str().find("archived: 0 new, 30 already there\n"), std::string::npos);
  EXPECT_NE(out_.str().find("archived: 0 new, 5 already there\n"), std::string::npos);

  ASSERT_EQ(Run({"--from-archive", Path("a.db"), "--csv", Path("all.csv")}), 0) << err_.str();
  EXPECT_EQ(out_.str(), "beacons: 50\ncsv: " + Path("all.csv") + "\n");

  // What each log's own decode writes, its slots renumbered as rows of one
  // table.
  ASSERT_EQ(Run({"--no-report", "--csv", Path("1.csv"), first}), 0);
  ASSERT_EQ(Run({"--no-report", "--csv", Path("2.csv"), second}), 0);
  std::string expected = ReadFile(Path("1.csv"));
  std::istringstream rows(ReadFile(Path("2.csv")));
  std::string row;
  std::getline(rows, row);  // the header, once
  int slot = 30;
  while (std::getline(rows, row)) {
    expected += std::to_string(++slot) + row.substr(row.find(',')) + "\n";
  }
  EXPECT_EQ(ReadFile(Path("all.csv")), expected);
}

TEST_F(ArchiveCommandTest, SinceAndUntilBoundTheReceptionTime) {
  const std::string pass = WritePass("pass.kss", 0, 10, kPassStart, 2);
  ASSERT_EQ(Run({"--archive", Path("a.db"), "--no-report", pass}), 0) << err_.str();
  struct Case {
    std::vector<std::string> bounds;
    int rows;
  };
  const std::vector<Case> cases{
      {{}, 10},  // all, those without a time included
      {{"--since", "2024-03-14T09:26:10Z"}, 7},
      {{"--until", "2024-03-14T09:26:10"}, 2},
      {{"--since", "2024-03-14T09:26:10.001", "--until", "2024-03-14T09:26:30Z"}, 2},
      {{"--since", "2024-03-15"}, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"--from-archive", Path("a.db"), "--csv", Path("t.csv")};
    args.insert(args.end(), c.bounds.begin(), c.bounds.end());
    ASSERT_EQ(Run(args), 0) << err_.str();
    EXPECT_EQ(out_.str().substr(0, out_.str().find('\n')), "beacons: " + std::to_string(c.rows));
  }
}

TEST_F(ArchiveCommandTest, ArchiveThatIsNotOursStopsBeforeAnyLogIsDecoded) {
  const std::string pass = WritePass("pass.kss", 0, 3, kPassStart);
  std::ofstream(Path("notes.db")) << "not a database";
  EXPECT_EQ(Run({"--archive", Path("notes.db"), pass}), 1);
  EXPECT_NE(err_.str().find("not an archive"), std::string::npos) << err_.str();
  EXPECT_FALSE(fs::exists(Path("pass.tlm")));
  EXPECT_EQ(ReadFile(Path("notes.db")), "not a database");

  EXPECT_EQ(Run({"--from-archive", Path("missing.db"), "--csv", Path("t.csv")}), 1);
  EXPECT_FALSE(fs::exists(Path("t.csv")));
  EXPECT_FALSE(fs::exists(Path("missing.db")));

  // The log given as its own archive.
  EXPECT_EQ(Run({"--archive", pass, pass}), 1);
}

TEST_F(ArchiveCommandTest, OneLogHoweverItsPathIsSpelt) {
  const std::string log = WritePass("s.kss", 0, 5, kPassStart);
  fs::create_directory(dir_ / "sub");
  // A hard link is one more name of the same file.
  fs::create_hard_link(dir_ / "s.kss", dir_ / "sub" / "linked.kss");
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_);
  int status = 0;
  for (const std::string& spelling : std::vector<std::string>{
           "s.kss", "./s.kss", "sub/../s.kss", dir_.string() + "//s.kss", "sub/linked.kss"}) {
    status |= Run({"--archive", "a.db", "--no-report", spelling});
  }
  fs::current_path(cwd);
  ASSERT_EQ(status, 0) << err_.str();
  EXPECT_NE(out_.str().find("archived: 0 new, 5 already there\n"), std::string::npos) << out_.str();
  ASSERT_EQ(Run({"--from-archive", Path("a.db"), "--csv", Path("t.csv")}), 0) << err_.str();
  ArchiveOpening opening = OpenSqliteArchive(Path("a.db"), ArchiveAccess::kExisting);
  ASSERT_TRUE(opening.archive) << opening.problem;
  ArchiveTotals totals;
  ASSERT_TRUE(opening.archive->Totals(totals));
  EXPECT_EQ(totals.logs, 1u);
  std::uint64_t receptions = 0;
  ASSERT_TRUE(opening.archive->ForEachBeacon({}, [&](const ArchivedBeacon& beacon) {
    receptions += beacon.receptions;
    return true;
  }));
  EXPECT_EQ(receptions, 5u);
}

// Standard output that changes the log once the frame list has shown
// beacon `at`, as another program writing the log meanwhile would; it keeps
// what it is given, as a string stream does.
class ChangingLogOutput final : public std::stringbuf {
 public:
  ChangingLogOutput(std::uint64_t at, std::function<void()> change)
      : at_(at), change_(std::move(change)) {}

 protected:
  std::streamsize xsputn(const char* text, std::streamsize size) override {
    const std::string_view written(text, static_cast<std::size_t>(size));
    for (std::size_t from = 0; (from = written.find("\taccepted\n", from)) != written.npos;
         ++from) {
      if (++beacons_ == at_) change_();
    }
    return std::stringbuf::xsputn(text, size);
  }

 private:
  std::uint64_t at_;
  std::function<void()> change_;
  std::uint64_t beacons_ = 0;
};

// One byte of the file at `offset` from its start (negative: from its end)
// turned over in place, as an editor or a disk would; its times set back
// to what they were, as a careful program could.
void FlipInPlace(const std::string& path, std::int64_t offset) {
  struct stat before;
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  const int fd = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  const off_t at = offset >= 0 ? offset : before.st_size + offset;
  std::uint8_t byte = 0;
  ASSERT_EQ(::pread(fd, &byte, 1, at), 1);
  byte ^= 0x01;
  ASSERT_EQ(::pwrite(fd, &byte, 1, at), 1);
  const struct timespec times[] = {before.st_atim, before.st_mtim};
  ::futimens(fd, times);
  ::close(fd);
}

TEST_F(ArchiveCommandTest, LogThatChangesWhileReadAddsNothing) {
  constexpr int kBeacons = 3000;  // many blocks
  const std::string log = Path("big.kss");
  const struct {
    const char* name;
    std::uint64_t at;  // the beacon after which the log changes
    std::function<void()> change;
  } cases[] = {
      {"cut short", 1, [&] { fs::resize_file(log, 4096); }},
      {"a byte near the start flipped in place", 2, [&] { FlipInPlace(log, 100); }},
      {"a byte near the end flipped once read", kBeacons, [&] { FlipInPlace(log, -40); }},
      {"a longer log copied over it", 2,
       [&] {
         fs::copy_file(WritePass("longer.kss", 5000, kBeacons + 10, kPassStart), log,
                       fs::copy_options::overwrite_existing);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WritePass("big.kss", 0, kBeacons, kPassStart);
    fs::remove(Path("a.db"));
    err_.str("");
    ChangingLogOutput changing(c.at, c.change);
    std::ostream out(&changing);
    const CommandStreams streams{.out = out, .err = err_};
    const std::vector<std::string> args = {"--archive", Path("a.db"), "--no-report",
                                           "--list-frames", log};
    EXPECT_EQ(RunDecodeCommand(args, streams), 1);
    EXPECT_NE(err_.str().find("changed while it was read"), std::string::npos) << err_.str();
    EXPECT_NE(changing.str().find("archived: none"), std::string::npos) << changing.str();
    ArchiveOpening opening = OpenSqliteArchive(Path("a.db"), ArchiveAccess::kExisting);
    ASSERT_TRUE(opening.archive) << opening.problem;
    ArchiveTotals totals;
    ASSERT_TRUE(opening.archive->Totals(totals));
    EXPECT_EQ(totals.beacons, 0u);
  }
  // Unchanged, the same log is archived whole.
  WritePass("big.kss", 0, kBeacons, kPassStart);
  EXPECT_EQ(Run({"--archive", Path("a.db"), "--no-report", log}), 0) << err_.str();
}

// Damages the root b-tree page of one of the archive's tables.
void DamageTablePage(const std::string& path, const std::string& table) {
  std::int64_t root = 0;
  {
    ArchiveOpening opening = OpenSqliteArchive(path, ArchiveAccess::kExisting);
    ASSERT_TRUE(opening.archive);
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(
                db, ("SELECT rootpage FROM sqlite_schema WHERE name = '" + table + "'").c_str(), -1,
                &s, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  root = sqlite3_column_int64(s, 0);
  sqlite3_finalize(s);
  sqlite3_close(db);
  ASSERT_GT(root, 1);
  // The page's cell count (bytes 3 and 4 of its header) made impossible.
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp((root - 1) * 16384 + 3);
  file.write("\xFF\xFF", 2);
  ASSERT_TRUE(file.good());
}

TEST_F(ArchiveCommandTest, CheckArchiveSaysWhatIsDamagedAndADamagedArchiveTakesNoLog) {
  const std::string pass = WritePass("pass.kss", 0, 20, kPassStart);
  ASSERT_EQ(Run({"--archive", Path("a.db"), "--no-report", pass}), 0) << err_.str();
  EXPECT_EQ(Run({"--check-archive", Path("a.db")}), 0) << err_.str();
  EXPECT_NE(out_.str().find("beacons: 20\n"), std::string::npos) << out_.str();
  EXPECT_NE(out_.str().find("chunks: 95 checked\n"), std::string::npos) << out_.str();
  EXPECT_NE(out_.str().find("check: sound\n"), std::string::npos) << out_.str();

  // A beacon whose bytes no longer match its hash.
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(Path("a.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "UPDATE beacon SET data_hash = data_hash + 1 WHERE id = 7", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  EXPECT_EQ(Run({"--check-archive", Path("a.db")}), 1);
  EXPECT_NE(err_.str().find("Beacon 7's bytes do not match its hash"), std::string::npos)
      << err_.str();
  EXPECT_NE(out_.str().find("check: damaged\n"), std::string::npos) << out_.str();

  // A damaged page of the hash chunks, which every import reads: no log is
  // added, and the check finds it.
  const std::string more = WritePass("more.kss", 100, 5, kPassStart);
  const std::string fresh = Path("b.db");
  ASSERT_EQ(Run({"--archive", fresh, "--no-report", pass}), 0) << err_.str();
  DamageTablePage(fresh, "hash_chunk");
  const std::string before = ReadFile(fresh);
  EXPECT_EQ(Run({"--archive", fresh, "--no-report", more}), 1);
  EXPECT_NE(err_.str().find("is damaged"), std::string::npos) << err_.str();
  EXPECT_EQ(ReadFile(fresh), before);
  EXPECT_EQ(Run({"--check-archive", fresh}), 1);
  EXPECT_NE(err_.str().find("integrity check"), std::string::npos) << err_.str();

  // A damaged page no import reads (the channel names): an import's cost
  // does not grow with the archive, so it takes the log; the check, which
  // reads every page, finds the damage.
  const std::string other = Path("c.db");
  ASSERT_EQ(Run({"--archive", other, "--no-report", pass}), 0) << err_.str();
  DamageTablePage(other, "channel");
  EXPECT_EQ(Run({"--archive", other, "--no-report", more}), 0) << err_.str();
  EXPECT_EQ(Run({"--check-archive", other}), 1);
  EXPECT_NE(err_.str().find("integrity check"), std::string::npos) << err_.str();
}

// A byte of a beacon's row changed behind the archive's back: the check
// finds it, and an export either makes the beacon's fields anew from its
// checked bytes or stops at the beacon, naming it; it never writes what the
// damaged row says.
TEST_F(ArchiveCommandTest, DamageInABeaconRowIsNeverExported) {
  const std::string pass = WritePass("pass.kss", 0, 20, kPassStart);
  const struct {
    const char* name;
    const char* damage;   // SQL on the archive
    const char* check;    // what --check-archive says
    const char* export_;  // what the export says; "" when it gives the right table
  } cases[] = {
      {"the error log's date", "UPDATE beacon SET date_time = '9/9 9:9:9' WHERE id = 7",
       "Beacon 7's sequence number or error log entry is not what its bytes say", ""},
      {"the error address", "UPDATE beacon SET error_address = 'FFFF\xC3' WHERE id = 7",
       "Beacon 7's sequence number or error log entry", ""},
      {"the sequence number", "UPDATE beacon SET sequence = sequence + 1 WHERE id = 7",
       "Beacon 7's sequence number", ""},
      {"the information bytes",
       "UPDATE beacon SET data = substr(data, 1, 40) || x'00' || substr(data, 42) WHERE id = 7",
       "Beacon 7's bytes do not match its hash", "beacon 7's bytes do not match its hash"},
      {"the reception time",
       "UPDATE beacon SET received_unix_ms = received_unix_ms + 1 WHERE id = 7",
       "Beacon 7's time in the time chunks is wrong",
       "beacon 7's reception time is not the one in its time chunk"},
  };
  ASSERT_EQ(Run({"--archive", Path("sound.db"), "--no-report", pass}), 0) << err_.str();
  ASSERT_EQ(Run({"--from-archive", Path("sound.db"), "--csv", Path("sound.csv")}), 0);
  const std::string sound = ReadFile(Path("sound.csv"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::copy_file(Path("sound.db"), Path("a.db"), fs::copy_options::overwrite_existing);
    fs::remove(Path("t.csv"));
    {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(Path("a.db").c_str(), &db), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(db, c.damage, nullptr, nullptr, nullptr), SQLITE_OK);
      ASSERT_EQ(sqlite3_changes(db), 1);
      sqlite3_close(db);
    }
    err_.str("");
    EXPECT_EQ(Run({"--check-archive", Path("a.db")}), 1);
    EXPECT_NE(err_.str().find(c.check), std::string::npos) << err_.str();
    err_.str("");
    const int status = Run({"--from-archive", Path("a.db"), "--csv", Path("t.csv")});
    if (*c.export_ == '\0') {
      EXPECT_EQ(status, 0) << err_.str();
      EXPECT_EQ(ReadFile(Path("t.csv")), sound);
    } else {
      EXPECT_EQ(status, 1);
      EXPECT_NE(err_.str().find(c.export_), std::string::npos) << err_.str();
      EXPECT_EQ(ReadFile(Path("t.csv")).find(",20"), std::string::npos)
          << "the table holds its header only: no row of the beacons read with the damaged one";
    }
  }
}

TEST(ArchiveCommandLineTest, UsageErrors) {
  const std::vector<std::vector<std::string>> cases{
      {"a.kss", "b.kss"},  // several logs need --archive
      {"--archive", "a.db", "--csv", "t.csv", "a.kss", "b.kss"},
      {"--from-archive", "a.db"},  // no --csv
      {"--from-archive", "a.db", "--csv", "t.csv", "a.kss"},
      {"--from-archive", "a.db", "--csv", "t.csv", "--since", "yesterday"},
      {"--from-archive", "a.db", "--csv", "t.csv", "--since", "2024-03-15", "--until",
       "2024-03-14"},
      {"--since", "2024-03-14", "a.kss"},
      {"--archive"},
      {"--check-archive"},
      {"--check-archive", "a.db", "a.kss"},
      {"--check-archive", "a.db", "--from-archive", "a.db", "--csv", "t.csv"},
  };
  for (const auto& args : cases) {
    const auto parsed = ParseArguments(args);
    EXPECT_TRUE(std::holds_alternative<UsageError>(parsed)) << args[0] << " " << args.size();
  }
  const auto parsed = ParseArguments({{"--archive=a.db", "a.kss", "b.kss", "c.kss"}});
  ASSERT_TRUE(std::holds_alternative<Options>(parsed));
  EXPECT_EQ(std::get<Options>(parsed).log_paths.size(), 3u);
}

TEST(ParseUtcTimeTest, Iso8601UtcForms) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> unix_ms;
  };
  const std::vector<Case> cases{
      {"1970-01-01", 0},
      {"2024-03-14T09:26:53.589Z", 1710408413589},
      {"2024-03-14 09:26:53", 1710408413000},
      {"2024-03-14T09:26", 1710408360000},
      {"2024-02-29", 1709164800000},
      {"2000-02-29T00:00Z", 951782400000},
      {"2023-02-29", std::nullopt},
      {"2100-02-29", std::nullopt},
      {"2024-13-01", std::nullopt},
      {"2024-03-14T24:00", std::nullopt},
      {"2024-03-14T09:26:53+02:00", std::nullopt},  // UTC only
      {"2024-03-14T09:26:53.5", std::nullopt},
      {"1969-12-31", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseUtcTime(c.text), c.unix_ms) << c.text;
}

}  // namespace
}  // namespace tz4
