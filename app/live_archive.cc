#include "app/live_archive.h"

#include "app/command_line.h"

namespace tz4 {

bool LiveArchiveSink::Write(const ReceivedBeacon& beacon) {
  auto& [count, first] = held_[beacon.record->HexDump];
  if (count++ == 0) first = beacon.number;
  std::unique_ptr<ArchiveImport> import = archive_.BeginImport(log_name_);
  bool committed = import != nullptr;
  // The beacon as often as the log holds it, numbered as at its first
  // reception: the archive's reception row then says what the log says.
  ReceivedBeacon as_held = beacon;
  as_held.number = first;
  for (std::uint64_t i = 0; committed && i < count; ++i) committed = import->Write(as_held);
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
