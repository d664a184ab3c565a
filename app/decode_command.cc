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
#include "output/archive_step.h"
#include "output/output_file.h"
#include "output/output_session.h"
#include "output/run_outputs.h"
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
std::string ReportLine(const RunOutputs& outputs, const DecodeOutcome& outcome) {
  const OutputFile* file = outputs.report_file();
  if (file == nullptr || outputs.report() == nullptr) return "none";
  const std::string path = PrintableText(file->path());
  if (!file->error()) return path;
  if (file->error() == make_error_code(OutputError::kReplaced)) return "none";
  return path + " (cut short: it holds " + std::to_string(outputs.report()->blocks()) + " of the " +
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

// The sentence of a refusal, when standard error may be written, and the
// command's failure.
int Refused(const OutputSession& session, const CommandStreams& streams,
            std::string_view consequence) {
  if (!session.problem().empty()) PrintError(streams.err, WithConsequence(session, consequence));
  return kExitFailure;
}

// The decode itself, with the frame list and the progress line when asked
// for.
DecodeOutcome DecodeWithProgress(LogFile& log, DecoderState& state, const DecodeOutputs& outputs,
                                 const Options& options, const CommandStreams& streams,
                                 std::ostream& text, bool csv_to_stdout) {
  // A progress line rewritten in place would tear the frame list or the
  // table apart where both go to the same terminal.
  const bool text_to_terminal = streams.out_is_terminal && (options.list_frames || csv_to_stdout);
  ProgressLine progress(streams.err,
                        streams.err_is_terminal && !options.quiet && !text_to_terminal);
  CommandNotifications notifications(options.report, options.list_frames ? &text : nullptr,
                                     progress);
  const DecodeOutcome outcome = DecodeLog(log, log.size(), state, notifications, outputs);
  progress.Finish();
  return outcome;
}

// The summary's lines of the log's files: frames, beacons, the report, the
// table, the limits.
std::string Summary(const Options& options, const DecodeOutcome& outcome, const RunOutputs& outputs,
                    const AlarmWatch& alarm_watch) {
  std::string summary = "frames: " + std::to_string(outcome.frames) + "\n" +
                        "beacons: " + std::to_string(outcome.beacons) + "\n" + "report: ";
  summary += ReportLine(outputs, outcome);
  summary += '\n';
  if (const OutputFile* csv = outputs.table_file()) {
    const bool to_stdout = *options.csv_path == "-";
    const CsvTableOutput* table = outputs.table();
    summary += "csv: " + HeldLine(to_stdout ? "-" : PrintableText(*options.csv_path), *csv,
                                  table != nullptr, to_stdout, table ? table->rows() : 0,
                                  " of the " + std::to_string(outcome.beacons) + " beacons");
    summary += '\n';
  }
  std::string alarms_line;
  if (const OutputFile* alarms = outputs.alarms_file()) {
    const AlarmTableOutput* table = outputs.alarms_table();
    alarms_line = HeldLine(PrintableText(*options.alarms_path), *alarms, table != nullptr, false,
                           table ? table->rows_in_file() : 0, " rows");
  }
  summary += LimitsSummary(options, alarm_watch, alarms_line);
  return summary;
}

// The summary (or the frame list before it) on `text`; false, having said
// so, when it could not be written: a full disk behind a redirection, a
// closed pipe. Nothing asked for may be missing silently.
bool PrintSummary(std::ostream& text, std::string_view text_name, const std::string& summary,
                  std::ostream& err) {
  errno = 0;
  text << summary;
  text.flush();
  if (text) return true;
  const int error = errno;
  PrintError(err, "cannot write " + std::string(text_name) +
                      (error != 0 ? ": " + std::generic_category().message(error) : ""));
  return false;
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

bool PrintRunProblems(std::ostream& err, const std::vector<std::string>& problems,
                      const DecodeOutcome& outcome, const std::string& log_path) {
  for (const std::string& problem : problems) PrintError(err, problem);
  // The command writes every beacon: the window's limit of 200 is not its.
  ProblemContext context;
  context.log_path = log_path;
  const std::vector<std::string> messages = DescribeProblems(outcome, context);
  for (const std::string& message : messages) PrintError(err, message);
  return messages.empty();
}

RunFiles CommandRunFiles(const Options& options, const CommandStreams& streams, AlarmWatch& watch) {
  RunFiles files;
  files.log_path = options.log_path;
  files.report = options.report;
  files.csv_path = options.csv_path;
  files.alarms_path = options.alarms_path;
  files.alarm_watch = &watch;
  files.limits = options.limits.get();
  files.add_inputs = [&options](OutputSession& session) {
    return AddCommandInputs(session, options);
  };
  files.out_fd = streams.out_fd;
  files.err_fd = streams.err_fd;
  return files;
}

int DecodeOneLog(const Options& options, const CommandStreams& streams, ArchiveStep* archive) {
  // With the table on standard output, everything else goes to standard
  // error, so that the table can be piped as it stands.
  const bool csv_to_stdout = options.csv_path && *options.csv_path == "-";
  std::ostream& text = csv_to_stdout ? streams.err : streams.out;

  // The log is opened and read once; the session touches no output before
  // its first block is read, and checks every output against it and against
  // each other before anything is written.
  OutputSession session;
  LogFile log(options.log_path);
  if (archive != nullptr) ArchiveStep::WatchLog(log);
  if (!session.ReadLog(log, options.log_path)) return Refused(session, streams, "");
  // About 200 records: too large for the stack of a test thread.
  auto state = std::make_unique<DecoderState>();
  BuildChannelCatalogue(state->catalogue);
  // Every beacon is checked when limits are given.
  const LimitSet no_limits;
  AlarmWatch alarm_watch(options.limits ? *options.limits : no_limits);
  RunOutputs outputs(session, state->catalogue);
  RunFiles files = CommandRunFiles(options, streams, alarm_watch);
  if (archive != nullptr) files.archive_path = archive->name();
  if (!outputs.Open(files)) return Refused(session, streams, "Nothing was written.");

  // The archive starts before any file is begun: when it cannot, every
  // file is left as it was.
  DecodeOutputs decode_outputs;
  if (archive != nullptr) {
    std::string problem;
    BeaconSink* sink = archive->Start(options.log_path, log.identity(), problem);
    if (sink == nullptr) {
      PrintError(streams.err, problem + (archive->unusable() ? " No log was decoded."
                                                             : " Nothing was written."));
      session.Abandon();
      return kExitFailure;
    }
    decode_outputs.always.push_back(sink);
  }
  if (csv_to_stdout) streams.out.flush();
  outputs.Begin(decode_outputs);
  if (options.limits) decode_outputs.always.push_back(&alarm_watch);

  DecodeOutcome outcome =
      DecodeWithProgress(log, *state, decode_outputs, options, streams, text, csv_to_stdout);
  if (archive != nullptr) archive->EndDecode(log, outcome);

  std::vector<std::string> problems;
  bool outputs_written = outputs.Finish(problems);
  PrintRunProblems(streams.err, problems, outcome, options.log_path);
  std::string summary = Summary(options, outcome, outputs, alarm_watch);
  if (archive != nullptr && !FinishArchiving(*archive, options.log_path, summary, streams.err)) {
    outputs_written = false;
  }
  if (!PrintSummary(text, csv_to_stdout ? "standard error" : "standard output", summary,
                    streams.err)) {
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
