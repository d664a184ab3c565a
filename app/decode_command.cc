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
#include "report/csv_writer.h"
#include "report/output_file.h"
#include "report/tlm_report.h"

#ifndef TZ4_VERSION
#error "TZ4_VERSION comes from the project's version in CMake"
#endif

namespace tz4 {
namespace {

void PrintError(std::ostream& err, std::string_view message) {
  err << kProgram << ": " << message << '\n';
}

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

// One output of the command: what it is called in messages and its file.
struct NamedOutput {
  std::string what;  // "report", "CSV table"
  std::string path;
  OutputFile file;
};

// Two of the decode's files that are one: refused before anything is
// written, whatever their paths look like.
std::optional<std::string> FindClash(const FileIdentity& log,
                                     const std::vector<NamedOutput*>& outputs,
                                     const std::optional<FileIdentity>& text_stream,
                                     std::string_view text_stream_name) {
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const FileIdentity& id = outputs[i]->file.identity();
    if (id == log) return "the " + outputs[i]->what + " would be the log itself";
    for (std::size_t j = 0; j < i; ++j) {
      if (outputs[j]->file.identity() == id) {
        return "the " + outputs[i]->what + " and the " + outputs[j]->what + " are one file";
      }
    }
  }
  if (text_stream) {
    if (*text_stream == log) return std::string(text_stream_name) + " is the log";
    for (const NamedOutput* output : outputs) {
      if (output->file.identity() == *text_stream) {
        return std::string(text_stream_name) + " is the " + output->what;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

int DecodeOneLog(const Options& options, const CommandStreams& streams, LogOutput* extra) {
  // With the table on standard output, everything else goes to standard
  // error, so that the table can be piped as it stands.
  const bool csv_to_stdout = options.csv_path && *options.csv_path == "-";
  if (csv_to_stdout && streams.out_fd < 0) {
    PrintError(streams.err, "standard output cannot take the table here");
    return kExitFailure;
  }
  std::ostream& text = csv_to_stdout ? streams.err : streams.out;
  const int text_fd = csv_to_stdout ? streams.err_fd : streams.out_fd;
  const std::string_view text_name = csv_to_stdout ? "standard error" : "standard output";

  // The log is opened and read once. Its first block is read before any
  // output is touched, so that a log that cannot be read changes no file.
  LogFile log(options.log_path);
  if (const std::error_code error = log.ReadFirstBlock()) {
    PrintError(streams.err, DescribeOpenProblem({options.log_path, error}));
    return kExitFailure;
  }

  // Every output is opened and checked before anything is written. A path
  // that names the log itself (a log "pass.tlm" is its own report) is not
  // even opened for writing.
  std::vector<NamedOutput*> outputs;
  NamedOutput report{"report", {}, {}};
  if (options.report) report.path = TlmReport::ReportPathFor(options.log_path);
  NamedOutput csv{"CSV table", csv_to_stdout ? "" : options.csv_path.value_or(""), {}};
  const auto abandon_all = [&] {
    for (NamedOutput* output : outputs) output->file.Abandon();
  };
  NamedOutput alarms{"alarms table", options.alarms_path.value_or(""), {}};
  for (NamedOutput* output : {&report, &csv, &alarms}) {
    if (output->path.empty()) continue;
    if (IdentityAtPath(output->path) == log.identity()) {
      PrintError(streams.err, "refused: the " + output->what + " " + QuotedPath(output->path) +
                                  " would be the log itself, and a log is never written; "
                                  "nothing was written");
      abandon_all();
      return kExitFailure;
    }
    // The report is created first: a table path that names it under
    // another spelling names that file by now, and is told as such rather
    // than as a file in use.
    for (const NamedOutput* opened : outputs) {
      if (IdentityAtPath(output->path) == opened->file.identity()) {
        PrintError(streams.err, "refused: the " + output->what + " and the " + opened->what +
                                    " are one file; nothing was written");
        abandon_all();
        return kExitFailure;
      }
    }
    output->file = output == &report ? TlmReport::OpenReport(output->path)
                   : output == &csv  ? CsvTableOutput::OpenTable(output->path)
                                     : AlarmTableOutput::OpenTable(output->path);
    outputs.push_back(output);
  }
  if (csv_to_stdout) {
    csv.file = OutputFile::Adopt(streams.out_fd, "standard output");
    outputs.push_back(&csv);
  }
  for (NamedOutput* output : outputs) {
    if (output->file.error()) {
      PrintError(streams.err,
                 DescribeOutputProblem(output->what, output->file) + " Nothing was written.");
      abandon_all();
      return kExitFailure;
    }
  }
  const std::optional<FileIdentity> text_identity =
      text_fd >= 0 ? IdentityOf(text_fd) : std::nullopt;
  if (const auto clash = FindClash(log.identity(), outputs, text_identity, text_name)) {
    PrintError(streams.err, "refused: " + *clash + "; nothing was written");
    abandon_all();
    return kExitFailure;
  }

  // About 200 records: too large for the stack of a test thread.
  auto state = std::make_unique<DecoderState>();
  BuildChannelCatalogue(state->catalogue);

  ReportOutput report_output(report.file, state->catalogue);
  CsvTableOutput csv_output(csv.file, state->catalogue);
  DecodeOutputs decode_outputs;
  bool started = true;
  if (options.report) {
    started = !report_output.Start() && started;
    // Nothing reads the report while this command writes it, so its blocks
    // go to the file in batches of about 64 KiB, each ending in a whole one.
    report_output.SetBatchBytes(64 * 1024);
    decode_outputs.report = &report_output;
  }
  if (extra != nullptr) {
    std::string problem;
    BeaconSink* sink = extra->Start(options.log_path, log.identity(), problem);
    if (sink == nullptr) {
      PrintError(streams.err, problem);
      abandon_all();
      return kExitFailure;
    }
    decode_outputs.always.push_back(sink);
  }
  if (options.csv_path) {
    if (csv_to_stdout) streams.out.flush();
    started = !csv_output.Start() && started;
    decode_outputs.always.push_back(&csv_output);
  }
  // Every beacon is checked when limits are given.
  const LimitSet no_limits;
  const LimitSet& limits = options.limits ? *options.limits : no_limits;
  AlarmWatch alarm_watch(limits);
  AlarmTableOutput alarm_table(alarms.file, limits, state->catalogue);
  if (options.limits) decode_outputs.always.push_back(&alarm_watch);
  if (options.alarms_path) {
    started = !alarm_table.Start() && started;
    alarm_watch.AddListener(alarm_table);
  }

  // A progress line rewritten in place would tear the frame list or the
  // table apart where both go to the same terminal.
  const bool text_to_terminal = streams.out_is_terminal && (options.list_frames || csv_to_stdout);
  ProgressLine progress(streams.err,
                        streams.err_is_terminal && !options.quiet && !text_to_terminal);
  CommandNotifications notifications(options.report, options.list_frames ? &text : nullptr,
                                     progress);
  DecodeOutcome outcome{};
  if (started) outcome = DecodeLog(log, log.size(), *state, notifications, decode_outputs);
  progress.Finish();

  if (options.report) report_output.Flush();  // a failure is told by Finish below
  if (options.csv_path) csv_output.Flush();
  if (options.alarms_path) alarm_table.Flush();
  bool outputs_written = true;
  for (NamedOutput* output : outputs) {
    if (output->file.Finish()) {
      PrintError(streams.err, DescribeOutputProblem(output->what, output->file));
      outputs_written = false;
    }
  }
  // The command writes every beacon: the window's limit of 200 is not its.
  ProblemContext context;
  context.log_path = options.log_path;
  for (const std::string& message : DescribeProblems(outcome, context)) {
    PrintError(streams.err, message);
  }

  std::string summary = "frames: " + std::to_string(outcome.frames) + "\n" +
                        "beacons: " + std::to_string(outcome.beacons) + "\n" + "report: ";
  summary += options.report && !report.file.error() ? PrintableText(report.file.path()) : "none";
  summary += '\n';
  if (options.csv_path && !csv.file.error()) {
    summary += "csv: " + (csv_to_stdout ? std::string("-") : PrintableText(*options.csv_path));
    summary += '\n';
  }
  summary += LimitsSummary(options, alarm_watch);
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
  if (options.help) {
    streams.out << kUsage << '\n' << kHelp;
    return kExitSuccess;
  }
  if (options.version) {
    streams.out << kProgram << ' ' << TZ4_VERSION << '\n';
    return kExitSuccess;
  }
  if (!LoadCommandLimits(options, streams.err)) return kExitFailure;
  if (options.from_archive_path) return RunFromArchive(options, streams);
  if (options.archive_path) return RunArchiveImport(options, streams);
  if (options.kiss_tcp || options.follow) return RunLiveCommand(options, streams);
  return DecodeOneLog(options, streams, nullptr);
}

}  // namespace tz4
