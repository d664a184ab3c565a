// The command line of tz4-decode: what it accepts and what it means.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace tz4 {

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
  std::string log_path;
};

struct UsageError {
  std::string message;
};

std::variant<Options, UsageError> ParseArguments(std::span<const std::string> args);

}  // namespace tz4
