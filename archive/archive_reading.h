// What every back end does alike when it gives beacons back: a beacon's
// fields made anew from its information bytes (the copies in a beacon's row
// carry no checksum, the bytes do), the run of chunks a beacon's values lie
// in, the words a damaged beacon stops an export with, a range's ends as a
// database takes them, and a trend's points put in time order. What the
// bytes of a chunk are is archive_format's.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.h"
#include "decoder/tlm_record.h"

namespace tz4 {

// Makes the fields of a beacon that its 128 information bytes decide (the
// sequence number, the error log's entry, the hex dump and the bytes
// themselves) as the decoder makes them, keeping the decoder's frame and
// scratch record from one beacon to the next.
class BeaconFields {
 public:
  void Fill(std::span<const std::uint8_t, kInfoBytes> data, TlmRecord& record);

 private:
  FrameBuffer frame_;
  TlmRecord scratch_;
};

// The runs of beacon ids the value chunks cover: every channel's chunks
// cover the same runs, written together, in id order.
struct ChunkRuns {
  std::vector<std::int64_t> first;
  std::vector<std::int64_t> beacons;
  // The run that holds beacon `id`; none when no chunk holds it.
  std::optional<std::size_t> RunOf(std::int64_t id) const;
};

// "beacons 1 to 50": the beacons of a chunk, as damage names them.
std::string BeaconIdRange(std::int64_t first, std::int64_t count);
// "beacon 7 has no values by channel."
std::string NoValuesDamage(std::int64_t id);
// "beacon 7<what>; the export stops before it (...)": a beacon that fails
// a check stops an export at that beacon.
std::string ExportStopDamage(std::int64_t id, std::string_view what);

// A time in Unix milliseconds as a database's signed 64-bit integer: a time
// past 2^63 ms, which no clock gives, as the largest.
std::int64_t ClampedMs(std::uint64_t unix_ms);
// A range's ends, so clamped; an open end as the earliest or latest time.
std::int64_t RangeSince(const TimeRange& range);
std::int64_t RangeUntil(const TimeRange& range);

// Points in id order into time order, equal times staying in id order (the
// order the beacons were archived in). Each station's log comes in time
// order, so the points are mostly a few runs in time order already (one
// per import that added beacons of another time): those are merged
// pairwise rather than sorted from scratch.
void PutInTimeOrder(std::vector<TrendPoint>& points);

}  // namespace tz4
