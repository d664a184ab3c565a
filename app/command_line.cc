/*
 * Turns tz4-decode's arguments into an Options value or one usage error, and reads the ISO 8601
 * UTC times that --since and --until take. ParseArguments declares every option on a Grammar that
 * wraps CLI11: each declaration registers a CLI11 option together with a deferred check, which
 * validates the value after parsing and stores it into Options. Parse first rewrites "--name="
 * arguments, lets CLI11 split the line, refuses unknown options and then runs the checks in
 * declaration order, stopping at the first refusal. ParseArguments then picks one mode's rule
 * function from the options present, so each mode refuses the options it cannot take.
 */
#include "app/command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <functional>

#include "decoder/civil_time.h"
#include "decoder/printable_text.h"

namespace tz4 {

const std::string_view kUsage =
    "usage: tz4-decode [--no-report] [--csv FILE] [--list-frames] [--quiet] LOG\n"
    "       tz4-decode --kiss-tcp HOST:PORT [--no-report] [--csv FILE] [--quiet] LOG\n"
    "       tz4-decode --follow [--no-report] [--csv FILE] [--quiet] LOG\n"
    "       tz4-decode --archive DB [--no-report] [--list-frames] [--quiet] LOG...\n"
    "       tz4-decode --from-archive DB --csv FILE [--since UTC] [--until UTC]\n"
    "       tz4-decode --from-archive DB --limits FILE --alarms FILE [--since UTC] [--until UTC]\n"
    "       tz4-decode --archive-copy FROM TO [--station NAME]\n"
    "       tz4-decode --check-archive DB\n"
    "       tz4-decode --grant-station DB --station NAME --role ROLE\n"
    "       tz4-decode --grant-reader DB --role ROLE\n"
    "       tz4-decode --help | --version\n"
    "(any decode also takes --limits FILE [--alarms FILE]; --kiss-tcp and --follow also\n"
    "--on-alarm PROGRAM)\n";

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
    "  --archive DB    also add every beacon of each LOG to the archive DB (an\n"
    "                  SQLite file, created when missing): each beacon is kept\n"
    "                  once, whichever logs hold it; prints per log \"archived:\n"
    "                  N new, M already there\"\n"
    "                  DB may also be a PostgreSQL server: a libpq URI\n"
    "                  (postgresql://HOST/DBNAME) or connection string\n"
    "                  (service=NAME); with --kiss-tcp or --follow each beacon\n"
    "                  is then committed as it arrives, from a queue the pass\n"
    "                  never waits for: an archive that is slow or away is said\n"
    "                  once, catches up when it answers, and the summary adds\n"
    "                  \"archived: N of M beacons\"\n"
    "  --station NAME  the station that received the logs added to a server\n"
    "                  archive (default: this host's name)\n"
    "  --archive-copy FROM TO  add every beacon, reception and log of the\n"
    "                  archive FROM to the archive TO (either a file or a server)\n"
    "  --from-archive DB  write the beacons of the archive DB to the --csv FILE,\n"
    "                  ordered by reception time, those without one last\n"
    "  --check-archive DB  check the archive DB whole (SQLite's integrity check,\n"
    "                  every chunk's checksum, every beacon against its hash):\n"
    "                  exit 0 when sound, 1 with what is damaged\n"
    "  --grant-station DB  (the server archive's owner) bind the --role ROLE to\n"
    "                  the --station NAME: that role may then add beacons, its\n"
    "                  own logs and their receptions to DB, and nothing else\n"
    "  --grant-reader DB  (the server archive's owner) let the --role ROLE read DB\n"
    "  --role ROLE     the server role --grant-station or --grant-reader names\n"
    "  --since UTC, --until UTC  only beacons received from / up to that time\n"
    "                  (ISO 8601 UTC: 2024-03-14, 2024-03-14T09:26:53Z)\n"
    "  --limits FILE   check every beacon against the limits of FILE (TOML, one\n"
    "                  table per channel named as its --csv column); the summary\n"
    "                  adds \"red: N\" and \"yellow: N\", the beacons whose worst\n"
    "                  value broke a red or a yellow limit. With --kiss-tcp and\n"
    "                  --follow an ALARM line is printed per broken limit.\n"
    "  --alarms FILE   write a CSV row per value outside its limits to FILE\n"
    "  --on-alarm PROGRAM  run PROGRAM (no shell, no arguments; the beacon in\n"
    "                  TZ4_* environment variables) for every live beacon that\n"
    "                  broke a limit; reception never waits for it\n"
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
    "not be read or an output could not be written, 2 for a usage error. A broken\n"
    "limit is data, not a failure: read the summary's red and yellow counts.\n";

namespace {

using Refusal = std::optional<UsageError>;

// The options' grammar on CLI11, which takes the command line apart
// ("--name VALUE", "--name=VALUE", "--" ending the options, "-" as a LOG).
// What a value must be, and the one sentence each usage error says, stay
// with the option: an option is one call here and one line of kHelp.
//
// Every valued option takes zero or one value from CLI11, so that a missing
// value reaches its own check and is told in this program's words rather
// than the library's; the last of an option given twice wins.
class Grammar {
 public:
  Grammar() {
    app_.set_help_flag();  // --help prints this program's own text
    app_.allow_extras();   // an unknown option is told below
    app_.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  }

