#include "app/decode_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <variant>

#include "decoder/decode_log_file.h"
#include "decoder/log_input.h"
#include "report/csv_writer.h"

#ifndef TZ4_VERSION
#define TZ4_VERSION "unknown"
#endif

namespace tz4 {
namespace {

constexpr std::string_view kProgram = "tz4-decode";

constexpr std::string_view kUsage =
    "usage: tz4-decode [--no-report] [--csv FILE] [--list-frames] [--quiet] LOG\n"
    "       tz4-decode --help | --version\n";

constexpr std::string_view kHelp =
    "Decodes the TZ-4 beacons of a KISS log.\n"
    "\n"
    "By default the report LOG-NAME.tlm is written beside the log, cut at the\n"
    "first \".\" of the log's file name (pass.kss gives pass.tlm).\n"
    "\n"
    "  --no-report     write no report\n"
    "  --csv FILE      write every beacon as a CSV row to FILE (\"-\": standard\n"
    "                  output; the summary then goes to standard error)\n"
    "  --list-frames   list every frame: number, result, length, destination,\n"
    "                  source, accepted or rejected, separated by tabs; bytes\n"
    "                  outside printable ASCII are written as \\xHH\n"
    "  --quiet         show no progress\n"
    "  --help          show this text\n"
    "  --version       show the version\n"
    "\n"
    "Prints \"frames: N\", \"beacons: N\" and \"report: PATH\" (or \"report: none\").\n"
    "Exit status: 0 when everything asked for was written, 1 when the log could\n"
    "not be read or an output could not be written, 2 for a usage error.\n";

// CSV rows are collected and written in pieces of about this size.
constexpr std::size_t kCsvFlushSize = 1 << 20;

// A KISS timestamp frame, as several ground-station programs write one
// before each frame they receive: command byte 0x09, then the time of
// reception as 8 bytes of big-endian Unix milliseconds.
constexpr std::uint8_t kTimestampCommand = 0x09;
constexpr std::int16_t kTimestampFrameLength = 10;  // command, 8 bytes, FEND

struct Options {
  bool report = true;
  std::optional<std::string> csv_path;
  bool list_frames = false;
  bool quiet = false;
  bool help = false;
  bool version = false;
  std::string log_path;
};

struct UsageError {
  std::string message;
};

std::variant<Options, UsageError> ParseArguments(std::span<const std::string> args) {
  Options options;
  bool have_log = false;
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_ended || arg == "-" || !arg.starts_with("-")) {
      if (have_log) return UsageError{"more than one log given: \"" + arg + "\""};
      options.log_path = arg;
      have_log = true;
    } else if (arg == "--") {
      options_ended = true;
    } else if (arg == "--no-report") {
      options.report = false;
    } else if (arg == "--list-frames") {
      options.list_frames = true;
    } else if (arg == "--quiet") {
      options.quiet = true;
    } else if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "--csv" || arg.starts_with("--csv=")) {
      std::string path;
      if (arg == "--csv") {
        if (i + 1 == args.size()) return UsageError{"--csv needs a FILE"};
        path = args[++i];
      } else {
        path = arg.substr(6);
      }
      if (path.empty()) return UsageError{"--csv needs a FILE"};
      options.csv_path = path;
    } else {
      return UsageError{"unknown option \"" + arg + "\""};
    }
  }
  if (!have_log && !options.help && !options.version) return UsageError{"no LOG given"};
  if (have_log && options.log_path.empty()) return UsageError{"the LOG path is empty"};
  return options;
}

// Callsign text comes from the log: every byte outside printable ASCII is
// written as \xHH, and the backslash as \\, so that a log can never send
// control sequences to a terminal and the text reads back unambiguously.
void AppendEscaped(std::string& out, std::string_view text) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\\') {
      out.append("\\\\");
    } else if (byte >= 0x20 && byte <= 0x7E) {
      out.push_back(c);
    } else {
      out.append("\\x");
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
  }
}

