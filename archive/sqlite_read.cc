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
#include "decoder/beacon_decoder.h"
#include "decoder/printable_text.h"

namespace tz4 {
namespace {

// Reads one beacon row for an export: id, received_unix_ms, data,
// data_hash. The beacon's own fields are made from its bytes once they are
// checked (FieldsFromBytes), the values come from the chunks, the
// receptions from their own table.
std::int64_t ReadBeaconRow(const SqliteStatement& s, ArchivedBeacon& beacon,
                           std::vector<std::uint8_t>& data, std::int64_t& data_hash) {
  beacon.received_unix_ms.reset();
  if (!s.IsNull(1)) beacon.received_unix_ms = static_cast<std::uint64_t>(s.Int(1));
  beacon.record.ReceivedUnixMs = beacon.received_unix_ms;
  const std::span<const std::uint8_t> bytes = s.Blob(2);
  data.assign(bytes.begin(), bytes.end());
  data_hash = s.Int(3);
  return s.Int(0);
}

// The fields of a beacon that its 128 information bytes decide (the
// sequence number, the error log's entry, the hex dump), made from those
// bytes as the decoder makes them: the copies in the beacon's row have no
// checksum, the bytes have their hash.
void FieldsFromBytes(std::span<const std::uint8_t, kInfoBytes> data, FrameBuffer& frame,
                     TlmRecord& scratch, TlmRecord& record) {
  std::copy(data.begin(), data.end(), frame.bytes.begin() + kInfoFieldFirst);
  DecodeBeacon(frame, scratch);
  record.SequenceNumber = scratch.SequenceNumber;
  record.DateTimeText = scratch.DateTimeText;
  record.ErrorCode = scratch.ErrorCode;
  record.ErrorAddress = scratch.ErrorAddress;
  record.HexDump = scratch.HexDump;
  record.InfoBytes = scratch.InfoBytes;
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

bool SqliteArchive::ReadBeacons(const TimeRange& range,
                                const std::function<bool(const ArchivedBeacon&)>& visit) {
  // Where each run of chunks begins: every channel's chunks cover the same
  // runs of beacon ids, written together.
  std::vector<std::int64_t> run_first;
  std::vector<std::int64_t> run_beacons;
  {
    SqliteStatement runs = db_->Prepare(
        "SELECT first_beacon_id, beacons FROM value_chunk WHERE channel = 0"
        " ORDER BY first_beacon_id");
    SqliteStatement::Step step;
    while ((step = runs.Next()) == SqliteStatement::Step::kRow) {
      run_first.push_back(runs.Int(0));
      run_beacons.push_back(runs.Int(1));
    }
    if (step != SqliteStatement::Step::kDone) return Fail("read");
  }
  const bool checksummed = version_ >= kChecksumVersion;
  SqliteStatement chunk =
      db_->Prepare(std::string("SELECT \"values\", ") + (checksummed ? "checksum" : "NULL") +
                   " FROM value_chunk WHERE channel = ? AND first_beacon_id = ?");

  // Beacons with a time in time order, then those without one in the order
  // they were archived: two walks of the time index (its entries end with
  // the id), where one ORDER BY over both would make SQLite sort the whole
  // archive in a temporary tree before giving the first beacon.
  const std::string columns = "SELECT id, received_unix_ms, data, data_hash FROM beacon";
  const bool bounded = range.since_unix_ms || range.until_unix_ms;
  SqliteStatement timed = db_->Prepare(
      columns + " WHERE received_unix_ms BETWEEN ?1 AND ?2 ORDER BY received_unix_ms, id");
  SqliteStatement untimed = db_->Prepare(columns + " WHERE received_unix_ms IS NULL ORDER BY id");
  // How many times the logs held each beacon: for the ids of a window
  // together, a walk of the reception table's key over their span, where a
  // lookup per beacon cost a fifth of the reading; one by one only for a
  // window whose ids lie far apart (beacons archived out of time order).
  SqliteStatement receptions_in_span = db_->Prepare(
      "SELECT beacon_id, sum(count) FROM reception WHERE beacon_id BETWEEN ? AND ?"
      " GROUP BY beacon_id");
  SqliteStatement receptions_of_one =
      db_->Prepare("SELECT coalesce(sum(count), 0) FROM reception WHERE beacon_id = ?");
  // Every byte an export gives is covered by a checksum: the values by
  // their chunks', a beacon's bytes by its hash in a hash chunk (or, in an
  // archive from before them, its row's), its reception time by its time
  // chunk, and its other fields are made from its bytes. A beacon that
  // fails stops the export there.
  const bool hash_chunks = version_ >= kHashChunkVersion;
  const bool time_chunks = version_ >= kTimeChunkVersion;
  SqliteStatement hash_chunk;
  SqliteStatement time_chunk;
  if (hash_chunks) {
    hash_chunk = db_->Prepare(std::string("SELECT first_beacon_id, beacons, hashes, ") +
                              (checksummed ? "checksum" : "NULL") +
                              " FROM hash_chunk WHERE first_beacon_id <= ?"
                              " ORDER BY first_beacon_id DESC LIMIT 1");
  }
  if (time_chunks) {
    time_chunk = db_->Prepare(
        "SELECT first_beacon_id, beacons, times, checksum FROM time_chunk"
        " WHERE first_beacon_id <= ? ORDER BY first_beacon_id DESC LIMIT 1");
  }
  if (!timed || !untimed || !chunk || !receptions_in_span || !receptions_of_one ||
      (hash_chunks && !hash_chunk) || (time_chunks && !time_chunk)) {
    return Fail("read");
  }
  timed.Bind(1, Clamped(range.since_unix_ms.value_or(0)))
      .Bind(2, Clamped(range.until_unix_ms.value_or(std::numeric_limits<std::uint64_t>::max())));

  std::vector<ArchivedBeacon> window(kExportWindow);
  std::vector<std::vector<std::uint8_t>> data(kExportWindow);
  std::vector<std::int64_t> data_hashes(kExportWindow);
  // (run, place in the window) of each beacon of the window, sorted by run.
  std::vector<std::pair<std::size_t, std::size_t>> by_run;
  std::vector<std::int64_t> ids(kExportWindow);
  const auto no_values = [&](std::int64_t id) {
    return Damaged("beacon " + std::to_string(id) + " has no values by channel.");
  };
  std::vector<std::uint64_t> span_receptions;
  const auto fill_receptions = [&](std::size_t count) {
    const auto [low, high] = std::minmax_element(ids.begin(), ids.begin() + count);
    const auto span = static_cast<std::uint64_t>(*high - *low) + 1;
    if (span <= 4 * count) {
      span_receptions.assign(span, 0);
      receptions_in_span.Bind(1, *low).Bind(2, *high);
      SqliteStatement::Step step;
      while ((step = receptions_in_span.Next()) == SqliteStatement::Step::kRow) {
        span_receptions[static_cast<std::size_t>(receptions_in_span.Int(0) - *low)] =
            static_cast<std::uint64_t>(receptions_in_span.Int(1));
      }
      receptions_in_span.Reset();
      if (step != SqliteStatement::Step::kDone) return Fail("read");
      for (std::size_t i = 0; i < count; ++i) {
        window[i].receptions = span_receptions[static_cast<std::size_t>(ids[i] - *low)];
      }
      return true;
    }
    for (std::size_t i = 0; i < count; ++i) {
      const SqliteStatement::Step step = receptions_of_one.Bind(1, ids[i]).Next();
      if (step == SqliteStatement::Step::kRow) {
        window[i].receptions = static_cast<std::uint64_t>(receptions_of_one.Int(0));
      }
      receptions_of_one.Reset();
      if (step != SqliteStatement::Step::kRow) return Fail("read");
    }
    return true;
  };
  // Fills in the values of the first `count` beacons of the window.
  const auto fill_values = [&](std::size_t count) {
    by_run.clear();
    for (std::size_t i = 0; i < count; ++i) {
      const auto after = std::upper_bound(run_first.begin(), run_first.end(), ids[i]);
      const auto run = static_cast<std::size_t>(after - run_first.begin());
      if (run == 0 || ids[i] >= run_first[run - 1] + run_beacons[run - 1]) return no_values(ids[i]);
      by_run.emplace_back(run - 1, i);
    }
    std::sort(by_run.begin(), by_run.end());
    for (std::size_t begin = 0; begin < by_run.size();) {
      const std::size_t run = by_run[begin].first;
      std::size_t end = begin;
      while (end < by_run.size() && by_run[end].first == run) ++end;
      for (int channel = 0; channel < kChannelCount; ++channel) {
        const SqliteStatement::Step step = chunk.Bind(1, channel).Bind(2, run_first[run]).Next();
        if (step == SqliteStatement::Step::kError) return Fail("read");
        if (step == SqliteStatement::Step::kDone) {
          chunk.Reset();
          return no_values(ids[by_run[begin].second]);
        }
        const std::span<const std::uint8_t> bytes = chunk.Blob(0);
        if (!ChunkSound("value chunk", channel, run_first[run], run_beacons[run], bytes,
                        chunk.OptionalInt(1))) {
          chunk.Reset();
          return false;
        }
        for (std::size_t k = begin; k < end; ++k) {
          const std::size_t place = by_run[k].second;
          const auto index = static_cast<std::size_t>(ids[place] - run_first[run]);
          window[place].record.Values[static_cast<std::size_t>(channel)] = ValueAt(bytes, index);
        }
        chunk.Reset();
      }
      begin = end;
    }
    return true;
  };

  // The hash or time chunk that holds a beacon, kept while the beacons
  // asked for lie in it: a window's beacons come in runs of ids.
  struct HeldChunk {
    std::int64_t first = 0;
    std::int64_t beacons = 0;
    std::vector<std::uint8_t> bytes;
  };
  const auto word_of = [&](SqliteStatement& query, const char* kind, int channel, HeldChunk& held,
                           std::int64_t id, std::int64_t& word) {
    if (id < held.first || id >= held.first + held.beacons) {
      const SqliteStatement::Step step = query.Bind(1, id).Next();
      if (step == SqliteStatement::Step::kError) return Fail("read");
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
          !ChunkSound(kind, channel, held.first, held.beacons, held.bytes, checksum)) {
        held = {};
        return false;
      }
      if (id < held.first || id >= held.first + held.beacons) {
        held = {};
        return Damaged("beacon " + std::to_string(id) + " is in no " + kind +
                       "; the export stops before it.");
      }
    }
    word = static_cast<std::int64_t>(WordAt(held.bytes, static_cast<std::size_t>(id - held.first)));
    return true;
  };
  HeldChunk held_hashes;
  HeldChunk held_times;
  FrameBuffer frame;
  TlmRecord scratch;
  // Checks the first `count` beacons of the window and makes their fields.
  const auto check_beacons = [&](std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      const std::string name = "beacon " + std::to_string(ids[i]);
      const std::string stops =
          "; the export stops before it (tz4-decode --check-archive says more).";
      if (data[i].size() != kInfoBytes) {
        return Damaged(name + " does not hold 128 information bytes" + stops);
      }
      const std::span<const std::uint8_t, kInfoBytes> bytes(data[i].data(), kInfoBytes);
      std::int64_t hash = data_hashes[i];
      if (hash_chunks &&
          !word_of(hash_chunk, "hash chunk", kHashChunkChannel, held_hashes, ids[i], hash)) {
        return false;
      }
      if (HashOf(bytes) != hash) return Damaged(name + "'s bytes do not match its hash" + stops);
      std::int64_t time = kNoTime;
      if (time_chunks &&
          (!word_of(time_chunk, "time chunk", kTimeChunkChannel, held_times, ids[i], time))) {
        return false;
      }
      if (time_chunks && time != StoredTime(window[i].received_unix_ms).value_or(kNoTime)) {
        return Damaged(name + "'s reception time is not the one in its time chunk" + stops);
      }
      FieldsFromBytes(bytes, frame, scratch, window[i].record);
    }
    return true;
  };