  // A flag such as --quiet: `target` is set when it is given.
  void Flag(const std::string& names, bool& target, bool when_given = true) {
    // when_given lets a negative flag clear its target: --no-report is declared with o.report and
    // false.
    CLI::Option* option = app_.add_flag(names);
    // The check runs after parsing. It reads the option through the pointer that app_ owns and
    // writes through the reference into Options, which must still exist when Parse runs.
    checks_.push_back([option, &target, when_given]() -> Refusal {
      // Any result other than "true" is taken as an explicit value, so "--quiet=yes" is refused as
      // the unknown option "--quiet=yes".
      for (const std::string& given : option->results()) {
        // CLI11 would read "--quiet=VALUE" as a flag's value; it is none.
        if (given != "true") {
          return UsageError{"unknown option " + QuotedPath(option->get_name() + "=" + given)};
        }
      }
      // Repeating a flag sets the same value again, so it changes nothing.
      if (option->count() > 0) target = when_given;
      return std::nullopt;
    });
  }

  // An option with one value, handed to `take` ("" when none was given),
  // which refuses a value by returning the usage error.
  void Valued(const std::string& name, std::function<Refusal(const std::string&)> take) {
    CLI::Option* option = app_.add_option(name)->expected(0, 1);
    checks_.push_back([option, take = std::move(take)]() -> Refusal {
      // When the option is not given at all, take is not called and the target keeps its default.
      if (option->count() == 0) return std::nullopt;
      // With no value results() is empty and take sees ""; when the option is given more than
      // once, the last value is used.
      return take(option->results().empty() ? std::string() : option->results().back());
    });
  }

  // An option naming a file, a program or a station: "NAME needs WHAT"
  // when its value is missing or empty.
  void Text(const std::string& name, const std::string& what, std::optional<std::string>& target) {
    // An empty value, given as "--csv=" or left out, is refused with a sentence such as "--csv
    // needs a FILE"; the target is set only for a non-empty value.
    Valued(name, [name, what, &target](const std::string& value) -> Refusal {
      if (value.empty()) return UsageError{name + " needs " + what};
      target = value;
      return std::nullopt;
    });
  }

  // An option with two values (--archive-copy FROM TO).
  void Pair(const std::string& name, const std::string& what,
            std::optional<std::pair<std::string, std::string>>& target) {
    // Takes up to two values per occurrence, and the check uses the last two results, so
    // "--archive-copy a.db" alone gives "--archive-copy needs FROM and TO".
    CLI::Option* option = app_.add_option(name)->expected(0, 2);
    checks_.push_back([option, name, what, &target]() -> Refusal {
      if (option->count() == 0) return std::nullopt;
      const std::vector<std::string>& given = option->results();
      // If either of the two values is empty, the option is refused in the same way.
      if (given.size() < 2 || given[given.size() - 2].empty() || given.back().empty()) {
        return UsageError{name + " needs " + what};
      }
      target = {given[given.size() - 2], given.back()};
      return std::nullopt;
    });
  }

