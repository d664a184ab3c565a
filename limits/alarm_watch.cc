/*
 * Runs each decoded beacon through the limit set, counts it by its worst level and passes its
 * breaches to every listener; the alarms table is one such listener. AlarmWatch::Write refills one
 * reused breach vector per beacon and hands all listeners the same span. AlarmTableOutput turns
 * each breach into a CSV row in rows_ and records where each row ends in row_ends_. It writes
 * these rows in whole-row batches, but only after Start has written the header and once the buffer
 * reaches flush_size_, or when Flush is called.
 */
#include "limits/alarm_watch.h"

#include "decoder/byte_conversions.h"
#include "limits/limits_file.h"
#include "report/number_text.h"

namespace tz4 {

bool AlarmWatch::Write(const ReceivedBeacon& beacon) {
  // CheckBeacon appends, so the vector is cleared first; otherwise listeners would also get the
  // previous beacon's breaches.
  breaches_.clear();
  const AlarmLevel worst = limits_.CheckBeacon(*beacon.record, breaches_);
  if (worst == AlarmLevel::kNone) return true;
  // A beacon counts once, by its worst breach: red if any breach is red, otherwise yellow.
  ++(worst == AlarmLevel::kRed ? red_beacons_ : yellow_beacons_);
  // The span points into breaches_, which the next Write clears, so a listener must copy anything
  // it keeps.
  for (AlarmListener* listener : listeners_) listener->OnAlarms(beacon, breaches_);
  return true;
}

std::string BreachValueText(const LimitBreach& breach) {
  // A status byte is shown as its eight bits: a value of 5.0 becomes byte 5 and the text
  // "00000101".
  if (breach.limit == LimitKind::kBits) return ByteToBinaryText(StatusByteOf(breach.value));
  return FormatShortest(breach.value);
}

AlarmTableOutput::AlarmTableOutput(OutputFile& file, const LimitSet& limits,
                                   const ChannelCatalogue& catalogue, std::size_t flush_size)
    : file_(file), limits_(limits), names_(ChannelLimitNames(catalogue)), flush_size_(flush_size) {}

OutputFile* AlarmTableOutput::OpenTable(OutputSession& session, const std::string& path) {
  return session.Open("alarms table", path, OutputFile::Mode::kReplace, kAlarmsSignature);
}

std::error_code AlarmTableOutput::Start() {
  std::string header;
  CsvWriter writer(header);
  for (const std::string_view column : {"beacon", "received_utc", "sequence", "channel", "value",
                                        "level", "limit", "limit_value"}) {
    writer.Field(column);
  }
  writer.EndRow();
  started_ = true;
  return file_.Begin(header);
}

void AlarmTableOutput::OnAlarms(const ReceivedBeacon& beacon,
                                std::span<const LimitBreach> breaches) {
  if (file_.error()) return;
  for (const LimitBreach& breach : breaches) {
    writer_.Number(static_cast<std::int64_t>(beacon.number));
    // The received time is optional; without it the field stays empty and the row keeps its eight
    // columns.
    writer_.Field(beacon.received_unix_ms ? UtcMillisText(*beacon.received_unix_ms)
                                          : std::string());
    writer_.Number(beacon.record->SequenceNumber);
    writer_.Field(names_[static_cast<std::size_t>(breach.channel)]);
    writer_.Field(BreachValueText(breach));
    writer_.Field(AlarmLevelName(breach.level));
    writer_.Field(LimitKindName(breach.limit));
    writer_.Field(limits_.LimitText(breach.channel, breach.limit));
    writer_.EndRow();
    // The offset just past this row, so WriteWholeRecords can stop only at row boundaries.
    row_ends_.push_back(rows_.size());
    ++rows_written_;
  }
  // Before Start, rows pile up whatever their size, because the header must reach the file first.
  if (started_ && rows_.size() >= flush_size_) Flush();
}

std::error_code AlarmTableOutput::Flush() {
  if (started_ && !rows_.empty()) {
    // A failed write keeps the rows that reached the file whole.
    std::size_t written = 0;
    const std::error_code error = file_.WriteWholeRecords(rows_, row_ends_, &written);
    // Counts only the rows that were written, even when the write failed part way.
    rows_in_file_ += written;
    // The buffer is emptied after a failure too, so rows that did not reach the file are not tried
    // again.
    rows_.clear();
    row_ends_.clear();
    if (error) return error;
  }
  // With nothing buffered this still reports the file's earlier error, if there was one.
  return file_.error();
}

}  // namespace tz4
