#include "report/csv_rows_in_parallel.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <random>

#include "decoder/file_identity.h"
#include "output/output_session.h"
#include "report/csv_writer.h"
#include "report/number_text.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_files.h"

namespace tz4 {
namespace {

namespace fs = std::filesystem;

// Beacons with values of every kind: repeated (as calibrated raw bytes
// give them), random bit patterns, NaN, infinities, negative zero, and the
// text fields with characters that need quoting.
std::vector<TlmRecord> Records(std::size_t count) {
  std::mt19937_64 random(26);
  std::vector<TlmRecord> records(count);
  for (std::size_t i = 0; i < count; ++i) {
    TlmRecord& record = records[i];
    for (std::size_t c = 0; c < record.Values.size(); ++c) {
      switch ((random() + c) % 5) {
        case 0:
          record.Values[c] = static_cast<double>(random() % 256) * 0.0196 - 1.5;
          break;
        case 1:
          record.Values[c] = std::bit_cast<double>(random());
          break;
        case 2:
          record.Values[c] = std::numeric_limits<double>::quiet_NaN();
          break;
        case 3:
          record.Values[c] = (random() & 1) != 0 ? -0.0 : -std::numeric_limits<double>::infinity();
          break;
        default:
          record.Values[c] = static_cast<double>(random() % 65536) / 3.0;
      }
    }
    record.SequenceNumber = static_cast<double>(i);
    record.DateTimeText = i % 7 == 0 ? "10/3, \"14:5\"" : "10/3 14:5:0";
    record.ErrorAddress = "0x1F";
    record.HexDump = "C0 DB 01 ";
  }
  return records;
}

// What became of a table written through the parallel rows.
struct Written {
  bool every_row_taken = true;
  std::error_code finished;
  bool session_finished = false;
};

// Writes `records` as a table at `path`: on the caller's thread alone
// (no workers) or through `CsvRowsInParallel`. A file size limit, when
// given, stands in for a full disk.
Written WriteTable(const fs::path& dir, const fs::path& path, const std::vector<TlmRecord>& records,
                   unsigned workers, std::optional<rlim_t> size_limit = std::nullopt) {
  ChannelCatalogue catalogue;
  BuildChannelCatalogue(catalogue);
  OutputSession session;
  const std::string input = (dir / "archive.db").string();
  std::ofstream(input) << "rows";
  session.SetInput("archive", input, IdentityAtPath(input));
  OutputFile* const opened = CsvTableOutput::OpenTable(session, path.string());
  EXPECT_NE(opened, nullptr) << session.problem();
  if (opened == nullptr) return {};
  OutputFile& file = *opened;
  CsvTableOutput table(file, catalogue);
  EXPECT_FALSE(table.Start());

  std::optional<FileSizeLimit> full;
  if (size_limit) {
    full.emplace(*size_limit);
    EXPECT_TRUE(full->in_force());
  }
  Written written;
  {
    std::optional<CsvRowsInParallel> parallel;
    if (workers > 0) parallel.emplace(file, workers);
    for (std::size_t i = 0; i < records.size() && written.every_row_taken; ++i) {
      const ReceivedBeacon beacon{
          i + 1, i % 3 == 0 ? std::nullopt : std::optional<std::uint64_t>(1710374400000 + i),
          &records[i]};
      written.every_row_taken = parallel ? parallel->Write(beacon) : table.Write(beacon);
    }
    if (parallel) written.finished = parallel->Finish();
  }
  if (!written.finished) written.finished = table.Flush();
  full.reset();
  std::vector<std::string> problems;
  written.session_finished = session.Finish(problems);
  return written;
}

TEST(CsvRowsInParallel, WritesTheBytesOfTheTableInOrder) {
  // Rows over several batches and a last one part full, with one worker
  // and with more workers than batches in flight: the same bytes as the
  // table written on one thread.
  const ScratchDir scratch("tz4-parallel-rows");
  const fs::path& dir = scratch.path();
  const std::vector<TlmRecord> records = Records(5000);
  ASSERT_TRUE(WriteTable(dir, dir / "one-thread.csv", records, 0).session_finished);
  const std::string expected = ReadFile(dir / "one-thread.csv");
  ASSERT_GT(expected.size(), 5000u * 93u);
  for (const unsigned workers : {1u, 2u, 7u}) {
    SCOPED_TRACE(workers);
    const Written written = WriteTable(dir, dir / "parallel.csv", records, workers);
    EXPECT_TRUE(written.every_row_taken);
    EXPECT_FALSE(written.finished);
    EXPECT_TRUE(written.session_finished);
    EXPECT_EQ(ReadFile(dir / "parallel.csv"), expected);
  }

  // A disk that fills part-way through the second batch, written on the
  // writing thread: the table keeps the rows that reached it whole, and
  // the failure comes back to the caller.
  const std::size_t limit = expected.size() / 3;
  const Written full = WriteTable(dir, dir / "full.csv", records, 2, limit);
  EXPECT_EQ(full.finished, std::errc::file_too_large);
  EXPECT_FALSE(full.session_finished);
  const std::string kept = ReadFile(dir / "full.csv");
  ASSERT_LE(kept.size(), limit);
  ASSERT_GT(kept.size(), expected.size() / 5);
  EXPECT_EQ(kept, expected.substr(0, kept.size()));
  EXPECT_EQ(kept.back(), '\n');
}

TEST(ShortestTextCache, GivesTheTextsOfAppendShortest) {
  // Far more distinct values than the cache holds, each met several times,
  // so that entries are taken over and found again.
  std::mt19937_64 random(143);
  std::vector<double> values;
  for (int i = 0; i < 40000; ++i) values.push_back(std::bit_cast<double>(random()));
  values.insert(values.end(),
                {0.0, -0.0, 0.1, 1e20, std::numeric_limits<double>::quiet_NaN(),
                 std::numeric_limits<double>::infinity(), std::numeric_limits<double>::denorm_min(),
                 -std::numeric_limits<double>::max()});
  ShortestTextCache cache;
  for (int round = 0; round < 3; ++round) {
    for (std::size_t i = 0; i < values.size(); i += 1 + random() % 3) {
      std::string cached = "x";
      std::string made = "x";
      cache.Append(cached, values[i]);
      AppendShortest(made, values[i]);
      ASSERT_EQ(cached, made) << i;
    }
  }
}

}  // namespace
}  // namespace tz4
