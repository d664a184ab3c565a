// A file archive's receptions, log after log: what a copy of it adds
// elsewhere.
#include "archive/sqlite_archive.h"

namespace tz4 {

bool SqliteArchive::ForEachReception(const std::function<bool(const ListedReception&)>& visit) {
  SqliteTransaction read(*db_, SqliteTransaction::Kind::kRead);
  if (!read.begun()) return Fail("read");
  SqliteStatement rows = db_->Prepare(
      "SELECT l.path, r.count, r.first_number, b.data, l.id, l.named FROM reception r"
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
    if (!visit(reception)) return true;
  }
  return step == SqliteStatement::Step::kDone || Fail("read");
}

}  // namespace tz4
