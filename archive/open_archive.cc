// Which back end an archive's name calls for, and the name as messages may
// show it.
#include <unistd.h>

#include <climits>

#include "archive/archive.h"
#include "archive/libpq_on_demand.h"
#include "archive/pg_archive.h"

namespace tz4 {

bool IsServerArchiveName(const std::string& name) {
  if (name.rfind("postgresql://", 0) == 0 || name.rfind("postgres://", 0) == 0) return true;
  if (name.find('=') == std::string::npos) return false;
  // `keyword=value` pairs that libpq takes: a file named "a=b.db" is not.
  // Without libpq there is no telling: the name is taken for a server's,
  // whose opening then says that libpq is missing.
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
  if (!IsServerArchiveName(name)) return name;
  std::string shown = name;
  // A URI's user information: postgresql://user:secret@host/db.
  const std::size_t scheme = shown.find("://");
  if (scheme != std::string::npos) {
    const std::size_t start = scheme + 3;
    const std::size_t end = shown.find_first_of("/?", start);
    const std::size_t at = shown.rfind('@', end == std::string::npos ? shown.size() : end);
    if (at != std::string::npos && at >= start) {
      const std::size_t colon = shown.find(':', start);
      if (colon != std::string::npos && colon < at) shown.replace(colon + 1, at - colon - 1, "***");
    }
  }
  // password=... as a keyword or a URI parameter, quoted or not.
  for (std::size_t at = shown.find("password"); at != std::string::npos;
       at = shown.find("password", at + 1)) {
    std::size_t value = at + 8;
    while (value < shown.size() && shown[value] == ' ') ++value;
    if (value >= shown.size() || shown[value] != '=') continue;
    ++value;
    while (value < shown.size() && shown[value] == ' ') ++value;
    std::size_t end = value;
    if (end < shown.size() && shown[end] == '\'') {
      for (++end; end < shown.size() && shown[end] != '\''; ++end) {
        if (shown[end] == '\\') ++end;
      }
      if (end < shown.size()) ++end;
    } else {
      while (end < shown.size() && shown[end] != ' ' && shown[end] != '&') ++end;
    }
    shown.replace(value, end - value, "***");
  }
  return shown;
}

std::string DefaultStationName() {
  char host[HOST_NAME_MAX + 1] = {};
  if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return "station";
  return host;
}

ArchiveOpening OpenArchive(const std::string& name, ArchiveAccess access,
                           const std::string& station) {
  if (IsServerArchiveName(name)) return OpenPostgresArchive(name, access, station);
  return OpenSqliteArchive(name, access);
}

}  // namespace tz4
