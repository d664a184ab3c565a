/*
 * Turns beacons into the bytes every back end stores: a hash of the information bytes, the time
 * and NaN rules an import applies, and chunks of values and hashes packed as little-endian 64-bit
 * words with a CRC-32 over their key and bytes. ChunkGatherer buffers an import's new beacons
 * column by column and hands out a packed chunk when it is full, when the ids stop being
 * consecutive, or on Flush. Pack resets the count, so each chunk is handed out once. HashIndex is
 * a linear-probing table of hash and id pairs, kept at most half full, where id 0 marks an empty
 * slot.
 */
#include "archive/archive_format.h"

#include <zlib.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace tz4 {
namespace {

std::uint64_t LittleEndian(std::uint64_t word) {
  if constexpr (std::endian::native == std::endian::big) return __builtin_bswap64(word);
  return word;
}

void PutWord(std::uint8_t* out, std::uint64_t word) {
  word = LittleEndian(word);
  std::memcpy(out, &word, 8);
}

}  // namespace

// Reads the bytes 8 at a time in the host's byte order, so kInfoBytes must be a multiple of 8.
// Each word is multiplied into the state, which is then rotated by 27 bits and multiplied again.
// The final xor-shift folds the high bits down into the low bits that Home masks.
std::int64_t HashOf(std::span<const std::uint8_t, kInfoBytes> info) {
  std::uint64_t h = 0x9E3779B97F4A7C15ULL;
  for (std::size_t i = 0; i < kInfoBytes; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, info.data() + i, 8);
    h ^= word * 0xBF58476D1CE4E5B9ULL;
    h = (h << 27 | h >> 37) * 0x94D049BB133111EBULL;
  }
  h ^= h >> 31;
  return static_cast<std::int64_t>(h);
}

// A clock giving 2^63 ms fails the check and is kept as unknown, while 2^63 - 1 is kept as it is.
std::optional<std::int64_t> StoredTime(std::optional<std::uint64_t> received_unix_ms) {
  if (!received_unix_ms ||
      *received_unix_ms > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(*received_unix_ms);
}

// A missing received time never takes. With 5000 held, 4000 takes and 5000 does not, so on a tie
// the first log to give the time keeps it.
bool TakesTime(std::optional<std::int64_t> held, std::optional<std::int64_t> received) {
  return received && (!held || *received < *held);
}

std::optional<std::uint64_t> EarlierTime(std::optional<std::uint64_t> held,
                                         std::optional<std::uint64_t> received) {
  return received && (!held || *received < *held) ? received : held;
}

double StoredValue(double value) {
  return std::isnan(value) ? std::numeric_limits<double>::quiet_NaN() : value;
}

std::string NewerVersionRefusal(std::int64_t version, int this_version) {
  return "was written by a newer version of this program (archive version " +
         std::to_string(version) + ", this one reads up to " + std::to_string(this_version) +
         "); it was left untouched.";
}

// The key goes in as three little-endian words ahead of the bytes. The bytes are fed in parts of
// at most 2^30 because zlib's length is a uInt. The result is the 32-bit CRC widened, so it is
// never negative.
std::int64_t ChunkChecksum(int channel, std::int64_t first_id, std::int64_t beacons,
                           std::span<const std::uint8_t> bytes) {
  std::uint8_t key[24];
  // The channel is sign-extended first, so -1 and -2 become all-ones 64-bit words rather than
  // 32-bit ones.
  PutWord(key, static_cast<std::uint64_t>(static_cast<std::int64_t>(channel)));
  PutWord(key + 8, static_cast<std::uint64_t>(first_id));
  PutWord(key + 16, static_cast<std::uint64_t>(beacons));
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, key, sizeof key);
  // zlib takes lengths as 32-bit; a chunk is 64 KiB.
  for (std::size_t done = 0; done < bytes.size();) {
    const std::size_t part = std::min<std::size_t>(bytes.size() - done, 1u << 30);
    crc = crc32(crc, bytes.data() + done, static_cast<uInt>(part));
    done += part;
  }
  return static_cast<std::int64_t>(crc);
}

