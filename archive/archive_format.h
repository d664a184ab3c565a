// What every back end of the archive keeps the same way, whatever database
// holds it: the import's rules (which time a beacon keeps, which values are
// stored how), the hash that finds a beacon again, the packing of hashes and
// values into chunks (little-endian, so that an archive can be moved between
// machines), and the checksum of a chunk. A back end stores the chunks and
// their checksums; this file decides what the bytes are.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "decoder/channel_catalogue.h"
#include "decoder/tlm_record.h"

namespace tz4 {

// Beacons per chunk: 64 KiB of values per channel, so that a million
// beacons make some 120 chunks a channel, and an import buffers 6 MB.
inline constexpr std::size_t kChunkBeacons = 8192;
inline constexpr std::size_t kChunkChannels = kChannelCount;

// A 64-bit hash of the information bytes, word by word: only for finding a
// beacon again, the bytes themselves decide.
std::int64_t HashOf(std::span<const std::uint8_t, kInfoBytes> info);

// The reception time an archive keeps: a time past 2^63 ms is no station
// clock's, and is kept as unknown.
std::optional<std::int64_t> StoredTime(std::optional<std::uint64_t> received_unix_ms);
// Whether a beacon held with time `held` takes `received` instead: the
// earliest time any log gives it wins, and any time beats none.
bool TakesTime(std::optional<std::int64_t> held, std::optional<std::int64_t> received);
// The same rule for times as a station's clock gives them, for a caller
// that keeps the earliest of a beacon's receptions before it is archived.
std::optional<std::uint64_t> EarlierTime(std::optional<std::uint64_t> held,
                                         std::optional<std::uint64_t> received);

// A channel's value as every back end stores it: a NaN, whatever its bits,
// as the one quiet NaN, so that a beacon reads back the same from either.
double StoredValue(double value);

// The refusal of an archive written by a newer version of this program
// ("was written by ..."), after "The archive NAME ".
std::string NewerVersionRefusal(std::int64_t version, int this_version);

// The `index`th of the little-endian 64-bit words in `bytes`. Inline: the
// loops that read a chunk take a word per beacon.
inline std::uint64_t WordAt(std::span<const std::uint8_t> bytes, std::size_t index) {
  std::uint64_t word;
  std::memcpy(&word, bytes.data() + index * 8, 8);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}
inline double ValueAt(std::span<const std::uint8_t> bytes, std::size_t index) {
  return std::bit_cast<double>(WordAt(bytes, index));
}

// The checksum of a chunk: CRC-32 of its key (channel, first beacon id,
// number of beacons) and of its bytes, so that a chunk moved to another
// key is as wrong as one whose bytes changed. A hash chunk has channel -1.
std::int64_t ChunkChecksum(int channel, std::int64_t first_id, std::int64_t beacons,
                           std::span<const std::uint8_t> bytes);
inline constexpr int kHashChunkChannel = -1;
// A time chunk holds the beacons' reception times as the trends read them,
// 8 bytes a beacon packed as the hashes are (Unix milliseconds, kNoTime for
// a beacon received with none), keyed and checksummed as the other chunks
// with channel -2.
inline constexpr int kTimeChunkChannel = -2;
inline constexpr std::int64_t kNoTime = -1;

// Whether a chunk's key and size agree: ids from 1, 8 bytes a beacon. An id
// past 2^40 is no archive of beacons: a damaged row.
bool ChunkShapeIsSound(std::int64_t first_id, std::int64_t beacons, std::size_t bytes);

// A chunk gathered by an import, packed as it is stored.
struct PackedChunk {
  std::int64_t first_id = 0;
  std::size_t beacons = 0;
  // Per channel, the values of the beacons, 8 bytes each.
  std::span<const std::uint8_t> Values(std::size_t channel) const {
    return std::span<const std::uint8_t>(values).subspan(channel * beacons * 8, beacons * 8);
  }
  std::vector<std::uint8_t> values;
  std::vector<std::uint8_t> hashes;  // the beacons' hashes, 8 bytes each
};

// Gathers the values and hashes of an import's new beacons into chunks of
// consecutive ids, packed by channel. The back end writes each chunk once
// `Add` or `Flush` returns one.
class ChunkGatherer {
 public:
  ChunkGatherer();
  // Adds new beacon `id`. When the chunk gathered so far must be written
  // first (it is full, or `id` does not follow it), returns true and leaves
  // it in `out`; the beacon is then the first of the next chunk.
  bool Add(std::int64_t id, const TlmRecord& record, std::int64_t hash, PackedChunk& out);
  // The chunk gathered so far, if any beacon is in it.
  bool Flush(PackedChunk& out);

 private:
  void Pack(PackedChunk& out);

  std::vector<double> values_;  // channel after channel, kChunkBeacons each
  std::vector<std::int64_t> hashes_;
  std::int64_t first_id_ = 0;
  std::size_t count_ = 0;
};

// Packs a run of hashes as a hash chunk stores them.
void PackHashes(std::span<const std::int64_t> hashes, std::vector<std::uint8_t>& out);
// Packs a run of values as a value chunk stores them (reception times, as a
// time chunk stores them, are packed as the hashes are).
void PackValues(std::span<const double> values, std::vector<std::uint8_t>& out);

// The hashes of the archived beacons with their ids, for telling a new
// beacon from one held already without a look into the table, and for
// finding the one held. Open addressing in one array: a lookup is one or two
// cache lines where a node-based map takes several, and a million beacons
// make a million lookups per import. A hash may stand for more than one
// beacon (the bytes decide): each is kept.
class HashIndex {
 public:
  void Clear();
  void Insert(std::int64_t hash, std::int64_t id);
  // Calls `found(id)` for each beacon under `hash` until one returns true;
  // whether one did.
  template <typename Found>
  bool Find(std::int64_t hash, Found&& found) const {
    const auto key = static_cast<std::uint64_t>(hash);
    for (std::size_t i = Home(key, slots_.size()); slots_[i].id != 0;
         i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i].key == key && found(slots_[i].id)) return true;
    }
    return false;
  }

 private:
  struct Slot {
    std::uint64_t key = 0;
    std::int64_t id = 0;  // beacon ids start at 1: 0 marks an empty slot
  };
  // The keys are hashes already: their top bits spread them.
  static std::size_t Home(std::uint64_t key, std::size_t size) {
    return static_cast<std::size_t>(key >> 1) & (size - 1);
  }
  static void Place(std::vector<Slot>& slots, Slot slot);
  void Grow();

  std::vector<Slot> slots_ = std::vector<Slot>(1024);
  std::size_t size_ = 0;
};

}  // namespace tz4
