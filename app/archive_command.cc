#include "app/archive_command.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "app/limits_command.h"
#include "archive/archive.h"
#include "decoder/channel_catalogue.h"
#include "decoder/printable_text.h"
#include "limits/alarm_watch.h"
#include "report/csv_writer.h"
#include "report/output_file.h"

namespace tz4 {
namespace {

void PrintError(std::ostream& err, std::string_view message) {
  err << kProgram << ": " << message << '\n';
}

// The name a log is known by in the archive: its absolute path, so that the
// same log added again from another working folder is the same log.
std::string AbsoluteName(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return path;
  std::string name(cwd);
  if (name.back() != '/') name.push_back('/');
  return name + path;
}

// The archive as one more output of a log's decode.
class ArchiveOutput final : public LogOutput {
 public:
  ArchiveOutput(Archive& archive, std::string archive_path)
      : archive_(archive), archive_path_(std::move(archive_path)) {}

  BeaconSink* Start(const std::string& log_path, const FileIdentity& log,
                    std::string& problem) override {
    log_path_ = log_path;
    if (IdentityAtPath(archive_path_) == log) {
      problem = "refused: the archive " + QuotedPath(archive_path_) +
                " would be the log itself, and a log is never written; nothing was written";
      return nullptr;
    }
    import_ = archive_.BeginImport(AbsoluteName(log_path));
    if (!import_) {
      problem = archive_.problem() + " Nothing was written.";
      return nullptr;
    }
    return import_.get();
  }

  bool Finish(const DecodeOutcome& outcome, std::string& summary, std::string& problem) override {
    summary.insert(0, "log: " + PrintableText(log_path_) + "\n");
    // A decode cut short is not the log: nothing of it is kept, and adding
    // the log again completes it.
    const bool keep = !outcome.stopped && import_->problem().empty();
    if (keep && import_->Commit()) {
      const ImportCounts counts = import_->counts();
      summary += "archived: " + std::to_string(counts.added) + " new, " +
                 std::to_string(counts.already_there) + " already there\n";
      import_.reset();
      return true;
    }
    summary += "archived: none\n";
    problem = import_->problem().empty() ? "the log's decode was cut short; nothing was archived"
                                         : import_->problem() + " Nothing of the log was archived.";
    import_.reset();
    return false;
  }

 private:
  Archive& archive_;
  std::string archive_path_;
  std::string log_path_;
  std::unique_ptr<ArchiveImport> import_;
};

}  // namespace

int RunArchiveImport(const Options& options, const CommandStreams& streams) {
  ArchiveOpening opening =
      OpenSqliteArchive(*options.archive_path, ArchiveAccess::kCreateIfMissing);
  if (!opening.archive) {
    PrintError(streams.err, opening.problem + " No log was decoded.");
    return kExitFailure;
  }
  ArchiveOutput output(*opening.archive, *options.archive_path);
  int status = kExitSuccess;
  for (const std::string& log_path : options.log_paths) {
    Options one = options;
    one.log_path = log_path;
    one.log_paths = {log_path};
    if (DecodeOneLog(one, streams, &output) != kExitSuccess) status = kExitFailure;
  }
  return status;
}

int RunFromArchive(const Options& options, const CommandStreams& streams) {
  const std::string& archive_path = *options.from_archive_path;
  const bool to_stdout = options.csv_path && *options.csv_path == "-";
  if (to_stdout && streams.out_fd < 0) {
    PrintError(streams.err, "standard output cannot take the table here");
    return kExitFailure;
  }
  std::ostream& text = to_stdout ? streams.err : streams.out;

  ArchiveOpening opening = OpenSqliteArchive(archive_path, ArchiveAccess::kExisting);
  if (!opening.archive) {
    PrintError(streams.err, opening.problem + " Nothing was written.");
    return kExitFailure;
  }
  const std::optional<FileIdentity> archive_identity = IdentityAtPath(archive_path);
  OutputFile file;
  OutputFile alarms_file;
  const auto refuse = [&](const std::string& problem) {
    PrintError(streams.err, problem);
    file.Abandon();
    alarms_file.Abandon();
    return kExitFailure;
  };
  if (options.csv_path) {
    file = to_stdout ? OutputFile::Adopt(streams.out_fd, "standard output")
                     : CsvTableOutput::OpenTable(*options.csv_path);
    if (file.error()) {
      return refuse(DescribeOutputProblem("CSV table", file) + " Nothing was written.");
    }
    if (archive_identity && file.identity() == *archive_identity) {
      return refuse("refused: the CSV table would be the archive itself; nothing was written");
    }
  }
  if (options.alarms_path) {
    if (options.csv_path && IdentityAtPath(*options.alarms_path) == file.identity()) {
      return refuse(
          "refused: the alarms table and the CSV table are one file; nothing was written");
    }
    alarms_file = AlarmTableOutput::OpenTable(*options.alarms_path);
    if (alarms_file.error()) {
      return refuse(DescribeOutputProblem("alarms table", alarms_file) + " Nothing was written.");
    }
    if (archive_identity && alarms_file.identity() == *archive_identity) {
      return refuse("refused: the alarms table would be the archive itself; nothing was written");
    }
  }

  ChannelCatalogue catalogue;
  BuildChannelCatalogue(catalogue);
  CsvTableOutput table(file, catalogue);
  const LimitSet no_limits;
  const LimitSet& limits = options.limits ? *options.limits : no_limits;
  AlarmWatch watch(limits);
  AlarmTableOutput alarm_table(alarms_file, limits, catalogue);
  if (options.alarms_path) watch.AddListener(alarm_table);
  if (to_stdout) streams.out.flush();
  std::uint64_t rows = 0;
  bool read = true;
  const bool started =
      (!options.csv_path || !table.Start()) && (!options.alarms_path || !alarm_table.Start());
  if (started) {
    const TimeRange range{options.since_unix_ms, options.until_unix_ms};
    read = opening.archive->ForEachBeacon(range, [&](const ArchivedBeacon& beacon) {
      ++rows;
      const ReceivedBeacon received{rows, beacon.received_unix_ms, &beacon.record};
      if (options.limits) watch.Write(received);
      return !options.csv_path || table.Write(received);
    });
  }
  bool written = true;
  if (options.csv_path) {
    table.Flush();
    if (file.Finish()) {
      PrintError(streams.err, DescribeOutputProblem("CSV table", file));
      written = false;
    }
  }
  if (options.alarms_path) {
    alarm_table.Flush();
    if (alarms_file.Finish()) {
      PrintError(streams.err, DescribeOutputProblem("alarms table", alarms_file));
      written = false;
    }
  }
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

}  // namespace tz4
