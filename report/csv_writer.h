// CSV export of decoded beacons, for spreadsheets and scripts.
//
// `CsvWriter` writes RFC 4180 rows into a text buffer that its owner drains
// to wherever the table goes (a file, standard output, a test's string): a
// field is quoted when it holds a comma, a double quote, CR or LF, with its
// quotes doubled, and every row ends in CR LF.
//
// The beacon table has one row per accepted beacon: its number in the log,
// the time the ground station received it (when the log says), sequence
// number, error-log entry, the 93 channel values and the hex dump.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/beacon_sink.h"
#include "decoder/channel_catalogue.h"
#include "decoder/tlm_record.h"
#include "output/output_file.h"
#include "output/output_session.h"
#include "report/number_text.h"

namespace tz4 {

class CsvWriter {
 public:
  // Rows are appended to `out`; the writer never clears it.
  explicit CsvWriter(std::string& out) : out_(out) {}
  // The same, with numbers' texts remembered in `cache` (one per thread).
  CsvWriter(std::string& out, ShortestTextCache& cache) : out_(out), cache_(&cache) {}

  void Field(std::string_view text);
  // The shortest decimal text that reads back to the same double, as
  // FormatShortest gives it.
  void Number(double value);
  void Number(std::int64_t value);
  void EndRow();

 private:
  void Separate();

  std::string& out_;
  ShortestTextCache* cache_ = nullptr;
  bool row_started_ = false;
};

// The table's column names, in order: slot, received_utc, sequence,
// date_time, error_code, error_address, one readable name per channel
// ("-Y Axis Solar Panel Volts [V]", "VSUM [V]") and hex_dump. A channel
// name that the catalogue uses more than once, in any case, is preceded by
// its subsystem's name so that every column name is unique.
std::vector<std::string> BeaconCsvColumns(const ChannelCatalogue& catalogue);
// How many columns stand before the channels' (slot to error_address).
inline constexpr std::size_t kBeaconCsvLeadingColumns = 6;

void WriteBeaconCsvHeader(CsvWriter& csv, const ChannelCatalogue& catalogue);

// One beacon. `slot` is its 1-based number among the log's accepted beacons;
// `received_unix_ms` the ground station's time of reception, when known.
void WriteBeaconCsvRow(CsvWriter& csv, std::uint64_t slot,
                       std::optional<std::uint64_t> received_unix_ms, const TlmRecord& record);

// The beacon table's first line begins so: what tells a table of ours from
// any other file at the table's path.
inline constexpr std::string_view kCsvSignature = "slot,received_utc,";

// The beacon table as an output of a decode: header, then a row per beacon,
// written through one `OutputFile` in whole rows. Rows are gathered up to
// `flush_size` bytes before they are written (0: every row at once, for a
// live decode whose reader waits for it).
class CsvTableOutput final : public BeaconSink {
 public:
  static constexpr std::size_t kBatchSize = 1 << 20;

  CsvTableOutput(OutputFile& file, const ChannelCatalogue& catalogue,
                 std::size_t flush_size = kBatchSize)
      : file_(file), catalogue_(catalogue), flush_size_(flush_size) {}

  // The table at `path`, opened and checked among the outputs of `session`
  // (only over an empty file or a table of ours); null when refused.
  static OutputFile* OpenTable(OutputSession& session, const std::string& path);

  // Starts the file anew with the header row.
  std::error_code Start();
  bool Write(const ReceivedBeacon& beacon) override;
  // Writes the rows still gathered; the first failure of the table, if any.
  std::error_code Flush();
  // Rows that reached a regular file whole (the header not counted).
  std::uint64_t rows() const { return rows_written_; }

 private:
  OutputFile& file_;
  const ChannelCatalogue& catalogue_;
  std::size_t flush_size_;
  std::uint64_t rows_written_ = 0;
  std::string rows_;
  std::vector<std::size_t> row_ends_;  // where each gathered row ends
  ShortestTextCache numbers_;
  CsvWriter writer_{rows_, numbers_};
};

// ISO 8601 UTC with milliseconds, "2024-03-14T09:26:53.589Z". Empty for a
// time after the year 9999 (kLatestShownUnixMs), which no station clock
// writes.
std::string UtcMillisText(std::uint64_t unix_ms);

}  // namespace tz4
