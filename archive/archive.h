// The archive: every TZ-4 beacon ever received, across all the logs added to
// it, each kept once. A beacon is the same beacon when its 128 information
// bytes are the same, whichever log and whichever pass it came from: the
// satellite repeats its beacon, and stations record overlapping passes.
//
// Callers see only this interface; the back end behind it (an embedded
// SQLite file, or a PostgreSQL server shared by several stations) is chosen
// from the archive's name where it is opened (`OpenArchive`).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "decoder/beacon_sink.h"
#include "decoder/decode_log_file.h"
#include "decoder/tlm_record.h"

namespace tz4 {

// What one log brought to the archive. `added + already_there` is the
// number of beacons of the log.
struct ImportCounts {
  std::uint64_t added = 0;          // beacons the archive did not hold
  std::uint64_t already_there = 0;  // held already (from any log, this one included)
};

// The import of one log: a beacon output of its decode. Nothing of it is
// part of the archive until `Commit`; an import destroyed before that (the
// decode failed, the program was killed) leaves the archive as it was.
class ArchiveImport : public BeaconSink {
 public:
  // Makes every beacon written part of the archive, at once. False with
  // `problem()` when it could not be.
  virtual bool Commit() = 0;
  virtual ImportCounts counts() const = 0;
  // Why a Write or the Commit failed; empty while all is well.
  virtual const std::string& problem() const = 0;
  // Ends at once, from any thread, a Write or Commit waiting on the
  // archive (a server that does not answer, a lock another station holds):
  // it fails, and nothing of this import is kept. The archive it came from
  // takes nothing more through that connection; open it again to go on.
  virtual void Interrupt() {}
};

// One archived beacon as it is given back: the decoded record (hex dump
// included) and the earliest time any log says it was received.
struct ArchivedBeacon {
  std::optional<std::uint64_t> received_unix_ms;
  std::uint64_t receptions = 0;  // times received, over every log
  TlmRecord record;
};

// Bounds on the reception time, both inclusive. A beacon with no reception
// time lies outside any bound.
struct TimeRange {
  std::optional<std::uint64_t> since_unix_ms;
  std::optional<std::uint64_t> until_unix_ms;
};

// One value of a channel's trend.
struct TrendPoint {
  std::uint64_t unix_ms = 0;
  double value = 0;
};

// One log that received a beacon, and how often.
struct ArchiveReception {
  std::string station;  // empty in a file archive
  std::string log;
  std::uint64_t count = 0;
};

// A reception with its beacon's time and the beacon's identity within the
// archive.
struct TimedReception {
  std::uint64_t unix_ms = 0;
  std::int64_t beacon = 0;
  ArchiveReception reception;
};

struct ArchiveTotals {
  std::uint64_t beacons = 0;
  std::uint64_t logs = 0;
  std::uint64_t timed_beacons = 0;  // with a reception time
  std::optional<std::uint64_t> first_unix_ms;
  std::optional<std::uint64_t> last_unix_ms;
};

// How the archive knows a log. A log in a file is known by its canonical
// path, so that every spelling of it (`s.kss`, `./s.kss`, `sub/../s.kss`, a
// link to it) is one log, and adding it again replaces what it said before.
// A log read from a pipe (`<(cat p)`, /dev/stdin on a pipe, a FIFO) has no
// name to know it by again: it is added as a log of its own, never matched
// with another, so that its receptions replace no other log's.
struct ArchiveLogName {
  std::string path;    // the canonical path; for a log with no stable name, as given
  bool stable = true;  // false: a pipe or the like
};

// The name the archive knows the log at `path` by: its canonical path when
// it is a regular file that can be found again by it, else not stable.
ArchiveLogName ArchiveLogNameFor(const std::string& path);

// Whether a decode read its whole log, so that its beacons may be archived:
// a decode stopped early, cut by a read error, or of a log that shrank
// while it was read is not the log, and adds nothing.
bool DecodeMayBeArchived(const DecodeOutcome& outcome);

// One log's reception of one beacon, as an archive lists it.
struct ListedReception {
  std::int64_t log_id = 0;  // the log's row in the listed archive
  std::string station;      // empty in a file archive
  std::string log;
  bool named = true;  // false: a log with no stable name (a pipe)
  std::string data;   // the beacon's 128 information bytes
  std::uint64_t count = 0;
  std::uint64_t first_number = 0;
  // In that log, when known; a file archive, which keeps only each
  // beacon's earliest time, gives that.
  std::optional<std::uint64_t> received_unix_ms;
};

// What a check of the whole archive found.
struct ArchiveCheck {
  std::uint64_t beacons = 0;
  std::uint64_t chunks = 0;           // chunks whose checksum was verified
  bool checksums = true;              // false: an archive from before chunk checksums
  std::vector<std::string> findings;  // what is damaged, one sentence each; empty when sound
};

// What an import says about its log: all of it, or more of it.
enum class ArchiveImportKind { kWholeLog, kMoreOfLog };

class Archive {
 public:
  virtual ~Archive() = default;

  // Starts adding the log named `log` (see ArchiveLogNameFor). A log added
  // again replaces what its earlier import said about it: the beacons it
  // brought stay, none is counted twice, and the receptions are those the
  // log gives now (a log added again with fewer beacons keeps receptions of
  // those only). `kMoreOfLog` is for a log still being received: the
  // import gives the log's receptions of its beacons as they stand now
  // (how often, first as which), and the log's other receptions stay. The archive is checked first:
  // a damaged one takes no log. Null with `problem()` when the archive
  // cannot be written now (opened for reading, damaged, in use too long).
  virtual std::unique_ptr<ArchiveImport> BeginImport(
      const ArchiveLogName& log, ArchiveImportKind kind = ArchiveImportKind::kWholeLog) = 0;

