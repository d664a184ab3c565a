// The file archive's view by reception: which logs hold the beacons of a
// time range, and which logs received one beacon. A file belongs to one station,
// so a log is told by its path alone.
//
// Each query starts from the beacons' time index, so that it costs the
// beacons of the range and not the archive: the passes of the last days
// read a few thousand rows of an archive of millions.
#include <algorithm>
#include <limits>

#include "archive/archive.h"
#include "archive/sqlite_archive.h"

namespace tz4 {
namespace {

std::int64_t Bound(std::optional<std::uint64_t> ms, std::uint64_t otherwise) {
  return static_cast<std::int64_t>(
      std::min<std::uint64_t>(ms.value_or(otherwise), std::numeric_limits<std::int64_t>::max()));
}

}  // namespace

bool SqliteArchive::ForEachReceptionWithin(
    const TimeRange& range, const std::function<bool(const TimedReception&)>& visit) {
  SqliteStatement query = db_->Prepare(
      "SELECT b.received_unix_ms, b.id, l.path FROM beacon b INDEXED BY beacon_by_time"
      " JOIN reception r ON r.beacon_id = b.id JOIN log l ON l.id = r.log_id"
      " WHERE b.received_unix_ms BETWEEN ?1 AND ?2 ORDER BY b.received_unix_ms, b.id, l.id");
  if (!query) return Fail("read");
  query.Bind(1, Bound(range.since_unix_ms, 0))
      .Bind(2, Bound(range.until_unix_ms, std::numeric_limits<std::uint64_t>::max()));
  TimedReception reception;
  for (;;) {
    const SqliteStatement::Step step = query.Next();
    if (step == SqliteStatement::Step::kDone) return true;
    if (step == SqliteStatement::Step::kError) return Fail("read");
    reception.unix_ms = static_cast<std::uint64_t>(query.Int(0));
    reception.beacon = query.Int(1);
    reception.reception.log = query.Text(2);
    if (!visit(reception)) return true;
  }
}

bool SqliteArchive::ReceivedBy(const ArchivedBeacon& beacon,
                               std::vector<ArchiveReception>& receptions) {
  receptions.clear();
  const std::array<std::uint8_t, kInfoBytes>& data = beacon.record.InfoBytes;
  // The time index finds the beacon; its bytes tell it from another
  // received in the same millisecond. One without a time is looked for
  // among those without one.
  SqliteStatement query = db_->Prepare(
      "SELECT l.path, r.count FROM beacon b JOIN reception r ON r.beacon_id = b.id"
      " JOIN log l ON l.id = r.log_id"
      " WHERE b.received_unix_ms IS ?1 AND b.data = ?2 ORDER BY l.path, l.id");
  if (!query) return Fail("read");
  if (beacon.received_unix_ms) {
    query.Bind(1, Bound(beacon.received_unix_ms, 0));
  } else {
    query.Bind(1, std::optional<std::int64_t>());
  }
  query.BindBlob(2, data);
  for (;;) {
    const SqliteStatement::Step step = query.Next();
    if (step == SqliteStatement::Step::kDone) return true;
    if (step == SqliteStatement::Step::kError) return Fail("read");
    receptions.push_back({std::string(), query.Text(0), static_cast<std::uint64_t>(query.Int(1))});
  }
}

}  // namespace tz4
