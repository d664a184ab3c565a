// Copying one archive into another, whichever back ends: a station's file
// archive joining the network's server, or a server's archive taken home as
// a file. Every log is added to the target as an import of its own (one
// transaction), each of its beacons as often as the log received it, so
// that the target keeps the rules it keeps for any log: a beacon once, its
// earliest time, the log's receptions; copying twice adds nothing.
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

// One log's reception of one beacon, as an archive lists it.
struct ListedReception {
  std::int64_t log_id = 0;  // the log's row in the listed archive
  std::string station;      // empty in a file archive
  std::string log;
  bool named = true;  // false: a log with no stable name (a pipe)
  std::string data;   // the beacon's 128 information bytes
  std::uint64_t count = 0;
  std::uint64_t first_number = 0;
  std::optional<std::uint64_t> received_unix_ms;  // in that log, when known
};

// Every reception of the archive, log after log (those of one log
// together); `visit` returns false to stop. False with `problem` when the
// archive could not be read.
bool ListServerReceptions(const std::string& conninfo,
                          const std::function<bool(const ListedReception&)>& visit,
                          std::string& problem);
bool ListFileReceptions(const std::string& path,
                        const std::function<bool(const ListedReception&)>& visit,
                        std::string& problem);

// Copies the archive `from` into `to` (created when missing). A file
// archive's logs were received by `station`; a server archive names its
// own. Logs of another station than `station` are named "STATION:PATH" in
// a file archive, which has no stations. False with `problem` when the
// copy stopped: the logs copied before stay, the one being copied is not.
bool CopyArchive(const std::string& from, const std::string& to, const std::string& station,
                 CopyCounts& counts, std::string& problem);

}  // namespace tz4
