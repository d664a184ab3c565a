// The server archive's view by pass: which stations' logs hold the beacons
// of a time range, and which stations received one beacon. Apart from the
// rest of the server back end, which calls these inside its read-only
// transaction.
#pragma once

#include <libpq-fe.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/archive.h"

namespace tz4 {

// Each false when the server refused the query (its message is the
// connection's).
bool ReadServerReceptionsWithin(PGconn* conn, const TimeRange& range,
                                const std::function<bool(const TimedReception&)>& visit);
bool ReadServerReceptions(PGconn* conn, const ArchivedBeacon& beacon,
                          std::vector<ArchiveReception>& receptions);

}  // namespace tz4
