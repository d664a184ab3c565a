// tz4-decode --archive-copy FROM TO: one archive's beacons, receptions and
// logs added to another, a file to a server or a server to a file.
#include "app/archive_command.h"
#include "archive/archive.h"
#include "archive/archive_copy.h"

namespace tz4 {

int RunArchiveCopy(const Options& options, const CommandStreams& streams) {
  const auto& [from, to] = *options.archive_copy;
  CopyCounts counts;
  std::string problem;
  const bool copied =
      CopyArchive(from, to, options.station.value_or(DefaultStationName()), counts, problem);
  if (!copied) streams.err << kProgram << ": " << problem << '\n';
  streams.out << "logs: " << counts.logs << '\n'
              << "receptions: " << counts.receptions << '\n'
              << "archived: " << counts.added << " new\n";
  streams.out.flush();
  return copied && streams.out ? kExitSuccess : kExitFailure;
}

}  // namespace tz4
