// A server archive's chunks as they arrive in results: packed bytes with
// their checksums since version 3, arrays before.
#include <bit>

#include "archive/pg_server.h"

namespace tz4::pg {
namespace {

// Element type OIDs the server writes into the header of a binary array.
constexpr unsigned kFloat8Oid = 701;
constexpr unsigned kInt8Oid = 20;

const char* Chars(std::span<const std::uint8_t> field) {
  return reinterpret_cast<const char*>(field.data());
}

// Reads a one-dimensional double precision[] without NULLs, as the server
// sends it in binary; false when it is not one.
bool ReadFloat8Array(std::span<const std::uint8_t> field, std::vector<double>& out) {
  out.clear();
  const char* bytes = Chars(field);
  const std::size_t length = field.size();
  // The header is three big-endian words: dimensions, a has-NULL flag and the element type.
  if (length < 12) return false;
  const auto ndim = GetBig(bytes, 4);
  const auto has_null = GetBig(bytes + 4, 4);
  const auto type = GetBig(bytes + 8, 4);
  // An empty array has no dimension and is the bare 12-byte header.
  if (ndim == 0) return length == 12 && type == kFloat8Oid;
  if (ndim != 1 || has_null != 0 || type != kFloat8Oid || length < 20) return false;
  const auto count = static_cast<std::size_t>(GetBig(bytes + 12, 4));
  // One dimension adds its length and lower bound (20 bytes in all), then each element is a 4-byte
  // length and 8 bytes: three values make 20 + 3 x 12 = 56 bytes. The lower bound is not read.
  if (length != 20 + count * 12) return false;
  out.resize(count);
  const char* p = bytes + 20;
  for (std::size_t i = 0; i < count; ++i, p += 12) {
    // A NULL element has length -1 and fails here.
    if (GetBig(p, 4) != 8) return false;
    // A binary float8 is its IEEE 754 bits in network order.
    out[i] = std::bit_cast<double>(GetBig(p + 4, 8));
  }
  return true;
}

}  // namespace

// Unlike ReadFloat8Array, this accepts NULL elements, reading each as kNoTime, so it does not
// check the has-NULL flag. Elements are walked against the field's end, and any byte left after
// the last makes it false.
bool ReadInt8Array(std::span<const std::uint8_t> field, std::vector<std::int64_t>& out) {
  out.clear();
  const char* bytes = Chars(field);
  if (field.size() < 12) return false;
  const auto ndim = GetBig(bytes, 4);
  const auto type = GetBig(bytes + 8, 4);
  if (ndim == 0) return field.size() == 12 && type == kInt8Oid;
  if (ndim != 1 || type != kInt8Oid || field.size() < 20) return false;
  const auto count = static_cast<std::size_t>(GetBig(bytes + 12, 4));
  out.resize(count);
  const char* p = bytes + 20;
  const char* end = bytes + field.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (end - p < 4) return false;
    const auto size = GetBig(p, 4);
    p += 4;
    if (size == 0xFFFFFFFF) {
      out[i] = kNoTime;
      continue;
    }
    if (size != 8 || end - p < 8) return false;
    out[i] = static_cast<std::int64_t>(GetBig(p, 8));
    p += 8;
  }
  return p == end;
}

// The bytes are in column and their stored checksum in column + 1. Sound means neither is NULL,
// the length fits first and beacons, and the checksum computed over channel, first, beacons and
// the bytes matches.
bool PackedChunkIsSound(const Result& rows, int row, int column, int channel, std::int64_t first,
                        std::int64_t beacons) {
  const auto bytes = rows.bytes(row, column);
  return !rows.null(row, column) && !rows.null(row, column + 1) &&
         ChunkShapeIsSound(first, beacons, bytes.size()) &&
         rows.integer(row, column + 1) == ChunkChecksum(channel, first, beacons, bytes);
}

// Before kPackedVersion the column is a float8 array whose length must equal beacons, and channel
// and first go unused. From it on, the checksum is verified before any value is decoded, so a
// damaged chunk gives false rather than wrong values.
bool ChunkValues(const Result& rows, int row, int column, int version, int channel,
                 std::int64_t first, std::int64_t beacons, std::vector<double>& out) {
  if (version < kPackedVersion) {
    return !rows.null(row, column) && ReadFloat8Array(rows.bytes(row, column), out) &&
           static_cast<std::int64_t>(out.size()) == beacons;
  }
  if (!PackedChunkIsSound(rows, row, column, channel, first, beacons)) return false;
  const auto bytes = rows.bytes(row, column);
  out.resize(static_cast<std::size_t>(beacons));
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = ValueAt(bytes, i);
  return true;
}

// The same for times, checked under kTimeChunkChannel; an old array may hold kNoTime where a time
// was NULL.
bool ChunkTimes(const Result& rows, int row, int column, int version, std::int64_t first,
                std::int64_t beacons, std::vector<std::int64_t>& out) {
  if (version < kPackedVersion) {
    return !rows.null(row, column) && ReadInt8Array(rows.bytes(row, column), out) &&
           static_cast<std::int64_t>(out.size()) == beacons;
  }
  if (!PackedChunkIsSound(rows, row, column, kTimeChunkChannel, first, beacons)) return false;
  const auto bytes = rows.bytes(row, column);
  out.resize(static_cast<std::size_t>(beacons));
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::int64_t>(WordAt(bytes, i));
  }
  return true;
}

}  // namespace tz4::pg
