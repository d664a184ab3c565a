#include "app/command_line.h"

#include "decoder/printable_text.h"

namespace tz4 {

const std::string_view kUsage =
    "usage: tz4-decode [--no-report] [--csv FILE] [--list-frames] [--quiet] LOG\n"
    "       tz4-decode --kiss-tcp HOST:PORT [--no-report] [--csv FILE] [--quiet] LOG\n"
    "       tz4-decode --follow [--no-report] [--csv FILE] [--quiet] LOG\n"
    "       tz4-decode --help | --version\n";

const std::string_view kHelp =
    "Decodes the TZ-4 beacons of a KISS log.\n"
    "\n"
    "By default the report LOG-NAME.tlm is written beside the log, cut at the\n"
    "first \".\" of the log's file name (pass.kss gives pass.tlm).\n"
    "\n"
    "  --no-report     write no report\n"
    "  --csv FILE      write every beacon as a CSV row to FILE (\"-\": standard\n"
    "                  output; the summary then goes to standard error)\n"
    "  --list-frames   list every frame: number, result, length, destination,\n"
    "                  source, accepted or rejected, separated by tabs; bytes\n"
    "                  outside printable ASCII are written as \\xHH\n"
    "  --quiet         show no progress (with --kiss-tcp and --follow: no line\n"
    "                  per beacon)\n"
    "  --kiss-tcp HOST:PORT\n"
    "                  live reception: connect to the KISS TCP port of a TNC\n"
    "                  (Dire Wolf: localhost:8001), record every frame it sends\n"
    "                  into LOG (appended to when it exists) with its time of\n"
    "                  arrival, and decode each as it arrives: the report and the\n"
    "                  table grow with every beacon, and a line per beacon is\n"
    "                  printed. A TNC that is not up, or a lost connection, is\n"
    "                  tried again every second. Ctrl-C (SIGINT) or SIGTERM ends it.\n"
    "  --follow        decode LOG while another program is still writing it,\n"
    "                  waiting for new frames until Ctrl-C or SIGTERM\n"
    "  --help          show this text\n"
    "  --version       show the version\n"
    "\n"
    "Every output is opened and checked before anything is written: a symbolic\n"
    "link, a file that is not a regular one, a file another decode is writing,\n"
    "a file at the report's (or table's) path that is not a report (or table)\n"
    "of this program, or two outputs that are one file, and nothing is written.\n"
    "\n"
    "Prints \"frames: N\", \"beacons: N\" and \"report: PATH\" (or \"report: none\").\n"
    "Exit status: 0 when everything asked for was written, 1 when the log could\n"
    "not be read or an output could not be written, 2 for a usage error.\n";

std::variant<Options, UsageError> ParseArguments(std::span<const std::string> args) {
  Options options;
  bool have_log = false;
  bool options_ended = false;
  const auto quoted = [](const std::string& arg) { return QuotedPath(arg); };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_ended || arg == "-" || !arg.starts_with("-")) {
      if (have_log) return UsageError{"more than one log given: " + quoted(arg)};
      options.log_path = arg;
      have_log = true;
    } else if (arg == "--") {
      options_ended = true;
    } else if (arg == "--no-report") {
      options.report = false;
    } else if (arg == "--list-frames") {
      options.list_frames = true;
    } else if (arg == "--quiet") {
      options.quiet = true;
    } else if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "--follow") {
      options.follow = true;
    } else if (arg == "--kiss-tcp" || arg.starts_with("--kiss-tcp=")) {
      if (arg == "--kiss-tcp") {
        if (i + 1 == args.size()) return UsageError{"--kiss-tcp needs HOST:PORT"};
        options.kiss_tcp = args[++i];
      } else {
        options.kiss_tcp = arg.substr(11);
      }
    } else if (arg == "--csv" || arg.starts_with("--csv=")) {
      std::string path;
      if (arg == "--csv") {
        if (i + 1 == args.size()) return UsageError{"--csv needs a FILE"};
        path = args[++i];
      } else {
        path = arg.substr(6);
      }
      if (path.empty()) return UsageError{"--csv needs a FILE"};
      options.csv_path = path;
    } else {
      return UsageError{"unknown option " + quoted(arg)};
    }
  }
  if (!have_log && !options.help && !options.version) return UsageError{"no LOG given"};
  if (have_log && options.log_path.empty()) return UsageError{"the LOG path is empty"};
  if (options.kiss_tcp && options.follow) {
    return UsageError{"--kiss-tcp and --follow cannot be used together"};
  }
  if ((options.kiss_tcp || options.follow) && options.list_frames) {
    return UsageError{"--list-frames is for a log decoded once, not with --kiss-tcp or --follow"};
  }
  if ((options.kiss_tcp || options.follow) && options.log_path == "-") {
    return UsageError{"a live decode needs a LOG file, not \"-\""};
  }
  return options;
}

}  // namespace tz4
