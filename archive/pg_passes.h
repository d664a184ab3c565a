// The server archive's view by pass: which stations' logs hold the beacons
// of a time range, and which stations received one beacon.
#pragma once

#include <functional>
#include <vector>

#include "archive/archive.h"
#include "archive/pg_db.h"

namespace tz4::pg {

// Each false when the server refused the query (its message is the
// connection's).
bool ReadReceptionsWithin(Connection& conn, const TimeRange& range,
                          const std::function<bool(const TimedReception&)>& visit);
bool ReadReceptionsOf(Connection& conn, const ArchivedBeacon& beacon,
                      std::vector<ArchiveReception>& receptions);

}  // namespace tz4::pg
