// Queries of the server archive by pass. Every value reaches the server as
// a bound parameter, in text (numbers, and a beacon's bytes as bytea's hex
// form); results come back as text, converted here.
#include "archive/pg_passes.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>

#include "archive/libpq_on_demand.h"

namespace tz4 {
namespace {

struct ClearResult {
  void operator()(PGresult* result) const { pq::PQclear(result); }
};
using ResultPtr = std::unique_ptr<PGresult, ClearResult>;

std::string BoundText(std::optional<std::uint64_t> ms, std::uint64_t otherwise) {
  return std::to_string(
      std::min<std::uint64_t>(ms.value_or(otherwise), std::numeric_limits<std::int64_t>::max()));
}

ResultPtr Query(PGconn* conn, const char* sql, const std::vector<std::string>& params) {
  std::vector<const char*> values;
  for (const std::string& p : params) values.push_back(p.c_str());
  ResultPtr result(pq::PQexecParams(conn, sql, static_cast<int>(values.size()), nullptr,
                                    values.data(), nullptr, nullptr, 0));
  if (pq::PQresultStatus(result.get()) != PGRES_TUPLES_OK) return nullptr;
  return result;
}

std::string Field(const PGresult* result, int row, int column) {
  return {pq::PQgetvalue(result, row, column),
          static_cast<std::size_t>(pq::PQgetlength(result, row, column))};
}

std::uint64_t Number(const PGresult* result, int row, int column) {
  const char* text = pq::PQgetvalue(result, row, column);
  const char* end = text + pq::PQgetlength(result, row, column);
  std::uint64_t value = 0;
  std::from_chars(text, end, value);
  return value;
}

}  // namespace

bool ReadServerReceptionsWithin(PGconn* conn, const TimeRange& range,
                                const std::function<bool(const TimedReception&)>& visit) {
  const ResultPtr rows =
      Query(conn,
            "SELECT b.received_unix_ms, b.id, s.name, l.path"
            " FROM beacon b JOIN reception r ON r.beacon_id = b.id JOIN log l ON l.id = r.log_id"
            " JOIN station s ON s.id = l.station_id"
            " WHERE b.received_unix_ms BETWEEN $1 AND $2 ORDER BY b.received_unix_ms, b.id, l.id",
            {BoundText(range.since_unix_ms, 0),
             BoundText(range.until_unix_ms, std::numeric_limits<std::uint64_t>::max())});
  if (!rows) return false;
  TimedReception reception;
  for (int r = 0; r < pq::PQntuples(rows.get()); ++r) {
    reception.unix_ms = Number(rows.get(), r, 0);
    reception.beacon = static_cast<std::int64_t>(Number(rows.get(), r, 1));
    reception.reception.station = Field(rows.get(), r, 2);
    reception.reception.log = Field(rows.get(), r, 3);
    if (!visit(reception)) break;
  }
  return true;
}

bool ReadServerReceptions(PGconn* conn, const ArchivedBeacon& beacon,
                          std::vector<ArchiveReception>& receptions) {
  receptions.clear();
  const std::vector<std::uint8_t> data = InfoBytesOf(beacon.record.HexDump);
  if (data.empty()) return true;
  // bytea's hex input form; the beacon's bytes are unique in the table.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string bytes = "\\x";
  for (const std::uint8_t byte : data) {
    bytes += kHex[byte >> 4];
    bytes += kHex[byte & 15];
  }
  const ResultPtr rows =
      Query(conn,
            "SELECT s.name, l.path, r.count FROM beacon b JOIN reception r ON r.beacon_id = b.id"
            " JOIN log l ON l.id = r.log_id JOIN station s ON s.id = l.station_id"
            " WHERE b.data = $1::bytea ORDER BY s.name, l.path, l.id",
            {bytes});
  if (!rows) return false;
  for (int r = 0; r < pq::PQntuples(rows.get()); ++r) {
    receptions.push_back(
        {Field(rows.get(), r, 0), Field(rows.get(), r, 1), Number(rows.get(), r, 2)});
  }
  return true;
}

}  // namespace tz4