  // Visits the beacons within `range`, ordered by reception time, those
  // without one last (in the order they were archived). `visit` returns
  // false to stop. False with `problem()` when the archive could not be read.
  virtual bool ForEachBeacon(const TimeRange& range,
                             const std::function<bool(const ArchivedBeacon&)>& visit) = 0;

  // Every value of `channel` (0 to 92) with its reception time, in time
  // order; beacons with no reception time have no place on a time axis and
  // are left out.
  virtual bool Trend(int channel, std::vector<TrendPoint>& points) = 0;
  // The same within `range` (both ends inclusive), for a zoom: a back end
  // that can find the beacons of a time range reads only those.
  virtual bool TrendWithin(int channel, const TimeRange& range, std::vector<TrendPoint>& points);
  // The values TrendWithin gives, a run at a time in the order they were
  // archived (mostly time order, not always), for a caller that thins them
  // as they come and need not hold millions at once. `visit` returns false
  // to stop.
  virtual bool ForEachTrendRun(int channel, const TimeRange& range,
                               const std::function<bool(std::span<const TrendPoint>)>& visit);

  virtual bool Totals(ArchiveTotals& totals) = 0;

  // Every reception, log after log (those of one log together, in the order
  // the log gave them): what the archive knows of each log, for a copy.
  // `visit` returns false to stop. False with `problem()` when the archive
  // could not be read.
  virtual bool ForEachReception(const std::function<bool(const ListedReception&)>& visit) = 0;
  // Whether the archive keeps which station received each log (a server's
  // does; a file belongs to one station).
  virtual bool keeps_stations() const { return false; }

  // Visits every reception of the beacons received within `range`: each
  // beacon once per log that holds it, in reception time order, the
  // receptions of one beacon together (with the same `beacon`). `unix_ms`
  // is the beacon's time; `count` is not set. What the passes over the
  // stations are made of.
  virtual bool ForEachReceptionWithin(const TimeRange& range,
                                      const std::function<bool(const TimedReception&)>& visit) = 0;
  // The logs (so the stations) that received `beacon`, as ForEachBeacon
  // gave it; none for a beacon the archive does not hold.
  virtual bool ReceivedBy(const ArchivedBeacon& beacon,
                          std::vector<ArchiveReception>& receptions) = 0;

  // Checks the whole archive: the database's own integrity, every chunk
  // against its checksum, every beacon against its hash. False with
  // `problem()` only when the check could not run to its end.
  virtual bool Check(ArchiveCheck& check) = 0;

  virtual const std::string& problem() const = 0;

  // Ends at once, from any thread, whatever call is waiting on the archive
  // (see ArchiveImport::Interrupt); the archive then takes no more calls
  // and must be opened again. A file archive never waits on a network, and
  // ignores it.
  virtual void Interrupt() {}
};

enum class ArchiveAccess {
  // Reading: the archive must exist, and is opened read-only. A reader
  // never writes, migrates or waits: an archive of an older version is read
  // as it is, and no file is left beside one that the reader may not write.
  kExisting,
  // Adding to it: a missing one is created, an older version upgraded.
  kCreateIfMissing,
};

struct ArchiveOpening {
  std::unique_ptr<Archive> archive;  // null when refused
  std::string problem;               // why, a sentence naming the file
};

// Opens the SQLite archive at `path`. A file that is not an archive of this
// program (not SQLite, another SQLite database, a newer version of the
// archive), a symbolic link at `path` or anything but a regular file is
// refused and left untouched; folders on the way may be links.
ArchiveOpening OpenSqliteArchive(const std::string& path, ArchiveAccess access);

// Whether `name` names an archive on a server: a libpq connection URI
// (`postgresql://...`, `postgres://...`) or a connection string of
// `keyword=value` pairs (`service=tz4`, `host=... dbname=...`). Anything
// else is the path of a SQLite file.
bool IsServerArchiveName(const std::string& name);

// `name` as a message, a title or a remembered setting may show it: a
// server's name rebuilt by libpq's parser without any password (see
// server_name.h), a file path as it is.
std::string ArchiveNameForDisplay(const std::string& name);

// The station name beacons are received by when none is given: the host
// name.
std::string DefaultStationName();

// Opens the archive `name`: on a server when IsServerArchiveName, else the
// SQLite file. `station` names who receives the beacons added through it
// (kept by a server archive; a file belongs to one station).
ArchiveOpening OpenArchive(const std::string& name, ArchiveAccess access,
                           const std::string& station = DefaultStationName());

// Told when beacons are added to an archive by any program, so that a
// reader follows them without reading the archive again and again. A
// server's is a connection of its own that LISTENs: its socket becomes
// readable when a notification may be there. A file's watches SQLite's data
// version, which has no socket: its holder asks `Drain` now and then.
class ArchiveNotifications {
 public:
  virtual ~ArchiveNotifications() = default;
  // The socket to wait on (select, poll, a Qt socket notifier); -1 when
  // there is none and `Drain` is to be called every second or so.
  virtual int socket() const = 0;
  // Reads what arrived; true when beacons were added since the last call.
  // False with `problem()` set when the archive can no longer be followed.
  virtual bool Drain(bool& added) = 0;
  virtual const std::string& problem() const = 0;
};

// Follows the archive `name`, whichever back end; null with `problem` when
// it cannot.
std::unique_ptr<ArchiveNotifications> FollowArchive(const std::string& name, std::string& problem);

}  // namespace tz4
