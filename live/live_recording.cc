#include "live/live_recording.h"

#include <cstring>

#include "decoder/kiss_scanner.h"
#include "decoder/log_input.h"
#include "decoder/printable_text.h"

namespace tz4 {

namespace {

// The log as it stands, then `tail`: what the decode of an appended log
// reads, so that a frame cut off at the log's end is ended by the tail, as a
// later read of the whole log ends it, instead of being taken for cut off.
// The log is read through its own `LogFile`, which still tells a log that
// shrank while it was read; the last byte it gave is kept. Only the size the
// log had when it was opened is its own: what lies beyond was written by the
// recording since (the tie itself, which the tail gives), and read twice it
// would open a frame a later read of the log never finds.
class LogThenTail final : public LogInput {
 public:
  LogThenTail(LogFile& log, std::span<const std::uint8_t> tail)
      : log_(log), left_(log.size()), tail_(tail) {}

  bool Shrank() const override { return log_.Shrank(); }
  std::optional<std::uint8_t> last_log_byte() const { return last_log_byte_; }

 protected:
  std::size_t ReadSome(std::span<std::uint8_t> into, std::error_code& error) override {
    if (left_ > 0 && log_.Refill()) {
      const std::span<const std::uint8_t> block = log_.Buffered();
      const std::size_t n = static_cast<std::size_t>(
          std::min<std::uint64_t>(left_, std::min(block.size(), into.size())));
      left_ -= n;
      std::memcpy(into.data(), block.data(), n);
      log_.Consume(n);
      last_log_byte_ = into[n - 1];
      return n;
    }
    if (log_.failed()) {
      error = log_.error();
      return 0;
    }
    const std::size_t n = std::min(tail_.size(), into.size());
    if (n > 0) std::memcpy(into.data(), tail_.data(), n);
    tail_ = tail_.subspan(n);
    return n;
  }

