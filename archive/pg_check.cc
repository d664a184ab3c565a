// Checking a server archive: what the server does not already guarantee
// by its own constraints. Every beacon's values and time in the chunks, the
// chunks' shapes and checksums, and that every reception is of a beacon and
// a log the archive holds.
#include <cstdlib>

#include "archive/pg_server.h"

namespace tz4::pg {

// Runs every probe in the read transaction begun here. Each nonzero count becomes a finding of the
// form "N what.", and false means a query failed and the check is incomplete.
bool PgArchive::Check(ArchiveCheck& check) {
  check = ArchiveCheck();
  // From kPackedVersion on, chunks are packed bytes with checksums, and older archives hold
  // arrays, so the shape probes and the later chunk pass differ by format.
  check.checksums = version_ >= kPackedVersion;
  Transaction read(*conn_, kReadSql);
  if (!BeginRead(read)) return false;
  struct Probe {
    const char* sql;
    const char* finding;  // "N " is put before it
  };
  // A packed chunk holds 8 bytes per beacon, and an array chunk one element per beacon in one
  // dimension. Older time chunks are compared with their beacons' times here in SQL; packed ones
  // can only be compared after decoding, in CheckPackedChunks.
  const std::vector<Probe> probes =
      check.checksums
          ? std::vector<
                Probe>{{"SELECT count(*) FROM value_chunk WHERE beacons < 1 OR first_beacon_id < 1"
                        " OR length(\"values\") <> 8 * beacons",
                        "value chunks have the wrong shape"},
                       {"SELECT count(*) FROM time_chunk WHERE beacons < 1 OR first_beacon_id < 1"
                        " OR length(times) <> 8 * beacons",
                        "time chunks have the wrong shape"}}
          : std::vector<Probe>{
                {"SELECT count(*) FROM value_chunk WHERE beacons < 1 OR first_beacon_id < 1"
                 " OR coalesce(array_length(\"values\", 1), 0) <> beacons"
                 " OR array_ndims(\"values\") <> 1",
                 "value chunks have the wrong shape"},
                {"SELECT count(*) FROM time_chunk WHERE beacons < 1 OR first_beacon_id < 1"
                 " OR coalesce(array_length(received_unix_ms, 1), 0) <> beacons",
                 "time chunks have the wrong shape"},
                {"SELECT count(*) FROM time_chunk t WHERE t.received_unix_ms IS DISTINCT FROM"
                 " (SELECT array_agg(received_unix_ms ORDER BY id) FROM beacon"
                 " WHERE id >= t.first_beacon_id AND id < t.first_beacon_id + t.beacons)",
                 "time chunks disagree with their beacons' times"}};
  // The channel probe yields 0 both for an empty archive with no channels and for one with beacons
  // and exactly 93 channels; with beacons and 90 channels it yields -3. The time-chunk probe
  // takes, for each beacon, the chunk starting nearest below its id: with chunks at 1 (100
  // beacons) and 201, beacon 150 falls in the gap and is counted.
  const Probe common[] = {
      {"SELECT count(*) FROM (SELECT channel FROM value_chunk GROUP BY channel"
       " HAVING sum(beacons) <> (SELECT count(*) FROM beacon)) c",
       "channels do not hold a value for every beacon"},
      {"SELECT (SELECT count(DISTINCT channel) FROM value_chunk) - 93 * sign("
       "(SELECT count(*) FROM beacon))",
       "channels are missing or too many"},
      {"SELECT count(*) FROM beacon b WHERE NOT EXISTS (SELECT 1 FROM time_chunk t"
       " WHERE t.first_beacon_id = (SELECT max(first_beacon_id) FROM time_chunk"
       " WHERE first_beacon_id <= b.id) AND b.id < t.first_beacon_id + t.beacons)",
       "beacons have no time chunk"},
      {"SELECT count(*) FROM reception r WHERE NOT EXISTS (SELECT 1 FROM beacon b"
       " WHERE b.id = r.beacon_id) OR NOT EXISTS (SELECT 1 FROM log l WHERE l.id = r.log_id)",
       "receptions are of a beacon or a log the archive does not hold"},
  };
  // Once this is false, find runs no further probe, so a failed query ends the check with the
  // findings gathered so far.
  bool read_all = true;
  const auto find = [&](const Probe& probe) {
    if (!read_all) return;
    // Asked in binary so that integer reads the int8 count.
    Result count = conn_->Exec(probe.sql, {}, true);
    if (!count.ok()) {
      read_all = Fail("checked");
      return;
    }
    const std::int64_t n = count.integer(0, 0);
    // abs turns the channel probe's -3 into "3 channels are missing or too many."
    if (n != 0) check.findings.push_back(std::to_string(std::abs(n)) + " " + probe.finding + ".");
  };
  for (const Probe& probe : probes) find(probe);
  for (const Probe& probe : common) find(probe);
  // On packed archives the chunk pass counts chunks as it verifies them; on older ones only value
  // chunks are counted, here.
  if (read_all && check.checksums) read_all = CheckPackedChunks(check);
  if (read_all && !check.checksums) {
    Result chunks = conn_->Exec("SELECT count(*) FROM value_chunk", {}, true);
    if (chunks.ok()) {
      check.chunks = static_cast<std::uint64_t>(chunks.integer(0, 0));
    } else {
      read_all = Fail("checked");
    }
  }
  // The beacon count is read only when every query before it succeeded.
  if (read_all) {
    Result beacons = conn_->Exec("SELECT count(*) FROM beacon", {}, true);
    if (beacons.ok()) {
      check.beacons = static_cast<std::uint64_t>(beacons.integer(0, 0));
    } else {
      read_all = Fail("checked");
    }
  }
  return read_all;
}

// Every packed chunk against its checksum, read a few hundred at a time,
// and every time chunk against its beacons' rows.
bool PgArchive::CheckPackedChunks(ArchiveCheck& check) {
  // Both cursors yield channel, first beacon, beacon count, bytes and checksum in columns 0 to 4;
  // the time pass puts a fixed channel in column 0 and adds its beacons' own times as column 5.
  struct Pass {
    const char* declare;
    const char* failing;  // "N " is put before it
  };
  // Only chunks of the right length are read: the others were already counted by Check's shape
  // probes, so none is counted twice.
  const Pass passes[] = {
      {"DECLARE checked NO SCROLL CURSOR FOR SELECT channel, first_beacon_id, beacons,"
       " \"values\", checksum FROM value_chunk WHERE length(\"values\") = 8 * beacons",
       "value chunks fail their checksum"},
      {"DECLARE checked NO SCROLL CURSOR FOR SELECT -2, t.first_beacon_id, t.beacons, t.times,"
       " t.checksum, (SELECT array_agg(b.received_unix_ms ORDER BY b.id) FROM beacon b"
       " WHERE b.id >= t.first_beacon_id AND b.id < t.first_beacon_id + t.beacons)"
       " FROM time_chunk t WHERE length(t.times) = 8 * t.beacons",
       "time chunks fail their checksum"},
  };
  // Kept outside the loops so each time chunk reuses their storage.
  std::vector<std::int64_t> times;
  std::vector<std::int64_t> rows_times;
  // Counted across both passes and reported once, after them.
  std::uint64_t disagreeing = 0;
  for (const Pass& pass : passes) {
    // A cursor declared without WITH HOLD exists only inside a transaction, so this must run
    // within Check's read transaction. The cursor is closed after each pass because both passes
    // declare the name checked.
    if (!conn_->Exec(pass.declare).ok()) return Fail("checked");
    std::uint64_t failing = 0;
    while (true) {
      // Fetching 256 rows at a time bounds memory by the fetch rather than the archive; an empty
      // fetch ends the pass.
      Result rows = conn_->Exec("FETCH 256 FROM checked", {}, true);
      if (!rows.ok()) return Fail("checked");
      if (rows.rows() == 0) break;
      for (int r = 0; r < rows.rows(); ++r) {
        const auto channel = static_cast<int>(rows.integer(r, 0));
        const std::int64_t first = rows.integer(r, 1);
        const std::int64_t beacons = rows.integer(r, 2);
        ++check.chunks;
        // A chunk with a NULL, a wrong shape or a wrong checksum is counted and not decoded.
        if (!PackedChunkIsSound(rows, r, 3, channel, first, beacons)) {
          ++failing;
          continue;
        }
        if (channel != kTimeChunkChannel) continue;
        // A time chunk says what its beacons' rows say.
        ChunkTimes(rows, r, 3, version_, first, beacons, times);
        // array_agg over no rows gives NULL, so a chunk whose range holds no beacons disagrees; a
        // NULL time among the rows reads as kNoTime.
        if (rows.null(r, 5) || !ReadInt8Array(rows.bytes(r, 5), rows_times) ||
            rows_times != times) {
          ++disagreeing;
        }
      }
    }
    if (!conn_->Exec("CLOSE checked").ok()) return Fail("checked");
    if (failing != 0) check.findings.push_back(std::to_string(failing) + " " + pass.failing + ".");
  }
  if (disagreeing != 0) {
    check.findings.push_back(std::to_string(disagreeing) +
                             " time chunks disagree with their beacons' times.");
  }
  return true;
}

}  // namespace tz4::pg
