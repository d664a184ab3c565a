// tz4-decode's work with the archive: adding the beacons of several logs to
// it (--archive), writing what it holds as a table (--from-archive), and
// checking it whole (--check-archive).
#pragma once

#include <ostream>
#include <string>

#include "app/command_line.h"
#include "app/decode_command.h"
#include "archive/archive.h"

namespace tz4 {

class ArchiveStep;
// After the decode of `log_path` (`ArchiveStep::EndDecode`): the log's
// beacons kept in `archive` when the decode read the whole log, and the summary's lines of it
// ("log:" at the head, "archived:" at the end). False, having said why on `err`, when nothing of
// the log was kept.
bool FinishArchiving(ArchiveStep& archive, const std::string& log_path, std::string& summary,
                     std::ostream& err);

// Decodes each of `options.log_paths` as the command does for one log and
// adds its beacons to the archive, each log in one transaction.
int RunArchiveImport(const Options& options, const CommandStreams& streams);

// Adds every beacon, reception and log of the archive `options.archive_copy`
// names first to the one it names second.
int RunArchiveCopy(const Options& options, const CommandStreams& streams);

// Writes the archived beacons to `options.csv_path` in the table format of
// --csv, ordered by reception time; `slot` is the row number.
int RunFromArchive(const Options& options, const CommandStreams& streams);

// Checks the archive at `options.check_archive_path`: SQLite's integrity
// check, every chunk's checksum, every beacon against its hash. Exit 0 when
// it is sound, 1 with each damage found on standard error.
int RunCheckArchive(const Options& options, const CommandStreams& streams);

// --grant-station / --grant-reader: gives the role what a station or a
// reader of the server archive needs; prints what was granted.
int RunGrantArchive(const Options& options, const CommandStreams& streams);

}  // namespace tz4
