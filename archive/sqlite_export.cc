// The SQLite archive's export: its beacons in time order, a window of them
// at a time, each checked before it is given. Every byte an export gives is
// covered by a checksum: the values by their chunks', a beacon's bytes by
// its hash in a hash chunk (or, in an archive from before them, its row's),
// its reception time by its time chunk, and its other fields are made from
// its bytes. A beacon that fails stops the export there.
#include <algorithm>
#include <limits>

#include "archive/archive_reading.h"
#include "archive/sqlite_archive.h"

namespace tz4 {
namespace {

// Beacons given back together: the chunks that hold their values are read
// once for all of them. Two chunks' worth, so that beacons archived in time
// order read each chunk about once.
constexpr std::size_t kExportWindow = 2 * kChunkBeacons;

// The hash or time chunk that holds a beacon, kept while the beacons asked
// for lie in it: a window's beacons come in runs of ids.
struct HeldChunk {
  std::int64_t first = 0;
  std::int64_t beacons = 0;
  std::vector<std::uint8_t> bytes;
  bool Holds(std::int64_t id) const { return id >= first && id < first + beacons; }
};

}  // namespace

class SqliteArchive::BeaconWindow {
 public:
  explicit BeaconWindow(SqliteArchive& archive) : archive_(archive), db_(*archive.db_) {}

  // Reads where the chunks' runs begin and prepares every statement of the
  // export; false with the archive's problem.
  bool Prepare(const TimeRange& range);
  // Gives every beacon `query` finds, a window at a time: false when the
  // reading failed, `stopped` when the caller had enough.
  bool VisitAll(SqliteStatement& query, const std::function<bool(const ArchivedBeacon&)>& visit,
                bool& stopped);

  // Beacons with a time in time order, then those without one in the order
  // they were archived: two walks of the time index (its entries end with
  // the id), where one ORDER BY over both would make SQLite sort the whole
  // archive in a temporary tree before giving the first beacon.
  SqliteStatement timed;
  SqliteStatement untimed;

 private:
  bool ReadRuns();
  // Reads beacon row `place` of the window from `query`.
  void ReadRow(const SqliteStatement& query, std::size_t place);
  // Checks the first `count` beacons of the window and makes their fields.
  bool CheckBeacons(std::size_t count);
  // The word of beacon `id` in the hash or time chunk that holds it.
  bool WordOf(SqliteStatement& query, const char* kind, int channel, HeldChunk& held,
              std::int64_t id, std::int64_t& word);
  bool HoldChunkOf(SqliteStatement& query, const char* kind, int channel, HeldChunk& held,
                   std::int64_t id);
  // How many times the logs held each beacon of the window.
  bool FillReceptions(std::size_t count);
  bool FillReceptionsOneByOne(std::size_t count);
  // The values of the first `count` beacons of the window.
  bool FillValues(std::size_t count);
  // The values of the beacons by_run_[begin, end), which lie in one run.
  bool FillValuesOfRun(std::size_t begin, std::size_t end);

  SqliteArchive& archive_;
  SqliteDb& db_;
  ChunkRuns runs_;
  bool hash_chunks_ = false;
  bool time_chunks_ = false;
  SqliteStatement chunk_;
  SqliteStatement receptions_in_span_;
  SqliteStatement receptions_of_one_;
  SqliteStatement hash_chunk_;
  SqliteStatement time_chunk_;

