#include "archive/archive_copy.h"

#include <sys/stat.h>

#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "archive/archive.h"
#include "archive/server_name.h"
#include "decoder/printable_text.h"

namespace tz4 {

namespace {

// Whether two names lead to one archive: the same file, however its path
// is spelt, or the same server archive as libpq reads the two names.
bool SameArchive(const std::string& a, const std::string& b) {
  const bool server = IsServerArchiveName(a);
  if (server != IsServerArchiveName(b)) return false;
  if (server) return ServerNameForDisplay(a) == ServerNameForDisplay(b);
  struct stat sa {};
  struct stat sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

bool CopyArchive(const std::string& from, const std::string& to, const std::string& station,
                 CopyCounts& counts, std::string& problem) {
  if (from == to || SameArchive(from, to)) {
    problem = "The archive " + QuotedPath(ArchiveNameForDisplay(from)) +
              " would be copied into itself; nothing was copied.";
    return false;
  }
  ArchiveOpening source = OpenArchive(from, ArchiveAccess::kExisting, station);
  if (!source.archive) {
    problem = source.problem + " Nothing was copied.";
    return false;
  }
  // Every beacon of the source, whole, found again by its bytes.
  std::vector<ArchivedBeacon> beacons;
  std::unordered_map<std::string, std::size_t> by_data;
  if (!source.archive->ForEachBeacon({}, [&](const ArchivedBeacon& beacon) {
        const auto& data = beacon.record.InfoBytes;
        by_data.emplace(std::string(data.begin(), data.end()), beacons.size());
        beacons.push_back(beacon);
        return true;
      })) {
    problem = source.archive->problem() + " Nothing was copied.";
    return false;
  }

  // The target, once per station when it is a server (each log is received
  // by its own station there).
  std::map<std::string, std::unique_ptr<Archive>> targets;
  // Known once the first target is open: whether it keeps stations.
  bool to_server = false;
  const auto target_for = [&](const std::string& log_station) -> Archive* {
    if (!to_server && !targets.empty()) return targets.begin()->second.get();
    auto& target = targets[log_station];
    if (!target) {
      ArchiveOpening opening = OpenArchive(to, ArchiveAccess::kCreateIfMissing, log_station);
      if (!opening.archive) {
        problem = opening.problem;
        return nullptr;
      }
      target = std::move(opening.archive);
      to_server = target->keeps_stations();
    }
    return target.get();
  };

  std::unique_ptr<ArchiveImport> import;
  std::int64_t current_log = -1;
  bool failed = false;
  const auto finish_log = [&] {
    if (!import) return true;
    if (!import->Commit()) {
      problem = import->problem();
      return false;
    }
    counts.added += import->counts().added;
    ++counts.logs;
    import.reset();
    return true;
  };
  const auto copy = [&](const ListedReception& reception) {
    const std::string& log_station = reception.station.empty() ? station : reception.station;
    if (!import || reception.log_id != current_log) {
      if (!finish_log()) return !(failed = true);
      current_log = reception.log_id;
      Archive* target = target_for(log_station);
      if (target == nullptr) return !(failed = true);
      std::string name =
          to_server || log_station == station ? reception.log : log_station + ":" + reception.log;
      // A log read from a pipe has no name of its own, but in the source it
      // is one log: named by its place there, a second copy finds it again
      // and adds nothing.
      if (!reception.named) name += " (log " + std::to_string(reception.log_id) + " of a copy)";
      import = target->BeginImport(ArchiveLogName{name, true});
      if (!import) {
        problem = target->problem();
        return !(failed = true);
      }
    }
    const auto found = by_data.find(reception.data);
    if (found == by_data.end()) return true;  // added to the source since it was read
    const ArchivedBeacon& beacon = beacons[found->second];
    const ReceivedBeacon received{
        reception.first_number,
        reception.received_unix_ms ? reception.received_unix_ms : beacon.received_unix_ms,
        &beacon.record};
    for (std::uint64_t i = 0; i < reception.count; ++i) {
      if (!import->Write(received)) {
        problem = import->problem();
        return !(failed = true);
      }
      ++counts.receptions;
    }
    return true;
  };
  const bool listed = source.archive->ForEachReception(copy);
  if (!listed && !failed) problem = source.archive->problem() + " The log being copied was not.";
  if (!listed || failed) {
    import.reset();
    return false;
  }
  return finish_log();
}

}  // namespace tz4
