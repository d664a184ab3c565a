// tz4-web: the archive's beacons in a web page. Reads the command line,
// opens the archive for reading and the limits, and serves until SIGINT or
// SIGTERM.
#pragma once

#include <ostream>
#include <span>
#include <string>

namespace tz4 {

// Runs tz4-web with `args` (after the program's name); its exit status: 0
// after a clean end, 1 when it could not start (a bad option, an archive
// that cannot be read, an address in use).
int RunWebCommand(std::span<const std::string> args, std::ostream& out, std::ostream& err);

}  // namespace tz4