std::string_view ResultText(ScanResult result) {
  switch (result) {
    case ScanResult::FrameComplete:
      return "complete";
    case ScanResult::FrameCutOff:
      return "cut off";
    case ScanResult::FrameTooLong:
      return "too long";
    case ScanResult::EndOfLog:
      return "end of log";
    case ScanResult::ReadFailed:
      return "read failed";
  }
  return "unknown";
}

template <typename Number>
void AppendNumber(std::string& out, Number value) {
  std::array<char, 24> digits;
  out.append(digits.data(), std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr);
}

std::optional<std::uint64_t> TimestampOf(const ScannedFrame& scanned) {
  const FrameBuffer& frame = *scanned.frame;
  if (scanned.result != ScanResult::FrameComplete || frame.length != kTimestampFrameLength ||
      frame[1] != kTimestampCommand) {
    return std::nullopt;
  }
  std::uint64_t millis = 0;
  for (int position = 2; position <= 9; ++position) millis = (millis << 8) | frame[position];
  return millis;
}

// Where the CSV table goes: a file this command creates, or a stream.
class CsvSink {
 public:
  // Standard output (or a test's stream).
  explicit CsvSink(std::ostream& stream) : stream_(&stream) {}
  CsvSink(const CsvSink&) = delete;
  CsvSink& operator=(const CsvSink&) = delete;
  ~CsvSink() {
    if (fd_ >= 0) ::close(fd_);
  }

  static std::unique_ptr<CsvSink> CreateFile(const std::string& path, std::error_code& error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
      error = {errno, std::generic_category()};
      return nullptr;
    }
    return std::unique_ptr<CsvSink>(new CsvSink(fd));
  }

  CsvWriter& writer() { return writer_; }

  // Writes what has been collected once there is enough of it, or always
  // when `all` is set.
  void Drain(bool all) {
    if (buffer_.size() < kCsvFlushSize && !all) return;
    if (!error_) error_ = Write(buffer_);
    buffer_.clear();
  }

  // Writes the rest and closes the file; the first failure, if any.
  std::error_code Finish() {
    Drain(true);
    if (fd_ >= 0) {
      if (::close(fd_) != 0 && !error_) error_ = {errno, std::generic_category()};
      fd_ = -1;
    } else if (stream_ != nullptr) {
      stream_->flush();
      if (!*stream_ && !error_) error_ = std::make_error_code(std::errc::io_error);
    }
    return error_;
  }

 private:
  explicit CsvSink(int fd) : fd_(fd) {}

  std::error_code Write(std::string_view bytes) {
    if (stream_ != nullptr) {
      stream_->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      return *stream_ ? std::error_code{} : std::make_error_code(std::errc::io_error);
    }
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return {errno, std::generic_category()};
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  std::ostream* stream_ = nullptr;
  int fd_ = -1;
  std::string buffer_;
  CsvWriter writer_{buffer_};
  std::error_code error_;
};

// Shows how far the decode has come, on one line of standard error that is
// rewritten in place: only on a terminal, where the line is seen and not
// stored.
class Progress {
 public:
  Progress(std::ostream& err, bool enabled) : err_(err), enabled_(enabled) {}

  void Update(std::uint64_t bytes_read, std::uint64_t log_size) {
    if (!enabled_) return;
    if (log_size > 0) {
      const std::uint64_t percent = std::min<std::uint64_t>(100, bytes_read * 100 / log_size);
      if (shown_ && percent == last_percent_) return;
      last_percent_ = percent;
      line_.clear();
      line_.push_back('\r');
      line_.append(kProgram).append(": ");
      AppendNumber(line_, percent);
      line_.append("% of ");
      AppendNumber(line_, log_size);
      line_.append(" bytes");
    } else {
      // A pipe or a device: no size to compare with.
      constexpr std::uint64_t kStep = 1 << 24;
      if (shown_ && bytes_read / kStep == last_step_) return;
      last_step_ = bytes_read / kStep;
      line_.clear();
      line_.push_back('\r');
      line_.append(kProgram).append(": ");
      AppendNumber(line_, bytes_read);
      line_.append(" bytes read");
    }
    err_ << line_ << std::flush;
    shown_ = true;
  }

