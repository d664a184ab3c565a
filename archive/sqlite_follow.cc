// Following a file archive: its own read-only connection, opened as any
// reader opens the file, asks SQLite's data version, which changes whenever
// another connection (another program, or the window's own Add) commits.
#include "archive/sqlite_archive.h"

namespace tz4 {
namespace {

class SqliteNotifications final : public ArchiveNotifications {
 public:
  explicit SqliteNotifications(std::unique_ptr<Archive> archive)
      : archive_(std::move(archive)), db_(static_cast<SqliteArchive&>(*archive_).db()) {}

  // None to wait on: the data version is asked.
  int socket() const override { return -1; }

  bool Start(std::string& problem) {
    const std::optional<std::int64_t> version = db_.QueryInt("PRAGMA data_version");
    if (!version) {
      problem = "The archive cannot be followed: " + db_.failure().message + ".";
      return false;
    }
    version_ = *version;
    return true;
  }

  bool Drain(bool& added) override {
    added = false;
    const std::optional<std::int64_t> version = db_.QueryInt("PRAGMA data_version");
    if (!version) {
      problem_ = "The archive can no longer be followed: " + db_.failure().message + ".";
      return false;
    }
    added = *version != version_;
    version_ = *version;
    return true;
  }
  const std::string& problem() const override { return problem_; }

 private:
  std::unique_ptr<Archive> archive_;
  SqliteDb& db_;
  std::int64_t version_ = 0;
  std::string problem_;
};

}  // namespace

std::unique_ptr<ArchiveNotifications> FollowSqliteArchive(const std::string& path,
                                                          std::string& problem) {
  ArchiveOpening opening = OpenSqliteArchive(path, ArchiveAccess::kExisting);
  if (!opening.archive) {
    problem = opening.problem;
    return nullptr;
  }
  auto notifications = std::make_unique<SqliteNotifications>(std::move(opening.archive));
  if (!notifications->Start(problem)) return nullptr;
  return notifications;
}

}  // namespace tz4
