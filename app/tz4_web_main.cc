// tz4-web: the beacons of an archive as a web page.
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "app/web_command.h"

int main(int argc, char** argv) {
  // A browser that leaves mid-answer closes the socket under a write: an
  // error of that write, not the end of the program.
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv + 1, argv + argc);
  return tz4::RunWebCommand(args, std::cout, std::cerr);
}