  // Clears the line so that messages and the prompt start on a clean one.
  void Finish() {
    if (!shown_) return;
    err_ << '\r' << std::string(line_.size(), ' ') << '\r' << std::flush;
    shown_ = false;
  }

 private:
  std::ostream& err_;
  bool enabled_;
  bool shown_ = false;
  std::uint64_t last_percent_ = 0;
  std::uint64_t last_step_ = 0;
  std::string line_;
};

// What the driver tells the command: every frame for the frame list, the
// timestamps and the progress; every beacon for the CSV table.
class CommandNotifications final : public DecodeNotifications {
 public:
  CommandNotifications(const Options& options, const ChannelCatalogue& catalogue,
                       std::unique_ptr<CsvSink> csv, std::ostream* frame_list, Progress& progress)
      : options_(options),
        catalogue_(catalogue),
        csv_(std::move(csv)),
        frame_list_(frame_list),
        progress_(progress) {}

  void ShowDecodeBusy() override {
    if (csv_) WriteBeaconCsvHeader(csv_->writer(), catalogue_);
  }

  // Closes the table; the first failure to create or write it, if any.
  std::error_code FinishCsv() {
    if (csv_ && !csv_error_) csv_error_ = csv_->Finish();
    return csv_error_;
  }
  void ShowScannedFrame(std::string_view source) override { (void)source; }
  void YieldToWindow() override {}
  bool WriteTlmFileOn() const override { return options_.report; }

  void BeaconDecoded(std::uint64_t beacon_number, const TlmRecord& record) override {
    if (!csv_) return;
    WriteBeaconCsvRow(csv_->writer(), beacon_number, previous_timestamp_, record);
    csv_->Drain(false);
  }

  void FrameHandled(const ScannedFrame& frame) override {
    if (frame_list_ != nullptr) {
      line_.clear();
      AppendNumber(line_, frame.number);
      line_.push_back('\t');
      line_.append(ResultText(frame.result));
      line_.push_back('\t');
      AppendNumber(line_, frame.frame->length);
      line_.push_back('\t');
      AppendEscaped(line_, frame.destination);
      line_.push_back('\t');
      AppendEscaped(line_, frame.source);
      line_.append(frame.accepted ? "\taccepted\n" : "\trejected\n");
      frame_list_->write(line_.data(), static_cast<std::streamsize>(line_.size()));
    }
    // A beacon's reception time is the timestamp frame written just before it.
    previous_timestamp_ = TimestampOf(frame);
    progress_.Update(frame.bytes_read, frame.log_size);
  }

 private:
  const Options& options_;
  const ChannelCatalogue& catalogue_;
  std::unique_ptr<CsvSink> csv_;
  std::error_code csv_error_;
  std::ostream* frame_list_;
  Progress& progress_;
  std::optional<std::uint64_t> previous_timestamp_;
  std::string line_;
};

bool SameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  std::error_code error;
  if (std::filesystem::equivalent(a, b, error)) return true;
  // Files that do not exist yet: compare the paths they would have.
  const auto canonical_a = std::filesystem::weakly_canonical(a, error);
  if (error) return false;
  const auto canonical_b = std::filesystem::weakly_canonical(b, error);
  return !error && canonical_a == canonical_b;
}

// Whether the log opens and gives its first block (or is empty).
bool LogReadable(const std::string& path) {
  LogFile log(path);
  return !log.open_error() && (log.Refill() || !log.failed());
}

void PrintError(std::ostream& err, std::string_view message) {
  err << kProgram << ": " << message << '\n';
}

