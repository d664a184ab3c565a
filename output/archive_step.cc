/*
 * Adds one decoded log to an archive in three calls: Start opens the archive on first use and
 * begins an import that serves as the beacon sink, EndDecode records the decode's outcome, and
 * Finish commits the import only when that outcome allows archiving and the import reports no
 * problem.
 */
#include "output/archive_step.h"

#include <utility>

namespace tz4 {

BeaconSink* ArchiveStep::Start(const std::string& log_path, const FileIdentity& log,
                               std::string& problem) {
  if (!archive_) {
    ArchiveOpening opening = OpenArchive(name_, ArchiveAccess::kCreateIfMissing, station_);
    if (!opening.archive) {
      unusable_ = true;
      problem = opening.problem;
      return nullptr;
    }
    archive_ = std::move(opening.archive);
  }
  ArchiveLogName name = ArchiveLogNameFor(log_path);
  // A stable name whose file is no longer the open log is dropped; the log's own path is used
  // instead, marked not stable.
  if (name.stable && IdentityAtPath(name.path) != log) name = {log_path, false};
  outcome_ = DecodeOutcome{};
  // If Finish comes without EndDecode, this reports the decode as cut short and nothing is kept.
  outcome_.stopped = true;  // until the decode has ended
  import_ = archive_->BeginImport(name);
  if (!import_) {
    problem = archive_->problem();
    return nullptr;
  }
  unnamed_ = !name.stable;
  return import_.get();
}

void ArchiveStep::EndDecode(LogFile& log, DecodeOutcome& outcome) {
  if (DecodeMayBeArchived(outcome) && log.ChangedWhileRead()) outcome.log_changed = true;
  outcome_ = outcome;
}

bool ArchiveStep::Finish(std::string& problem) {
  // Both are taken and reset, so each Start pairs with exactly one Finish.
  const std::unique_ptr<ArchiveImport> import = std::move(import_);
  const DecodeOutcome outcome = std::exchange(outcome_, DecodeOutcome{});
  if (!import) return false;
  const bool keep = DecodeMayBeArchived(outcome) && import->problem().empty();
  if (keep && import->Commit()) {
    counts_ = import->counts();
    return true;
  }
  if (!import->problem().empty()) {
    problem = import->problem() + " Nothing of the log was archived.";
  } else if (outcome.stopped) {
    problem = "the log's decode was cut short; nothing was archived";
  } else {
    problem = "the log was not read whole; nothing of it was archived";
  }
  return false;
}

}  // namespace tz4
