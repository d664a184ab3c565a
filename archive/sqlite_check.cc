// Checking the SQLite archive whole (--check-archive): SQLite's own check of
// every page, then every chunk against its shape and checksum, every
// channel's chunks against channel 0's runs, and every beacon against its
// hash, its values, its time and the fields its bytes give. Everything is
// read in one read transaction, and what is wrong is said, a few of each
// kind, rather than stopping at the first.
#include <algorithm>
#include <map>

#include "archive/archive_reading.h"
#include "archive/sqlite_archive.h"

namespace tz4 {
namespace {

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
  Findings(const Findings&) = delete;
  Findings& operator=(const Findings&) = delete;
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

// The `count` 64-bit words of a chunk whose shape was checked.
std::vector<std::int64_t> Words(std::span<const std::uint8_t> bytes, std::int64_t count) {
  std::vector<std::int64_t> words(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < words.size(); ++i) {
    words[i] = static_cast<std::int64_t>(WordAt(bytes, i));
  }
  return words;
}

// What a hash or time chunk gives each beacon id, and which ids it gave.
struct ById {
  explicit ById(std::size_t ids) : word(ids), held(ids) {}
  std::vector<std::int64_t> word;
  std::vector<bool> held;
  bool Holds(std::int64_t id) const { return id >= 1 && held[static_cast<std::size_t>(id)]; }
};

}  // namespace

// What the steps of a check share: the findings so far, and what the
// chunks gave each beacon id (ids run from 1 without gaps).
struct SqliteArchive::CheckState {
  CheckState(SqliteArchive& archive_checked, ArchiveCheck& check_to_fill)
      : archive(archive_checked), check(check_to_fill), findings(check_to_fill.findings) {}
  SqliteArchive& archive;
  ArchiveCheck& check;
  Findings findings;
  std::size_t beacon_ids = 0;
  std::vector<bool> has_values;
  ById chunk_hash{0};
  ById chunk_time{0};