int DecodeWith(const Options& options, const CommandStreams& streams) {
  // With the table on standard output, everything else goes to standard
  // error, so that the table can be piped as it stands.
  const bool csv_to_stdout = options.csv_path && *options.csv_path == "-";
  std::ostream& text = csv_to_stdout ? streams.err : streams.out;

  std::unique_ptr<CsvSink> csv;
  if (options.csv_path) {
    const std::string& path = *options.csv_path;
    if (csv_to_stdout) {
      csv = std::make_unique<CsvSink>(streams.out);
    } else {
      // The table must never replace the log or the report it goes with.
      std::string_view clash;
      if (SameFile(path, options.log_path)) {
        clash = "it is the log";
      } else if (options.report && SameFile(path, TlmReport::ReportPathFor(options.log_path))) {
        clash = "it is the report";
      }
      if (!clash.empty()) {
        PrintError(streams.err, "cannot write CSV " + path + ": " + std::string(clash));
        return kExitFailure;
      }
      // Created only once the log is known to open and read, so that a log
      // that cannot be read leaves every file as it was (the driver then
      // says why); and before the decode, so that a table that cannot be
      // created stops everything before any file is written.
      if (LogReadable(options.log_path)) {
        std::error_code error;
        csv = CsvSink::CreateFile(path, error);
        if (!csv) {
          PrintError(streams.err, "cannot write CSV " + path + ": " + error.message());
          return kExitFailure;
        }
      }
    }
  }

  // About 200 records: too large for the stack of a test thread.
  auto state = std::make_unique<DecoderState>();
  BuildChannelCatalogue(state->catalogue);
  // A progress line rewritten in place would tear the frame list or the
  // table apart where both go to the same terminal.
  const bool text_to_terminal =
      streams.out_is_terminal && (options.list_frames || csv_to_stdout);
  Progress progress(streams.err, streams.err_is_terminal && !options.quiet && !text_to_terminal);
  CommandNotifications notifications(options, state->catalogue, std::move(csv),
                                     options.list_frames ? &text : nullptr, progress);
  DecodeOutcome outcome = DecodeLogFile(options.log_path, *state, notifications);
  progress.Finish();

  const std::error_code csv_error = notifications.FinishCsv();

  // The store's limit of 200 beacons concerns browsing in the window; the
  // command line writes every beacon, so that note is left out here.
  DecodeOutcome told = outcome;
  told.beacons = std::min<std::uint64_t>(told.beacons, kFrameStoreSlots);
  for (const std::string& message : DescribeProblems(told)) PrintError(streams.err, message);
  if (csv_error) {
    PrintError(streams.err, "cannot write CSV " + *options.csv_path + ": " + csv_error.message());
  }
  if (!outcome.log_opened) return kExitFailure;

  const bool report_written = !outcome.report_path.empty() && !outcome.report_problem;
  text << "frames: " << outcome.frames << '\n'
       << "beacons: " << outcome.beacons << '\n'
       << "report: " << (report_written ? outcome.report_path : std::string("none")) << '\n';
  if (options.csv_path && !csv_error) text << "csv: " << *options.csv_path << '\n';
  text.flush();
  if (!text) {
    // The summary (or the frame list) could not be written: a full disk
    // behind a redirection, a closed pipe. Nothing asked for may be missing
    // silently.
    PrintError(streams.err, std::string("cannot write ") +
                                (csv_to_stdout ? "standard error" : "standard output"));
    return kExitFailure;
  }

  const bool all_written =
      !outcome.log_problem && !csv_error && (!options.report || report_written) && !outcome.stopped;
  return all_written ? kExitSuccess : kExitFailure;
}

}  // namespace

int RunDecodeCommand(std::span<const std::string> args, const CommandStreams& streams) {
  const auto parsed = ParseArguments(args);
  if (const auto* usage = std::get_if<UsageError>(&parsed)) {
    PrintError(streams.err, usage->message);
    streams.err << kUsage;
    return kExitUsage;
  }
  const Options& options = std::get<Options>(parsed);
  if (options.help) {
    streams.out << kUsage << '\n' << kHelp;
    return kExitSuccess;
  }
  if (options.version) {
    streams.out << kProgram << ' ' << TZ4_VERSION << '\n';
    return kExitSuccess;
  }
  return DecodeWith(options, streams);
}

}  // namespace tz4
