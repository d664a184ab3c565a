// Fuzz target: arbitrary bytes as a whole KISS log, decoded with the Write
// TLM File setting on into a report in a temporary folder, and every beacon
// written as a CSV row into memory.
//
// Besides the driver's invariants (see checked_decode.h) it checks what the
// writers promise a reader: the report is the two-line title and one block
// of exactly 114 CR LF lines per beacon decoded while the setting was on,
// all printable ASCII; the CSV table has one header row and one row per
// beacon, each with as many fields as the header, each channel value
// reading back to the very same double, and reception times that read back
// to the timestamp they came from.
//
// The last byte of the input switches the setting off during chosen yields
// (bit k of (last byte XOR 0xC0) for yield k modulo 8), so that a typical
// log, which ends in FEND, keeps it on throughout.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "decoder/decode_log_file.h"
#include "decoder/log_input.h"
#include "fuzz/checked_decode.h"
#include "output/output_file.h"
#include "report/csv_writer.h"
#include "report/tlm_report.h"

namespace tz4::fuzz {
namespace {

constexpr int kTitleLines = 2;
constexpr int kBlockLines = 114;
constexpr std::uint8_t kTimestampCommand = 0x09;
constexpr std::int16_t kTimestampFrameLength = 10;  // command, 8 bytes, FEND

// A temporary folder for one input's log path and report, removed with the
// report once the input has been checked (left behind only by a finding:
// libFuzzer ends without running exit handlers).
struct ScratchFolder {
  ScratchFolder() {
    char name[] = "/tmp/tz4-fuzz-XXXXXX";
    TZ4_FUZZ_CHECK(::mkdtemp(name) != nullptr);
    path = name;
    log_path = path + "/pass.kss";
    report_path = path + "/pass.tlm";
  }
  ~ScratchFolder() {
    ::unlink(report_path.c_str());
    ::rmdir(path.c_str());
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  std::string path;
  std::string log_path;
  std::string report_path;
};

// The fields of one RFC 4180 row, which must end in CR LF.
std::vector<std::string> ParseCsvRow(std::string_view row) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  std::size_t i = 0;
  for (; i < row.size(); ++i) {
    const char c = row[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < row.size() && row[i + 1] == '"') {
          fields.back().push_back('"');
          ++i;
        } else {
          quoted = false;
        }
      } else {
        fields.back().push_back(c);
      }
    } else if (c == '"') {
      TZ4_FUZZ_CHECK(fields.back().empty());  // quotes only around a whole field
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else if (c == '\r') {
      break;
    } else {
      TZ4_FUZZ_CHECK(c != '\n');
      fields.back().push_back(c);
    }
  }
  TZ4_FUZZ_CHECK(!quoted && i + 2 == row.size() && row.substr(i) == "\r\n");
  return fields;
}

// "YYYY-MM-DDTHH:MM:SS.mmmZ" read back to Unix milliseconds by the C
// library's own calendar.
std::optional<std::uint64_t> ParseUtcMillis(const std::string& text) {
  int year, month, day, hour, minute, second, millis;
  char zone = 0;
  if (text.size() != 24 ||
      std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c", &year, &month, &day, &hour,
                  &minute, &second, &millis, &zone) != 8 ||
      zone != 'Z') {
    return std::nullopt;
  }
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  const std::time_t seconds = ::timegm(&fields);
  // timegm normalises out-of-range fields: they must have been in range.
  if (seconds < 0 || fields.tm_mon != month - 1 || fields.tm_mday != day) return std::nullopt;
  return static_cast<std::uint64_t>(seconds) * 1000 + static_cast<std::uint64_t>(millis);
}

class ReportingWindow final : public CheckingWindow {
 public:
  // The table is written into `table`, emptied first.
  ReportingWindow(const DecoderState& state, std::span<const std::uint8_t> log,
                  const ChannelCatalogue& catalogue, std::string& table)
      : CheckingWindow(state, log), table_(table), csv_(table_) {
    table_.clear();
    write_tlm_file_ = true;
    off_pattern_ = log.empty() ? 0 : static_cast<std::uint8_t>(log.back() ^ kFend);
    WriteBeaconCsvHeader(csv_, catalogue);
    columns_ = ParseCsvRow(table_).size();
    TZ4_FUZZ_CHECK(columns_ == static_cast<std::size_t>(6 + kChannelCount + 1));
  }

  std::uint64_t blocks() const { return blocks_; }
  const std::vector<double>& block_sequences() const { return block_sequences_; }
  const std::string& table() const { return table_; }

 protected:
  void OnYield(std::uint64_t yield_number) override {
    write_tlm_file_ = ((off_pattern_ >> (yield_number % 8)) & 1) == 0;
  }

  void OnBeacon(std::uint64_t beacon_number, const TlmRecord& record) override {
    // The setting cannot change between the driver's reading of it for this
    // block and this notice: it changes only in a yield.
    if (write_tlm_file_) {
      ++blocks_;
      block_sequences_.push_back(record.SequenceNumber);
    }
    const std::size_t row_start = table_.size();
    WriteBeaconCsvRow(csv_, beacon_number, previous_timestamp_, record);
    CheckRow(std::string_view(table_).substr(row_start), beacon_number, record);
  }

  void OnFrame(const ScannedFrame& scanned) override {
    const FrameBuffer& frame = *scanned.frame;
    previous_timestamp_.reset();
    if (scanned.result == ScanResult::FrameComplete && frame.length == kTimestampFrameLength &&
        frame[1] == kTimestampCommand) {
      std::uint64_t millis = 0;
      for (int p = 2; p <= 9; ++p) millis = (millis << 8) | frame[p];
      previous_timestamp_ = millis;
    }
  }

