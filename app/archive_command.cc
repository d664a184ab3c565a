#include "app/archive_command.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/limits_command.h"
#include "archive/archive.h"
#include "archive/pg_archive.h"
#include "decoder/channel_catalogue.h"
#include "decoder/printable_text.h"
#include "limits/alarm_watch.h"
#include "output/archive_step.h"
#include "output/output_file.h"
#include "output/output_session.h"
#include "output/run_outputs.h"
#include "report/csv_rows_in_parallel.h"
#include "report/csv_writer.h"

namespace tz4 {
bool FinishArchiving(ArchiveStep& archive, const std::string& log_path, std::string& summary,
                     std::ostream& err) {
  summary.insert(0, "log: " + PrintableText(log_path) + "\n");
  // A decode cut short, or of a log that changed while it was read, is not
  // the log: nothing of it is kept, and adding the log again completes it.
  std::string problem;
  if (!archive.Finish(problem)) {
    summary += "archived: none\n";
    PrintError(err, problem);
    return false;
  }
  const ImportCounts& counts = archive.counts();
  summary += "archived: " + std::to_string(counts.added) + " new, " +
             std::to_string(counts.already_there) + " already there";
  // A pipe can never be known again: said, as adding it again adds a log of
  // its own rather than replacing this one.
  summary += archive.unnamed() ? " (a log with no stable name, kept as a log of its own)\n" : "\n";
  return true;
}

int RunArchiveImport(const Options& options, const CommandStreams& streams) {
  ArchiveStep archive(*options.archive_path, options.station.value_or(DefaultStationName()));
  int status = kExitSuccess;
  for (const std::string& log_path : options.log_paths) {
    Options one = options;
    one.log_path = log_path;
    one.log_paths = {log_path};
    if (DecodeOneLog(one, streams, &archive) != kExitSuccess) status = kExitFailure;
    if (archive.unusable()) break;
  }
  return status;
}

namespace {

// A command that only reads archives still prints: its standard streams
// must be none of the archives' files. False (with the sentence printed)
// when one is.
bool StreamsAreNoArchive(OutputSession& session, const CommandStreams& streams) {
  if (session.CheckStandardStreams(streams.out_fd, streams.err_fd)) return true;
  if (!session.problem().empty()) {
    PrintError(streams.err, WithConsequence(session, "Nothing was read."));
  }
  return false;
}

// The archive at `path` as the input of `session`: a file with its journal
// files; a server archive has no file here.
void SetArchiveInput(OutputSession& session, const std::string& path) {
  if (IsServerArchiveName(path)) {
    session.SetInput("archive", path, std::nullopt);
  } else {
    session.SetArchiveInput(path);
  }
}

}  // namespace

int RunCheckArchive(const Options& options, const CommandStreams& streams) {
  const std::string& archive_path = *options.check_archive_path;
  OutputSession session;
  SetArchiveInput(session, archive_path);
  if (!StreamsAreNoArchive(session, streams)) return kExitFailure;
  ArchiveOpening opening = OpenArchive(archive_path, ArchiveAccess::kExisting);
  if (!opening.archive) {
    PrintError(streams.err, opening.problem);
    return kExitFailure;
  }
  ArchiveCheck check;
  if (!opening.archive->Check(check)) {
    PrintError(streams.err, opening.archive->problem());
    return kExitFailure;
  }
  for (const std::string& finding : check.findings) PrintError(streams.err, "damaged: " + finding);
  streams.out << "archive: " << PrintableText(ArchiveNameForDisplay(archive_path)) << '\n'
              << "beacons: " << check.beacons << '\n'
              << "chunks: " << check.chunks << " checked"
              << (check.checksums ? ""
                                  : " (an older archive without chunk checksums; adding a "
                                    "log adds them)")
              << '\n'
              << "check: " << (check.findings.empty() ? "sound" : "damaged") << '\n';
  streams.out.flush();
  if (!streams.out) {
    PrintError(streams.err, "cannot write standard output");
    return kExitFailure;
  }
  return check.findings.empty() ? kExitSuccess : kExitFailure;
}

int RunFromArchive(const Options& options, const CommandStreams& streams) {
  const std::string& archive_path = *options.from_archive_path;
  const bool to_stdout = options.csv_path && *options.csv_path == "-";
  std::ostream& text = to_stdout ? streams.err : streams.out;

  // Every file is checked before the archive is opened: opening it may
  // make its journal files, which no output may be.
  OutputSession session;
  SetArchiveInput(session, archive_path);
  ChannelCatalogue catalogue;
  BuildChannelCatalogue(catalogue);
  const LimitSet no_limits;
  AlarmWatch watch(options.limits ? *options.limits : no_limits);
  RunOutputs outputs(session, catalogue);
  RunFiles files = CommandRunFiles(options, streams, watch);
  files.report = false;
  if (!outputs.Open(files)) {
    if (!session.problem().empty()) {
      PrintError(streams.err, WithConsequence(session, "Nothing was written."));
    }
    return kExitFailure;
  }
  ArchiveOpening opening = OpenArchive(archive_path, ArchiveAccess::kExisting);
  if (!opening.archive) {
    session.Abandon();
    PrintError(streams.err, opening.problem + " Nothing was written.");
    return kExitFailure;
  }

  if (to_stdout) streams.out.flush();
  // The rows go to the table through the workers below, not as a sink of a
  // decode.
  DecodeOutputs unused;
  outputs.Begin(unused);
  OutputFile* const file = outputs.table_file();
  std::uint64_t rows = 0;
  bool read = true;
  const bool started = (file == nullptr || outputs.table() != nullptr) &&
                       (outputs.alarms_file() == nullptr || outputs.alarms_table() != nullptr);
  if (started) {
    // The rows are made on every processor while this thread reads the
    // archive: their text, not the reading, is most of the export's time.
    std::optional<CsvRowsInParallel> parallel;
    if (file != nullptr) parallel.emplace(*file, CsvRowsInParallel::Workers());
    const TimeRange range{options.since_unix_ms, options.until_unix_ms};
    read = opening.archive->ForEachBeacon(range, [&](const ArchivedBeacon& beacon) {
      ++rows;
      const ReceivedBeacon received{rows, beacon.received_unix_ms, &beacon.record};
      if (options.limits) watch.Write(received);
      return !parallel || parallel->Write(received);
    });
    if (parallel) parallel->Finish();
  }
  std::vector<std::string> problems;
  bool written = outputs.Finish(problems);
  for (const std::string& problem : problems) PrintError(streams.err, problem);
  if (!read) {
    PrintError(streams.err, opening.archive->problem());
    written = false;
  }
  text << "beacons: " << rows << '\n';
  if (options.csv_path) {
    text << "csv: " << (to_stdout ? std::string("-") : PrintableText(*options.csv_path)) << '\n';
  }
  text << LimitsSummary(options, watch);
  text.flush();
  if (!text) {
    PrintError(streams.err,
               to_stdout ? "cannot write standard error" : "cannot write standard output");
    return kExitFailure;
  }
  return written ? kExitSuccess : kExitFailure;
}

int RunGrantArchive(const Options& options, const CommandStreams& streams) {
  const std::string& archive =
      options.grant_station_path ? *options.grant_station_path : *options.grant_reader_path;
  if (!IsServerArchiveName(archive)) {
    PrintError(streams.err, "The archive " + QuotedPath(archive) +
                                " is a file: its rights are the file's own, given by its folder "
                                "and mode; only a server archive grants roles.");
    return kExitFailure;
  }
  std::string problem;
  const std::optional<std::string> station =
      options.grant_station_path ? options.station : std::nullopt;
  if (!GrantServerArchive(archive, *options.role, station, problem)) {
    PrintError(streams.err, problem);
    return kExitFailure;
  }
  streams.out << "archive: " << PrintableText(ArchiveNameForDisplay(archive)) << '\n'
              << "role: " << PrintableText(*options.role) << '\n'
              << "granted: "
              << (station ? "adding the beacons of the station " + PrintableText(*station)
                          : std::string("reading"))
              << '\n';
  return 0;
}

}  // namespace tz4
