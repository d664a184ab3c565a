#include "decoder/decode_log_file.h"

#include <utility>

#include "decoder/address_check.h"
#include "decoder/beacon_decoder.h"
#include "decoder/kiss_timestamp.h"
#include "decoder/printable_text.h"

namespace tz4 {

namespace {

// Clears the state's decoding flag however the decode ends.
class DecodingScope {
 public:
  explicit DecodingScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~DecodingScope() { flag_ = false; }
  DecodingScope(const DecodingScope&) = delete;
  DecodingScope& operator=(const DecodingScope&) = delete;

 private:
  bool& flag_;
};

}  // namespace

DecodePass::DecodePass(DecoderState& state, DecodeNotifications& notifications,
                       const DecodeOutputs& outputs, StoreOrder order)
    : state_(state),
      notifications_(notifications),
      order_(order),
      follows_frames_(notifications.FollowsFrames()),
      report_{outputs.report, outputs.report != nullptr} {
  always_.reserve(outputs.always.size());
  for (BeaconSink* sink : outputs.always) always_.push_back({sink, sink != nullptr});
  state_.store.count = 0;
  notifications_.ShowDecodeBusy();
  state_.scanner.ResetEscape();
}

bool DecodePass::Run(LogInput& log, std::uint64_t log_size) {
  for (;;) {
    const ScanResult result = state_.scanner.NextFrame(log);
    if (result == ScanResult::EndOfLog) {
      if (log.Shrank()) outcome_.log_changed = true;
      return true;
    }
    if (result == ScanResult::ReadFailed) {
      outcome_.read_error = log.error();
      return false;
    }
    Handle(result, log, log_size);
    if (!follows_frames_) continue;
    notifications_.YieldToWindow();
    if (notifications_.StopRequested()) {
      outcome_.stopped = true;
      return false;
    }
  }
}

// The slot of the next accepted beacon.
TlmRecord& DecodePass::NextRecord() {
  FrameStore& store = state_.store;
  if (store.count < kFrameStoreSlots) {
    ++store.count;
    return store.Slot(store.count);
  }
  if (order_ == StoreOrder::kFirstBeacons) return beyond_store_;
  // The oldest beacon leaves; the others move down one slot.
  for (int slot = 1; slot < kFrameStoreSlots; ++slot) {
    std::swap(store.Slot(slot), store.Slot(slot + 1));
  }
  return store.Slot(kFrameStoreSlots);
}

void DecodePass::Handle(ScanResult result, const LogInput& log, std::uint64_t log_size) {
  ++outcome_.frames;
  const FrameBuffer& frame = state_.scanner.Frame();
  if (follows_frames_) notifications_.ShowScannedFrame(CallsignField(frame, kSourceCallsign));

  // A beacon cut off by the end of the log is dropped: its tail would be
  // older bytes of the buffer, and it has no slot of its own.
  const bool accepted = result == ScanResult::FrameComplete && IsAcceptedBeacon(frame);
  if (accepted) TakeBeacon(frame);

  previous_timestamp_ = TimestampOf(frame, result);
  if (follows_frames_) TellFrameHandled(result, accepted, log, log_size);
}

void DecodePass::TakeBeacon(const FrameBuffer& frame) {
  ++outcome_.beacons;
  const bool to_report = report_.working && notifications_.WriteTlmFileOn();
  bool to_others = false;
  for (const Output& output : always_) to_others = to_others || output.working;
  TlmRecord& record = NextRecord();
  // A beacon past the store's last slot that no output takes is only
  // counted: its values would be read by no one, and decoding them is most
  // of the work of a log dense with beacons.
  if (&record == &beyond_store_ && !to_report && !to_others) return;

  DecodeBeacon(frame, record);
  record.ReceivedUnixMs = previous_timestamp_;
  const ReceivedBeacon beacon{outcome_.beacons, previous_timestamp_, &record};
  if (to_report) {
    report_.working = report_.sink->Write(beacon);
    if (report_.working) ++outcome_.report_blocks;
  }
  for (Output& output : always_) {
    if (output.working) output.working = output.sink->Write(beacon);
  }
}

// The callsigns' texts are made only if the window or the frame list asks
// for them; the acceptance rule reads the address bytes.
void DecodePass::TellFrameHandled(ScanResult result, bool accepted, const LogInput& log,
                                  std::uint64_t log_size) {
  const FrameBuffer& frame = state_.scanner.Frame();
  const ScannedFrame scanned{.number = outcome_.frames,
                             .result = result,
                             .frame = &frame,
                             .destination = CallsignField(frame, kDestinationCallsign),
                             .source = CallsignField(frame, kSourceCallsign),
                             .accepted = accepted,
                             .bytes_read = log.bytes_consumed(),
                             .log_size = log_size,
                             .timestamp_unix_ms = previous_timestamp_};
  notifications_.FrameHandled(scanned);
}

DecodeOutcome DecodeLog(LogInput& log, std::uint64_t log_size, DecoderState& state,
                        DecodeNotifications& notifications, const DecodeOutputs& outputs) {
  if (state.decoding) {
    DecodeOutcome outcome;
    outcome.refused = true;
    return outcome;
  }
  const DecodingScope scope(state.decoding);
  DecodePass pass(state, notifications, outputs);
  pass.Run(log, log_size);
  return pass.outcome();
}

std::string DescribeOpenProblem(const FileProblem& problem) {
  return "Cannot read the log " + QuotedPath(problem.path) + ": " + problem.error.message() +
         ". No file was changed.";
}

std::vector<std::string> DescribeProblems(const DecodeOutcome& outcome,
                                          const ProblemContext& context) {
  std::vector<std::string> messages;
  const std::string log = QuotedPath(context.log_path);
  if (outcome.refused) {
    messages.push_back("A log is being decoded already; open the next one when it has finished.");
  }
  if (outcome.read_error) {
    messages.push_back("Reading the log " + log + " failed: " + outcome.read_error->message() +
                       ". The beacons decoded before the failure are kept.");
  }
  if (outcome.log_changed) {
    messages.push_back("The log " + log +
                       " changed while it was read: it is shorter than when it was opened, and "
                       "what was decoded may not be the whole log.");
  }
  if (context.shown_limit > 0 && outcome.beacons > context.shown_limit) {
    // A decode stopped early has not seen the whole log: the count is of
    // the part that was read.
    std::string text = (outcome.stopped ? "The part of the log " + log + " that was read holds "
                                        : "The log " + log + " holds ") +
                       std::to_string(outcome.beacons) + " beacons; the first " +
                       std::to_string(context.shown_limit) + " can be browsed and charted.";
    if (context.report_blocks) {
      if (*context.report_blocks == outcome.beacons) {
        text += " The report holds them all.";
      } else if (*context.report_blocks > 0) {
        text += " The report holds " + std::to_string(*context.report_blocks) + " of them.";
      }
    }
    messages.push_back(text);
  }
  return messages;
}

}  // namespace tz4
