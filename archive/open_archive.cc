// Which back end an archive's name calls for, and the name as messages may
// show it.
#include <unistd.h>

#include <climits>

#include "archive/archive.h"
#include "archive/libpq_on_demand.h"
#include "archive/pg_archive.h"
#include "archive/server_name.h"
#include "archive/sqlite_archive.h"

namespace tz4 {

bool IsServerArchiveName(const std::string& name) {
  if (name.rfind("postgresql://", 0) == 0 || name.rfind("postgres://", 0) == 0) return true;
  if (name.find('=') == std::string::npos) return false;
  // `keyword=value` pairs that libpq takes: a file named "a=b.db" is not.
  // Without libpq there is no telling: the name is taken for a server's,
  // whose opening then says that libpq is missing.
  // A name that gives a password is meant for a server even when libpq
  // rejects it (a quote left open): it is refused as a server's, and never
  // shown or opened as a file's.
  for (std::size_t at = name.find("password"); at != std::string::npos;
       at = name.find("password", at + 1)) {
    const std::size_t value = name.find_first_not_of(' ', at + 8);
    if (value != std::string::npos && name[value] == '=') return true;
  }
  std::string no_library;
  if (!pq::Load(no_library)) return true;
  char* error = nullptr;
  PQconninfoOption* options = pq::PQconninfoParse(name.c_str(), &error);
  pq::PQfreemem(error);
  if (options == nullptr) return false;
  pq::PQconninfoFree(options);
  return true;
}

std::string ArchiveNameForDisplay(const std::string& name) {
  return IsServerArchiveName(name) ? ServerNameForDisplay(name) : name;
}

std::string DefaultStationName() {
  char host[HOST_NAME_MAX + 1] = {};
  if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return "station";
  return host;
}

std::unique_ptr<ArchiveNotifications> FollowArchive(const std::string& name, std::string& problem) {
  if (IsServerArchiveName(name)) return ListenToArchive(name, problem);
  return FollowSqliteArchive(name, problem);
}

ArchiveOpening OpenArchive(const std::string& name, ArchiveAccess access,
                           const std::string& station) {
  if (IsServerArchiveName(name)) return OpenPostgresArchive(name, access, station);
  return OpenSqliteArchive(name, access);
}

}  // namespace tz4