  // Parses `args`; the operands (the LOGs) go to `operands` in order.
  Refusal Parse(std::span<const std::string> args, std::vector<std::string>& operands) {
    // Every argument that CLI11 does not take as an option or as an option's value is appended to
    // operands.
    app_.add_option("LOG", operands);
    // CLI11 reads "--name=" as the name alone and takes the next argument
    // as its value; here it is the name with an empty value.
    std::vector<std::string> spelled;
    bool options_ended = false;
    for (const std::string& arg : args) {
      // Once "--" is seen, including "--" itself, no later argument is rewritten, so a LOG named
      // "--x=" stays a LOG.
      options_ended = options_ended || arg == "--";
      // find gives the first '=', so only an argument whose one '=' is its last character is
      // split: "--csv=" becomes "--csv" and "", while "--csv=a=" and "--csv=out.csv" pass
      // unchanged for CLI11 to split.
      if (!options_ended && arg.starts_with("--") && arg.find('=') == arg.size() - 1) {
        spelled.push_back(arg.substr(0, arg.size() - 1));
        spelled.emplace_back();
      } else {
        spelled.push_back(arg);
      }
    }
    std::reverse(spelled.begin(), spelled.end());  // CLI11 takes them last first
    try {
      app_.parse(spelled);
    } catch (const CLI::ParseError& error) {
      // The text of CLI11's own parse error becomes the usage error.
      return UsageError{error.what()};
    }
    // allow_extras leaves unrecognized arguments here instead of throwing; a "--" left over is
    // only the separator.
    for (const std::string& extra : app_.remaining()) {
      if (extra != "--") return UsageError{"unknown option " + QuotedPath(extra)};
    }
    // The checks run in declaration order, so when two options have bad values, the one declared
    // first in DeclareOptions is the one reported.
    for (const auto& check : checks_) {
      if (Refusal refusal = check()) return refusal;
    }
    return std::nullopt;
  }

