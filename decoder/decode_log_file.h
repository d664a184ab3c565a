// The log decoding driver: reads a whole KISS log through the scanner, tells
// the window about every frame, keeps the beacons of TZ-4 in the frame store,
// appends each to the report while the Write TLM File setting is on, and
// yields to the window after every frame.
//
// It talks to whoever runs it (the window, the command-line decoder, a test)
// only through `DecodeNotifications`, and reports what went wrong as data in
// `DecodeOutcome`; it never prints.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "decoder/channel_catalogue.h"
#include "decoder/kiss_scanner.h"
#include "decoder/tlm_record.h"
#include "report/tlm_report.h"

namespace tz4 {

// What the driver tells about one frame the scanner delivered, after it has
// been tested, decoded and reported, just before the yield.
struct ScannedFrame {
  std::uint64_t number = 0;  // 1-based, counting every delivered frame
  ScanResult result = ScanResult::FrameComplete;
  const FrameBuffer* frame = nullptr;
  std::string_view destination;
  std::string_view source;
  bool accepted = false;           // stored (or counted, past 200) as a beacon
  std::uint64_t bytes_read = 0;    // of the log so far
  std::uint64_t log_size = 0;      // 0 when unknown
};

// The narrow interface between the driver and the program that runs it.
class DecodeNotifications {
 public:
  virtual ~DecodeNotifications() = default;

  // Once per decode, after the log has been opened and the count set to 0.
  virtual void ShowDecodeBusy() = 0;
  // For every delivered frame, before the acceptance rule is applied.
  virtual void ShowScannedFrame(std::string_view source) = 0;
  // After every delivered frame, once it is completely handled.
  virtual void YieldToWindow() = 0;

  // The Write TLM File setting, read when the decode starts and again for
  // every accepted beacon.
  virtual bool WriteTlmFileOn() const = 0;

  // Checked after every yield: true ends the decode there (the program is
  // closing). The log is closed; the report holds only whole blocks.
  virtual bool StopRequested() const { return false; }

  // Every accepted beacon, all of them, also past the store's 200 slots.
  // `beacon_number` is 1-based. Called before `FrameHandled` of its frame.
  virtual void BeaconDecoded(std::uint64_t beacon_number, const TlmRecord& record) {
    (void)beacon_number;
    (void)record;
  }
  // Every delivered frame, just before the yield.
  virtual void FrameHandled(const ScannedFrame& frame) { (void)frame; }
};

// A file the decode could not read or write, with the reason.
struct FileProblem {
  std::string path;
  std::error_code error;
};

struct DecodeOutcome {
  std::uint64_t frames = 0;   // frames delivered by the scanner
  std::uint64_t beacons = 0;  // accepted beacons, all of them
  // The log could not be opened or its first read failed (`log_opened` is
  // false and no file was touched), or a read failed later on (what was
  // decoded stays).
  std::optional<FileProblem> log_problem;
  bool log_opened = false;
  // The report could not be created or written. Told once per decode.
  std::optional<FileProblem> report_problem;
  // The report path would be the log itself: no report for this decode.
  bool report_would_overwrite_log = false;
  // The report this decode started, empty when none, and how many beacon
  // blocks it received (the setting may be switched off during a decode).
  std::string report_path;
  std::uint64_t report_blocks = 0;
  bool stopped = false;  // ended early by StopRequested
  bool refused = false;  // another decode was running
};

// The program-wide state a decode works on. One instance, owned by the
// window or the command-line decoder, passed by reference.
struct DecoderState {
  KissScanner scanner;
  FrameStore store;
  ChannelCatalogue catalogue;
  TlmReport report;
  bool decoding = false;
};

DecodeOutcome DecodeLogFile(const std::string& log_path, DecoderState& state,
                            DecodeNotifications& notifications);

// The same decode on a log the caller has opened (tests, fuzzing);
// `log_path` names it, for the report beside it.
DecodeOutcome DecodeLog(const std::string& log_path, LogInput& log, std::uint64_t log_size,
                        DecoderState& state, DecodeNotifications& notifications);

// One sentence per problem of the outcome, naming the file and the reason,
// for a message box or a line on standard error. Empty when all went well
// and the store held every beacon.
std::vector<std::string> DescribeProblems(const DecodeOutcome& outcome);

}  // namespace tz4