 private:
  LogFile& log_;
  std::uint64_t left_;  // of the log's size when it was opened
  std::span<const std::uint8_t> tail_;
  std::optional<std::uint8_t> last_log_byte_;
};

// The bytes that tie the log's loose end, so that the scanner stands, after
// reading them, where a FEND opens the next frame and with no escape
// pending, as at the start of a log: empty for a log that ends so already.
// The log's end is found by a scan of its own, before anything is decoded or
// written:
//  - inside a frame (cut off): a FEND closes it, after a TFESC when a FESC
//    is pending, which takes it as an escaped byte;
//  - among bytes between frames: they start a skip that runs up to the next
//    FEND and would swallow the opening FEND of the first recorded frame; a
//    FEND ends the skip;
//  - with an escape pending between frames (a FESC before an ordinary byte
//    in some earlier frame): a frame of one escaped byte uses it up, so that
//    it cannot change a recorded frame.
std::vector<std::uint8_t> LooseEndTie(const std::string& path, const FileIdentity& identity,
                                      std::error_code& error) {
  LogFile log(path);
  if ((error = log.ReadFirstBlock())) return {};
  if (log.identity() != identity) return {};  // told by the caller
  KissScanner scanner;
  LogThenTail input(log, {});
  for (;;) {
    const ScanResult result = scanner.NextFrame(input);
    if (result == ScanResult::ReadFailed) {
      error = input.error();
      return {};
    }
    if (result != ScanResult::FrameCutOff && result != ScanResult::EndOfLog) continue;
    std::vector<std::uint8_t> tie;
    if (result == ScanResult::FrameCutOff) {
      if (scanner.EscapeOn()) tie.push_back(kTfesc);
      tie.push_back(kFend);
      return tie;
    }
    // Between frames, the last byte read is the FEND that closed a frame or
    // ended a skip; a skip still running at the end has read other bytes.
    if (input.last_log_byte().value_or(kFend) != kFend) tie.push_back(kFend);
    if (scanner.EscapeOn()) tie.insert(tie.end(), {kFend, kTfesc, kFend});
    return tie;
  }
}

}  // namespace

LiveRecording::~LiveRecording() {
  if (started_) {
    std::vector<std::string> ignored;
    Finish(ignored);
  }
}

const std::error_code& LiveRecording::log_error() const {
  static const std::error_code none;
  return log_ != nullptr ? log_->error() : none;
}

bool LiveRecording::Start(const RunFiles& files, std::vector<std::string>& problems,
                          BeaconSink* display) {
  if (started_ || state_.decoding) {
    problems.push_back("A log is being decoded already; listen when it has finished.");
    return false;
  }
  log_path_ = files.log_path;
  const auto give_up = [&](std::string problem) {
    if (!problem.empty()) problems.push_back(std::move(problem));
    session_.Abandon();
    outputs_.reset();
    log_ = nullptr;
    return false;
  };
  const auto refused = [&] {
    return give_up(session_.problem().empty() ? std::string()
                                              : session_.problem() + " Nothing was recorded.");
  };

  // The log first: appended to when it exists, and locked, so that two
  // recordings (or a decode that writes its report) never share it. What it
  // holds already is read through a descriptor of its own before any other
  // file is touched.
  log_ = session_.OpenRecordedLog(files.log_path);
  if (log_ == nullptr) return refused();
  LogFile existing(files.log_path);
  if (const std::error_code error = existing.ReadFirstBlock()) {
    return give_up(DescribeOpenProblem({files.log_path, error}));
  }
  if (!session_.CheckRecordedLogIs(existing.identity())) return refused();
  std::error_code scan_error;
  const std::vector<std::uint8_t> tie =
      LooseEndTie(files.log_path, existing.identity(), scan_error);
  if (scan_error) return give_up(DescribeOpenProblem({files.log_path, scan_error}));
  RunFiles live_files = files;
  // Someone may be reading the table as the pass goes.
  live_files.pace = WritePace::kEveryRecord;
  outputs_.emplace(session_, state_.catalogue);
  if (!outputs_->Open(live_files)) return refused();

  DecodeOutputs outputs;
  outputs_->Begin(outputs);
  if (display != nullptr) outputs.always.push_back(display);
  log_->Begin();
  // The log's loose end is tied before anything is recorded after it, and
  // decoded with the log, as it will be read later.
  if (!tie.empty()) log_->WriteWhole({reinterpret_cast<const char*>(tie.data()), tie.size()});
  if (log_->error()) {
    return give_up(DescribeOutputProblem("recorded log", *log_) + " Nothing was recorded.");
  }
  if (const OutputFile* failed = outputs_->FirstFailed()) {
    return give_up(DescribeOutputProblem("output", *failed) + " Nothing was recorded.");
  }

  state_.decoding = true;
  started_ = true;
  pass_ = std::make_unique<DecodePass>(state_, notifications_, outputs, order_);
  LogThenTail input(existing, tie);
  pass_->Run(input, existing.size() + tie.size());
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
  if (log_->WriteWhole(recorded_)) return false;
  ++frames_recorded_;
  MemoryLog input({reinterpret_cast<const std::uint8_t*>(recorded_.data()), recorded_.size()});
  pass_->Run(input, 0);
  return true;
}

std::string LiveRecording::report_path() const {
  return outputs_ && outputs_->report_file() != nullptr ? outputs_->report_file()->path()
                                                        : std::string();
}

bool LiveRecording::Finish(std::vector<std::string>& problems) {
  if (!started_) return false;
  started_ = false;
  state_.decoding = false;
  bool whole = outputs_->Finish(problems);
  const DecodeOutcome& outcome = pass_->outcome();
  ProblemContext context;
  context.log_path = log_path_;
  if (outcome.read_error || outcome.log_changed) {
    for (std::string& message : DescribeProblems(outcome, context)) {
      problems.push_back(std::move(message));
    }
    whole = false;
  }
  return whole;
}

}  // namespace tz4