  // False when the reading failed or the caller had enough.
  bool stopped = false;
  const auto visit_all = [&](SqliteStatement& query) {
    std::size_t count = 0;
    bool more = true;
    while (more) {
      const SqliteStatement::Step step = query.Next();
      if (step == SqliteStatement::Step::kRow) {
        ids[count] = ReadBeaconRow(query, window[count], data[count], data_hashes[count]);
        ++count;
        if (count < kExportWindow) continue;
      } else if (step == SqliteStatement::Step::kError) {
        return Fail("read");
      } else {
        more = false;
      }
      if (count > 0 && (!check_beacons(count) || !fill_receptions(count) || !fill_values(count))) {
        return false;
      }
      for (std::size_t i = 0; i < count; ++i) {
        if (!visit(window[i])) {
          stopped = true;
          return true;
        }
      }
      count = 0;
    }
    return true;
  };
  if (!visit_all(timed)) return false;
  if (stopped || bounded) return true;
  return visit_all(untimed);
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
  const auto beacon_ids = static_cast<std::size_t>(std::max<std::int64_t>(*last_id, 0)) + 1;

  // Every value chunk: its shape and checksum, and which beacons each
  // channel's chunks cover (every channel the same runs).
  std::map<int, std::vector<std::pair<std::int64_t, std::int64_t>>> runs;
  {
    SqliteStatement chunks =
        db_->Prepare(std::string("SELECT channel, first_beacon_id, beacons, \"values\", ") +
                     (check.checksums ? "checksum" : "NULL") +
                     " FROM value_chunk ORDER BY channel, first_beacon_id");
    SqliteStatement::Step step;
    while ((step = chunks.Next()) == SqliteStatement::Step::kRow) {
      const auto channel = static_cast<int>(chunks.Int(0));
      if (const std::string damage =
              ChunkDamage("value chunk", channel, chunks.Int(1), chunks.Int(2), chunks.Blob(3),
                          chunks.OptionalInt(4));
          !damage.empty()) {
        findings.Add("damaged value chunks", Sentence(damage));
      } else if (check.checksums) {
        ++check.chunks;
      }
      runs[channel].emplace_back(chunks.Int(1), chunks.Int(2));
    }
    if (step != SqliteStatement::Step::kDone) return could_not("its value chunks");
  }
  const auto& channel0 = runs[0];
  for (int channel = 1; channel < kChannelCount; ++channel) {
    if (runs[channel] != channel0) {
      findings.Add("channels with other chunks",
                   "The value chunks of channel " + std::to_string(channel) +
                       " do not cover the same beacons as those of channel 0.");
    }
  }
  std::vector<bool> has_values(beacon_ids);
  for (const auto& [first, count] : channel0) {
    for (std::int64_t id = std::max<std::int64_t>(first, 1);
         id < first + count && static_cast<std::size_t>(id) < beacon_ids; ++id) {
      has_values[static_cast<std::size_t>(id)] = true;
    }
  }