 private:
  void CheckRow(std::string_view row, std::uint64_t beacon_number, const TlmRecord& record) {
    const std::vector<std::string> fields = ParseCsvRow(row);
    TZ4_FUZZ_CHECK(fields.size() == columns_);
    TZ4_FUZZ_CHECK(fields[0] == std::to_string(beacon_number));
    if (previous_timestamp_) {
      const std::string& text = fields[1];
      if (text.empty()) {
        // Only a time past the year 9999 is left out.
        TZ4_FUZZ_CHECK(*previous_timestamp_ >= 253402300800000ULL);
      } else {
        TZ4_FUZZ_CHECK(ParseUtcMillis(text) == previous_timestamp_);
      }
    } else {
      TZ4_FUZZ_CHECK(fields[1].empty());
    }
    for (int i = 0; i < kChannelCount; ++i) {
      const std::string& text = fields[static_cast<std::size_t>(6 + i)];
      char* end = nullptr;
      const double value = std::strtod(text.c_str(), &end);
      TZ4_FUZZ_CHECK(!text.empty() && *end == '\0');
      TZ4_FUZZ_CHECK(value == record.Values[static_cast<std::size_t>(i)]);
    }
    TZ4_FUZZ_CHECK(fields.back().size() == static_cast<std::size_t>(kHexDumpLength - 1));
  }

  std::string& table_;
  CsvWriter csv_;
  std::size_t columns_ = 0;
  std::uint8_t off_pattern_ = 0;
  std::uint64_t blocks_ = 0;
  std::vector<double> block_sequences_;
  std::optional<std::uint64_t> previous_timestamp_;
};

void ReadWholeFile(const std::string& path, std::string& into) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  TZ4_FUZZ_CHECK(fd >= 0);
  into.clear();
  char block[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof block);
    TZ4_FUZZ_CHECK(n >= 0);
    if (n == 0) break;
    into.append(block, static_cast<std::size_t>(n));
  }
  ::close(fd);
}

void CheckReport(const std::string& report, const ReportingWindow& window) {
  constexpr std::string_view kTitle = "TZ4 Telemetry Decoder\r\n\r\n";
  constexpr std::string_view kBlockStart = "\r\nTZ4 Telemetry ***   Seq No: ";
  TZ4_FUZZ_CHECK(report.starts_with(kTitle));
  std::uint64_t lines = 0;
  for (std::size_t i = 0; i < report.size(); ++i) {
    const char c = report[i];
    if (c == '\r') {
      TZ4_FUZZ_CHECK(i + 1 < report.size() && report[i + 1] == '\n');
      ++lines;
      ++i;
    } else {
      TZ4_FUZZ_CHECK(c >= 0x20 && c <= 0x7E);
    }
  }
  TZ4_FUZZ_CHECK(report.ends_with("\r\n"));
  TZ4_FUZZ_CHECK(lines == kTitleLines + kBlockLines * window.blocks());

  // Each block starts where the one before ended, with the sequence number
  // of the beacon it was written for.
  std::size_t at = kTitle.size();
  for (const double sequence : window.block_sequences()) {
    TZ4_FUZZ_CHECK(report.compare(at, kBlockStart.size(), kBlockStart) == 0);
    const std::string number = std::to_string(static_cast<std::int64_t>(sequence)) + "\r\n";
    TZ4_FUZZ_CHECK(report.compare(at + kBlockStart.size(), number.size(), number) == 0);
    for (int line = 0; line < kBlockLines; ++line) {
      at = report.find("\r\n", at);
      TZ4_FUZZ_CHECK(at != std::string::npos);
      at += 2;
    }
  }
  TZ4_FUZZ_CHECK(at == report.size());
}

}  // namespace
}  // namespace tz4::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tz4;
  using namespace tz4::fuzz;
  const std::span<const std::uint8_t> bytes(data, size);
  const ScratchFolder scratch;
  // Reused from input to input: a report or a table of 200 beacons runs to
  // hundreds of kilobytes, and fresh memory of that size per input costs
  // more than the decode.
  static std::string& table = *new std::string;
  static std::string& report = *new std::string;

  DecoderState& state = FreshState();
  ReportingWindow window(state, bytes, state.catalogue, table);
  MemoryLog log(bytes);
  OutputFile file = TlmReport::OpenReport(scratch.report_path);
  ReportOutput report_output(file, state.catalogue);
  TZ4_FUZZ_CHECK(!report_output.Start());
  const DecodeOutcome outcome =
      DecodeLog(log, size, state, window, DecodeOutputs{&report_output, {&window}});
  window.CheckEnd(outcome, /*read_failed=*/false);
  TZ4_FUZZ_CHECK(!file.Finish());
  TZ4_FUZZ_CHECK(outcome.report_blocks == window.blocks() &&
                 report_output.blocks() == window.blocks());

  ReadWholeFile(scratch.report_path, report);
  CheckReport(report, window);

  // Header and one row per beacon, all of them, also past the store's 200.
  std::uint64_t rows = 0;
  for (std::size_t at = 0; (at = window.table().find("\r\n", at)) != std::string::npos; at += 2) {
    ++rows;
  }
  TZ4_FUZZ_CHECK(rows == 1 + window.beacons());
  return 0;
}
