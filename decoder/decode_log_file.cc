#include "decoder/decode_log_file.h"

#include <filesystem>

#include "decoder/address_check.h"
#include "decoder/beacon_decoder.h"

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

// A log named like its own report ("pass.tlm") must never be truncated to
// become one. The paths are compared as text and, where both exist, as files
// (a link may name the log under the report's name).
bool ReportWouldBeLog(const std::string& report_path, const std::string& log_path) {
  if (report_path == log_path) return true;
  std::error_code ignored;
  return std::filesystem::equivalent(report_path, log_path, ignored);
}

}  // namespace

DecodeOutcome DecodeLogFile(const std::string& log_path, DecoderState& state,
                            DecodeNotifications& notifications) {
  DecodeOutcome outcome;
  if (state.decoding) {
    outcome.refused = true;
    return outcome;
  }
  // The log is opened before any report is created, so that a log that
  // cannot be read leaves an earlier report of the same name untouched.
  LogFile log(log_path);
  if (log.open_error()) {
    outcome.log_problem = FileProblem{log_path, log.open_error()};
    return outcome;
  }
  // A file can open and still fail its first read (a device, a broken
  // network share): that log cannot be read either, and nothing is touched.
  if (!log.Refill() && log.failed()) {
    outcome.log_problem = FileProblem{log_path, log.error()};
    return outcome;
  }
  return DecodeLog(log_path, log, log.size(), state, notifications);
}

DecodeOutcome DecodeLog(const std::string& log_path, LogInput& log, std::uint64_t log_size,
                        DecoderState& state, DecodeNotifications& notifications) {
  DecodeOutcome outcome;
  if (state.decoding) {
    outcome.refused = true;
    return outcome;
  }
  const DecodingScope scope(state.decoding);
  outcome.log_opened = true;

  // Blocks go only to a report this decode started: appending them to an
  // earlier log's report would mix two logs.
  bool report_open = false;
  if (notifications.WriteTlmFileOn()) {
    if (ReportWouldBeLog(TlmReport::ReportPathFor(log_path), log_path)) {
      outcome.report_would_overwrite_log = true;
    } else if (const std::error_code error = state.report.StartReport(log_path)) {
      outcome.report_problem = FileProblem{state.report.ReportPath(), error};
    } else {
      report_open = true;
      outcome.report_path = state.report.ReportPath();
    }
  }

  FrameStore& store = state.store;
  store.count = 0;
  notifications.ShowDecodeBusy();
  state.scanner.ResetEscape();

  // Beacons past the store's last slot are still decoded, reported and
  // counted; they pass through this record.
  TlmRecord beyond_store;

  for (;;) {
    const ScanResult result = state.scanner.NextFrame(log);
    if (result == ScanResult::EndOfLog) break;
    if (result == ScanResult::ReadFailed) {
      outcome.log_problem = FileProblem{log_path, log.error()};
      break;
    }
    ++outcome.frames;
    const FrameBuffer& frame = state.scanner.Frame();
    const CallsignText destination = ReadCallsignText(frame, kDestinationCallsign);
    const CallsignText source = ReadCallsignText(frame, kSourceCallsign);
    notifications.ShowScannedFrame(source);

    // A beacon cut off by the end of the log is dropped: its tail would be
    // older bytes of the buffer, and it has no slot of its own.
    const bool accepted = result == ScanResult::FrameComplete &&
                          IsAcceptedBeacon(destination, source, frame.length);
    if (accepted) {
      ++outcome.beacons;
      TlmRecord* record = &beyond_store;
      if (store.count < kFrameStoreSlots) {
        ++store.count;
        record = &store.Slot(store.count);
      }
      DecodeBeacon(frame, *record);
      if (report_open && notifications.WriteTlmFileOn()) {
        if (const std::error_code error = state.report.AppendFrameBlock(*record, state.catalogue)) {
          // Told once; the report keeps its whole blocks and gets no more.
          outcome.report_problem = FileProblem{state.report.ReportPath(), error};
          report_open = false;
        } else {
          ++outcome.report_blocks;
        }
      }
      notifications.BeaconDecoded(outcome.beacons, *record);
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
    notifications.FrameHandled(scanned);

    notifications.YieldToWindow();
    if (notifications.StopRequested()) {
      outcome.stopped = true;
      break;
    }
  }
  return outcome;
}

std::vector<std::string> DescribeProblems(const DecodeOutcome& outcome) {
  std::vector<std::string> messages;
  const auto quoted = [](const std::string& path) { return "\"" + path + "\""; };
  if (outcome.refused) {
    messages.push_back("A log is being decoded already; open the next one when it has finished.");
  }
  if (outcome.log_problem) {
    const FileProblem& problem = *outcome.log_problem;
    if (outcome.log_opened) {
      messages.push_back("Reading the log " + quoted(problem.path) +
                         " failed: " + problem.error.message() +
                         ". The beacons decoded before the failure are kept.");
    } else {
      messages.push_back("Cannot open the log " + quoted(problem.path) + ": " +
                         problem.error.message() + ". No file was changed.");
    }
  }
  if (outcome.report_would_overwrite_log) {
    messages.push_back(
        "No report was written: the log's report would have the log's own name, and the log "
        "is never overwritten. Rename the log to end in .kss to get a report.");
  }
  if (outcome.report_problem) {
    const FileProblem& problem = *outcome.report_problem;
    messages.push_back("The report " + quoted(problem.path) +
                       " could not be written: " + problem.error.message() +
                       ". The beacons were decoded all the same.");
  }
  if (outcome.beacons > static_cast<std::uint64_t>(kFrameStoreSlots)) {
    std::string text = "The log holds " + std::to_string(outcome.beacons) +
                       " beacons; the first " + std::to_string(kFrameStoreSlots) +
                       " can be browsed and charted.";
    if (outcome.report_blocks == outcome.beacons) {
      text += " The report holds them all.";
    } else if (outcome.report_blocks > 0) {
      text += " The report holds " + std::to_string(outcome.report_blocks) + " of them.";
    }
    messages.push_back(text);
  }
  return messages;
}

}  // namespace tz4
