// Copying one archive into another, whichever back ends: a station's file
// archive joining the network's server, or a server's archive taken home as
// a file. Every log is added to the target as an import of its own (one
// transaction), each of its beacons as often as the log received it, so
// that the target keeps the rules it keeps for any log: a beacon once, its
// earliest time, the log's receptions; copying twice adds nothing. The
// source is read as it lists its receptions, never held whole.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tz4 {

struct CopyCounts {
  std::uint64_t logs = 0;
  std::uint64_t receptions = 0;  // beacons given to the target, over every log
  std::uint64_t added = 0;       // beacons the target did not hold
};

// Copies the archive `from` into `to` (created when missing). A file
// archive's logs were received by `station`; a server archive names its
// own. Logs of another station than `station` are named "STATION:PATH" in
// a file archive, which has no stations. False with `problem` when the
// copy stopped: the logs copied before stay, the one being copied is not.
bool CopyArchive(const std::string& from, const std::string& to, const std::string& station,
                 CopyCounts& counts, std::string& problem);

}  // namespace tz4
