/*
 * Gives back beacons as every back end reads them. BeaconFields decodes the information bytes into
 * a frame and scratch record it reuses, and copies out the fields those bytes decide. ChunkRuns
 * finds by binary search the run of chunk ids that holds a beacon. PutInTimeOrder merges the
 * already ordered runs of trend points rather than sorting them.
 */
#include "archive/archive_reading.h"

#include <algorithm>
#include <limits>

#include "decoder/beacon_decoder.h"

namespace tz4 {

// Only these six fields are written. The record's other fields, such as the values by channel,
// stay as the caller left them.
void BeaconFields::Fill(std::span<const std::uint8_t, kInfoBytes> data, TlmRecord& record) {
  std::copy(data.begin(), data.end(), frame_.bytes.begin() + kInfoFieldFirst);
  DecodeBeacon(frame_, scratch_);
  record.SequenceNumber = scratch_.SequenceNumber;
  record.DateTimeText = scratch_.DateTimeText;
  record.ErrorCode = scratch_.ErrorCode;
  record.ErrorAddress = scratch_.ErrorAddress;
  record.HexDump = scratch_.HexDump;
  record.InfoBytes = scratch_.InfoBytes;
}

// Needs `first` in ascending order. With runs starting at 1 and 8193, each of 8192 beacons, id
// 8193 gives run 1. Id 16385 lies past that run's end and gives none, and so does id 0.
std::optional<std::size_t> ChunkRuns::RunOf(std::int64_t id) const {
  const auto after = std::upper_bound(first.begin(), first.end(), id);
  const auto run = static_cast<std::size_t>(after - first.begin());
  if (run == 0 || id >= first[run - 1] + beacons[run - 1]) return std::nullopt;
  return run - 1;
}

std::string BeaconIdRange(std::int64_t first, std::int64_t count) {
  return "beacons " + std::to_string(first) + " to " + std::to_string(first + count - 1);
}

std::string NoValuesDamage(std::int64_t id) {
  return "beacon " + std::to_string(id) + " has no values by channel.";
}

std::string ExportStopDamage(std::int64_t id, std::string_view what) {
  return "beacon " + std::to_string(id) + std::string(what) +
         "; the export stops before it (tz4-decode --check-archive says more).";
}

std::int64_t ClampedMs(std::uint64_t unix_ms) {
  return static_cast<std::int64_t>(
      std::min<std::uint64_t>(unix_ms, std::numeric_limits<std::int64_t>::max()));
}

// An open since becomes 0, and an open until becomes the largest uint64, which is clamped to
// INT64_MAX.
std::int64_t RangeSince(const TimeRange& range) {
  return ClampedMs(range.since_unix_ms.value_or(0));
}

std::int64_t RangeUntil(const TimeRange& range) {
  return ClampedMs(range.until_unix_ms.value_or(std::numeric_limits<std::uint64_t>::max()));
}

void PutInTimeOrder(std::vector<TrendPoint>& points) {
  const auto earlier = [](const TrendPoint& a, const TrendPoint& b) {
    return a.unix_ms < b.unix_ms;
  };
  // Holds the start of each run, ending with points.size(). A new run starts wherever a time
  // drops, so times 1, 3, 2, 4 give {0, 2, 4}.
  std::vector<std::size_t> runs{0};
  for (std::size_t i = 1; i < points.size(); ++i) {
    if (points[i].unix_ms < points[i - 1].unix_ms) runs.push_back(i);
  }
  runs.push_back(points.size());
  // Many runs: beacons archived in no order to speak of, sorted whole.
  if (runs.size() > 64) {
    std::stable_sort(points.begin(), points.end(), earlier);
    return;
  }
  const auto at = [&points](std::size_t i) {
    return points.begin() + static_cast<std::ptrdiff_t>(i);
  };
  // Each pass merges neighbouring pairs and carries an odd last run over. Boundaries {0, 2, 5, 7}
  // become {0, 5, 7}, then {0, 7}. inplace_merge is stable, so equal times keep their id order.
  while (runs.size() > 2) {
    std::vector<std::size_t> merged{0};
    for (std::size_t r = 0; r + 2 < runs.size(); r += 2) {
      std::inplace_merge(at(runs[r]), at(runs[r + 1]), at(runs[r + 2]), earlier);
      merged.push_back(runs[r + 2]);
    }
    if ((runs.size() - 1) % 2 == 1) merged.push_back(runs.back());
    runs.swap(merged);
  }
}

}  // namespace tz4
