#include "app/decode_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/archive_command.h"
#include "app/command_line.h"
#include "app/frame_list.h"
#include "app/limits_command.h"
#include "app/live_command.h"
#include "app/progress_line.h"
#include "decoder/decode_log_file.h"
#include "decoder/log_input.h"
#include "decoder/printable_text.h"
#include "limits/alarm_watch.h"
#include "output/output_file.h"
#include "output/output_session.h"
#include "report/csv_writer.h"
#include "report/tlm_report.h"

#ifndef TZ4_VERSION
#error "TZ4_VERSION comes from the project's version in CMake"
#endif

namespace tz4 {
namespace {

// What the driver tells the command: every frame, for the frame list and
// the progress line.
class CommandNotifications final : public DecodeNotifications {
 public:
  CommandNotifications(bool report_on, std::ostream* frame_list, ProgressLine& progress)
      : report_on_(report_on), frame_list_(frame_list), progress_(progress) {}

  void ShowDecodeBusy() override {}
  void ShowScannedFrame(const CallsignField&) override {}
  void YieldToWindow() override {}
  bool WriteTlmFileOn() const override { return report_on_; }
  bool FollowsFrames() const override { return frame_list_ != nullptr || progress_.enabled(); }

  void FrameHandled(const ScannedFrame& frame) override {
    if (frame_list_ != nullptr) {
      line_.clear();
      AppendFrameListLine(line_, frame);
      frame_list_->write(line_.data(), static_cast<std::streamsize>(line_.size()));
    }
    progress_.Update(frame.bytes_read, frame.log_size);
  }

