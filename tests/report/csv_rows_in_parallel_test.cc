#include "report/csv_rows_in_parallel.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>

#include "decoder/file_identity.h"
#include "output/output_session.h"
#include "report/csv_writer.h"
#include "report/number_text.h"
#include "tests/support/scratch_dir.h"

namespace tz4 {
namespace {

namespace fs = std::filesystem;

std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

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

TEST(CsvRowsInParallel, WritesTheBytesOfTheTableInOrder) {
  // Rows over several batches and a last one part full, with one worker
  // and with more workers than batches in flight: the same bytes as the
  // table written on one thread.
  const ScratchDir scratch("tz4-parallel-rows");
  const fs::path& dir = scratch.path();
  const std::vector<TlmRecord> records = Records(5000);
  ChannelCatalogue catalogue;
  BuildChannelCatalogue(catalogue);
  const auto write = [&](const fs::path& path, unsigned workers) {
    OutputSession session;
    const std::string input = (dir / "archive.db").string();
    std::ofstream(input) << "rows";
    session.SetInput("archive", input, IdentityAtPath(input));
    OutputFile* const opened = CsvTableOutput::OpenTable(session, path.string());
    ASSERT_NE(opened, nullptr) << session.problem();
    OutputFile& file = *opened;
    CsvTableOutput table(file, catalogue);
    ASSERT_FALSE(table.Start());
    {
      std::optional<CsvRowsInParallel> parallel;
      if (workers > 0) parallel.emplace(file, workers);
      for (std::size_t i = 0; i < records.size(); ++i) {
        const ReceivedBeacon beacon{
            i + 1, i % 3 == 0 ? std::nullopt : std::optional<std::uint64_t>(1710374400000 + i),
            &records[i]};
        ASSERT_TRUE(parallel ? parallel->Write(beacon) : table.Write(beacon));
      }
      if (parallel) {
        EXPECT_FALSE(parallel->Finish());
      }
    }
    EXPECT_FALSE(table.Flush());
    std::vector<std::string> problems;
    EXPECT_TRUE(session.Finish(problems));
  };
  write(dir / "one-thread.csv", 0);
  const std::string expected = Contents(dir / "one-thread.csv");
  ASSERT_GT(expected.size(), 5000u * 93u);
  for (const unsigned workers : {1u, 2u, 7u}) {
    SCOPED_TRACE(workers);
    write(dir / "parallel.csv", workers);
    EXPECT_EQ(Contents(dir / "parallel.csv"), expected);
  }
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