  // Gives each beacon of a hash or time chunk (ids from `first` on) its
  // word, in `by_id`; an id no beacon has is a finding.
  const auto spread = [&](std::int64_t first, const std::vector<std::int64_t>& words,
                          const std::string& what, const char* kind,
                          std::vector<std::int64_t>& by_id, std::vector<bool>& held) {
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
  };

  // Every hash chunk, and the hash it gives each beacon.
  std::vector<std::int64_t> chunk_hash(beacon_ids);
  std::vector<bool> hashed(beacon_ids);
  if (version_ >= kHashChunkVersion) {
    SqliteStatement chunks = db_->Prepare(std::string("SELECT first_beacon_id, beacons, hashes, ") +
                                          (check.checksums ? "checksum" : "NULL") +
                                          " FROM hash_chunk ORDER BY first_beacon_id");
    SqliteStatement::Step step;
    while ((step = chunks.Next()) == SqliteStatement::Step::kRow) {
      const std::int64_t first = chunks.Int(0);
      const std::int64_t count = chunks.Int(1);
      const std::span<const std::uint8_t> bytes = chunks.Blob(2);
      if (const std::string damage = ChunkDamage("hash chunk", kHashChunkChannel, first, count,
                                                 bytes, chunks.OptionalInt(3));
          !damage.empty()) {
        findings.Add("damaged hash chunks", Sentence(damage));
        continue;
      }
      if (check.checksums) ++check.chunks;
      spread(first, Words(bytes, count), "hash", "hashes of no beacon", chunk_hash, hashed);
    }
    if (step != SqliteStatement::Step::kDone) return could_not("its hash chunks");
  }

