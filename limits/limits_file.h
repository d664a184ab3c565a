// The operator's limits file: TOML, one table per channel, keyed by the
// channel's column name in the CSV table, exactly:
//
//   # Bus voltage: the batteries are low below 6.8 V.
//   ["VSUM [V]"]
//   red_low = 6.5
//   yellow_low = 6.8
//   yellow_high = 8.3
//
//   ["Battery A Status Byte"]
//   bits = "1xxxxxx0"   # most significant bit first
//
// A file is taken whole or not at all: any mistake (a channel that does not
// exist, a limit that is not a number, yellow_low below red_low, a pattern
// that is not eight bits...) refuses it with the line, the column and the
// reason of every mistake, and nothing of it is used.
//
// Saving keeps the operator's text: the values that changed are replaced
// where they stand, limits added go under their channel's last one, a
// channel new to the file is added at its end, and every comment, blank line
// and the order of the tables stay as written. The file is replaced whole
// (written beside it, then renamed over it), never through a link.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/channel_catalogue.h"
#include "limits/limits.h"

namespace tz4 {

// The name of each channel 0 to 92 in the file, the alarms and the messages:
// its column name in the CSV table ("-Y Axis Solar Panel Volts [V]").
std::array<std::string, kChannelCount> ChannelLimitNames(const ChannelCatalogue& catalogue);

// Whether a channel's limits are a bit pattern (a status byte) or numbers.
bool IsStatusByte(const ChannelCatalogue& catalogue, int channel);

// One mistake of a limits file. `line` and `column` are 1-based; 0 when the
// file could not be read at all.
struct LimitsProblem {
  int line = 0;
  int column = 0;
  std::string reason;
};

// "PATH:LINE:COLUMN: REASON", as compilers tell a mistake in a source.
std::string DescribeLimitsProblem(std::string_view path, const LimitsProblem& problem);

struct LimitsFileContent {
  LimitSet limits;                      // empty when there are problems
  std::string text;                     // the file as read, for saving it again with its comments
  bool found = true;                    // false when no file is at the path
  std::vector<LimitsProblem> problems;  // in the order they stand in the file
};

// Parses the text of a limits file.
LimitsFileContent ParseLimits(std::string_view text, const ChannelCatalogue& catalogue);

// Reads and parses the file at `path`. A missing file is `found` false with
// a problem; what is told of it is the caller's choice (the window's usual
// file may well be missing, a file named on a command line not).
LimitsFileContent ReadLimitsFile(const std::string& path, const ChannelCatalogue& catalogue);

// Why a channel's limits cannot stand: a limit below the one before it on
// the value axis ("yellow_low 6 is below red_low 6.5"). Empty when they are
// in order.
std::string LimitsOrderProblem(const ChannelLimits& limits);

// The text of a limits file holding `limits`, made from `original` (the
// file as read; empty for a new file) so that the operator's comments and
// layout survive.
std::string LimitsFileText(std::string_view original, const LimitSet& limits,
                           const ChannelCatalogue& catalogue);

// The limits to save when the operator edited `base` (the limits as the
// file held them when the table was filled) into `edited` while the file on
// disk came to hold `on_disk`, changed meanwhile by an editor or another
// station: each limit the operator changed is taken from `edited`, every
// other one from `on_disk`, so that nothing written by someone else is
// lost. Empty when the two cannot stand together: a limit changed both ways
// to different values, or a channel whose merged limits fall out of order;
// a sentence per channel then goes to `clashes`, naming it by `names`.
std::optional<LimitSet> MergeLimitEdits(const LimitSet& base, const LimitSet& edited,
                                        const LimitSet& on_disk,
                                        const std::array<std::string, kChannelCount>& names,
                                        std::vector<std::string>& clashes);

// Writes `text` as the file at `path` through the program's file writer: a
// link, a FIFO or a folder at the path is refused, the file is locked while
// it is replaced, and it holds either its earlier or its new content at
// every moment. An empty text when saved; otherwise a sentence naming the
// path and the reason.
std::string SaveLimitsFile(const std::string& path, std::string_view text);

// Where the window looks for the operator's limits:
// $XDG_CONFIG_HOME/tz4-telemetry/limits.toml, or ~/.config/... when that is
// unset or not an absolute path. Empty when neither variable helps.
std::string DefaultLimitsPath(const char* xdg_config_home, const char* home);

}  // namespace tz4
