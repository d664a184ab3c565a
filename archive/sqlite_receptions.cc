// A file archive's receptions, log after log: what a copy of it adds
// elsewhere. A file keeps a beacon's time, not each log's: a reception is
// given its beacon's earliest time.
#include "archive/sqlite_archive.h"

namespace tz4 {

bool SqliteArchive::ForEachReception(const std::function<bool(const ListedReception&)>& visit) {
  SqliteTransaction read(*db_, SqliteTransaction::Kind::kRead);
  if (!read.begun()) return Fail("read");
  SqliteStatement rows = db_->Prepare(
      "SELECT l.path, r.count, r.first_number, b.data, l.id, l.named, b.received_unix_ms"
      " FROM reception r"
      " JOIN log l ON l.id = r.log_id JOIN beacon b ON b.id = r.beacon_id"
      " ORDER BY l.id, r.first_number, b.id");
  ListedReception reception;
  SqliteStatement::Step step;
  while ((step = rows.Next()) == SqliteStatement::Step::kRow) {
    reception.log = rows.Text(0);
    reception.count = static_cast<std::uint64_t>(rows.Int(1));
    reception.first_number = static_cast<std::uint64_t>(rows.Int(2));
    const std::span<const std::uint8_t> data = rows.Blob(3);
    reception.data.assign(reinterpret_cast<const char*>(data.data()), data.size());
    reception.log_id = rows.Int(4);
    reception.named = rows.Int(5) != 0;
    reception.received_unix_ms.reset();
    if (!rows.IsNull(6)) reception.received_unix_ms = static_cast<std::uint64_t>(rows.Int(6));
    if (!visit(reception)) return true;
  }
  return step == SqliteStatement::Step::kDone || Fail("read");
}

}  // namespace tz4