  // Every time chunk, and the time it gives each beacon.
  const bool timed = version_ >= kTimeChunkVersion;
  std::vector<std::int64_t> chunk_time(timed ? beacon_ids : 0);
  std::vector<bool> has_time(timed ? beacon_ids : 0);
  if (timed) {
    SqliteStatement chunks = db_->Prepare(
        "SELECT first_beacon_id, beacons, times, checksum, earliest_unix_ms, latest_unix_ms,"
        " timed FROM time_chunk ORDER BY first_beacon_id");
    SqliteStatement::Step step;
    while ((step = chunks.Next()) == SqliteStatement::Step::kRow) {
      const std::int64_t first = chunks.Int(0);
      const std::int64_t count = chunks.Int(1);
      const std::span<const std::uint8_t> bytes = chunks.Blob(2);
      if (const std::string damage = ChunkDamage("time chunk", kTimeChunkChannel, first, count,
                                                 bytes, chunks.OptionalInt(3));
          !damage.empty()) {
        findings.Add("damaged time chunks", Sentence(damage));
        continue;
      }
      ++check.chunks;
      const std::vector<std::int64_t> times = Words(bytes, count);
      const TimeSpan span = TimeSpanOf(times);
      if (span.earliest != chunks.OptionalInt(4) || span.latest != chunks.OptionalInt(5) ||
          span.timed != chunks.Int(6)) {
        findings.Add("damaged time chunks",
                     "The time chunk for " + Beacons(first, count) +
                         " gives other earliest and latest times, or another count of them.");
      }
      spread(first, times, "time", "times of no beacon", chunk_time, has_time);
    }
    if (step != SqliteStatement::Step::kDone) return could_not("its time chunks");
  }

