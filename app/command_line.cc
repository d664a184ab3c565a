#include "app/command_line.h"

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

std::variant<Options, UsageError> ParseArguments(std::span<const std::string> args) {
  Options options;
  bool have_log = false;
  bool options_ended = false;
  const auto quoted = [](const std::string& arg) { return QuotedPath(arg); };
  // "--name VALUE" or "--name=VALUE".
  std::string value;
  const auto valued = [&](std::size_t& i, std::string_view name) -> std::optional<bool> {
    const std::string& arg = args[i];
    if (arg == name) {
      if (i + 1 == args.size()) return false;
      value = args[++i];
    } else if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=') {
      value = arg.substr(name.size() + 1);
    } else {
      return std::nullopt;
    }
    return !value.empty();
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::optional<bool> given;
    if (options_ended || arg == "-" || !arg.starts_with("-")) {
      if (have_log && arg.empty()) return UsageError{"a LOG path is empty"};
      if (!have_log) options.log_path = arg;
      options.log_paths.push_back(arg);
      have_log = true;
    } else if ((given = valued(i, "--archive"))) {
      if (!*given) return UsageError{"--archive needs a DB"};
      options.archive_path = value;
    } else if ((given = valued(i, "--from-archive"))) {
      if (!*given) return UsageError{"--from-archive needs a DB"};
      options.from_archive_path = value;
    } else if ((given = valued(i, "--station"))) {
      if (!*given) return UsageError{"--station needs a NAME"};
      options.station = value;
    } else if (arg == "--archive-copy") {
      if (i + 2 >= args.size() || args[i + 1].empty() || args[i + 2].empty()) {
        return UsageError{"--archive-copy needs FROM and TO"};
      }
      options.archive_copy = {args[i + 1], args[i + 2]};
      i += 2;
    } else if ((given = valued(i, "--check-archive"))) {
      if (!*given) return UsageError{"--check-archive needs a DB"};
      options.check_archive_path = value;
    } else if ((given = valued(i, "--grant-station"))) {
      if (!*given) return UsageError{"--grant-station needs a DB"};
      options.grant_station_path = value;
    } else if ((given = valued(i, "--grant-reader"))) {
      if (!*given) return UsageError{"--grant-reader needs a DB"};
      options.grant_reader_path = value;
    } else if ((given = valued(i, "--role"))) {
      if (!*given) return UsageError{"--role needs a ROLE"};
      options.role = value;
    } else if ((given = valued(i, "--since")) || (given = valued(i, "--until"))) {
      const bool since = arg.starts_with("--since");
      const std::string_view name = since ? "--since" : "--until";
      const auto time = *given ? ParseUtcTime(value) : std::nullopt;
      if (!time) {
        return UsageError{std::string(name) + " needs an ISO 8601 UTC time, not " + quoted(value)};
      }
      (since ? options.since_unix_ms : options.until_unix_ms) = time;
    } else if ((given = valued(i, "--limits"))) {
      if (!*given) return UsageError{"--limits needs a FILE"};
      options.limits_path = value;
    } else if ((given = valued(i, "--alarms"))) {
      if (!*given) return UsageError{"--alarms needs a FILE"};
      options.alarms_path = value;
    } else if ((given = valued(i, "--on-alarm"))) {
      if (!*given) return UsageError{"--on-alarm needs a PROGRAM"};
      options.on_alarm = value;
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
  if (options.help || options.version) return options;
  if (options.grant_station_path || options.grant_reader_path) {
    const std::string_view which =
        options.grant_station_path ? "--grant-station" : "--grant-reader";
    if (options.grant_station_path && options.grant_reader_path) {
      return UsageError{"--grant-station and --grant-reader together"};
    }
    if (!options.role) return UsageError{std::string(which) + " needs --role ROLE"};
    if (options.grant_station_path && !options.station) {
      return UsageError{"--grant-station needs --station NAME"};
    }
    if (options.grant_reader_path && options.station) {
      return UsageError{"--grant-reader takes no --station"};
    }
    const bool alone = !have_log && !options.archive_path && !options.from_archive_path &&
                       !options.archive_copy && !options.check_archive_path && !options.csv_path &&
                       !options.list_frames && !options.kiss_tcp && !options.follow &&
                       !options.since_unix_ms && !options.until_unix_ms && !options.limits_path &&
                       !options.alarms_path && !options.on_alarm;
    if (!alone) return UsageError{std::string(which) + " takes only --station and --role"};
    return options;
  }
  if (options.role) return UsageError{"--role is for --grant-station or --grant-reader"};
  if (options.archive_copy) {
    if (have_log) return UsageError{"--archive-copy reads no LOG: " + quoted(options.log_path)};
    if (options.archive_path || options.from_archive_path || options.csv_path || options.kiss_tcp ||
        options.follow || options.list_frames || options.since_unix_ms || options.until_unix_ms) {
      return UsageError{"--archive-copy takes only FROM, TO and --station"};
    }
    if (options.check_archive_path)
      return UsageError{"--archive-copy and --check-archive together"};
    return options;
  }
  if (options.check_archive_path) {
    const bool alone = !have_log && !options.archive_path && !options.from_archive_path &&
                       !options.csv_path && !options.list_frames && !options.kiss_tcp &&
                       !options.follow && !options.since_unix_ms && !options.until_unix_ms &&
                       !options.limits_path && !options.alarms_path && !options.on_alarm;
    if (!alone) return UsageError{"--check-archive takes no other option and no LOG"};
    return options;
  }
  if (options.alarms_path && !options.limits_path)
    return UsageError{"--alarms needs --limits FILE"};
  if (options.on_alarm && !options.limits_path) return UsageError{"--on-alarm needs --limits FILE"};
  if (options.on_alarm && !options.kiss_tcp && !options.follow) {
    return UsageError{"--on-alarm is for a pass received live, with --kiss-tcp or --follow"};
  }
  if (options.alarms_path && *options.alarms_path == "-") {
    return UsageError{"--alarms writes to a file, not to \"-\""};
  }
  if (options.from_archive_path) {
    if (have_log) return UsageError{"--from-archive reads no LOG: " + quoted(options.log_path)};
    if (options.archive_path) return UsageError{"--archive and --from-archive together"};
    if (!options.csv_path && !options.alarms_path) {
      return UsageError{"--from-archive needs --csv FILE or --alarms FILE"};
    }
    if (options.list_frames) return UsageError{"--from-archive lists no frames"};
    if (options.since_unix_ms && options.until_unix_ms &&
        *options.since_unix_ms > *options.until_unix_ms) {
      return UsageError{"--since is later than --until"};
    }
    return options;
  }
  if (options.since_unix_ms || options.until_unix_ms) {
    return UsageError{"--since and --until go with --from-archive"};
  }
  if (!have_log) return UsageError{"no LOG given"};
  if (options.log_paths.size() > 1 && !options.archive_path) {
    return UsageError{"more than one log given: " + quoted(options.log_paths[1])};
  }
  if (options.log_paths.size() > 1 && options.alarms_path) {
    return UsageError{"--alarms takes the beacons of one LOG; use --from-archive for several"};
  }
  if (options.log_paths.size() > 1 && options.csv_path) {
    return UsageError{"--csv takes the beacons of one LOG; use --from-archive for several"};
  }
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

namespace {

// Reads exactly `digits` decimal digits at `pos`.
std::optional<int> Digits(std::string_view text, std::size_t& pos, std::size_t digits) {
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
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(int year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  const int era = (year >= 0 ? year : year - 399) / 400;
  const int year_of_era = year - era * 400;
  const int day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return std::int64_t{era} * 146097 + day_of_era - 719468;
}

}  // namespace

std::optional<std::uint64_t> ParseUtcTime(std::string_view text) {
  if (!text.empty() && (text.back() == 'Z' || text.back() == 'z')) text.remove_suffix(1);
  std::size_t pos = 0;
  const auto year = Digits(text, pos, 4);
  if (!year || !Expect(text, pos, '-')) return std::nullopt;
  const auto month = Digits(text, pos, 2);
  if (!month || !Expect(text, pos, '-')) return std::nullopt;
  const auto day = Digits(text, pos, 2);
  if (!day || *month < 1 || *month > 12 || *day < 1) return std::nullopt;
  constexpr int kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
  if (*day > kMonthDays[*month - 1] || (*month == 2 && *day == 29 && !leap)) return std::nullopt;
  if (*year < 1970) return std::nullopt;
  int hour = 0, minute = 0, second = 0, millis = 0;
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
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  const std::int64_t seconds =
      DaysFromCivil(*year, *month, *day) * 86400 + hour * 3600 + minute * 60 + second;
  return static_cast<std::uint64_t>(seconds) * 1000 + static_cast<std::uint64_t>(millis);
}

}  // namespace tz4