// With first_id 1 and 8192 beacons, exactly 65536 bytes pass. Any other size fails, as does an id
// of 0.
bool ChunkShapeIsSound(std::int64_t first_id, std::int64_t beacons, std::size_t bytes) {
  return first_id >= 1 && beacons >= 0 && first_id + beacons <= (std::int64_t{1} << 40) &&
         bytes == static_cast<std::size_t>(beacons) * 8;
}

ChunkGatherer::ChunkGatherer() : values_(kChunkChannels * kChunkBeacons), hashes_(kChunkBeacons) {}

// Suppose ids 10 to 12 are gathered. Id 13 joins them. Id 15 instead packs 10 to 12 into `out`,
// returns true and becomes the first id of a new chunk.
bool ChunkGatherer::Add(std::int64_t id, const TlmRecord& record, std::int64_t hash,
                        PackedChunk& out) {
  // Within one transaction new rows are numbered one after another, but a
  // chunk never relies on it: a gap starts a new one.
  const bool full = count_ == kChunkBeacons ||
                    (count_ > 0 && id != first_id_ + static_cast<std::int64_t>(count_));
  if (full) Pack(out);
  // Pack has left count_ at zero, so a beacon that closed a chunk becomes the first id of the next
  // one.
  if (count_ == 0) first_id_ = id;
  for (std::size_t c = 0; c < kChunkChannels; ++c) {
    values_[c * kChunkBeacons + count_] = StoredValue(record.Values[c]);
  }
  hashes_[count_] = hash;
  ++count_;
  return full;
}

bool ChunkGatherer::Flush(PackedChunk& out) {
  if (count_ == 0) return false;
  Pack(out);
  return true;
}

void ChunkGatherer::Pack(PackedChunk& out) {
  out.first_id = first_id_;
  out.beacons = count_;
  // Each channel takes count_ * 8 bytes, one channel after another, which is the layout
  // PackedChunk::Values slices. A short chunk is packed tight, not at the kChunkBeacons stride of
  // values_.
  out.values.resize(kChunkChannels * count_ * 8);
  for (std::size_t c = 0; c < kChunkChannels; ++c) {
    std::uint8_t* to = out.values.data() + c * count_ * 8;
    for (std::size_t i = 0; i < count_; ++i) {
      PutWord(to + 8 * i, std::bit_cast<std::uint64_t>(values_[c * kChunkBeacons + i]));
    }
  }
  PackHashes(std::span(hashes_).first(count_), out.hashes);
  count_ = 0;
}

void PackHashes(std::span<const std::int64_t> hashes, std::vector<std::uint8_t>& out) {
  out.resize(hashes.size() * 8);
  for (std::size_t i = 0; i < hashes.size(); ++i) {
    PutWord(out.data() + 8 * i, static_cast<std::uint64_t>(hashes[i]));
  }
}

void PackValues(std::span<const double> values, std::vector<std::uint8_t>& out) {
  out.resize(values.size() * 8);
  for (std::size_t i = 0; i < values.size(); ++i) {
    PutWord(out.data() + 8 * i, std::bit_cast<std::uint64_t>(values[i]));
  }
}

// The slot count stays a power of two, which Home's mask and the probe's wraparound rely on.
void HashIndex::Clear() {
  slots_.assign(1024, Slot{});
  size_ = 0;
}

void HashIndex::Insert(std::int64_t hash, std::int64_t id) {
  // At most half full, so that a miss ends after a slot or two.
  if (2 * (size_ + 1) > slots_.size()) Grow();
  Place(slots_, {static_cast<std::uint64_t>(hash), id});
  ++size_;
}

void HashIndex::Place(std::vector<Slot>& slots, Slot slot) {
  std::size_t i = Home(slot.key, slots.size());
  while (slots[i].id != 0) i = (i + 1) & (slots.size() - 1);
  slots[i] = slot;
}

// Each entry is placed again, because its home changes with the new mask.
void HashIndex::Grow() {
  std::vector<Slot> bigger(slots_.size() * 2);
  for (const Slot& slot : slots_) {
    if (slot.id != 0) Place(bigger, slot);
  }
  slots_.swap(bigger);
}

}  // namespace tz4