  void SizeFor(std::size_t ids) {
    beacon_ids = ids;
    has_values.assign(ids, false);
    chunk_hash = ById(ids);
    chunk_time = ById(ids);
  }
  // Gives each beacon of a hash or time chunk (ids from `first` on) its
  // word; an id no beacon has is a finding.
  void Spread(std::int64_t first, const std::vector<std::int64_t>& words, const std::string& what,
              const char* kind, ById& by_id) {
    for (std::size_t i = 0; i < words.size(); ++i) {
      const std::int64_t id = first + static_cast<std::int64_t>(i);
      if (id < 1 || static_cast<std::size_t>(id) >= beacon_ids) {
        findings.Add(kind, "A " + what + " chunk holds the " + what + " of beacon " +
                               std::to_string(id) + ", which does not exist.");
        continue;
      }
      by_id.word[static_cast<std::size_t>(id)] = words[i];
      by_id.held[static_cast<std::size_t>(id)] = true;
    }
  }
  // Reads the hash or time chunks `chunks` gives (first id, beacons, bytes,
  // checksum, then what `take` reads itself): each whole one to `take`,
  // each damaged one a finding. False when SQLite could not read `what`.
  template <typename Take>
  bool ReadChunks(SqliteStatement& chunks, const char* kind, int channel, const char* what,
                  Take&& take) {
    SqliteStatement::Step step;
    while ((step = chunks.Next()) == SqliteStatement::Step::kRow) {
      const std::int64_t first = chunks.Int(0);
      const std::int64_t count = chunks.Int(1);
      const std::span<const std::uint8_t> bytes = chunks.Blob(2);
      if (const std::string damage =
              archive.ChunkDamage(kind, channel, first, count, bytes, chunks.OptionalInt(3));
          !damage.empty()) {
        findings.Add(std::string("damaged ") + kind + "s", Sentence(damage));
        continue;
      }
      take(first, count, bytes);
    }
    return step == SqliteStatement::Step::kDone || CouldNot(archive.db(), what);
  }
  // SQLite could not read `what`: said as a finding, and the check ends.
  bool CouldNot(const SqliteDb& db, const char* what) {
    findings.Add("failures",
                 std::string("SQLite could not read ") + what + ": " + db.failure().message + ".");
    return false;
  }
};

bool SqliteArchive::Check(ArchiveCheck& check) {
  check = {};
  check.checksums = version_ >= kChecksumVersion;
  SqliteTransaction transaction(*db_, SqliteTransaction::Kind::kRead);
  if (!transaction.begun()) return Fail("read");
  return ReadCheck(check);
}

bool SqliteArchive::ReadCheck(ArchiveCheck& check) {
  CheckState state(*this, check);
  // A step SQLite could not read ends the check, with what it found so far.
  (void)(CheckIntegrity(state) && CheckValueChunks(state) && CheckHashChunks(state) &&
         CheckTimeChunks(state) && CheckBeacons(state));
  return true;
}

bool SqliteArchive::CheckIntegrity(CheckState& state) {
  // SQLite's own check: every page, every record, every index against its
  // table.
  SqliteStatement integrity = db_->Prepare("PRAGMA integrity_check");
  SqliteStatement::Step step;
  while ((step = integrity.Next()) == SqliteStatement::Step::kRow) {
    const std::string said = integrity.Text(0);
    if (said != "ok") state.findings.Add("integrity findings", "SQLite's integrity check: " + said);
  }
  if (step != SqliteStatement::Step::kDone) {
    return state.CouldNot(*db_, "it for its integrity check");
  }
  const std::optional<std::int64_t> last_id =
      db_->QueryInt("SELECT coalesce(max(id), 0) FROM beacon");
  if (!last_id) return state.CouldNot(*db_, "its beacons");
  // Ids run from 1 without gaps; one past 2^40 is a damaged row, and the
  // checks by id that follow would not fit in memory.
  if (*last_id > (std::int64_t{1} << 40)) {
    state.findings.Add("damaged beacons", "A beacon has the id " + std::to_string(*last_id) +
                                              ", which no archive reaches.");
    return false;
  }
  state.SizeFor(static_cast<std::size_t>(std::max<std::int64_t>(*last_id, 0)) + 1);
  return true;
}

bool SqliteArchive::CheckValueChunks(CheckState& state) {
  // Every value chunk: its shape and checksum, and which beacons each
  // channel's chunks cover (every channel the same runs).
  std::map<int, std::vector<std::pair<std::int64_t, std::int64_t>>> runs;
  SqliteStatement chunks =
      db_->Prepare(std::string("SELECT channel, first_beacon_id, beacons, \"values\", ") +
                   (state.check.checksums ? "checksum" : "NULL") +
                   " FROM value_chunk ORDER BY channel, first_beacon_id");
  SqliteStatement::Step step;
  while ((step = chunks.Next()) == SqliteStatement::Step::kRow) {
    const auto channel = static_cast<int>(chunks.Int(0));
    if (const std::string damage = ChunkDamage("value chunk", channel, chunks.Int(1), chunks.Int(2),
                                               chunks.Blob(3), chunks.OptionalInt(4));
        !damage.empty()) {
      state.findings.Add("damaged value chunks", Sentence(damage));
    } else if (state.check.checksums) {
      ++state.check.chunks;
    }
    runs[channel].emplace_back(chunks.Int(1), chunks.Int(2));
  }
  if (step != SqliteStatement::Step::kDone) return state.CouldNot(*db_, "its value chunks");
  const auto& channel0 = runs[0];
  for (int channel = 1; channel < kChannelCount; ++channel) {
    if (runs[channel] != channel0) {
      state.findings.Add("channels with other chunks",
                         "The value chunks of channel " + std::to_string(channel) +
                             " do not cover the same beacons as those of channel 0.");
    }
  }
  for (const auto& [first, count] : channel0) {
    for (std::int64_t id = std::max<std::int64_t>(first, 1);
         id < first + count && static_cast<std::size_t>(id) < state.beacon_ids; ++id) {
      state.has_values[static_cast<std::size_t>(id)] = true;
    }
  }
  return true;
}

bool SqliteArchive::CheckHashChunks(CheckState& state) {
  if (version_ < kHashChunkVersion) return true;
  SqliteStatement chunks = db_->Prepare(std::string("SELECT first_beacon_id, beacons, hashes, ") +
                                        (state.check.checksums ? "checksum" : "NULL") +
                                        " FROM hash_chunk ORDER BY first_beacon_id");
  return state.ReadChunks(
      chunks, "hash chunk", kHashChunkChannel, "its hash chunks",
      [&](std::int64_t first, std::int64_t count, std::span<const std::uint8_t> bytes) {
        if (state.check.checksums) ++state.check.chunks;
        state.Spread(first, Words(bytes, count), "hash", "hashes of no beacon", state.chunk_hash);
      });
}

bool SqliteArchive::CheckTimeChunks(CheckState& state) {
  if (version_ < kTimeChunkVersion) return true;
  SqliteStatement chunks = db_->Prepare(
      "SELECT first_beacon_id, beacons, times, checksum, earliest_unix_ms, latest_unix_ms,"
      " timed FROM time_chunk ORDER BY first_beacon_id");
  return state.ReadChunks(
      chunks, "time chunk", kTimeChunkChannel, "its time chunks",
      [&](std::int64_t first, std::int64_t count, std::span<const std::uint8_t> bytes) {
        ++state.check.chunks;
        const std::vector<std::int64_t> times = Words(bytes, count);
        const TimeSpan span = TimeSpanOf(times);
        if (span.earliest != chunks.OptionalInt(4) || span.latest != chunks.OptionalInt(5) ||
            span.timed != chunks.Int(6)) {
          state.findings.Add(
              "damaged time chunks",
              "The time chunk for " + BeaconIdRange(first, count) +
                  " gives other earliest and latest times, or another count of them.");
        }
        state.Spread(first, times, "time", "times of no beacon", state.chunk_time);
      });
}

bool SqliteArchive::CheckBeacons(CheckState& state) {
  // Every beacon against its hash: the bytes that make it the beacon it is;
  // against the row's copies of what the bytes say, which an export makes
  // anew from the bytes; and against its time in the time chunks.
  SqliteStatement beacons = db_->Prepare(
      "SELECT id, data, data_hash, received_unix_ms, sequence, date_time, error_code,"
      " error_address FROM beacon ORDER BY id");
  BeaconFields from_bytes;
  TlmRecord fields;
  Findings& findings = state.findings;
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
    from_bytes.Fill(data.first<kInfoBytes>(), fields);
    if (fields.SequenceNumber != static_cast<double>(beacons.Int(4)) ||
        fields.DateTimeText != beacons.Text(5) || fields.ErrorCode != beacons.Int(6) ||
        fields.ErrorAddress != beacons.Text(7)) {
      findings.Add("damaged beacons",
                   name + "'s sequence number or error log entry is not what its bytes say.");
    }
    if (version_ >= kHashChunkVersion) {
      if (!state.chunk_hash.Holds(id)) {
        findings.Add("beacons without a hash", name + " has no hash in the hash chunks.");
      } else if (state.chunk_hash.word[static_cast<std::size_t>(id)] != hash) {
        findings.Add("damaged beacons", name + "'s hash in the hash chunks is wrong.");
      }
    }
    if (id < 1 || !state.has_values[static_cast<std::size_t>(id)]) {
      findings.Add("beacons without values", name + " has no values by channel.");
    }
    if (version_ >= kTimeChunkVersion) {
      if (!state.chunk_time.Holds(id)) {
        findings.Add("beacons without a time chunk", name + " has no place in the time chunks.");
      } else if (state.chunk_time.word[static_cast<std::size_t>(id)] !=
                 beacons.OptionalInt(3).value_or(kNoTime)) {
        findings.Add("damaged beacons", name + "'s time in the time chunks is wrong.");
      }
    }
  }
  return step == SqliteStatement::Step::kDone || state.CouldNot(*db_, "its beacons");
}

}  // namespace tz4
