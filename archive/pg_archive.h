// The archive on a PostgreSQL server, shared by every station of a network:
// each adds the beacons it hears, and every operator reads all of them. Its
// schema is described for users in the README. The archive is named by a
// libpq connection string (a `postgresql://` URI, `service=NAME`, or
// `key=value` pairs) and reached through libpq alone, so that its password
// file, its service file and `sslmode` work as they do for `psql`.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "archive/archive.h"

namespace tz4 {

// Opens the server archive named by `conninfo`; beacons added through it are
// received by `station`. A database that holds tables of its own and no
// archive, or an archive of a newer version, is refused and left untouched;
// an older one is brought up to date, one transaction per version.
ArchiveOpening OpenPostgresArchive(const std::string& conninfo, ArchiveAccess access,
                                   const std::string& station);

// Run by the archive's owner on a role the server's administrator made:
// with `station`, binds the role to that station (made when missing) and
// grants it what a station needs to add its own beacons and nothing more;
// without, grants it reading. The archive is created or brought up to date
// first. False with `problem` (a sentence) when it could not be done.
bool GrantServerArchive(const std::string& conninfo, const std::string& role,
                        const std::optional<std::string>& station, std::string& problem);

// The schema version this program writes.
int PostgresArchiveVersion();

// Listens on the archive named by `conninfo`; null with `problem` when it
// cannot.
std::unique_ptr<ArchiveNotifications> ListenToArchive(const std::string& conninfo,
                                                      std::string& problem);

}  // namespace tz4
