// tz4-decode's work with the archive: adding the beacons of several logs to
// it (--archive), and writing what it holds as a table (--from-archive).
#pragma once

#include "app/command_line.h"
#include "app/decode_command.h"

namespace tz4 {

// The name a log is known by in an archive: its absolute path.
std::string ArchiveLogName(const std::string& path);

// Decodes each of `options.log_paths` as the command does for one log and
// adds its beacons to the archive, each log in one transaction.
int RunArchiveImport(const Options& options, const CommandStreams& streams);

// Adds every beacon, reception and log of the archive `options.archive_copy`
// names first to the one it names second.
int RunArchiveCopy(const Options& options, const CommandStreams& streams);

// Writes the archived beacons to `options.csv_path` in the table format of
// --csv, ordered by reception time; `slot` is the row number.
int RunFromArchive(const Options& options, const CommandStreams& streams);

}  // namespace tz4
