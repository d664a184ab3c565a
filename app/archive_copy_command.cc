// tz4-decode --archive-copy FROM TO: one archive's beacons, receptions and
// logs added to another, a file to a server or a server to a file.
#include "app/archive_command.h"
#include "archive/archive.h"
#include "archive/archive_copy.h"
#include "output/output_session.h"

namespace tz4 {

int RunArchiveCopy(const Options& options, const CommandStreams& streams) {
  const auto& [from, to] = *options.archive_copy;
  // The summary goes to standard output, which must be neither archive nor
  // one of their journal files.
  OutputSession session;
  if (IsServerArchiveName(from)) {
    session.SetInput("archive copied from", from, std::nullopt);
  } else {
    session.SetArchiveInput(from);
  }
  if ((!IsServerArchiveName(to) && !session.Watch("archive copied to", to)) ||
      !session.CheckStandardStreams(streams.out_fd, streams.err_fd)) {
    if (!session.problem().empty()) {
      streams.err << kProgram << ": " << WithConsequence(session, "Nothing was copied.") << '\n';
    }
    return kExitFailure;
  }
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