  // Every beacon against its hash: the bytes that make it the beacon it is;
  // and against its time in the time chunks.
  SqliteStatement beacons = db_->Prepare(
      "SELECT id, data, data_hash, received_unix_ms, sequence, date_time, error_code,"
      " error_address FROM beacon ORDER BY id");
  FrameBuffer frame;
  TlmRecord from_bytes;
  TlmRecord fields;
  SqliteStatement::Step step;
  while ((step = beacons.Next()) == SqliteStatement::Step::kRow) {
    ++check.beacons;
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
    // The row's copies of what the bytes say, which an export makes anew
    // from the bytes.
    FieldsFromBytes(data.first<kInfoBytes>(), frame, from_bytes, fields);
    if (fields.SequenceNumber != static_cast<double>(beacons.Int(4)) ||
        fields.DateTimeText != beacons.Text(5) || fields.ErrorCode != beacons.Int(6) ||
        fields.ErrorAddress != beacons.Text(7)) {
      findings.Add("damaged beacons",
                   name + "'s sequence number or error log entry is not what its bytes say.");
    }
    const auto at = static_cast<std::size_t>(id);
    if (version_ >= kHashChunkVersion) {
      if (id < 1 || !hashed[at]) {
        findings.Add("beacons without a hash", name + " has no hash in the hash chunks.");
      } else if (chunk_hash[at] != hash) {
        findings.Add("damaged beacons", name + "'s hash in the hash chunks is wrong.");
      }
    }
    if (id < 1 || !has_values[at]) {
      findings.Add("beacons without values", name + " has no values by channel.");
    }
    if (timed) {
      if (id < 1 || !has_time[at]) {
        findings.Add("beacons without a time chunk", name + " has no place in the time chunks.");
      } else if (chunk_time[at] != beacons.OptionalInt(3).value_or(kNoTime)) {
        findings.Add("damaged beacons", name + "'s time in the time chunks is wrong.");
      }
    }
  }
  if (step != SqliteStatement::Step::kDone) return could_not("its beacons");
  return true;
}

}  // namespace tz4
