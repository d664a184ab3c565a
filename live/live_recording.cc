#include "live/live_recording.h"

#include "decoder/log_input.h"
#include "decoder/printable_text.h"

namespace tz4 {

LiveRecording::~LiveRecording() {
  if (started_) {
    std::vector<std::string> ignored;
    Finish(ignored);
  }
}

bool LiveRecording::Start(const LiveFiles& files, std::vector<std::string>& problems,
                          BeaconSink* display) {
  if (started_ || state_.decoding) {
    problems.push_back("A log is being decoded already; listen when it has finished.");
    return false;
  }
  const auto give_up = [&] {
    log_.Abandon();
    report_file_.Abandon();
    csv_file_.Abandon();
    report_.reset();
    csv_.reset();
    return false;
  };

  // The log first: appended to when it exists, and locked, so that two
  // recordings (or a decode that writes its report) never share it.
  log_ = OutputFile::Open(files.log_path, OutputFile::Mode::kAppend, {});
  if (log_.error()) {
    problems.push_back(DescribeOutputProblem("recorded log", log_) + " Nothing was recorded.");
    return give_up();
  }
  if (files.report) {
    const std::string path = TlmReport::ReportPathFor(files.log_path);
    if (IdentityAtPath(path) == log_.identity()) {
      problems.push_back("Refused: the report " + QuotedPath(path) +
                         " would be the log itself. Name the log to end in .kss.");
      return give_up();
    }
    report_file_ = TlmReport::OpenReport(path);
    if (report_file_.error()) {
      problems.push_back(DescribeOutputProblem("report", report_file_) + " Nothing was recorded.");
      return give_up();
    }
  }
  if (files.csv_path) {
    if (IdentityAtPath(*files.csv_path) == log_.identity()) {
      problems.push_back("Refused: the CSV table " + QuotedPath(*files.csv_path) +
                         " would be the log itself.");
      return give_up();
    }
    csv_file_ = CsvTableOutput::OpenTable(*files.csv_path);
    if (csv_file_.error()) {
      problems.push_back(DescribeOutputProblem("CSV table", csv_file_) + " Nothing was recorded.");
      return give_up();
    }
  }
  if (report_file_.is_open() && csv_file_.is_open() &&
      report_file_.identity() == csv_file_.identity()) {
    problems.push_back("Refused: the report and the CSV table are one file.");
    return give_up();
  }

  // What the log holds already is read through a descriptor of its own,
  // before anything is written.
  LogFile existing(files.log_path);
  if (const std::error_code error = existing.ReadFirstBlock()) {
    problems.push_back(DescribeOpenProblem({files.log_path, error}));
    return give_up();
  }
  if (existing.identity() != log_.identity()) {
    problems.push_back("The log " + QuotedPath(files.log_path) +
                       " was replaced while it was opened. Nothing was recorded.");
    return give_up();
  }

  DecodeOutputs outputs;
  if (files.report) {
    report_.emplace(report_file_, state_.catalogue);
    report_->Start();
    outputs.report = &*report_;
  }
  if (files.csv_path) {
    // Every row is written as its beacon arrives: someone may be reading it.
    csv_.emplace(csv_file_, state_.catalogue, 0);
    csv_->Start();
    outputs.always.push_back(&*csv_);
  }
  if (display != nullptr) outputs.always.push_back(display);
  log_.Begin();
  for (const OutputFile* file : {&log_, &report_file_, &csv_file_}) {
    if (file->error()) {
      problems.push_back(DescribeOutputProblem(file == &log_ ? "recorded log" : "output", *file) +
                         " Nothing was recorded.");
      return give_up();
    }
  }

  state_.decoding = true;
  started_ = true;
  pass_ = std::make_unique<DecodePass>(state_, notifications_, outputs, order_);
  pass_->Run(existing, existing.size());
  return true;
}

bool LiveRecording::Receive(std::span<const std::uint8_t> bytes, std::uint64_t unix_ms) {
  if (!started_ || log_failed_) return false;
  stream_.Feed(bytes, [&](std::span<const std::uint8_t> frame) {
    if (!log_failed_) log_failed_ = !RecordFrame(frame, unix_ms);
  });
  return !log_failed_;
}

// The timestamp frame and the frame go into the log in one write, and the
// decode reads exactly those bytes: frames are decoded only once they are
// in the log, so that the log read later gives the same beacons.
bool LiveRecording::RecordFrame(std::span<const std::uint8_t> frame, std::uint64_t unix_ms) {
  recorded_.clear();
  AppendRecordedFrame(recorded_, unix_ms, frame);
  if (log_.WriteWhole(recorded_)) return false;
  ++frames_recorded_;
  MemoryLog input({reinterpret_cast<const std::uint8_t*>(recorded_.data()), recorded_.size()});
  pass_->Run(input, 0);
  return true;
}

std::string LiveRecording::report_path() const {
  return report_ ? report_file_.path() : std::string();
}

bool LiveRecording::Finish(std::vector<std::string>& problems) {
  if (!started_) return false;
  started_ = false;
  state_.decoding = false;
  bool whole = true;
  if (csv_) csv_->Flush();
  if (log_.Finish()) {
    problems.push_back(DescribeOutputProblem("recorded log", log_) +
                       (log_failed_ ? " It holds the frames received before the failure." : ""));
    whole = false;
  }
  if (report_ && report_file_.Finish()) {
    problems.push_back(DescribeOutputProblem("report", report_file_));
    whole = false;
  }
  if (csv_ && csv_file_.Finish()) {
    problems.push_back(DescribeOutputProblem("CSV table", csv_file_));
    whole = false;
  }
  const DecodeOutcome& outcome = pass_->outcome();
  ProblemContext context;
  context.log_path = log_.path();
  if (outcome.read_error || outcome.log_changed) {
    for (std::string& message : DescribeProblems(outcome, context)) {
      problems.push_back(std::move(message));
    }
    whole = false;
  }
  return whole;
}

}  // namespace tz4
