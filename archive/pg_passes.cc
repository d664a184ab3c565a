// Queries of the server archive by pass. Every value reaches the server as
// a bound parameter, in text (numbers, and a beacon's bytes in bytea's hex
// form); results come back in binary, read by the checked layer.
#include "archive/pg_passes.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "archive/pg_server.h"

namespace tz4::pg {
namespace {

// A missing bound becomes `otherwise`, and anything above int64's maximum is clamped to it, so the
// text always parses as a bigint. For example, an unset `until` turns uint64's maximum into
// 9223372036854775807.
std::string BoundText(std::optional<std::uint64_t> ms, std::uint64_t otherwise) {
  return std::to_string(
      std::min<std::uint64_t>(ms.value_or(otherwise), std::numeric_limits<std::int64_t>::max()));
}

}  // namespace

bool ReadReceptionsWithin(Connection& conn, const TimeRange& range,
                          const std::function<bool(const TimedReception&)>& visit) {
  // BETWEEN includes both bounds, and beacons without a time never match. There is one row per
  // reception, ordered by time, beacon id and log id, so a beacon held by several logs is visited
  // once per log, in consecutive calls.
  const Result rows = conn.Exec(
      "SELECT b.received_unix_ms, b.id, s.name, l.path"
      " FROM beacon b JOIN reception r ON r.beacon_id = b.id JOIN log l ON l.id = r.log_id"
      " JOIN station s ON s.id = l.station_id"
      " WHERE b.received_unix_ms BETWEEN $1 AND $2 ORDER BY b.received_unix_ms, b.id, l.id",
      {BoundText(range.since_unix_ms, 0),
       BoundText(range.until_unix_ms, std::numeric_limits<std::uint64_t>::max())},
      true);
  if (!rows.ok()) return false;
  // Reused for every row, so `visit` must copy anything it keeps beyond the call.
  TimedReception reception;
  for (int r = 0; r < rows.rows(); ++r) {
    reception.unix_ms = static_cast<std::uint64_t>(rows.integer(r, 0));
    reception.beacon = rows.integer(r, 1);
    reception.reception.station = rows.text(r, 2);
    reception.reception.log = rows.text(r, 3);
    // Stopping at the visitor's request is not a failure, and the result is still true.
    if (!visit(reception)) break;
  }
  return true;
}

bool ReadReceptionsOf(Connection& conn, const ArchivedBeacon& beacon,
                      std::vector<ArchiveReception>& receptions) {
  // Cleared first, so a failed query leaves the list empty rather than stale.
  receptions.clear();
  const std::array<std::uint8_t, kInfoBytes>& data = beacon.record.InfoBytes;
  // bytea's hex input form; the beacon's bytes are unique in the table.
  static constexpr char kHex[] = "0123456789abcdef";
  // Two lowercase hex digits per byte after the `\x` prefix; for example, byte 0x3A becomes "3a".
  std::string bytes = "\\x";
  for (const std::uint8_t byte : data) {
    bytes += kHex[byte >> 4];
    bytes += kHex[byte & 15];
  }
  // A beacon the archive does not hold gives no rows, which leaves an empty list and a true
  // result.
  const Result rows = conn.Exec(
      "SELECT s.name, l.path, r.count FROM beacon b JOIN reception r ON r.beacon_id = b.id"
      " JOIN log l ON l.id = r.log_id JOIN station s ON s.id = l.station_id"
      " WHERE b.data = $1::bytea ORDER BY s.name, l.path, l.id",
      {bytes}, true);
  if (!rows.ok()) return false;
  for (int r = 0; r < rows.rows(); ++r) {
    receptions.push_back(
        {rows.text(r, 0), rows.text(r, 1), static_cast<std::uint64_t>(rows.integer(r, 2))});
  }
  return true;
}

bool PgArchive::ForEachReceptionWithin(const TimeRange& range,
                                       const std::function<bool(const TimedReception&)>& visit) {
  // BeginRead opens the read transaction and may refuse an archive that has moved to a newer
  // version.
  Transaction read(*conn_, kReadSql);
  if (!BeginRead(read)) return false;
  // On a refused query, Fail records the archive's problem and its result becomes the return
  // value.
  return ReadReceptionsWithin(*conn_, range, visit) || Fail("read");
}

bool PgArchive::ReceivedBy(const ArchivedBeacon& beacon,
                           std::vector<ArchiveReception>& receptions) {
  Transaction read(*conn_, kReadSql);
  if (!BeginRead(read)) return false;
  return ReadReceptionsOf(*conn_, beacon, receptions) || Fail("read");
}

}  // namespace tz4::pg
