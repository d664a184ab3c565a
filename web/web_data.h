// What the web page and scripts read from the archive, as text ready to
// send: the channel table, the latest beacon, the passes, a channel's
// points over a range, and the beacon table as CSV. Standard library and
// the archive only: the HTTP server around it is web_server.h.
//
// Every text that came from the archive (station names, log paths, the
// error-log fields, which are bytes from orbit) leaves here as a JSON
// string escaped by `JsonString`; the page puts it into the document
// through `textContent` only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.h"
#include "decoder/channel_catalogue.h"
#include "limits/limits.h"

namespace tz4 {

// `text` as a JSON string, quotes included. Besides what JSON requires,
// '<', '>' and '&' are written as \u escapes, so that the text cannot close
// or open an element wherever it ends up; bytes that are not UTF-8 become
// U+FFFD.
std::string JsonString(std::string_view text);

// The channel groups as the window shows them, each channel with its name,
// unit, display kind and limits.
std::string CatalogueJson(const ChannelCatalogue& catalogue, const LimitSet& limits);

// The latest beacon (by reception time) with each value's alarm level and
// the logs that received it; "null" for an empty archive. False with the
// archive's problem when it could not be read.
bool LatestBeaconJson(Archive& archive, const LimitSet& limits, std::string& json);

// A pass as the page lists it: a run of beacons with no long silence
// between them, and every station that heard any of them.
struct PassLine {
  std::vector<std::string> stations;  // station names, or the logs' file names in a file
  std::uint64_t first_unix_ms = 0;
  std::uint64_t last_unix_ms = 0;
  std::uint64_t beacons = 0;  // different beacons, however many stations heard each
};

// Gathers receptions, given in time order, into passes: a pass ends where
// two beacons lie more than `gap_ms` apart.
class PassGatherer {
 public:
  explicit PassGatherer(std::uint64_t gap_ms) : gap_ms_(gap_ms) {}
  void Add(const TimedReception& reception);
  // The passes, latest first.
  std::vector<PassLine> Finish();

 private:
  std::uint64_t gap_ms_;
  std::vector<PassLine> lines_;
  std::optional<std::int64_t> last_beacon_;
};

// The passes within `range`, latest first, at most `limit`.
bool PassesJson(Archive& archive, const TimeRange& range, std::size_t limit, std::string& json);

// The points of `channels` within `range` (the whole archive where a bound
// is missing), each thinned to `columns` as the trends window thins them.
bool ChannelPointsJson(Archive& archive, const std::vector<int>& channels, const TimeRange& range,
                       int columns, std::string& json);

// The beacon table of the beacons within `range`, byte for byte what
// `tz4-decode --from-archive DB --csv -` writes, given to `send` in pieces
// of whole rows (about 64 KiB). `send` returns false to stop (the client
// left). False with the archive's problem when it could not be read.
bool WriteBeaconsCsv(Archive& archive, const ChannelCatalogue& catalogue, const TimeRange& range,
                     const std::function<bool(std::string_view)>& send);

}  // namespace tz4
