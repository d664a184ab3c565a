#include "archive/archive_copy.h"

#include <sqlite3.h>

#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "archive/archive.h"
#include "decoder/printable_text.h"

namespace tz4 {

bool ListFileReceptions(const std::string& path,
                        const std::function<bool(const ListedReception&)>& visit,
                        std::string& problem) {
  // Read only, and only a file that opened as an archive already (the
  // caller opened it through OpenArchive first).
  sqlite3* db = nullptr;
  const bool opened =
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr) ==
      SQLITE_OK;
  sqlite3_stmt* s = nullptr;
  const bool prepared =
      opened &&
      sqlite3_prepare_v2(db,
                         "SELECT l.path, r.count, r.first_number, b.data, l.id, l.named"
                         " FROM reception r"
                         " JOIN log l ON l.id = r.log_id JOIN beacon b ON b.id = r.beacon_id"
                         " ORDER BY l.id, r.first_number, b.id",
                         -1, &s, nullptr) == SQLITE_OK;
  int step = SQLITE_ERROR;
  if (prepared) {
    ListedReception reception;
    while ((step = sqlite3_step(s)) == SQLITE_ROW) {
      const auto* log = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
      reception.log = log ? log : "";
      reception.count = static_cast<std::uint64_t>(sqlite3_column_int64(s, 1));
      reception.first_number = static_cast<std::uint64_t>(sqlite3_column_int64(s, 2));
      const auto* data = static_cast<const char*>(sqlite3_column_blob(s, 3));
      reception.data.assign(data ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(s, 3)));
      reception.log_id = sqlite3_column_int64(s, 4);
      reception.named = sqlite3_column_int(s, 5) != 0;
      if (!visit(reception)) {
        step = SQLITE_DONE;
        break;
      }
    }
  }
  const bool read = step == SQLITE_DONE;
  if (!read) {
    problem = "The archive " + QuotedPath(path) +
              " could not be read: " + (db ? sqlite3_errmsg(db) : "out of memory") + ".";
  }
  sqlite3_finalize(s);
  sqlite3_close_v2(db);
  return read;
}

bool CopyArchive(const std::string& from, const std::string& to, const std::string& station,
                 CopyCounts& counts, std::string& problem) {
  const bool from_server = IsServerArchiveName(from);
  const bool to_server = IsServerArchiveName(to);
  if (from == to) {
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
  source.archive.reset();

  // The target, once per station when it is a server (each log is received
  // by its own station there).
  std::map<std::string, std::unique_ptr<Archive>> targets;
  const auto target_for = [&](const std::string& log_station) -> Archive* {
    const std::string key = to_server ? log_station : std::string();
    auto& target = targets[key];
    if (!target) {
      ArchiveOpening opening = OpenArchive(to, ArchiveAccess::kCreateIfMissing, log_station);
      if (!opening.archive) {
        problem = opening.problem;
        return nullptr;
      }
      target = std::move(opening.archive);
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
    const std::string& log_station = from_server ? reception.station : station;
    if (!import || reception.log_id != current_log) {
      if (!finish_log()) return !(failed = true);
      current_log = reception.log_id;
      Archive* target = target_for(log_station);
      if (target == nullptr) return !(failed = true);
      const std::string name =
          to_server || log_station == station ? reception.log : log_station + ":" + reception.log;
      import = target->BeginImport(ArchiveLogName{name, reception.named});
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
  const bool listed = from_server ? ListServerReceptions(from, copy, problem)
                                  : ListFileReceptions(from, copy, problem);
  if (!listed || failed) {
    import.reset();
    return false;
  }
  return finish_log();
}

}  // namespace tz4
