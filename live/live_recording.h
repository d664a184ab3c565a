// A pass recorded and decoded as it is received. Every frame the TNC sends
// is appended to the log whole, with the time of its arrival in a timestamp
// frame before it, and then goes through the same decode as a log opened
// later: the same scanner, acceptance rule, beacon decoder and outputs. So
// the report and the CSV table beside the recorded log are, at every moment,
// what `tz4-decode LOG` gives for the log as it stands.
//
// A log that exists already is appended to, and what it holds is decoded
// first: the report and the table are written anew for the whole log, and
// the beacons of this pass follow the earlier ones in the numbering. A log
// that ends inside a frame, among stray bytes or with an escape pending (a
// recording killed part-way, a copy cut short) gets a few bytes first that
// end that frame, those bytes or that escape, decoded with the log as a
// later read of the whole log decodes them, so that the frames recorded
// after it are read the same now and later, their timestamps included.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "decoder/decode_log_file.h"
#include "decoder/kiss_stream.h"
#include "output/output_file.h"
#include "output/output_session.h"
#include "output/run_outputs.h"

namespace tz4 {

class LiveRecording {
 public:
  // `state` and `notifications` outlive the recording; the state is marked
  // as decoding from `Start` to `Finish`.
  LiveRecording(DecoderState& state, DecodeNotifications& notifications, StoreOrder order)
      : state_(state), notifications_(notifications), order_(order) {}
  ~LiveRecording();
  LiveRecording(const LiveRecording&) = delete;
  LiveRecording& operator=(const LiveRecording&) = delete;

  // Opens the log `files.log_path` (locked for as long as it is recorded)
  // and the run's other files (their records written as they arrive,
  // whatever `files.pace` says), checks that no two are one file, and
  // decodes what the log already holds. `display` (the window, a line per
  // beacon), when given, gets every beacon too. False when the recording
  // cannot start: `problems` says why (nothing, when standard error is one
  // of the files), and no file was changed.
  bool Start(const RunFiles& files, std::vector<std::string>& problems,
             BeaconSink* display = nullptr);

  // Bytes from the TNC, received at `unix_ms`: every frame they complete is
  // recorded and decoded. False once the log cannot be written: the frame
  // that failed is not in it, and the recording has ended.
  bool Receive(std::span<const std::uint8_t> bytes, std::uint64_t unix_ms);
  // The connection broke: a frame in progress is lost, not glued to the
  // first bytes of the next connection.
  void ConnectionLost() { stream_.Reset(); }

  // Ends the recording: the table's last rows written, every file checked
  // and closed; what went wrong is added to `problems`. True when every file
  // holds all it should.
  bool Finish(std::vector<std::string>& problems);

  bool recording() const { return started_; }
  const DecodeOutcome& outcome() const { return pass_->outcome(); }
  std::uint64_t frames_recorded() const { return frames_recorded_; }
  const KissStreamReader& stream() const { return stream_; }
  const std::string& log_path() const { return log_path_; }
  // Empty when no report is written.
  std::string report_path() const;
  // The reason the log could not be written; empty while it can.
  const std::error_code& log_error() const;

 private:
  bool RecordFrame(std::span<const std::uint8_t> frame, std::uint64_t unix_ms);

  DecoderState& state_;
  DecodeNotifications& notifications_;
  StoreOrder order_;
  bool started_ = false;
  bool log_failed_ = false;

  OutputSession session_;
  std::string log_path_;
  OutputFile* log_ = nullptr;
  std::optional<RunOutputs> outputs_;
  std::unique_ptr<DecodePass> pass_;
  KissStreamReader stream_;
  std::string recorded_;  // the bytes of one frame, reused
  std::uint64_t frames_recorded_ = 0;
};

}  // namespace tz4