  std::vector<ArchivedBeacon> window_ = std::vector<ArchivedBeacon>(kExportWindow);
  std::vector<std::vector<std::uint8_t>> data_ =
      std::vector<std::vector<std::uint8_t>>(kExportWindow);
  std::vector<std::int64_t> data_hashes_ = std::vector<std::int64_t>(kExportWindow);
  std::vector<std::int64_t> ids_ = std::vector<std::int64_t>(kExportWindow);
  // (run, place in the window) of each beacon of the window, sorted by run.
  std::vector<std::pair<std::size_t, std::size_t>> by_run_;
  std::vector<std::uint64_t> span_receptions_;
  HeldChunk held_hashes_;
  HeldChunk held_times_;
  BeaconFields fields_;
};

bool SqliteArchive::ReadBeacons(const TimeRange& range,
                                const std::function<bool(const ArchivedBeacon&)>& visit) {
  BeaconWindow window(*this);
  if (!window.Prepare(range)) return false;
  bool stopped = false;
  if (!window.VisitAll(window.timed, visit, stopped)) return false;
  const bool bounded = range.since_unix_ms || range.until_unix_ms;
  if (stopped || bounded) return true;
  return window.VisitAll(window.untimed, visit, stopped);
}

bool SqliteArchive::BeaconWindow::ReadRuns() {
  SqliteStatement runs = db_.Prepare(
      "SELECT first_beacon_id, beacons FROM value_chunk WHERE channel = 0"
      " ORDER BY first_beacon_id");
  SqliteStatement::Step step;
  while ((step = runs.Next()) == SqliteStatement::Step::kRow) {
    runs_.first.push_back(runs.Int(0));
    runs_.beacons.push_back(runs.Int(1));
  }
  return step == SqliteStatement::Step::kDone || archive_.Fail("read");
}

bool SqliteArchive::BeaconWindow::Prepare(const TimeRange& range) {
  if (!ReadRuns()) return false;
  const int version = archive_.version_;
  const std::string checksum = version >= kChecksumVersion ? "checksum" : "NULL";
  chunk_ = db_.Prepare("SELECT \"values\", " + checksum +
                       " FROM value_chunk WHERE channel = ? AND first_beacon_id = ?");
  const std::string columns = "SELECT id, received_unix_ms, data, data_hash FROM beacon";
  timed = db_.Prepare(columns +
                      " WHERE received_unix_ms BETWEEN ?1 AND ?2 ORDER BY received_unix_ms, id");
  untimed = db_.Prepare(columns + " WHERE received_unix_ms IS NULL ORDER BY id");
  // For the ids of a window together, a walk of the reception table's key
  // over their span, where a lookup per beacon cost a fifth of the reading;
  // one by one only for a window whose ids lie far apart (beacons archived
  // out of time order).
  receptions_in_span_ = db_.Prepare(
      "SELECT beacon_id, sum(count) FROM reception WHERE beacon_id BETWEEN ? AND ?"
      " GROUP BY beacon_id");
  receptions_of_one_ =
      db_.Prepare("SELECT coalesce(sum(count), 0) FROM reception WHERE beacon_id = ?");
  hash_chunks_ = version >= kHashChunkVersion;
  time_chunks_ = version >= kTimeChunkVersion;
  if (hash_chunks_) {
    hash_chunk_ = db_.Prepare("SELECT first_beacon_id, beacons, hashes, " + checksum +
                              " FROM hash_chunk WHERE first_beacon_id <= ?"
                              " ORDER BY first_beacon_id DESC LIMIT 1");
  }
  if (time_chunks_) {
    time_chunk_ = db_.Prepare(
        "SELECT first_beacon_id, beacons, times, checksum FROM time_chunk"
        " WHERE first_beacon_id <= ? ORDER BY first_beacon_id DESC LIMIT 1");
  }
  if (!timed || !untimed || !chunk_ || !receptions_in_span_ || !receptions_of_one_ ||
      (hash_chunks_ && !hash_chunk_) || (time_chunks_ && !time_chunk_)) {
    return archive_.Fail("read");
  }
  timed.Bind(1, RangeSince(range)).Bind(2, RangeUntil(range));
  return true;
}

bool SqliteArchive::BeaconWindow::VisitAll(SqliteStatement& query,
                                           const std::function<bool(const ArchivedBeacon&)>& visit,
                                           bool& stopped) {
  std::size_t count = 0;
  bool more = true;
  while (more) {
    const SqliteStatement::Step step = query.Next();
    if (step == SqliteStatement::Step::kRow) {
      ReadRow(query, count++);
      if (count < kExportWindow) continue;
    } else if (step == SqliteStatement::Step::kError) {
      return archive_.Fail("read");
    } else {
      more = false;
    }
    if (count > 0 && (!CheckBeacons(count) || !FillReceptions(count) || !FillValues(count))) {
      return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (!visit(window_[i])) {
        stopped = true;
        return true;
      }
    }
    count = 0;
  }
  return true;
}

void SqliteArchive::BeaconWindow::ReadRow(const SqliteStatement& query, std::size_t place) {
  ArchivedBeacon& beacon = window_[place];
  ids_[place] = query.Int(0);
  beacon.received_unix_ms.reset();
  if (!query.IsNull(1)) beacon.received_unix_ms = static_cast<std::uint64_t>(query.Int(1));
  beacon.record.ReceivedUnixMs = beacon.received_unix_ms;
  const std::span<const std::uint8_t> bytes = query.Blob(2);
  data_[place].assign(bytes.begin(), bytes.end());
  data_hashes_[place] = query.Int(3);
}

bool SqliteArchive::BeaconWindow::CheckBeacons(std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::int64_t id = ids_[i];
    if (data_[i].size() != kInfoBytes) {
      return archive_.Damaged(ExportStopDamage(id, " does not hold 128 information bytes"));
    }
    const std::span<const std::uint8_t, kInfoBytes> bytes(data_[i].data(), kInfoBytes);
    std::int64_t hash = data_hashes_[i];
    if (hash_chunks_ &&
        !WordOf(hash_chunk_, "hash chunk", kHashChunkChannel, held_hashes_, id, hash)) {
      return false;
    }
    if (HashOf(bytes) != hash) {
      return archive_.Damaged(ExportStopDamage(id, "'s bytes do not match its hash"));
    }
    std::int64_t time = kNoTime;
    if (time_chunks_ &&
        !WordOf(time_chunk_, "time chunk", kTimeChunkChannel, held_times_, id, time)) {
      return false;
    }
    if (time_chunks_ && time != StoredTime(window_[i].received_unix_ms).value_or(kNoTime)) {
      return archive_.Damaged(
          ExportStopDamage(id, "'s reception time is not the one in its time chunk"));
    }
    fields_.Fill(bytes, window_[i].record);
  }
  return true;
}

