// tz4-decode: the beacon decoder for batch work, on the same driver and
// writers as the window. It decodes one KISS log, writes the ".tlm" report
// beside it (unless told not to), optionally a CSV table of every beacon and
// a list of every frame, and prints a short summary.
//
// Kept apart from `main` so that tests can run it in-process.
#pragma once

#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "decoder/beacon_sink.h"
#include "decoder/decode_log_file.h"
#include "decoder/log_input.h"

namespace tz4 {

inline constexpr int kExitSuccess = 0;  // everything asked for was written
inline constexpr int kExitFailure = 1;  // the log could not be read or an output not written
inline constexpr int kExitUsage = 2;    // the command line made no sense

struct CommandStreams {
  std::ostream& out;
  std::ostream& err;
  // Progress is shown only on a terminal: a log file or a pipe gets none.
  bool err_is_terminal = false;
  // Where the frame list or the table goes to that same terminal, progress
  // stays off so as not to tear their lines apart.
  bool out_is_terminal = false;
  // The descriptors behind `out` and `err`, -1 where there is none (a
  // test's string stream). Standard output must be another file than the
  // log and the outputs, and `--csv -` writes the table through it, whole
  // rows at a time.
  int out_fd = -1;
  int err_fd = -1;
};

// Runs the command with `args`, the arguments after the program's name, and
// returns its exit status.
int RunDecodeCommand(std::span<const std::string> args, const CommandStreams& streams);

// One line on standard error: "tz4-decode: MESSAGE".
void PrintError(std::ostream& err, std::string_view message);

class OutputSession;
// A refusal of `session` with what follows from it for the run ("Nothing
// was written.").
std::string WithConsequence(const OutputSession& session, std::string_view consequence);

struct Options;

// A further output of a log's decode, owned by a command around it (the
// archive): started once the log is read and the other outputs are checked,
// finished after the decode.
class LogOutput {
 public:
  virtual ~LogOutput() = default;
  // What it is called and the file it writes, checked against the log and
  // the other outputs before `Start`, which is the first to touch it.
  virtual std::string_view what() const = 0;
  virtual const std::string& path() const = 0;
  // The sink for the log's beacons, asked before any file of the decode is
  // begun; null with a sentence in `problem` when the decode must not go
  // ahead (nothing has been written then).
  virtual BeaconSink* Start(const std::string& log_path, const FileIdentity& log,
                            std::string& problem) = 0;
  // Adds its lines to the log's `summary`; false with a sentence in
  // `problem` when what it took could not be kept.
  virtual bool Finish(const DecodeOutcome& outcome, std::string& summary, std::string& problem) = 0;
};

// Decodes `options.log_path` as the command does, with `extra` (when given)
// as one more output.
int DecodeOneLog(const Options& options, const CommandStreams& streams, LogOutput* extra);

}  // namespace tz4
