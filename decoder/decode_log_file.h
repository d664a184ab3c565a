// The log decoding driver: reads a whole KISS log through the scanner, tells
// the window about every frame, keeps the beacons of TZ-4 in the frame store,
// hands each to the outputs it is given (the report while the Write TLM File
// setting is on, the others always), and yields to the window after every
// frame.
//
// It talks to whoever runs it (the window, the command-line decoder, a test)
// only through `DecodeNotifications` and the `BeaconSink`s it is given, and
// reports what went wrong as data in `DecodeOutcome`. It never prints and
// writes no file itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "decoder/address_check.h"
#include "decoder/beacon_sink.h"
#include "decoder/channel_catalogue.h"
#include "decoder/kiss_scanner.h"
#include "decoder/log_input.h"
#include "decoder/tlm_record.h"

namespace tz4 {

// What the driver tells about one frame the scanner delivered, after it has
// been tested, decoded and handed to the outputs, just before the yield.
struct ScannedFrame {
  std::uint64_t number = 0;  // 1-based, counting every delivered frame
  ScanResult result = ScanResult::FrameComplete;
  const FrameBuffer* frame = nullptr;
  CallsignField destination;
  CallsignField source;
  bool accepted = false;         // stored (or counted, past 200) as a beacon
  std::uint64_t bytes_read = 0;  // of the log so far
  std::uint64_t log_size = 0;    // 0 when unknown
  // The time of a KISS timestamp frame; empty for every other frame.
  std::optional<std::uint64_t> timestamp_unix_ms;
};

// The narrow interface between the driver and the program that runs it.
class DecodeNotifications {
 public:
  virtual ~DecodeNotifications() = default;

  // Once per decode, after the count has been set to 0.
  virtual void ShowDecodeBusy() = 0;
  // For every delivered frame, before the acceptance rule is applied.
  // The source's text is made when first asked for.
  virtual void ShowScannedFrame(const CallsignField& source) = 0;
  // After every delivered frame, once it is completely handled.
  virtual void YieldToWindow() = 0;

  // The Write TLM File setting, read for every accepted beacon: while it is
  // off, the report output gets none.
  virtual bool WriteTlmFileOn() const = 0;

  // Checked after every yield: true ends the decode there (the program is
  // closing, or the user cancelled). Every output holds whole beacons only.
  virtual bool StopRequested() const { return false; }

  // Every delivered frame, just before the yield.
  virtual void FrameHandled(const ScannedFrame& frame) { (void)frame; }

  // Asked once, when a decode starts: whether the program follows single
  // frames at all. False (the command line with neither a frame list nor a
  // progress line) spares a log of millions of frames the four calls per
  // frame above (ShowScannedFrame, FrameHandled, YieldToWindow and
  // StopRequested), none of which is then made; the beacons still go to the
  // outputs and WriteTlmFileOn is still read for each.
  virtual bool FollowsFrames() const { return true; }
};

// The outputs of one decode, owned by the caller. Blocks go only to a report
// this decode started: appending them to an earlier log's report would mix
// two logs, so a decode that started none has `report` empty.
struct DecodeOutputs {
  BeaconSink* report = nullptr;     // while the Write TLM File setting is on
  std::vector<BeaconSink*> always;  // every accepted beacon
};

// A file the decode could not read or write, with the reason.
struct FileProblem {
  std::string path;
  std::error_code error;
};

struct DecodeOutcome {
  std::uint64_t frames = 0;   // frames delivered by the scanner
  std::uint64_t beacons = 0;  // accepted beacons, all of them
  // A read failed part-way; what was decoded before it stays.
  std::optional<std::error_code> read_error;
  // The log ended shorter than it was when opened: another program cut or
  // rewrote it while it was read.
  bool log_changed = false;
  // Beacon blocks the report output took.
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
  bool decoding = false;
};

// Which beacons the frame store keeps once its 200 slots are full: a log's
// first 200 (what File, Open browses), or the newest 200 (a live pass, whose
// operator watches the latest).
enum class StoreOrder { kFirstBeacons, kNewestBeacons };

// One decode's handling of the frames the scanner delivers: the acceptance
// rule, the beacon decoder, the store, the outputs and the notifications,
// frame by frame. `DecodeLog` runs one over a whole log; a live pass runs one
// over each frame as it is recorded, so that the two cannot differ.
class DecodePass {
 public:
  // Starts the decode: the store emptied, the busy notice shown, the
  // scanner's escape flag cleared. The caller keeps `state.decoding` set
  // for as long as the pass lives.
  DecodePass(DecoderState& state, DecodeNotifications& notifications, const DecodeOutputs& outputs,
             StoreOrder order = StoreOrder::kFirstBeacons);

  // Scans `log` to its end through the state's scanner, handling every
  // frame. False when it ended early: a stop was requested, or a read
  // failed. A pass may run over several inputs in turn (a log, then what is
  // appended to it), which then count as one log.
  bool Run(LogInput& log, std::uint64_t log_size);

  const DecodeOutcome& outcome() const { return outcome_; }

 private:
  struct Output {
    BeaconSink* sink;
    bool working;  // a failed output is given nothing more in this decode
  };

  void Handle(ScanResult result, const LogInput& log, std::uint64_t log_size);
  void TakeBeacon(const FrameBuffer& frame);
  void TellFrameHandled(ScanResult result, bool accepted, const LogInput& log,
                        std::uint64_t log_size);
  TlmRecord& NextRecord();

  DecoderState& state_;
  DecodeNotifications& notifications_;
  StoreOrder order_;
  bool follows_frames_;  // asked once: see FollowsFrames
  Output report_;
  std::vector<Output> always_;
  DecodeOutcome outcome_;
  // Beacons past the store's last slot are still decoded and handed to the
  // outputs; they pass through this record.
  TlmRecord beyond_store_;
  // The time of the timestamp frame just before the current frame, if the
  // frame before was one.
  std::optional<std::uint64_t> previous_timestamp_;
};

// Decodes a log the caller has opened and read the first block of (see
// `LogFile::ReadFirstBlock`): the outputs are created in between, so that a
// log that cannot be read changes no file. `log_size` is for progress, 0
// when unknown.
DecodeOutcome DecodeLog(LogInput& log, std::uint64_t log_size, DecoderState& state,
                        DecodeNotifications& notifications, const DecodeOutputs& outputs = {});

// What the caller wants said about a decode, beyond what the outcome holds.
struct ProblemContext {
  std::string log_path;
  // How many beacons the caller can show; past it the user is told how many
  // the log held. 0: the caller shows them all (the command line).
  std::uint64_t shown_limit = 0;
  // Blocks in a report that this decode wrote, to say how many of the
  // beacons it holds; empty when there is no report.
  std::optional<std::uint64_t> report_blocks;
};

// One sentence per problem of the log's decode, naming the file (escaped
// for display) and the reason, for a message box or a line on standard
// error. Empty when all went well. Problems of the outputs are told by
// their owners.
std::vector<std::string> DescribeProblems(const DecodeOutcome& outcome,
                                          const ProblemContext& context);

// The sentence for a log that could not be opened or read.
std::string DescribeOpenProblem(const FileProblem& problem);

}  // namespace tz4