bool SqliteArchive::BeaconWindow::WordOf(SqliteStatement& query, const char* kind, int channel,
                                         HeldChunk& held, std::int64_t id, std::int64_t& word) {
  if (!held.Holds(id) && !HoldChunkOf(query, kind, channel, held, id)) return false;
  word = static_cast<std::int64_t>(WordAt(held.bytes, static_cast<std::size_t>(id - held.first)));
  return true;
}

bool SqliteArchive::BeaconWindow::HoldChunkOf(SqliteStatement& query, const char* kind, int channel,
                                              HeldChunk& held, std::int64_t id) {
  const SqliteStatement::Step step = query.Bind(1, id).Next();
  if (step == SqliteStatement::Step::kError) return archive_.Fail("read");
  held = {};
  std::optional<std::int64_t> checksum;
  if (step == SqliteStatement::Step::kRow) {
    held.first = query.Int(0);
    held.beacons = query.Int(1);
    const std::span<const std::uint8_t> bytes = query.Blob(2);
    held.bytes.assign(bytes.begin(), bytes.end());
    checksum = query.OptionalInt(3);
  }
  query.Reset();
  if (step == SqliteStatement::Step::kRow &&
      !archive_.ChunkSound(kind, channel, held.first, held.beacons, held.bytes, checksum)) {
    held = {};
    return false;
  }
  if (!held.Holds(id)) {
    held = {};
    return archive_.Damaged("beacon " + std::to_string(id) + " is in no " + kind +
                            "; the export stops before it.");
  }
  return true;
}

bool SqliteArchive::BeaconWindow::FillReceptions(std::size_t count) {
  const auto [low, high] = std::minmax_element(ids_.begin(), ids_.begin() + count);
  const auto span = static_cast<std::uint64_t>(*high - *low) + 1;
  if (span > 4 * count) return FillReceptionsOneByOne(count);
  span_receptions_.assign(span, 0);
  receptions_in_span_.Bind(1, *low).Bind(2, *high);
  SqliteStatement::Step step;
  while ((step = receptions_in_span_.Next()) == SqliteStatement::Step::kRow) {
    span_receptions_[static_cast<std::size_t>(receptions_in_span_.Int(0) - *low)] =
        static_cast<std::uint64_t>(receptions_in_span_.Int(1));
  }
  receptions_in_span_.Reset();
  if (step != SqliteStatement::Step::kDone) return archive_.Fail("read");
  for (std::size_t i = 0; i < count; ++i) {
    window_[i].receptions = span_receptions_[static_cast<std::size_t>(ids_[i] - *low)];
  }
  return true;
}

bool SqliteArchive::BeaconWindow::FillReceptionsOneByOne(std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const SqliteStatement::Step step = receptions_of_one_.Bind(1, ids_[i]).Next();
    if (step == SqliteStatement::Step::kRow) {
      window_[i].receptions = static_cast<std::uint64_t>(receptions_of_one_.Int(0));
    }
    receptions_of_one_.Reset();
    if (step != SqliteStatement::Step::kRow) return archive_.Fail("read");
  }
  return true;
}

bool SqliteArchive::BeaconWindow::FillValues(std::size_t count) {
  by_run_.clear();
  for (std::size_t i = 0; i < count; ++i) {
    const std::optional<std::size_t> run = runs_.RunOf(ids_[i]);
    if (!run) return archive_.Damaged(NoValuesDamage(ids_[i]));
    by_run_.emplace_back(*run, i);
  }
  std::sort(by_run_.begin(), by_run_.end());
  for (std::size_t begin = 0; begin < by_run_.size();) {
    std::size_t end = begin;
    while (end < by_run_.size() && by_run_[end].first == by_run_[begin].first) ++end;
    if (!FillValuesOfRun(begin, end)) return false;
    begin = end;
  }
  return true;
}

bool SqliteArchive::BeaconWindow::FillValuesOfRun(std::size_t begin, std::size_t end) {
  const std::size_t run = by_run_[begin].first;
  const std::int64_t first = runs_.first[run];
  for (int channel = 0; channel < kChannelCount; ++channel) {
    const SqliteStatement::Step step = chunk_.Bind(1, channel).Bind(2, first).Next();
    if (step == SqliteStatement::Step::kError) return archive_.Fail("read");
    if (step == SqliteStatement::Step::kDone) {
      chunk_.Reset();
      return archive_.Damaged(NoValuesDamage(ids_[by_run_[begin].second]));
    }
    const std::span<const std::uint8_t> bytes = chunk_.Blob(0);
    if (!archive_.ChunkSound("value chunk", channel, first, runs_.beacons[run], bytes,
                             chunk_.OptionalInt(1))) {
      chunk_.Reset();
      return false;
    }
    for (std::size_t k = begin; k < end; ++k) {
      const std::size_t place = by_run_[k].second;
      const auto index = static_cast<std::size_t>(ids_[place] - first);
      window_[place].record.Values[static_cast<std::size_t>(channel)] = ValueAt(bytes, index);
    }
    chunk_.Reset();
  }
  return true;
}

}  // namespace tz4
