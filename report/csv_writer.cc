/*
 * Formats the beacon table as CSV. CsvWriter appends commas, fields and numbers to a caller's
 * string. The header and row helpers lay out the catalogue's columns and each record.
 * CsvTableOutput writes the header through Begin, then gathers rows with their end offsets and
 * hands them to its OutputFile as whole records once flush_size bytes are reached.
 */
#include "report/csv_writer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <map>

#include "decoder/civil_time.h"
#include "decoder/kiss_timestamp.h"
#include "report/number_text.h"

namespace tz4 {
namespace {

// Cast to unsigned char first, because tolower on a negative char is undefined.
std::string Lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The fields of the beacon table that are not channels.
constexpr std::array<std::string_view, kBeaconCsvLeadingColumns> kLeadingColumns{
    "slot", "received_utc", "sequence", "date_time", "error_code", "error_address"};
constexpr std::string_view kHexDumpColumn = "hex_dump";

}  // namespace

void CsvWriter::Separate() {
  // The first field of a row gets no comma; EndRow resets the flag.
  if (row_started_) out_.push_back(',');
  row_started_ = true;
}

void CsvWriter::Field(std::string_view text) {
  Separate();
  // One pass over the text: find_first_of would look each character up in
  // the set with a library call, 384 of them for a hex dump.
  const bool plain = std::none_of(text.begin(), text.end(), [](char c) {
    return c == ',' || c == '"' || c == '\r' || c == '\n';
  });
  // Example: the text a"b is written as "a""b", quoted with its quote doubled.
  if (plain) {
    out_.append(text);
    return;
  }
  out_.push_back('"');
  for (char c : text) {
    if (c == '"') out_.push_back('"');
    out_.push_back(c);
  }
  out_.push_back('"');
}

void CsvWriter::Number(double value) {
  Separate();
  // The cached and uncached paths give the same bytes; the cache only saves formatting work.
  if (cache_ != nullptr) {
    cache_->Append(out_, value);
    return;
  }
  AppendShortest(out_, value);
}

void CsvWriter::Number(std::int64_t value) {
  Separate();
  AppendWholeNumber(out_, value);
}

void CsvWriter::EndRow() {
  out_.append("\r\n");
  row_started_ = false;
}

std::vector<std::string> BeaconCsvColumns(const ChannelCatalogue& catalogue) {
  std::map<std::string, int> uses;
  // Names are counted in lower case, so "VSUM" and "vsum" count as two uses of one name.
  for (int i = 0; i < kChannelCount; ++i) ++uses[Lowered(catalogue[i].Name)];

  std::vector<std::string> columns(kLeadingColumns.begin(), kLeadingColumns.end());
  for (int i = 0; i < kChannelCount; ++i) {
    const ChannelEntry& entry = catalogue[i];
    std::string column;
    // A name used twice becomes "<csv_prefix> name"; a name used once stays bare. The unit is then
    // added in brackets.
    if (uses[Lowered(entry.Name)] > 1) {
      column.append(GroupOf(i).csv_prefix);
      column.push_back(' ');
    }
    column.append(entry.Name);
    if (!entry.Unit.empty()) column.append(" [").append(entry.Unit).append("]");
    columns.push_back(std::move(column));
  }
  columns.emplace_back(kHexDumpColumn);
  return columns;
}

void WriteBeaconCsvHeader(CsvWriter& csv, const ChannelCatalogue& catalogue) {
  for (const std::string& column : BeaconCsvColumns(catalogue)) csv.Field(column);
  csv.EndRow();
}

void WriteBeaconCsvRow(CsvWriter& csv, std::uint64_t slot,
                       std::optional<std::uint64_t> received_unix_ms, const TlmRecord& record) {
  csv.Number(static_cast<std::int64_t>(slot));
  // An unknown reception time, or one past kLatestShownUnixMs, leaves the field empty.
  csv.Field(received_unix_ms ? UtcMillisText(*received_unix_ms) : std::string());
  csv.Number(record.SequenceNumber);
  csv.Field(record.DateTimeText);
  csv.Number(std::int64_t{record.ErrorCode});
  csv.Field(record.ErrorAddress);
  for (double value : record.Values) csv.Number(value);
  std::string_view dump = record.HexDump;
  // Only one trailing space is removed from the dump.
  if (!dump.empty() && dump.back() == ' ') dump.remove_suffix(1);
  csv.Field(dump);
  csv.EndRow();
}

OutputFile* CsvTableOutput::OpenTable(OutputSession& session, const std::string& path) {
  return session.Open("CSV table", path, OutputFile::Mode::kReplace, kCsvSignature);
}

std::error_code CsvTableOutput::Start() {
  rows_.clear();
  WriteBeaconCsvHeader(writer_, catalogue_);
  // Begin takes the header bytes. The buffer is then emptied so that row offsets start at zero.
  const std::error_code error = file_.Begin(rows_);
  rows_.clear();
  row_ends_.clear();
  return error;
}

bool CsvTableOutput::Write(const ReceivedBeacon& beacon) {
  WriteBeaconCsvRow(writer_, beacon.number, beacon.received_unix_ms, *beacon.record);
  // Example: rows of 800 and 900 bytes record ends 800 and 1700.
  row_ends_.push_back(rows_.size());
  // With flush_size 0 this test never passes, so every row is flushed at once.
  if (rows_.size() < flush_size_) return true;
  return !Flush();
}

std::error_code CsvTableOutput::Flush() {
  if (!rows_.empty()) {
    // A failed write keeps every row of the batch that reached the file
    // whole, not only the batches before it.
    std::size_t written = 0;
    const std::error_code error = file_.WriteWholeRecords(rows_, row_ends_, &written);
    rows_written_ += written;
    rows_.clear();
    row_ends_.clear();
    if (error) return error;
  }
  // With nothing gathered, or after a successful write, the file's earlier error is reported.
  return file_.error();
}

std::string UtcMillisText(std::uint64_t unix_ms) {
  if (unix_ms > kLatestShownUnixMs) return {};
  const CivilTime t = CivilFromUnixMs(static_cast<std::int64_t>(unix_ms));
  std::array<char, 32> text;
  const int n = std::snprintf(text.data(), text.size(), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ",
                              t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond);
  return std::string(text.data(), static_cast<std::size_t>(n));
}

}  // namespace tz4