 private:
  CLI::App app_;
  std::vector<std::function<Refusal()>> checks_;
};

// --since and --until: an ISO 8601 UTC time.
std::function<Refusal(const std::string&)> TimeInto(const std::string& name,
                                                    std::optional<std::uint64_t>& target) {
  // The returned function writes through the reference into the Options field; an empty value or
  // one that does not parse is refused with the value quoted in the sentence.
  return [name, &target](const std::string& value) -> Refusal {
    target = ParseUtcTime(value);
    if (!target) return UsageError{name + " needs an ISO 8601 UTC time, not " + QuotedPath(value)};
    return std::nullopt;
  };
}

// The options of tz4-decode, each where it goes.
void DeclareOptions(Grammar& grammar, Options& o) {
  // --no-report is the one flag that sets its target to false, which turns the report off.
  grammar.Flag("--no-report", o.report, false);
  grammar.Text("--csv", "a FILE", o.csv_path);
  grammar.Flag("--list-frames", o.list_frames);
  grammar.Flag("--quiet", o.quiet);
  // Also accepted as -h.
  grammar.Flag("-h,--help", o.help);
  grammar.Flag("--version", o.version);
  grammar.Text("--kiss-tcp", "HOST:PORT", o.kiss_tcp);
  grammar.Flag("--follow", o.follow);
  grammar.Text("--archive", "a DB", o.archive_path);
  grammar.Text("--from-archive", "a DB", o.from_archive_path);
  grammar.Text("--check-archive", "a DB", o.check_archive_path);
  grammar.Text("--grant-station", "a DB", o.grant_station_path);
  grammar.Text("--grant-reader", "a DB", o.grant_reader_path);
  grammar.Text("--role", "a ROLE", o.role);
  grammar.Text("--station", "a NAME", o.station);
  grammar.Pair("--archive-copy", "FROM and TO", o.archive_copy);
  grammar.Valued("--since", TimeInto("--since", o.since_unix_ms));
  grammar.Valued("--until", TimeInto("--until", o.until_unix_ms));
  grammar.Text("--limits", "a FILE", o.limits_path);
  grammar.Text("--alarms", "a FILE", o.alarms_path);
  grammar.Text("--on-alarm", "a PROGRAM", o.on_alarm);
}

// The rules between options, one mode at a time: what each mode reads
// and which options it cannot take.

Refusal ArchiveCopyRules(const Options& o) {
  // o.log_path holds the first LOG, set by ParseArguments before any rule runs.
  if (!o.log_paths.empty())
    return UsageError{"--archive-copy reads no LOG: " + QuotedPath(o.log_path)};
  // The options of the decode and export modes are all refused with one sentence.
  if (o.archive_path || o.from_archive_path || o.csv_path || o.kiss_tcp || o.follow ||
      o.list_frames || o.since_unix_ms || o.until_unix_ms) {
    return UsageError{"--archive-copy takes only FROM, TO and --station"};
  }
  if (o.check_archive_path) return UsageError{"--archive-copy and --check-archive together"};
  return std::nullopt;
}

Refusal CheckArchiveRules(const Options& o) {
  // --quiet and --no-report are not among the options refused here.
  const bool alone = o.log_paths.empty() && !o.archive_path && !o.from_archive_path &&
                     !o.csv_path && !o.list_frames && !o.kiss_tcp && !o.follow &&
                     !o.since_unix_ms && !o.until_unix_ms && !o.limits_path && !o.alarms_path &&
                     !o.on_alarm;
  if (!alone) return UsageError{"--check-archive takes no other option and no LOG"};
  return std::nullopt;
}

// --grant-station and --grant-reader: the owner's commands, each alone.
Refusal GrantRules(const Options& o) {
  // Chosen before the pair is refused so that the sentences below name the option actually given;
  // when both are given, the refusal of the pair comes first.
  const std::string which = o.grant_station_path ? "--grant-station" : "--grant-reader";
  if (o.grant_station_path && o.grant_reader_path) {
    return UsageError{"--grant-station and --grant-reader together"};
  }
  // Each grant needs a role; only the station grant binds it to a station, so --station is
  // required there and refused for a reader.
  if (!o.role) return UsageError{which + " needs --role ROLE"};
  if (o.grant_station_path && !o.station) return UsageError{"--grant-station needs --station NAME"};
  if (o.grant_reader_path && o.station) return UsageError{"--grant-reader takes no --station"};
  const bool alone = o.log_paths.empty() && !o.archive_path && !o.from_archive_path &&
                     !o.archive_copy && !o.check_archive_path && !o.csv_path && !o.list_frames &&
                     !o.kiss_tcp && !o.follow && !o.since_unix_ms && !o.until_unix_ms &&
                     !o.limits_path && !o.alarms_path && !o.on_alarm;
  if (!alone) return UsageError{which + " takes only --station and --role"};
  return std::nullopt;
}

Refusal LimitsRules(const Options& o) {
  // --alarms and --on-alarm each need a limits file to compare beacons against.
  if (o.alarms_path && !o.limits_path) return UsageError{"--alarms needs --limits FILE"};
  if (o.on_alarm && !o.limits_path) return UsageError{"--on-alarm needs --limits FILE"};
  if (o.on_alarm && !o.kiss_tcp && !o.follow) {
    return UsageError{"--on-alarm is for a pass received live, with --kiss-tcp or --follow"};
  }
  // Unlike --csv, --alarms has no standard-output form, so "-" is refused.
  if (o.alarms_path && *o.alarms_path == "-") {
    return UsageError{"--alarms writes to a file, not to \"-\""};
  }
  return std::nullopt;
}

Refusal FromArchiveRules(const Options& o) {
  if (!o.log_paths.empty())
    return UsageError{"--from-archive reads no LOG: " + QuotedPath(o.log_path)};
  if (o.archive_path) return UsageError{"--archive and --from-archive together"};
  if (!o.csv_path && !o.alarms_path) {
    return UsageError{"--from-archive needs --csv FILE or --alarms FILE"};
  }
  if (o.list_frames) return UsageError{"--from-archive lists no frames"};
  // Equal bounds are allowed; only a --since strictly later than --until is refused.
  if (o.since_unix_ms && o.until_unix_ms && *o.since_unix_ms > *o.until_unix_ms) {
    return UsageError{"--since is later than --until"};
  }
  return std::nullopt;
}

Refusal LogRules(const Options& o) {
  // These bounds filter an archive, so a log decode refuses them.
  if (o.since_unix_ms || o.until_unix_ms) {
    return UsageError{"--since and --until go with --from-archive"};
  }
  if (o.log_paths.empty()) return UsageError{"no LOG given"};
  // Several LOGs are accepted only when they go to an archive; the first extra one is named, so "a
  // b" without --archive gives "more than one log given" with "b" quoted.
  if (o.log_paths.size() > 1 && !o.archive_path) {
    return UsageError{"more than one log given: " + QuotedPath(o.log_paths[1])};
  }
  if (o.log_paths.size() > 1 && o.alarms_path) {
    return UsageError{"--alarms takes the beacons of one LOG; use --from-archive for several"};
  }
  if (o.log_paths.size() > 1 && o.csv_path) {
    return UsageError{"--csv takes the beacons of one LOG; use --from-archive for several"};
  }
  // Reached only when log_paths is not empty, so this refuses a first LOG given as "".
  if (o.log_path.empty()) return UsageError{"the LOG path is empty"};
  if (o.kiss_tcp && o.follow) return UsageError{"--kiss-tcp and --follow cannot be used together"};
  if ((o.kiss_tcp || o.follow) && o.list_frames) {
    return UsageError{"--list-frames is for a log decoded once, not with --kiss-tcp or --follow"};
  }
  if ((o.kiss_tcp || o.follow) && o.log_path == "-") {
    return UsageError{"a live decode needs a LOG file, not \"-\""};
  }
  return std::nullopt;
}

}  // namespace

std::variant<Options, UsageError> ParseArguments(std::span<const std::string> args) {
  Options options;
  Grammar grammar;
  DeclareOptions(grammar, options);
  // The checks fill options through references, so this must be the same object the grammar was
  // declared on.
  if (Refusal refusal = grammar.Parse(args, options.log_paths)) return *refusal;
  // Only the first LOG may be empty here: that is told with the modes'
  // rules, after what the options say.
  for (std::size_t i = 1; i < options.log_paths.size(); ++i) {
    if (options.log_paths[i].empty()) return UsageError{"a LOG path is empty"};
  }
  // log_path mirrors the first LOG so that the rules and their messages can name it.
  if (!options.log_paths.empty()) options.log_path = options.log_paths.front();
  // Help and version skip every rule between options, so "--help" succeeds alongside any options
  // that parse.
  if (options.help || options.version) return options;
  Refusal refusal;
  // The modes are tried in this order and only one rule set runs: a grant first, then a stray
  // --role, --archive-copy, --check-archive, and last the limits rules followed by those of
  // --from-archive or a log decode.
  if (options.grant_station_path || options.grant_reader_path) {
    refusal = GrantRules(options);
  } else if (options.role) {
    refusal = UsageError{"--role is for --grant-station or --grant-reader"};
  } else if (options.archive_copy) {
    refusal = ArchiveCopyRules(options);
  } else if (options.check_archive_path) {
    refusal = CheckArchiveRules(options);
  } else if (!(refusal = LimitsRules(options))) {
    refusal = options.from_archive_path ? FromArchiveRules(options) : LogRules(options);
  }
  if (refusal) return *refusal;
  return options;
}

namespace {

// Reads exactly `digits` decimal digits at `pos`.
std::optional<int> Digits(std::string_view text, std::size_t& pos, std::size_t digits) {
  // Exactly `digits` characters must remain and all be 0-9, with no sign or space; pos moves only
  // on success, so reading "2024" at 0 with 4 digits gives 2024 and leaves pos at 4.
  if (pos + digits > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  pos += digits;
  return value;
}

bool Expect(std::string_view text, std::size_t& pos, char c) {
  // Consumes one expected character; on false, pos stays where it was.
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

std::optional<std::uint64_t> ParseUtcTime(std::string_view text) {
  // One trailing Z or z is dropped, so a time parses the same with or without it; no other zone
  // suffix is accepted.
  if (!text.empty() && (text.back() == 'Z' || text.back() == 'z')) text.remove_suffix(1);
  std::size_t pos = 0;
  const auto year = Digits(text, pos, 4);
  if (!year || !Expect(text, pos, '-')) return std::nullopt;
  const auto month = Digits(text, pos, 2);
  if (!month || !Expect(text, pos, '-')) return std::nullopt;
  const auto day = Digits(text, pos, 2);
  if (!day) return std::nullopt;
  // Whether the month and day make a real date is left to DaysFromCivil; years before 1970 are
  // refused, as the result is unsigned.
  const std::optional<std::int64_t> days = DaysFromCivil(*year, *month, *day);
  if (!days || *year < 1970) return std::nullopt;
  int hour = 0, minute = 0, second = 0, millis = 0;
  // The time of day is optional, and a bare date means midnight. After a T, t or space separator,
  // HH:MM is required, :SS is optional, and .mmm is allowed only after seconds and with exactly
  // three digits: "09:26" and "09:26:53.250" parse, "09" does not.
  if (pos < text.size()) {
    if (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' ') return std::nullopt;
    ++pos;
    const auto h = Digits(text, pos, 2);
    if (!h || !Expect(text, pos, ':')) return std::nullopt;
    const auto m = Digits(text, pos, 2);
    if (!m) return std::nullopt;
    hour = *h;
    minute = *m;
    if (pos < text.size()) {
      if (!Expect(text, pos, ':')) return std::nullopt;
      const auto s = Digits(text, pos, 2);
      if (!s) return std::nullopt;
      second = *s;
      if (pos < text.size()) {
        if (!Expect(text, pos, '.')) return std::nullopt;
        const auto ms = Digits(text, pos, 3);
        if (!ms) return std::nullopt;
        millis = *ms;
      }
    }
    // The ranges are checked only after every field has been read; 24:00 and a leap second written
    // as :60 are refused.
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  }
  // Characters left over refuse the whole text: "09:26:53.2500" fails here after the three
  // milliseconds digits are read.
  if (pos != text.size()) return std::nullopt;
  // With D the day count from DaysFromCivil, "T09:26:53.250" gives D*86400 + 34013 seconds, which
  // is then multiplied by 1000 and has 250 milliseconds added.
  const std::int64_t seconds = *days * 86400 + hour * 3600 + minute * 60 + second;
  return static_cast<std::uint64_t>(seconds) * 1000 + static_cast<std::uint64_t>(millis);
}

}  // namespace tz4
