// A log's decode added to an archive, the same way by every program: the
// command line's `--archive` and the window's Add to Archive.
//
// The archive is one more output of the decode, with checks of its own
// beyond the session's (which watches the archive's path before it is
// opened, see `RunFiles::archive_path`):
//  - the name the archive knows the log by must lead to the log that is
//    open; a path given to another file since is no name for it, and the log
//    is kept as one of its own;
//  - the log's bytes are hashed as they are read and checked against the
//    file at the end, so that a log changed in place while it was read (the
//    same size, even the same times) adds nothing;
//  - the import is kept only when the decode read the whole log
//    (`DecodeMayBeArchived`); otherwise nothing of it is, and adding the log
//    again completes it.
//
// A target of its own (`tz4_archive_step`): it needs the archive, which the
// writers below the programs (the live recording among them) do not link.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "archive/archive.h"
#include "decoder/beacon_sink.h"
#include "decoder/decode_log_file.h"
#include "decoder/file_identity.h"
#include "decoder/log_input.h"

namespace tz4 {

class ArchiveStep {
 public:
  // The archive named `name`, opened (created when missing) by the first
  // `Start`; `station` receives the logs added to a server archive.
  explicit ArchiveStep(std::string name, std::string station = DefaultStationName())
      : name_(std::move(name)), station_(std::move(station)) {}
  ArchiveStep(const ArchiveStep&) = delete;
  ArchiveStep& operator=(const ArchiveStep&) = delete;

  const std::string& name() const { return name_; }

  // Before the log's first read: its bytes are hashed as they are read.
  static void WatchLog(LogFile& log) { log.HashWhatIsRead(); }
  // The sink for the log's beacons, once the log is read and every file of
  // the run is checked, before any is begun; null with the archive's own
  // sentence in `problem` when the decode must not go ahead (`unusable()`
  // says whether the archive could not even be opened).
  BeaconSink* Start(const std::string& log_path, const FileIdentity& log, std::string& problem);
  bool unusable() const { return unusable_; }
  // After the decode: a log that changed while it was read is marked so in
  // `outcome`, which then may not be archived. The outcome is kept for
  // `Finish`.
  void EndDecode(LogFile& log, DecodeOutcome& outcome);
  // Keeps the log's beacons when the decode read the whole log; false with
  // a sentence in `problem` when nothing of the log was kept.
  bool Finish(std::string& problem);

  // Of the last log kept.
  const ImportCounts& counts() const { return counts_; }
  // The log has no stable name (a pipe): kept as a log of its own.
  bool unnamed() const { return unnamed_; }

 private:
  std::string name_;
  std::string station_;
  std::unique_ptr<Archive> archive_;
  bool unusable_ = false;
  std::unique_ptr<ArchiveImport> import_;
  DecodeOutcome outcome_;
  ImportCounts counts_;
  bool unnamed_ = false;
};

}  // namespace tz4
