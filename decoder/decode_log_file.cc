#include "decoder/decode_log_file.h"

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

// An output that failed is given nothing more in this decode: it keeps its
// whole beacons and its reason.
struct Output {
  BeaconSink* sink;
  bool working;
};

}  // namespace

DecodeOutcome DecodeLog(LogInput& log, std::uint64_t log_size, DecoderState& state,
                        DecodeNotifications& notifications, const DecodeOutputs& outputs) {
  DecodeOutcome outcome;
  if (state.decoding) {
    outcome.refused = true;
    return outcome;
  }
  const DecodingScope scope(state.decoding);

  Output report{outputs.report, outputs.report != nullptr};
  std::vector<Output> always;
  always.reserve(outputs.always.size());
  for (BeaconSink* sink : outputs.always) always.push_back({sink, sink != nullptr});

  FrameStore& store = state.store;
  store.count = 0;
  notifications.ShowDecodeBusy();
  state.scanner.ResetEscape();

  // Beacons past the store's last slot are still decoded and handed to the
  // outputs; they pass through this record.
  TlmRecord beyond_store;
  // The time of the timestamp frame just before the current frame, if the
  // frame before was one.
  std::optional<std::uint64_t> previous_timestamp;

  for (;;) {
    const ScanResult result = state.scanner.NextFrame(log);
    if (result == ScanResult::EndOfLog) {
      outcome.log_changed = log.Shrank();
      break;
    }
    if (result == ScanResult::ReadFailed) {
      outcome.read_error = log.error();
      break;
    }
    ++outcome.frames;
    const FrameBuffer& frame = state.scanner.Frame();
    const CallsignText destination = ReadCallsignText(frame, kDestinationCallsign);
    const CallsignText source = ReadCallsignText(frame, kSourceCallsign);
    notifications.ShowScannedFrame(source);

    // A beacon cut off by the end of the log is dropped: its tail would be
    // older bytes of the buffer, and it has no slot of its own.
    const bool accepted =
        result == ScanResult::FrameComplete && IsAcceptedBeacon(destination, source, frame.length);
    if (accepted) {
      ++outcome.beacons;
      TlmRecord* record = &beyond_store;
      if (store.count < kFrameStoreSlots) {
        ++store.count;
        record = &store.Slot(store.count);
      }
      DecodeBeacon(frame, *record);
      record->ReceivedUnixMs = previous_timestamp;

      const ReceivedBeacon beacon{outcome.beacons, previous_timestamp, record};
      if (report.working && notifications.WriteTlmFileOn()) {
        report.working = report.sink->Write(beacon);
        if (report.working) ++outcome.report_blocks;
      }
      for (Output& output : always) {
        if (output.working) output.working = output.sink->Write(beacon);
      }
    }

    ScannedFrame scanned;
    scanned.number = outcome.frames;
    scanned.result = result;
    scanned.frame = &frame;
    scanned.destination = destination;
    scanned.source = source;
    scanned.accepted = accepted;
    scanned.bytes_read = log.bytes_consumed();
    scanned.log_size = log_size;
    scanned.timestamp_unix_ms = TimestampOf(frame, result);
    previous_timestamp = scanned.timestamp_unix_ms;
    notifications.FrameHandled(scanned);

    notifications.YieldToWindow();
    if (notifications.StopRequested()) {
      outcome.stopped = true;
      break;
    }
  }
  return outcome;
}

FileDecode DecodeLogFile(const std::string& log_path, DecoderState& state,
                         DecodeNotifications& notifications) {
  FileDecode decode;
  LogFile log(log_path);
  if (const std::error_code error = log.ReadFirstBlock()) {
    decode.open_problem = FileProblem{log_path, error};
    return decode;
  }
  decode.outcome = DecodeLog(log, log.size(), state, notifications);
  return decode;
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
