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
#include "output/output_file.h"
#include "output/output_session.h"
#include "report/csv_rows_in_parallel.h"
#include "report/csv_writer.h"

namespace tz4 {
namespace {

// The archive as one more output of a log's decode. An archive named by
// path alone is opened when the first log has been read and every output
// checked against it, so that a path that names the log (or another output)
// is refused before SQLite makes anything of it.
class ArchiveOutput final : public LogOutput {
 public:
  // Opened by the first `Start`.
  // `station` receives the logs added to a server archive.
  ArchiveOutput(std::string archive_path, std::string station)
      : archive_path_(std::move(archive_path)), station_(std::move(station)) {}
  // Open already, and kept by the caller.
  ArchiveOutput(Archive& archive, std::string archive_path)
      : archive_(&archive), archive_path_(std::move(archive_path)) {}

  std::string_view what() const override { return "archive"; }
  const std::string& path() const override { return archive_path_; }
  // The archive could not be opened: no log can be added.
  bool unusable() const { return unusable_; }

  BeaconSink* Start(const std::string& log_path, const FileIdentity& log,
                    std::string& problem) override {
    log_path_ = log_path;
    if (archive_ == nullptr) {
      ArchiveOpening opening =
          OpenArchive(archive_path_, ArchiveAccess::kCreateIfMissing, station_);
      if (!opening.archive) {
        unusable_ = true;
        problem = opening.problem + " No log was decoded.";
        return nullptr;
      }
      opened_ = std::move(opening.archive);
      archive_ = opened_.get();
    }
    ArchiveLogName name = ArchiveLogNameFor(log_path);
    // The name must lead to the log that is open: a path given to another
    // file since is no name for it.
    if (name.stable && IdentityAtPath(name.path) != log) name = {log_path, false};
    import_ = archive_->BeginImport(name);
    if (!import_) {
      problem = archive_->problem() + " Nothing was written.";
      return nullptr;
    }
    unnamed_ = !name.stable;
    return import_.get();
  }

  bool Finish(const DecodeOutcome& outcome, std::string& summary, std::string& problem) override {
    summary.insert(0, "log: " + PrintableText(log_path_) + "\n");
    // A decode cut short, or of a log that changed while it was read, is not
    // the log: nothing of it is kept, and adding the log again completes it.
    const bool keep = DecodeMayBeArchived(outcome) && import_->problem().empty();
    if (keep && import_->Commit()) {
      const ImportCounts counts = import_->counts();
      summary += "archived: " + std::to_string(counts.added) + " new, " +
                 std::to_string(counts.already_there) + " already there";
      // A pipe can never be known again: said, as adding it again adds a
      // log of its own rather than replacing this one.
      summary += unnamed_ ? " (a log with no stable name, kept as a log of its own)\n" : "\n";
      import_.reset();
      return true;
    }
    summary += "archived: none\n";
    if (!import_->problem().empty()) {
      problem = import_->problem() + " Nothing of the log was archived.";
    } else if (outcome.stopped) {
      problem = "the log's decode was cut short; nothing was archived";
    } else {
      problem = "the log was not read whole; nothing of it was archived";
    }
    import_.reset();
    return false;
  }

 private:
  Archive* archive_ = nullptr;
  std::unique_ptr<Archive> opened_;  // when opened here
  std::string archive_path_;
  std::string station_;
  std::string log_path_;
  bool unusable_ = false;
  std::unique_ptr<ArchiveImport> import_;
  bool unnamed_ = false;
};

}  // namespace

std::unique_ptr<LogOutput> MakeArchiveOutput(Archive& archive, const std::string& archive_path) {
  return std::make_unique<ArchiveOutput>(archive, archive_path);
}

int RunArchiveImport(const Options& options, const CommandStreams& streams) {
  ArchiveOutput output(*options.archive_path, options.station.value_or(DefaultStationName()));
  int status = kExitSuccess;
  for (const std::string& log_path : options.log_paths) {
    Options one = options;
    one.log_path = log_path;
    one.log_paths = {log_path};
    if (DecodeOneLog(one, streams, &output) != kExitSuccess) status = kExitFailure;
    if (output.unusable()) break;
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
  OutputFile* file = nullptr;
  OutputFile* alarms_file = nullptr;
  bool opened = true;
  if (options.csv_path) {
    file = to_stdout ? session.AdoptStandardOutput("CSV table", streams.out_fd)
                     : CsvTableOutput::OpenTable(session, *options.csv_path);
    opened = file != nullptr;
  }
  opened = opened && AddCommandInputs(session, options);
  if (opened && options.alarms_path) {
    alarms_file = AlarmTableOutput::OpenTable(session, *options.alarms_path);
    opened = alarms_file != nullptr;
  }
  if (!opened || !session.CheckStandardStreams(streams.out_fd, streams.err_fd)) {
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

  ChannelCatalogue catalogue;
  BuildChannelCatalogue(catalogue);
  OutputFile no_file;
  CsvTableOutput table(file != nullptr ? *file : no_file, catalogue);
  const LimitSet no_limits;
  const LimitSet& limits = options.limits ? *options.limits : no_limits;
  AlarmWatch watch(limits);
  AlarmTableOutput alarm_table(alarms_file != nullptr ? *alarms_file : no_file, limits, catalogue);
  if (alarms_file != nullptr) watch.AddListener(alarm_table);
  if (to_stdout) streams.out.flush();
  std::uint64_t rows = 0;
  bool read = true;
  const bool started =
      (file == nullptr || !table.Start()) && (alarms_file == nullptr || !alarm_table.Start());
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
  if (file != nullptr) table.Flush();
  if (alarms_file != nullptr) alarm_table.Flush();
  std::vector<std::string> problems;
  bool written = session.Finish(problems);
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
