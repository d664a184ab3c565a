// tz4-web's command line and its life: one line that says where it listens,
// serving on other threads, and a clean end on SIGINT or SIGTERM (the
// signal pipe wakes this thread, which stops the server between requests).
#include "app/web_command.h"

#include <poll.h>

#include <charconv>
#include <optional>
#include <thread>

#include "app/command_line.h"
#include "app/signal_pipe.h"
#include "archive/archive.h"
#include "decoder/channel_catalogue.h"
#include "decoder/printable_text.h"
#include "limits/limits_file.h"
#include "web/web_server.h"

namespace tz4 {
namespace {

constexpr const char* kWebUsage =
    "usage: tz4-web --archive DB [--listen ADDR:PORT] [--limits FILE]\n"
    "       tz4-web --help | --version\n";

constexpr const char* kWebHelp =
    "Serves the beacons of an archive as a web page, read-only.\n"
    "\n"
    "  --archive DB        the archive: a file, or a server's connection string\n"
    "  --listen ADDR:PORT  where to listen (default 127.0.0.1:8080)\n"
    "  --limits FILE       mark values outside these limits yellow or red\n"
    "  --help              show this help\n"
    "  --version           show the version\n";

// The defaults apply when --listen is not given; with no limits path no values are marked.
struct WebOptions {
  std::string archive;
  std::string host = "127.0.0.1";
  int port = 8080;
  std::optional<std::string> limits_path;
  bool help = false;
  bool version = false;
};

// ADDR:PORT, ADDR an IPv4 address or a name, [ADDR]:PORT for IPv6.
bool ParseListen(const std::string& text, WebOptions& options) {
  // The last colon splits off the port, so "[::1]:8080" gives host "[::1]", then "::1"; a leading
  // colon leaves no host and is refused.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  const std::string port = text.substr(colon + 1);
  int value = -1;
  // The whole port must be digits: "80x" stops early, an empty one fails, and anything over 65535
  // is refused; "[]:80" is refused for its empty host.
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (error != std::errc() || end != port.data() + port.size() || value < 0 || value > 65535 ||
      host.empty()) {
    return false;
  }
  // The options change only once the whole text is good.
  options.host = host;
  options.port = value;
  return true;
}

// Empty with the options; else the sentence that says what is wrong.
std::string ParseWebArguments(std::span<const std::string> args, WebOptions& options) {
  bool archive_given = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // --name VALUE or --name=VALUE.
    const auto value_of = [&](const char* name, std::string& value) {
      const std::string flag = name;
      if (arg == flag) {
        // A flag last on the line has no value, and is reported as needing one.
        if (i + 1 == args.size()) return false;
        // Takes the next argument as the value, so the loop skips it.
        value = args[++i];
        return true;
      }
      if (arg.rfind(flag + "=", 0) == 0) {
        value = arg.substr(flag.size() + 1);
        return true;
      }
      return false;
    };
    std::string value;
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg.rfind("--archive", 0) == 0 && (arg == "--archive" || arg[9] == '=')) {
      if (!value_of("--archive", value) || value.empty()) return "--archive needs a DB.";
      options.archive = value;
      archive_given = true;
    } else if (arg.rfind("--listen", 0) == 0 && (arg == "--listen" || arg[8] == '=')) {
      if (!value_of("--listen", value) || !ParseListen(value, options)) {
        return "--listen needs ADDR:PORT, such as 127.0.0.1:8080.";
      }
    } else if (arg.rfind("--limits", 0) == 0 && (arg == "--limits" || arg[8] == '=')) {
      if (!value_of("--limits", value) || value.empty()) return "--limits needs a FILE.";
      options.limits_path = value;
    } else {
      // Parsing stops at the first unknown argument.
      return "unknown option " + QuotedPath(arg) + ".";
    }
  }
  // --help or --version alone need no archive.
  if (!archive_given && !options.help && !options.version) return "--archive DB is needed.";
  return {};
}

}  // namespace

int RunWebCommand(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  WebOptions options;
  const std::string usage_problem = ParseWebArguments(args, options);
  if (!usage_problem.empty()) {
    err << "tz4-web: " << usage_problem << '\n' << kWebUsage;
    return 1;
  }
  // Help wins when both --help and --version are given.
  if (options.help) {
    out << kWebUsage << '\n' << kWebHelp;
    return out.flush() ? 0 : 1;
  }
  if (options.version) {
    out << "tz4-web " << TZ4_VERSION << '\n';
    return out.flush() ? 0 : 1;
  }

  ChannelCatalogue catalogue;
  BuildChannelCatalogue(catalogue);
  LimitSet limits;
  if (options.limits_path) {
    // The limits are read against the catalogue just built; only the first problem found is shown.
    LimitsFileContent content = ReadLimitsFile(*options.limits_path, catalogue);
    if (!content.problems.empty()) {
      err << "tz4-web: the limits file " << QuotedPath(*options.limits_path)
          << " was refused: " << DescribeLimitsProblem(*options.limits_path, content.problems[0])
          << '\n';
      return 1;
    }
    limits = std::move(content.limits);
  }
  // Read-only: the archive must already exist.
  ArchiveOpening opening = OpenArchive(options.archive, ArchiveAccess::kExisting);
  if (!opening.archive) {
    err << "tz4-web: " << opening.problem << '\n';
    return 1;
  }
  ArchiveTotals totals;
  // Reading the totals makes an archive that cannot be read fail here, with 1, before anything
  // listens.
  if (!opening.archive->Totals(totals)) {
    err << "tz4-web: " << opening.archive->problem() << '\n';
    return 1;
  }

  // Made before binding, so a signal from here on becomes a byte on the pipe rather than ending
  // the program.
  SignalPipe signals;
  if (signals.read_fd() < 0) {
    err << "tz4-web: cannot watch for Ctrl-C and SIGTERM.\n";
    return 1;
  }
  WebServerSettings settings;
  settings.host = options.host;
  settings.port = options.port;
  settings.archive_name = options.archive;
  WebServer server(*opening.archive, limits, ParseUtcTime, settings);
  std::string problem;
  // Binding apart from Run makes an address in use a start-up failure, reported before the serving
  // line.
  if (!server.Bind(problem)) {
    err << "tz4-web: " << problem << '\n';
    return 1;
  }
  const bool ipv6 = options.host.find(':') != std::string::npos;
  out << "tz4-web: serving " << PrintableText(ArchiveNameForDisplay(options.archive))
      << " on http://" << (ipv6 ? "[" + options.host + "]" : options.host) << ':' << server.port()
      << "/\n";
  out.flush();

  bool served = true;
  // The serving thread writes served and problem, and they are read here only after join.
  std::thread serving([&] { served = server.Run(problem); });
  pollfd fd{signals.read_fd(), POLLIN, 0};
  // Poll may return without a byte on the pipe; the loop ends only when Signalled sees one.
  while (!signals.Signalled()) {
    ::poll(&fd, 1, -1);
  }
  // Stop comes before join, since Run has to return for join to end; a failure of Run still gives
  // 1 after a signal.
  server.Stop();
  serving.join();
  if (!served) {
    err << "tz4-web: " << problem << '\n';
    return 1;
  }
  return 0;
}

}  // namespace tz4
