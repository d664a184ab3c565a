// The command line of tz4-decode: what it accepts and what it means.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tz4 {

class LimitSet;

inline constexpr std::string_view kProgram = "tz4-decode";

extern const std::string_view kUsage;
extern const std::string_view kHelp;

struct Options {
  bool report = true;
  std::optional<std::string> csv_path;  // "-": standard output
  bool list_frames = false;
  bool quiet = false;
  bool help = false;
  bool version = false;
  // Live modes: record and decode what the TNC at HOST:PORT sends, or
  // decode a log as another program writes it.
  std::optional<std::string> kiss_tcp;
  bool follow = false;
  std::string log_path;  // the first (with --archive, several may be given)
  std::vector<std::string> log_paths;
  // --archive DB: every log's beacons are added to DB as well.
  std::optional<std::string> archive_path;
  // --from-archive DB: the archived beacons are written as a table, between
  // the given reception times (inclusive), and no log is read.
  std::optional<std::string> from_archive_path;
  // --check-archive DB: the archive is checked whole, and nothing else done.
  std::optional<std::string> check_archive_path;
  std::optional<std::uint64_t> since_unix_ms;
  std::optional<std::uint64_t> until_unix_ms;
  // --station NAME: who received the beacons added to a server archive
  // (the host name when not given).
  std::optional<std::string> station;
  // --archive-copy FROM TO: every beacon, reception and log of one archive
  // added to another; no log is read.
  std::optional<std::pair<std::string, std::string>> archive_copy;
  // --grant-station DB --station NAME --role ROLE, --grant-reader DB --role
  // ROLE: the archive's owner gives a role what a station or a reader of
  // the server archive DB needs; nothing else is done.
  std::optional<std::string> grant_station_path;
  std::optional<std::string> grant_reader_path;
  std::optional<std::string> role;
  // --limits FILE: every beacon is checked against the limits of FILE;
  // --alarms FILE writes a row per broken limit; --on-alarm PROGRAM runs
  // PROGRAM for each live beacon that broke one.
  std::optional<std::string> limits_path;
  std::optional<std::string> alarms_path;
  std::optional<std::string> on_alarm;
  // The limits of `limits_path`, read once by the command before it starts.
  std::shared_ptr<const LimitSet> limits;
};

struct UsageError {
  std::string message;
};

// An ISO 8601 time in UTC as Unix milliseconds: "2024-03-14",
// "2024-03-14T09:26", "2024-03-14T09:26:53" or "2024-03-14T09:26:53.589",
// each optionally ending in "Z" (a space may stand for the "T"). Empty when
// the text is none of these or names no valid date.
std::optional<std::uint64_t> ParseUtcTime(std::string_view text);

std::variant<Options, UsageError> ParseArguments(std::span<const std::string> args);

}  // namespace tz4
