// tz4-decode: decodes the TZ-4 beacons of a KISS log from the command line.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "app/decode_command.h"
#include "output/output_file.h"

int main(int argc, char** argv) {
  const tz4::ClosedStreams closed = tz4::PrepareProcessForWriting();
  std::ios::sync_with_stdio(false);
  const std::vector<std::string> args(argv + 1, argv + argc);
  const tz4::CommandStreams streams{.out = std::cout,
                                    .err = std::cerr,
                                    .err_is_terminal = ::isatty(STDERR_FILENO) == 1,
                                    .out_is_terminal = ::isatty(STDOUT_FILENO) == 1,
                                    // Closed at the start, it is /dev/null
                                    // now, and can take no table.
                                    .out_fd = closed.out ? -1 : STDOUT_FILENO,
                                    .err_fd = STDERR_FILENO};
  const int status = tz4::RunDecodeCommand(args, streams);
  std::cout.flush();
  return status;
}