 private:
  bool report_on_;
  std::ostream* frame_list_;
  ProgressLine& progress_;
  std::string line_;
};

// What the summary says of the report: its path when it holds every beacon,
// how far it got when a write failed part-way, "none" when there is none.
std::string ReportLine(const OutputFile* file, const ReportOutput& report, bool started,
                       const DecodeOutcome& outcome) {
  if (file == nullptr || !started) return "none";
  const std::string path = PrintableText(file->path());
  if (!file->error()) return path;
  if (file->error() == make_error_code(OutputError::kReplaced)) return "none";
  return path + " (cut short: it holds " + std::to_string(report.blocks()) + " of the " +
         std::to_string(outcome.beacons) + " beacons)";
}

// What the summary says of a table: its path when it holds what it
// should, how far it got when a write failed part-way ("N" `of_what`, or
// only that it was cut where a stream cannot tell), "none" when it could
// not even begin.
std::string HeldLine(const std::string& shown, const OutputFile& file, bool started, bool stream,
                     std::uint64_t rows, const std::string& of_what) {
  if (!started || file.error() == make_error_code(OutputError::kReplaced)) return "none";
  if (!file.error()) return shown;
  if (stream) return shown + " (cut short)";
  return shown + " (cut short: it holds " + std::to_string(rows) + of_what + ")";
}

}  // namespace

void PrintError(std::ostream& err, std::string_view message) {
  err << kProgram << ": " << message << '\n';
}

std::string WithConsequence(const OutputSession& session, std::string_view consequence) {
  std::string sentence = session.problem();
  if (!consequence.empty()) {
    sentence.push_back(' ');
    sentence.append(consequence);
  }
  return sentence;
}

int DecodeOneLog(const Options& options, const CommandStreams& streams, LogOutput* extra) {
  // With the table on standard output, everything else goes to standard
  // error, so that the table can be piped as it stands.
  const bool csv_to_stdout = options.csv_path && *options.csv_path == "-";
  std::ostream& text = csv_to_stdout ? streams.err : streams.out;
  const std::string_view text_name = csv_to_stdout ? "standard error" : "standard output";

  // The log is opened and read once; the session touches no output before
  // its first block is read, and checks every output against it and against
  // each other before anything is written.
  OutputSession session;
  const auto refused = [&](std::string_view consequence) {
    if (!session.problem().empty()) PrintError(streams.err, WithConsequence(session, consequence));
    return kExitFailure;
  };
  LogFile log(options.log_path);
  // What is archived must be a log that existed: its bytes are checked
  // against the file once more at the end.
  if (extra != nullptr) log.HashWhatIsRead();
  if (!session.ReadLog(log, options.log_path)) return refused("");
  if (!AddCommandInputs(session, options)) return refused("Nothing was written.");
  OutputFile* report_file = nullptr;
  OutputFile* csv_file = nullptr;
  OutputFile* alarms_file = nullptr;
  if (options.report) {
    report_file = TlmReport::OpenReportFor(session, options.log_path);
    if (report_file == nullptr) return refused("Nothing was written.");
  }
  if (options.csv_path) {
    csv_file = csv_to_stdout ? session.AdoptStandardOutput("CSV table", streams.out_fd)
                             : CsvTableOutput::OpenTable(session, *options.csv_path);
    if (csv_file == nullptr) return refused("Nothing was written.");
  }
  if (options.alarms_path) {
    alarms_file = AlarmTableOutput::OpenTable(session, *options.alarms_path);
    if (alarms_file == nullptr) return refused("Nothing was written.");
  }
  if (extra != nullptr && !session.Watch(std::string(extra->what()), extra->path())) {
    return refused("Nothing was written.");
  }
  if (!session.CheckStandardStreams(streams.out_fd, streams.err_fd)) {
    return refused("Nothing was written.");
  }

  // About 200 records: too large for the stack of a test thread.
  auto state = std::make_unique<DecoderState>();
  BuildChannelCatalogue(state->catalogue);

  // The further output starts before any file is begun: when it cannot,
  // every file is left as it was.
  DecodeOutputs decode_outputs;
  if (extra != nullptr) {
    std::string problem;
    BeaconSink* sink = extra->Start(options.log_path, log.identity(), problem);
    if (sink == nullptr) {
      PrintError(streams.err, problem);
      session.Abandon();
      return kExitFailure;
    }
    decode_outputs.always.push_back(sink);
  }
  // An output that cannot begin (a full disk, a size limit) is left out of
  // the decode; the others still get every beacon, and the counts stay
  // true.
  OutputFile unused;
  ReportOutput report_output(report_file != nullptr ? *report_file : unused, state->catalogue);
  CsvTableOutput csv_output(csv_file != nullptr ? *csv_file : unused, state->catalogue);
  bool report_started = false;
  bool csv_started = false;
  bool alarms_started = false;
  if (report_file != nullptr) {
    report_started = !report_output.Start();
    // Nothing reads the report while this command writes it, so its blocks
    // go to the file in batches of about 64 KiB, each ending in a whole one.
    report_output.SetBatchBytes(64 * 1024);
    if (report_started) decode_outputs.report = &report_output;
  }
  if (csv_file != nullptr) {
    if (csv_to_stdout) streams.out.flush();
    csv_started = !csv_output.Start();
    if (csv_started) decode_outputs.always.push_back(&csv_output);
  }
  // Every beacon is checked when limits are given.
  const LimitSet no_limits;
  const LimitSet& limits = options.limits ? *options.limits : no_limits;
  AlarmWatch alarm_watch(limits);
  AlarmTableOutput alarm_table(alarms_file != nullptr ? *alarms_file : unused, limits,
                               state->catalogue);
  if (options.limits) decode_outputs.always.push_back(&alarm_watch);
  if (alarms_file != nullptr) {
    alarms_started = !alarm_table.Start();
    if (alarms_started) alarm_watch.AddListener(alarm_table);
  }

  // A progress line rewritten in place would tear the frame list or the
  // table apart where both go to the same terminal.
  const bool text_to_terminal = streams.out_is_terminal && (options.list_frames || csv_to_stdout);
  ProgressLine progress(streams.err,
                        streams.err_is_terminal && !options.quiet && !text_to_terminal);
  CommandNotifications notifications(options.report, options.list_frames ? &text : nullptr,
                                     progress);
  DecodeOutcome outcome = DecodeLog(log, log.size(), *state, notifications, decode_outputs);
  if (extra != nullptr && DecodeMayBeArchived(outcome) && log.ChangedWhileRead()) {
    outcome.log_changed = true;
  }
  progress.Finish();

  if (report_file != nullptr) report_output.Flush();  // a failure is told by Finish below
  if (csv_file != nullptr) csv_output.Flush();
  if (alarms_file != nullptr) alarm_table.Flush();
  std::vector<std::string> problems;
  bool outputs_written = session.Finish(problems);
  for (const std::string& problem : problems) PrintError(streams.err, problem);
  const std::string report_line = ReportLine(report_file, report_output, report_started, outcome);
  // The command writes every beacon: the window's limit of 200 is not its.
  ProblemContext context;
  context.log_path = options.log_path;
  for (const std::string& message : DescribeProblems(outcome, context)) {
    PrintError(streams.err, message);
  }

  std::string summary = "frames: " + std::to_string(outcome.frames) + "\n" +
                        "beacons: " + std::to_string(outcome.beacons) + "\n" + "report: ";
  summary += report_line;
  summary += '\n';
  if (csv_file != nullptr) {
    summary += "csv: " + HeldLine(csv_to_stdout ? "-" : PrintableText(*options.csv_path), *csv_file,
                                  csv_started, csv_to_stdout, csv_output.rows(),
                                  " of the " + std::to_string(outcome.beacons) + " beacons");
    summary += '\n';
  }
  const std::string alarms_line =
      alarms_file != nullptr ? HeldLine(PrintableText(*options.alarms_path), *alarms_file,
                                        alarms_started, false, alarm_table.rows_in_file(), " rows")
                             : std::string();
  summary += LimitsSummary(options, alarm_watch, alarms_line);
  if (extra != nullptr) {
    std::string problem;
    if (!extra->Finish(outcome, summary, problem)) {
      PrintError(streams.err, problem);
      outputs_written = false;
    }
  }
  errno = 0;
  text << summary;
  text.flush();
  if (!text) {
    // The summary (or the frame list) could not be written: a full disk
    // behind a redirection, a closed pipe. Nothing asked for may be missing
    // silently.
    const int error = errno;
    PrintError(streams.err, "cannot write " + std::string(text_name) +
                                (error != 0 ? ": " + std::generic_category().message(error) : ""));
    return kExitFailure;
  }

  const bool all_written =
      outputs_written && !outcome.read_error && !outcome.log_changed && !outcome.stopped;
  return all_written ? kExitSuccess : kExitFailure;
}

int RunDecodeCommand(std::span<const std::string> args, const CommandStreams& streams) {
  const auto parsed = ParseArguments(args);
  if (const auto* usage = std::get_if<UsageError>(&parsed)) {
    PrintError(streams.err, usage->message);
    streams.err << kUsage;
    return kExitUsage;
  }
  Options options = std::get<Options>(parsed);
  if (options.help || options.version) {
    errno = 0;
    if (options.help) {
      streams.out << kUsage << '\n' << kHelp;
    } else {
      streams.out << kProgram << ' ' << TZ4_VERSION << '\n';
    }
    streams.out.flush();
    if (!streams.out) {
      // A full disk or a closed pipe: what was asked for is not there.
      const int error = errno;
      PrintError(streams.err,
                 "cannot write standard output" +
                     (error != 0 ? ": " + std::generic_category().message(error) : std::string()));
      return kExitFailure;
    }
    return kExitSuccess;
  }
  if (options.archive_copy) return RunArchiveCopy(options, streams);
  if (options.check_archive_path) return RunCheckArchive(options, streams);
  if (options.grant_station_path || options.grant_reader_path) {
    return RunGrantArchive(options, streams);
  }
  if (!LoadCommandLimits(options, streams.err)) return kExitFailure;
  if (options.from_archive_path) return RunFromArchive(options, streams);
  if (options.kiss_tcp || options.follow) return RunLiveCommand(options, streams);
  if (options.archive_path) return RunArchiveImport(options, streams);
  return DecodeOneLog(options, streams, nullptr);
}

}  // namespace tz4
