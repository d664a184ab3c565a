// Reading the SQLite archive: the export by time, one channel's trend, the
// totals, and the check of the whole archive. Each runs in one read
// transaction, so that an import committed meanwhile is wholly seen or not
// at all, and every chunk read is verified against its checksum (in an
// archive of a version that has them): damage is said, never exported.
#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <map>

#include "archive/sqlite_archive.h"
#include "decoder/hex_dump.h"
#include "decoder/printable_text.h"

namespace tz4 {
namespace {

// Reads one beacon row: id, received_unix_ms, sequence, date_time,
// error_code, error_address, data. The values come from the chunks, the
// receptions from their own table.
std::int64_t ReadBeaconRow(const SqliteStatement& s, ArchivedBeacon& beacon) {
  beacon.received_unix_ms.reset();
  if (!s.IsNull(1)) beacon.received_unix_ms = static_cast<std::uint64_t>(s.Int(1));
  TlmRecord& record = beacon.record;
  record.SequenceNumber = static_cast<double>(s.Int(2));
  record.DateTimeText = s.Text(3);
  record.ErrorCode = static_cast<std::int16_t>(s.Int(4));
  record.ErrorAddress = s.Text(5);
  const std::span<const std::uint8_t> data = s.Blob(6);
  SetInformationField(record, data);
  record.ReceivedUnixMs = beacon.received_unix_ms;
  return s.Int(0);
}

// Millions of points are hundreds of megabytes touched for the first time:
// in the kernel's large pages (2 MB, where it gives them on request) they
// are mapped in a few hundred steps instead of tens of thousands, which
// otherwise took a third of a trend over ten million beacons.
void AskForLargePages(void* data, std::size_t bytes) {
  constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (start + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t end = (start + bytes) & ~(kLargePage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

std::int64_t Clamped(std::uint64_t ms) {
  return static_cast<std::int64_t>(
      std::min<std::uint64_t>(ms, std::numeric_limits<std::int64_t>::max()));
}

// Beacons given back together by ForEachBeacon: the chunks that hold their
// values are read once for all of them. Two chunks' worth, so that beacons
// archived in time order read each chunk about once.
constexpr std::size_t kExportWindow = 2 * kChunkBeacons;

// The findings of a check, at most a few of each kind: a damaged page can
// make a million beacons wrong, and the first of them say what is wrong.
class Findings {
 public:
  explicit Findings(std::vector<std::string>& out) : out_(out) {}
  ~Findings() {
    for (const auto& [kind, more] : more_) {
      out_.push_back("... and " + std::to_string(more) + " more " + kind + ".");
    }
  }
  void Add(const std::string& kind, std::string finding) {
    if (++seen_[kind] > kShown) {
      ++more_[kind];
      return;
    }
    out_.push_back(std::move(finding));
  }

 private:
  static constexpr int kShown = 10;
  std::vector<std::string>& out_;
  std::map<std::string, int> seen_;
  std::map<std::string, std::uint64_t> more_;
};

// A finding as a sentence of its own.
std::string Sentence(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
    text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

std::string Beacons(std::int64_t first, std::int64_t count) {
  return "beacons " + std::to_string(first) + " to " + std::to_string(first + count - 1);
}

// The `count` 64-bit words of a chunk whose shape was checked.
std::vector<std::int64_t> Words(std::span<const std::uint8_t> bytes, std::int64_t count) {
  std::vector<std::int64_t> words(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < words.size(); ++i) {
    words[i] = static_cast<std::int64_t>(WordAt(bytes, i));
  }
  return words;
}

}  // namespace

bool SqliteArchive::Fail(std::string_view doing) {
  // A page SQLite finds malformed on the way is damage, said as such: an
  // import stops there and adds nothing.
  const int code = db_->failure_code();
  if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB) {
    return Damaged("SQLite finds \"" + db_->failure().message +
                   "\". No log is added to a damaged archive (tz4-decode --check-archive "
                   "says more).");
  }
  problem_ = "The archive " + QuotedPath(path_) + " could not be " + std::string(doing) + ": " +
             db_->failure().message + ".";
  return false;
}

bool SqliteArchive::Damaged(std::string_view what) {
  problem_ = "The archive " + QuotedPath(path_) + " is damaged: " + std::string(what);
  return false;
}

std::string SqliteArchive::ChunkDamage(const char* kind, int channel, std::int64_t first_id,
                                       std::int64_t beacons, std::span<const std::uint8_t> bytes,
                                       std::optional<std::int64_t> checksum) const {
  const std::string which =
      std::string(kind) +
      (channel == kHashChunkChannel ? "" : " of channel " + std::to_string(channel)) + " for " +
      Beacons(first_id, beacons);
  if (!ChunkShapeIsSound(first_id, beacons, bytes.size())) return "a " + which + " is cut.";
  if (checksum && version_ >= kChecksumVersion &&
      *checksum != ChunkChecksum(channel, first_id, beacons, bytes)) {
    return "the " + which + " fails its checksum.";
  }
  return {};
}

bool SqliteArchive::ChunkSound(const char* kind, int channel, std::int64_t first_id,
                               std::int64_t beacons, std::span<const std::uint8_t> bytes,
                               std::optional<std::int64_t> checksum) {
  const std::string damage = ChunkDamage(kind, channel, first_id, beacons, bytes, checksum);
  return damage.empty() || Damaged(damage);
}

bool SqliteArchive::ForEachBeacon(const TimeRange& range,
                                  const std::function<bool(const ArchivedBeacon&)>& visit) {
  // One read transaction: the beacons of one moment, whatever imports run.
  std::optional<SqliteTransaction> transaction;
  if (sqlite3_get_autocommit(db_->get()) != 0) {
    transaction.emplace(*db_, SqliteTransaction::Kind::kRead);
    if (!transaction->begun()) return Fail("read");
  }
  return ReadBeacons(range, visit);
}

// The beacons of an export, read a window at a time: their rows as the
// caller's query gives them, then the receptions and the values of the whole
// window at once, each value chunk read once for all the window's beacons
// in its run.
class SqliteArchive::BeaconWindow {
 public:
  explicit BeaconWindow(SqliteArchive& archive) : archive_(archive) {}

  // Reads where each run of chunks begins and prepares the statements;
  // false when SQLite failed.
  bool Prepare() {
    SqliteDb& db = *archive_.db_;
    // Every channel's chunks cover the same runs of beacon ids, written
    // together.
    {
      SqliteStatement runs = db.Prepare(
          "SELECT first_beacon_id, beacons FROM value_chunk WHERE channel = 0"
          " ORDER BY first_beacon_id");
      SqliteStatement::Step step;
      while ((step = runs.Next()) == SqliteStatement::Step::kRow) {
        run_first_.push_back(runs.Int(0));
        run_beacons_.push_back(runs.Int(1));
      }
      if (step != SqliteStatement::Step::kDone) return false;
    }
    const bool checksummed = archive_.version_ >= kChecksumVersion;
    chunk_ = db.Prepare(std::string("SELECT \"values\", ") + (checksummed ? "checksum" : "NULL") +
                        " FROM value_chunk WHERE channel = ? AND first_beacon_id = ?");
    // How many times the logs held each beacon: for the ids of a window
    // together, a walk of the reception table's key over their span, where
    // a lookup per beacon cost a fifth of the reading; one by one only for
    // a window whose ids lie far apart (beacons archived out of time order).
    receptions_in_span_ = db.Prepare(
        "SELECT beacon_id, sum(count) FROM reception WHERE beacon_id BETWEEN ? AND ?"
        " GROUP BY beacon_id");
    receptions_of_one_ =
        db.Prepare("SELECT coalesce(sum(count), 0) FROM reception WHERE beacon_id = ?");
    return chunk_ && receptions_in_span_ && receptions_of_one_;
  }

  // Gives `visit` every beacon `query` yields; false when the reading
  // failed. stopped() tells whether `visit` had enough.
  bool VisitAll(SqliteStatement& query, const std::function<bool(const ArchivedBeacon&)>& visit) {
    std::size_t count = 0;
    bool more = true;
    while (more) {
      const SqliteStatement::Step step = query.Next();
      if (step == SqliteStatement::Step::kRow) {
        ids_[count] = ReadBeaconRow(query, window_[count]);
        ++count;
        if (count < kExportWindow) continue;
      } else if (step == SqliteStatement::Step::kError) {
        return archive_.Fail("read");
      } else {
        more = false;
      }
      if (count > 0 && (!FillReceptions(count) || !FillValues(count))) return false;
      for (std::size_t i = 0; i < count; ++i) {
        if (!visit(window_[i])) {
          stopped_ = true;
          return true;
        }
      }
      count = 0;
    }
    return true;
  }

  bool stopped() const { return stopped_; }

 private:
  bool FillReceptions(std::size_t count) {
    const auto [low, high] = std::minmax_element(ids_.begin(), ids_.begin() + count);
    const auto span = static_cast<std::uint64_t>(*high - *low) + 1;
    if (span <= 4 * count) {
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

  bool NoValues(std::int64_t id) {
    return archive_.Damaged("beacon " + std::to_string(id) + " has no values by channel.");
  }

  // Fills in the values of the first `count` beacons of the window.
  bool FillValues(std::size_t count) {
    by_run_.clear();
    for (std::size_t i = 0; i < count; ++i) {
      const auto after = std::upper_bound(run_first_.begin(), run_first_.end(), ids_[i]);
      const auto run = static_cast<std::size_t>(after - run_first_.begin());
      if (run == 0 || ids_[i] >= run_first_[run - 1] + run_beacons_[run - 1]) {
        return NoValues(ids_[i]);
      }
      by_run_.emplace_back(run - 1, i);
    }
    std::sort(by_run_.begin(), by_run_.end());
    for (std::size_t begin = 0; begin < by_run_.size();) {
      const std::size_t run = by_run_[begin].first;
      std::size_t end = begin;
      while (end < by_run_.size() && by_run_[end].first == run) ++end;
      for (int channel = 0; channel < kChannelCount; ++channel) {
        const SqliteStatement::Step step = chunk_.Bind(1, channel).Bind(2, run_first_[run]).Next();
        if (step == SqliteStatement::Step::kError) return archive_.Fail("read");
        if (step == SqliteStatement::Step::kDone) {
          chunk_.Reset();
          return NoValues(ids_[by_run_[begin].second]);
        }
        const std::span<const std::uint8_t> bytes = chunk_.Blob(0);
        if (!archive_.ChunkSound("value chunk", channel, run_first_[run], run_beacons_[run], bytes,
                                 chunk_.OptionalInt(1))) {
          chunk_.Reset();
          return false;
        }
        for (std::size_t k = begin; k < end; ++k) {
          const std::size_t place = by_run_[k].second;
          const auto index = static_cast<std::size_t>(ids_[place] - run_first_[run]);
          window_[place].record.Values[static_cast<std::size_t>(channel)] = ValueAt(bytes, index);
        }
        chunk_.Reset();
      }
      begin = end;
    }
    return true;
  }

  SqliteArchive& archive_;
  // Where each run of chunks begins, and how many beacons it holds.
  std::vector<std::int64_t> run_first_;
  std::vector<std::int64_t> run_beacons_;
  SqliteStatement chunk_;
  SqliteStatement receptions_in_span_;
  SqliteStatement receptions_of_one_;
  std::vector<ArchivedBeacon> window_ = std::vector<ArchivedBeacon>(kExportWindow);
  std::vector<std::int64_t> ids_ = std::vector<std::int64_t>(kExportWindow);
  // (run, place in the window) of each beacon of the window, sorted by run.
  std::vector<std::pair<std::size_t, std::size_t>> by_run_;
  std::vector<std::uint64_t> span_receptions_;
  bool stopped_ = false;
};

bool SqliteArchive::ReadBeacons(const TimeRange& range,
                                const std::function<bool(const ArchivedBeacon&)>& visit) {
  BeaconWindow window(*this);
  if (!window.Prepare()) return Fail("read");
  // Beacons with a time in time order, then those without one in the order
  // they were archived: two walks of the time index (its entries end with
  // the id), where one ORDER BY over both would make SQLite sort the whole
  // archive in a temporary tree before giving the first beacon.
  const std::string columns =
      "SELECT id, received_unix_ms, sequence, date_time, error_code, error_address, data"
      " FROM beacon";
  const bool bounded = range.since_unix_ms || range.until_unix_ms;
  SqliteStatement timed = db_->Prepare(
      columns + " WHERE received_unix_ms BETWEEN ?1 AND ?2 ORDER BY received_unix_ms, id");
  SqliteStatement untimed = db_->Prepare(columns + " WHERE received_unix_ms IS NULL ORDER BY id");
  if (!timed || !untimed) return Fail("read");
  timed.Bind(1, Clamped(range.since_unix_ms.value_or(0)))
      .Bind(2, Clamped(range.until_unix_ms.value_or(std::numeric_limits<std::uint64_t>::max())));
  if (!window.VisitAll(timed, visit)) return false;
  if (window.stopped() || bounded) return true;
  return window.VisitAll(untimed, visit);
}

bool SqliteArchive::Trend(int channel, std::vector<TrendPoint>& points) {
  points.clear();
  if (channel < 0 || channel >= kChannelCount) return true;
  // One read transaction for the chunks and the times, so that an import
  // committed in between is either wholly seen or not at all.
  std::optional<SqliteTransaction> transaction;
  if (sqlite3_get_autocommit(db_->get()) != 0) {
    transaction.emplace(*db_, SqliteTransaction::Kind::kRead);
    if (!transaction->begun()) return Fail("read");
  }
  const bool read = version_ >= kTimeChunkVersion ? ReadTrendFromChunks(channel, {}, points)
                                                  : ReadTrend(channel, points);
  if (!read) points.clear();
  return read;
}

bool SqliteArchive::TrendWithin(int channel, const TimeRange& range,
                                std::vector<TrendPoint>& points) {
  if (version_ < kTimeChunkVersion) return Archive::TrendWithin(channel, range, points);
  points.clear();
  if (channel < 0 || channel >= kChannelCount) return true;
  std::optional<SqliteTransaction> transaction;
  if (sqlite3_get_autocommit(db_->get()) != 0) {
    transaction.emplace(*db_, SqliteTransaction::Kind::kRead);
    if (!transaction->begun()) return Fail("read");
  }
  const bool read = ReadTrendFromChunks(channel, range, points);
  if (!read) points.clear();
  return read;
}

bool SqliteArchive::ReadTrendFromChunks(int channel, const TimeRange& range,
                                        std::vector<TrendPoint>& points) {
  // The time chunks of the range (found by their earliest and latest time
  // alone), each with the channel's value chunk of the same beacons: 16
  // bytes a beacon, in two blobs, for every beacon of the range.
  std::string sql =
      "SELECT t.first_beacon_id, t.beacons, t.times, t.checksum, v.beacons, v.\"values\","
      " v.checksum FROM time_chunk t LEFT JOIN value_chunk v"
      " ON v.channel = ?1 AND v.first_beacon_id = t.first_beacon_id";
  const bool bounded = range.since_unix_ms || range.until_unix_ms;
  if (bounded) sql += " WHERE t.latest_unix_ms >= ?2 AND t.earliest_unix_ms <= ?3";
  sql += " ORDER BY t.first_beacon_id";
  SqliteStatement chunks = db_->Prepare(sql);
  if (!chunks) return Fail("read");
  chunks.Bind(1, channel);
  const std::int64_t since = Clamped(range.since_unix_ms.value_or(0));
  const std::int64_t until =
      Clamped(range.until_unix_ms.value_or(std::numeric_limits<std::uint64_t>::max()));
  if (bounded) chunks.Bind(2, since).Bind(3, until);
  points.clear();
  {
    // Room for every beacon of the chunks, made once.
    SqliteStatement total =
        db_->Prepare(std::string("SELECT coalesce(sum(timed), 0) FROM time_chunk") +
                     (bounded ? " WHERE latest_unix_ms >= ?1 AND earliest_unix_ms <= ?2" : ""));
    if (bounded) total.Bind(1, since).Bind(2, until);
    if (total.Next() != SqliteStatement::Step::kRow) return Fail("read");
    points.reserve(static_cast<std::size_t>(total.Int(0)));
    AskForLargePages(points.data(), points.capacity() * sizeof(TrendPoint));
  }
  // Beacons archived in time order (as they mostly are) come out in time
  // order; the others are sorted by time, equal times staying in the order
  // of their ids, as the time index gives them.
  bool ordered = true;
  SqliteStatement::Step step;
  while ((step = chunks.Next()) == SqliteStatement::Step::kRow) {
    const std::int64_t first = chunks.Int(0);
    const std::int64_t count = chunks.Int(1);
    const std::span<const std::uint8_t> times = chunks.Blob(2);
    if (!ChunkSound("time chunk", kTimeChunkChannel, first, count, times, chunks.Int(3))) {
      return false;
    }
    if (chunks.IsNull(4) || chunks.Int(4) != count) {
      return Damaged("beacon " + std::to_string(first) + " has no values by channel.");
    }
    const std::span<const std::uint8_t> values = chunks.Blob(5);
    if (!ChunkSound("value chunk", channel, first, count, values, chunks.Int(6))) return false;
    // Room for the whole chunk at once, given back below for the beacons
    // left out: no check per beacon.
    std::size_t kept = points.size();
    points.resize(kept + static_cast<std::size_t>(count));
    TrendPoint* const out = points.data();
    std::uint64_t latest = kept == 0 ? 0 : out[kept - 1].unix_ms;
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
      const auto time = static_cast<std::int64_t>(WordAt(times, i));
      if (time == kNoTime || time < since || time > until) continue;
      const auto unix_ms = static_cast<std::uint64_t>(time);
      ordered = ordered && unix_ms >= latest;
      latest = unix_ms;
      out[kept++] = {unix_ms, std::bit_cast<double>(WordAt(values, i))};
    }
    points.resize(kept);
  }
  if (step != SqliteStatement::Step::kDone) return Fail("read");
  if (!ordered) {
    std::stable_sort(points.begin(), points.end(), [](const TrendPoint& a, const TrendPoint& b) {
      return a.unix_ms < b.unix_ms;
    });
  }
  return true;
}

bool SqliteArchive::ReadTrend(int channel, std::vector<TrendPoint>& points) {
  // The channel's values, by beacon id. Ids run from 1 without gaps (no
  // beacon is ever removed), so a plain array holds them.
  std::vector<double> values;
  std::vector<bool> known;
  {
    SqliteStatement chunks =
        db_->Prepare(std::string("SELECT first_beacon_id, beacons, \"values\", ") +
                     (version_ >= kChecksumVersion ? "checksum" : "NULL") +
                     " FROM value_chunk WHERE channel = ? ORDER BY first_beacon_id");
    chunks.Bind(1, channel);
    SqliteStatement::Step step;
    while ((step = chunks.Next()) == SqliteStatement::Step::kRow) {
      const std::int64_t first = chunks.Int(0);
      const std::int64_t count = chunks.Int(1);
      const std::span<const std::uint8_t> bytes = chunks.Blob(2);
      if (!ChunkSound("value chunk", channel, first, count, bytes, chunks.OptionalInt(3))) {
        return false;
      }
      const auto end = static_cast<std::size_t>(first + count);
      if (values.size() < end) {
        values.resize(std::max(end, values.size() * 2));
        known.resize(values.size());
      }
      for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
        values[static_cast<std::size_t>(first) + i] = ValueAt(bytes, i);
        known[static_cast<std::size_t>(first) + i] = true;
      }
    }
    if (step != SqliteStatement::Step::kDone) return Fail("read");
  }
  // The times and ids from the time index alone, already in time order
  // (equal times by id, the order the beacons were archived in).
  SqliteStatement times = db_->Prepare(
      "SELECT received_unix_ms, id FROM beacon INDEXED BY beacon_by_time"
      " WHERE received_unix_ms IS NOT NULL ORDER BY received_unix_ms, id");
  points.reserve(values.size());
  SqliteStatement::Step step;
  while ((step = times.Next()) == SqliteStatement::Step::kRow) {
    const auto id = static_cast<std::size_t>(times.Int(1));
    if (id >= values.size() || !known[id]) {
      return Damaged("beacon " + std::to_string(id) + " has no values by channel.");
    }
    points.push_back({static_cast<std::uint64_t>(times.Int(0)), values[id]});
  }
  if (step != SqliteStatement::Step::kDone) return Fail("read");
  return true;
}

bool SqliteArchive::Totals(ArchiveTotals& totals) {
  // From the chunks' rows (a step each, not their blobs): the hash chunks
  // account for every beacon, the time chunks for every time.
  SqliteStatement query = db_->Prepare(
      version_ >= kTimeChunkVersion
          ? "SELECT (SELECT coalesce(sum(beacons), 0) FROM hash_chunk), (SELECT count(*) FROM log),"
            " coalesce(sum(timed), 0), min(earliest_unix_ms), max(latest_unix_ms) FROM time_chunk"
          : "SELECT (SELECT count(*) FROM beacon), (SELECT count(*) FROM log),"
            " count(received_unix_ms), min(received_unix_ms), max(received_unix_ms)"
            " FROM beacon");
  if (query.Next() != SqliteStatement::Step::kRow) return Fail("read");
  totals.beacons = static_cast<std::uint64_t>(query.Int(0));
  totals.logs = static_cast<std::uint64_t>(query.Int(1));
  totals.timed_beacons = static_cast<std::uint64_t>(query.Int(2));
  totals.first_unix_ms.reset();
  totals.last_unix_ms.reset();
  if (!query.IsNull(3)) {
    totals.first_unix_ms = static_cast<std::uint64_t>(query.Int(3));
    totals.last_unix_ms = static_cast<std::uint64_t>(query.Int(4));
  }
  return true;
}

bool SqliteArchive::Check(ArchiveCheck& check) {
  check = {};
  check.checksums = version_ >= kChecksumVersion;
  SqliteTransaction transaction(*db_, SqliteTransaction::Kind::kRead);
  if (!transaction.begun()) return Fail("read");
  return ReadCheck(check);
}

// What the steps of a check share: the findings, and what each kind of
// chunk says of each beacon id, for the walk over the beacons at the end.
struct SqliteArchive::CheckState {
  CheckState(ArchiveCheck& check_into, Findings& findings_into, std::size_t ids)
      : check(check_into), findings(findings_into), beacon_ids(ids) {}

  ArchiveCheck& check;
  Findings& findings;
  std::size_t beacon_ids;  // one past the last id
  std::vector<bool> has_values;
  std::vector<std::int64_t> chunk_hash;
  std::vector<bool> hashed;
  bool timed = false;
  std::vector<std::int64_t> chunk_time;
  std::vector<bool> has_time;

  // Gives each beacon of a hash or time chunk (ids from `first` on) its
  // word, in `by_id`; an id no beacon has is a finding.
  void Spread(std::int64_t first, const std::vector<std::int64_t>& words, const std::string& what,
              const char* kind, std::vector<std::int64_t>& by_id, std::vector<bool>& held) {
    for (std::size_t i = 0; i < words.size(); ++i) {
      const std::int64_t id = first + static_cast<std::int64_t>(i);
      if (id < 1 || static_cast<std::size_t>(id) >= beacon_ids) {
        findings.Add(kind, "A " + what + " chunk holds the " + what + " of beacon " +
                               std::to_string(id) + ", which does not exist.");
        continue;
      }
      by_id[static_cast<std::size_t>(id)] = words[i];
      held[static_cast<std::size_t>(id)] = true;
    }
  }
};

bool SqliteArchive::ReadCheck(ArchiveCheck& check) {
  Findings findings(check.findings);
  const auto could_not = [&](const char* what) {
    findings.Add("failures", std::string("SQLite could not read ") + what + ": " +
                                 db_->failure().message + ".");
    return true;
  };

  // SQLite's own check: every page, every record, every index against its
  // table.
  {
    SqliteStatement integrity = db_->Prepare("PRAGMA integrity_check");
    SqliteStatement::Step step;
    while ((step = integrity.Next()) == SqliteStatement::Step::kRow) {
      const std::string said = integrity.Text(0);
      if (said != "ok") findings.Add("integrity findings", "SQLite's integrity check: " + said);
    }
    if (step != SqliteStatement::Step::kDone) return could_not("it for its integrity check");
  }

  const std::optional<std::int64_t> last_id =
      db_->QueryInt("SELECT coalesce(max(id), 0) FROM beacon");
  if (!last_id) return could_not("its beacons");
  // Ids run from 1 without gaps; one past 2^40 is a damaged row, and the
  // checks by id below would not fit in memory.
  if (*last_id > (std::int64_t{1} << 40)) {
    findings.Add("damaged beacons",
                 "A beacon has the id " + std::to_string(*last_id) + ", which no archive reaches.");
    return true;
  }
  CheckState state(check, findings,
                   static_cast<std::size_t>(std::max<std::int64_t>(*last_id, 0)) + 1);
  if (!CheckValueChunks(state)) return could_not("its value chunks");
  if (!CheckHashChunks(state)) return could_not("its hash chunks");
  if (!CheckTimeChunks(state)) return could_not("its time chunks");
  if (!CheckBeacons(state)) return could_not("its beacons");
  return true;
}

// Every value chunk: its shape and checksum, and which beacons each
// channel's chunks cover (every channel the same runs).
bool SqliteArchive::CheckValueChunks(CheckState& state) {
  std::map<int, std::vector<std::pair<std::int64_t, std::int64_t>>> runs;
  {
    SqliteStatement chunks =
        db_->Prepare(std::string("SELECT channel, first_beacon_id, beacons, \"values\", ") +
                     (state.check.checksums ? "checksum" : "NULL") +
                     " FROM value_chunk ORDER BY channel, first_beacon_id");
    SqliteStatement::Step step;
    while ((step = chunks.Next()) == SqliteStatement::Step::kRow) {
      const auto channel = static_cast<int>(chunks.Int(0));
      if (const std::string damage =
              ChunkDamage("value chunk", channel, chunks.Int(1), chunks.Int(2), chunks.Blob(3),
                          chunks.OptionalInt(4));
          !damage.empty()) {
        state.findings.Add("damaged value chunks", Sentence(damage));
      } else if (state.check.checksums) {
        ++state.check.chunks;
      }
      runs[channel].emplace_back(chunks.Int(1), chunks.Int(2));
    }
    if (step != SqliteStatement::Step::kDone) return false;
  }
  const auto& channel0 = runs[0];
  for (int channel = 1; channel < kChannelCount; ++channel) {
    if (runs[channel] != channel0) {
      state.findings.Add("channels with other chunks",
                         "The value chunks of channel " + std::to_string(channel) +
                             " do not cover the same beacons as those of channel 0.");
    }
  }
  state.has_values.assign(state.beacon_ids, false);
  for (const auto& [first, count] : channel0) {
    for (std::int64_t id = std::max<std::int64_t>(first, 1);
         id < first + count && static_cast<std::size_t>(id) < state.beacon_ids; ++id) {
      state.has_values[static_cast<std::size_t>(id)] = true;
    }
  }
  return true;
}

// Every hash chunk, and the hash it gives each beacon.
bool SqliteArchive::CheckHashChunks(CheckState& state) {
  state.chunk_hash.assign(state.beacon_ids, 0);
  state.hashed.assign(state.beacon_ids, false);
  if (version_ < kHashChunkVersion) return true;
  SqliteStatement chunks = db_->Prepare(std::string("SELECT first_beacon_id, beacons, hashes, ") +
                                        (state.check.checksums ? "checksum" : "NULL") +
                                        " FROM hash_chunk ORDER BY first_beacon_id");
  SqliteStatement::Step step;
  while ((step = chunks.Next()) == SqliteStatement::Step::kRow) {
    const std::int64_t first = chunks.Int(0);
    const std::int64_t count = chunks.Int(1);
    const std::span<const std::uint8_t> bytes = chunks.Blob(2);
    if (const std::string damage = ChunkDamage("hash chunk", kHashChunkChannel, first, count, bytes,
                                               chunks.OptionalInt(3));
        !damage.empty()) {
      state.findings.Add("damaged hash chunks", Sentence(damage));
      continue;
    }
    if (state.check.checksums) ++state.check.chunks;
    state.Spread(first, Words(bytes, count), "hash", "hashes of no beacon", state.chunk_hash,
                 state.hashed);
  }
  return step == SqliteStatement::Step::kDone;
}

// Every time chunk, and the time it gives each beacon.
bool SqliteArchive::CheckTimeChunks(CheckState& state) {
  state.timed = version_ >= kTimeChunkVersion;
  if (!state.timed) return true;
  state.chunk_time.assign(state.beacon_ids, 0);
  state.has_time.assign(state.beacon_ids, false);
  SqliteStatement chunks = db_->Prepare(
      "SELECT first_beacon_id, beacons, times, checksum, earliest_unix_ms, latest_unix_ms,"
      " timed FROM time_chunk ORDER BY first_beacon_id");
  SqliteStatement::Step step;
  while ((step = chunks.Next()) == SqliteStatement::Step::kRow) {
    const std::int64_t first = chunks.Int(0);
    const std::int64_t count = chunks.Int(1);
    const std::span<const std::uint8_t> bytes = chunks.Blob(2);
    if (const std::string damage = ChunkDamage("time chunk", kTimeChunkChannel, first, count, bytes,
                                               chunks.OptionalInt(3));
        !damage.empty()) {
      state.findings.Add("damaged time chunks", Sentence(damage));
      continue;
    }
    ++state.check.chunks;
    const std::vector<std::int64_t> times = Words(bytes, count);
    const TimeSpan span = TimeSpanOf(times);
    if (span.earliest != chunks.OptionalInt(4) || span.latest != chunks.OptionalInt(5) ||
        span.timed != chunks.Int(6)) {
      state.findings.Add("damaged time chunks",
                         "The time chunk for " + Beacons(first, count) +
                             " gives other earliest and latest times, or another count of them.");
    }
    state.Spread(first, times, "time", "times of no beacon", state.chunk_time, state.has_time);
  }
  return step == SqliteStatement::Step::kDone;
}

// Every beacon against its hash: the bytes that make it the beacon it is;
// and against its time in the time chunks.
bool SqliteArchive::CheckBeacons(CheckState& state) {
  Findings& findings = state.findings;
  SqliteStatement beacons =
      db_->Prepare("SELECT id, data, data_hash, received_unix_ms FROM beacon ORDER BY id");
  SqliteStatement::Step step;
  while ((step = beacons.Next()) == SqliteStatement::Step::kRow) {
    ++state.check.beacons;
    const std::int64_t id = beacons.Int(0);
    const std::string name = "Beacon " + std::to_string(id);
    const std::span<const std::uint8_t> data = beacons.Blob(1);
    if (data.size() != kInfoBytes) {
      findings.Add("damaged beacons", name + " does not hold 128 information bytes.");
      continue;
    }
    const std::int64_t hash = HashOf(data.first<kInfoBytes>());
    if (hash != beacons.Int(2)) {
      findings.Add("damaged beacons", name + "'s bytes do not match its hash.");
    }
    const auto at = static_cast<std::size_t>(id);
    if (version_ >= kHashChunkVersion) {
      if (id < 1 || !state.hashed[at]) {
        findings.Add("beacons without a hash", name + " has no hash in the hash chunks.");
      } else if (state.chunk_hash[at] != hash) {
        findings.Add("damaged beacons", name + "'s hash in the hash chunks is wrong.");
      }
    }
    if (id < 1 || !state.has_values[at]) {
      findings.Add("beacons without values", name + " has no values by channel.");
    }
    if (state.timed) {
      if (id < 1 || !state.has_time[at]) {
        findings.Add("beacons without a time chunk", name + " has no place in the time chunks.");
      } else if (state.chunk_time[at] != beacons.OptionalInt(3).value_or(kNoTime)) {
        findings.Add("damaged beacons", name + "'s time in the time chunks is wrong.");
      }
    }
  }
  return step == SqliteStatement::Step::kDone;
}

}  // namespace tz4
