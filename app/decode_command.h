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
#include <vector>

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
class AlarmWatch;
class ArchiveStep;
struct RunFiles;

// What the command's run writes and reads besides its log, as `options`
// and `streams` say: the report, the tables, the limits file and the alarm
// program, the standard streams. The alarms table hears of `watch`.
RunFiles CommandRunFiles(const Options& options, const CommandStreams& streams, AlarmWatch& watch);

// Says on `err` what went wrong with a run's files (`problems`, from
// `RunOutputs::Finish`) and with the decode of `log_path`; true when the
// decode itself had no problem.
bool PrintRunProblems(std::ostream& err, const std::vector<std::string>& problems,
                      const DecodeOutcome& outcome, const std::string& log_path);

// Decodes `options.log_path` as the command does, adding it to `archive`
// when one is given.
int DecodeOneLog(const Options& options, const CommandStreams& streams, ArchiveStep* archive);

}  // namespace tz4
