#include "app/live_archive.h"

#include "app/command_line.h"
#include "archive/archive_format.h"

namespace tz4 {

bool LiveArchiveSink::Write(const ReceivedBeacon& beacon) {
  if (!log_) log_ = ArchiveLogNameFor(log_path_);
  Held& held = held_[beacon.record->HexDump];
  if (held.count++ == 0) held.first_number = beacon.number;
  held.earliest = EarlierTime(held.earliest, beacon.received_unix_ms);
  std::unique_ptr<ArchiveImport> import =
      archive_.BeginImport(*log_, ArchiveImportKind::kMoreOfLog);
  bool committed = import != nullptr;
  // The beacon as often as the log holds it, numbered as at its first
  // reception there and with the earliest time the log gives it: the
  // archive's reception row then says what the log says.
  ReceivedBeacon as_held = beacon;
  as_held.number = held.first_number;
  as_held.received_unix_ms = held.earliest;
  for (std::uint64_t i = 0; committed && i < held.count; ++i) committed = import->Write(as_held);
  committed = committed && import->Commit();
  if (!committed && !failed_) {
    failed_ = true;
    const std::string why = import ? import->problem() : archive_.problem();
    err_ << kProgram << ": " << why
         << " The recording goes on; adding the log to the archive afterwards completes it.\n"
         << std::flush;
  }
  return true;  // the log and the other outputs go on
}

}  // namespace tz4
