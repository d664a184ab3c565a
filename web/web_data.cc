// The archive's contents as the web page reads them. See web_data.h.
#include "web/web_data.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "report/csv_writer.h"
#include "report/number_text.h"
#include "web/column_thinner.h"

namespace tz4 {
namespace {

// A JSON number; NaN and the infinities, which JSON has no words for, are
// null.
void AppendNumber(std::string& out, double value) {
  // Only finite values reach FormatShortest, so no NaN or infinity text ever appears in the JSON.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  out += FormatShortest(value);
}

void AppendUnsigned(std::string& out, std::uint64_t value) { out += std::to_string(value); }

// How long a UTF-8 sequence starting at `text[at]` is when it is valid;
// 0 when not.
std::size_t Utf8Length(std::string_view text, std::size_t at) {
  // The lead byte sets the length and the first bits of the code point. For example, the bytes E2
  // 82 AC give a length of 3 and a code of 2, then 0x82, then 0x20AC, which is at least 0x800, so
  // 3 is returned.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  std::uint32_t code = 0;
  // The lead bytes 0xC0 and 0xC1 are left out: they could only start an overlong two-byte form.
  // Any lead from 0xF5 up, and any continuation byte used as a lead, returns 0.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07u;
  } else {
    return 0;
  }
  // A sequence cut off at the end of the text is invalid, so only its lead byte is replaced and
  // the rest is examined again.
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    // Each byte after the lead must have the form 10xxxxxx. Its low six bits are shifted into the
    // code point.
    if ((byte(at + i) & 0xC0u) != 0x80u) return 0;
    code = (code << 6) | (byte(at + i) & 0x3Fu);
  }
  // Overlong forms, surrogates and beyond U+10FFFF are not UTF-8.
  if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) || code > 0x10FFFF ||
      (code >= 0xD800 && code <= 0xDFFF)) {
    return 0;
  }
  return length;
}

// Only the limits a channel has are written. A channel without limits gives {}, and a bits limit,
// when present, comes after every numeric one.
void AppendLimits(std::string& out, const ChannelLimits& limits) {
  out += "{";
  bool first = true;
  for (int k = 0; k < kNumericLimitKinds; ++k) {
    const auto kind = static_cast<LimitKind>(k);
    if (!limits[kind]) continue;
    if (!first) out += ',';
    first = false;
    out += JsonString(LimitKindName(kind));
    out += ':';
    // A non-finite limit becomes null here, by way of AppendNumber.
    AppendNumber(out, *limits[kind]);
  }
  if (limits.bits) {
    if (!first) out += ',';
    out += "\"bits\":" + JsonString(limits.bits->Text());
  }
  out += "}";
}

// Two Decimals, and any value the switch does not list, fall through to "decimal".
std::string_view KindName(DisplayKind kind) {
  switch (kind) {
    case DisplayKind::BitText:
      return "bits";
    case DisplayKind::WholeNumber:
      return "whole";
    case DisplayKind::TwoDecimals:
      break;
  }
  return "decimal";
}

// The last path component: what tells one station's log from another's in
// a file archive, without the folders of the machine that wrote it.
std::string FileNameOf(const std::string& path) {
  // Only '/' counts as a separator. A path without one comes back whole.
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A reception with no station name is shown under its log's file name.
std::string StationOf(const std::string& station, const std::string& log) {
  return station.empty() ? FileNameOf(log) : station;
}

}  // namespace

std::string JsonString(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Two bytes are reserved for the quotes. Escapes can still make the string grow past this.
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = Utf8Length(text, i);
      if (length == 0) {
        out += "\\ufffd";
        ++i;
      } else {
        out.append(text.substr(i, length));
        i += length;
      }
      continue;
    }
    ++i;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F || c == '<' || c == '>' || c == '&') {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

// Groups come in kChannelGroups order, and each lists its channels from first to last. An index at
// or past kChannelCount gets only its index, name and unit, with no kind and no limits.
std::string CatalogueJson(const ChannelCatalogue& catalogue, const LimitSet& limits) {
  std::string out = "{\"groups\":[";
  for (std::size_t g = 0; g < kChannelGroups.size(); ++g) {
    const ChannelGroup& group = kChannelGroups[g];
    if (g != 0) out += ',';
    out += "{\"caption\":" + JsonString(group.window_caption) +
           ",\"subheading\":" + JsonString(group.window_subheading) +
           ",\"short\":" + JsonString(group.short_name) + ",\"channels\":[";
    for (int c = group.channels.first; c <= group.channels.last; ++c) {
      if (c != group.channels.first) out += ',';
      const ChannelEntry& entry = catalogue[c];
      out += "{\"index\":" + std::to_string(c) + ",\"name\":" + JsonString(entry.Name) +
             ",\"unit\":" + JsonString(entry.Unit);
      if (c < kChannelCount) {
        out += ",\"kind\":" + JsonString(KindName(entry.Kind)) + ",\"limits\":";
        AppendLimits(out, limits.Of(c));
      }
      out += '}';
    }
    out += "]}";
  }
  out += "]}";
  return out;
}

// Returns false when any archive read fails. The text "null" stands for an archive with no last
// time, or one where no beacon is found at that time.
bool LatestBeaconJson(Archive& archive, const LimitSet& limits, std::string& json) {
  ArchiveTotals totals;
  if (!archive.Totals(totals)) return false;
  std::optional<ArchivedBeacon> latest;
  if (totals.last_unix_ms) {
    // The beacons of the last millisecond: the latest of them is the last
    // given, as the archive orders beacons of one time by their arrival.
    const TimeRange range{totals.last_unix_ms, totals.last_unix_ms};
    // The callback always returns true, so the walk runs to the end and `latest` holds the last
    // beacon given.
    if (!archive.ForEachBeacon(range, [&](const ArchivedBeacon& beacon) {
          latest = beacon;
          return true;
        })) {
      return false;
    }
  }
  if (!latest) {
    json = "null";
    return true;
  }
  std::vector<ArchiveReception> receptions;
  if (!archive.ReceivedBy(*latest, receptions)) return false;
  const TlmRecord& record = latest->record;
  json = "{\"sequence\":";
  AppendNumber(json, record.SequenceNumber);
  json += ",\"received_unix_ms\":";
  AppendUnsigned(json, *latest->received_unix_ms);
  json += ",\"received_utc\":" + JsonString(UtcMillisText(*latest->received_unix_ms));
  json += ",\"beacons\":";
  AppendUnsigned(json, totals.beacons);
  json += ",\"date_time\":" + JsonString(record.DateTimeText);
  json += ",\"error_code\":" + std::to_string(record.ErrorCode);
  json += ",\"error_address\":" + JsonString(record.ErrorAddress);
  json += ",\"stations\":[";
  for (std::size_t i = 0; i < receptions.size(); ++i) {
    if (i != 0) json += ',';
    json += "{\"station\":" + JsonString(StationOf(receptions[i].station, receptions[i].log)) +
            ",\"log\":" + JsonString(FileNameOf(receptions[i].log)) + ",\"count\":";
    AppendUnsigned(json, receptions[i].count);
    json += '}';
  }
  json += "],\"values\":[";
  for (int c = 0; c < kChannelCount; ++c) {
    if (c != 0) json += ',';
    AppendNumber(json, record.Values[static_cast<std::size_t>(c)]);
  }
  // 0 inside every limit, 1 yellow, 2 red.
  json += "],\"levels\":[";
  for (int c = 0; c < kChannelCount; ++c) {
    if (c != 0) json += ',';
    // No breach gives 0. Otherwise the level's enum value is written.
    const auto breach = limits.Check(c, record.Values[static_cast<std::size_t>(c)]);
    json += std::to_string(breach ? static_cast<int>(breach->level) : 0);
  }
  json += "]}";
  return true;
}

// A reception more than gap_ms after the current line's last time starts a new line. With a gap of
// 600000 and a last time of 1000000, a reception at 1600000 joins the line, while one at 1600001
// starts another.
void PassGatherer::Add(const TimedReception& reception) {
  const std::string station = StationOf(reception.reception.station, reception.reception.log);
  if (lines_.empty() || reception.unix_ms > lines_.back().last_unix_ms + gap_ms_) {
    lines_.push_back({{}, reception.unix_ms, reception.unix_ms, 0});
  }
  PassLine& line = lines_.back();
  // The max keeps the line's end from moving back when a reception earlier than the latest one
  // joins it.
  line.last_unix_ms = std::max(line.last_unix_ms, reception.unix_ms);
  // A beacon's receptions come together: one beacon however many logs.
  if (last_beacon_ != reception.beacon) ++line.beacons;
  last_beacon_ = reception.beacon;
  // Stations are kept without duplicates, in the order each first appears in the line.
  if (std::find(line.stations.begin(), line.stations.end(), station) == line.stations.end()) {
    line.stations.push_back(station);
  }
}

// The gatherer is emptied so it can gather again. The lines are reversed, so the line begun last
// comes first.
std::vector<PassLine> PassGatherer::Finish() {
  std::vector<PassLine> lines = std::move(lines_);
  lines_.clear();
  last_beacon_.reset();
  std::reverse(lines.begin(), lines.end());
  return lines;
}

bool PassesJson(Archive& archive, const TimeRange& range, std::size_t limit, std::string& json) {
  // A pass lasts a quarter of an hour at most; an orbit takes an hour and a
  // half. Beacons ten minutes apart are of different passes.
  constexpr std::uint64_t kPassGapMs = 10 * 60 * 1000;
  PassGatherer gatherer(kPassGapMs);
  if (!archive.ForEachReceptionWithin(range, [&](const TimedReception& reception) {
        gatherer.Add(reception);
        return true;
      })) {
    return false;
  }
  std::vector<PassLine> lines = gatherer.Finish();
  // After the reversal, the first `limit` lines are those begun last. A limit of 0 gives "[]".
  if (lines.size() > limit) lines.resize(limit);
  json = "[";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const PassLine& line = lines[i];
    if (i != 0) json += ',';
    json += "{\"stations\":[";
    for (std::size_t s = 0; s < line.stations.size(); ++s) {
      if (s != 0) json += ',';
      json += JsonString(line.stations[s]);
    }
    json += "],\"first_unix_ms\":";
    AppendUnsigned(json, line.first_unix_ms);
    json += ",\"last_unix_ms\":";
    AppendUnsigned(json, line.last_unix_ms);
    json += ",\"first_utc\":" + JsonString(UtcMillisText(line.first_unix_ms));
    json += ",\"last_utc\":" + JsonString(UtcMillisText(line.last_unix_ms));
    json += ",\"beacons\":";
    AppendUnsigned(json, line.beacons);
    json += '}';
  }
  json += ']';
  return true;
}

bool ChannelPointsJson(Archive& archive, const std::vector<int>& channels, const TimeRange& range,
                       int columns, std::string& json) {
  TimeRange bounds = range;
  // Missing ends are taken from the archive's first and last times. An empty archive gives 0 for
  // both.
  if (!bounds.since_unix_ms || !bounds.until_unix_ms) {
    ArchiveTotals totals;
    if (!archive.Totals(totals)) return false;
    if (!bounds.since_unix_ms) bounds.since_unix_ms = totals.first_unix_ms.value_or(0);
    if (!bounds.until_unix_ms) bounds.until_unix_ms = totals.last_unix_ms.value_or(0);
  }
  const std::uint64_t from = *bounds.since_unix_ms;
  // `to` is raised to `from` when it is earlier. Since 500 and until 200 gives 500 to 500, a time
  // one millisecond long.
  const std::uint64_t to = std::max(from, *bounds.until_unix_ms);
  json = "{\"from_unix_ms\":";
  AppendUnsigned(json, from);
  json += ",\"to_unix_ms\":";
  AppendUnsigned(json, to);
  json += ",\"channels\":[";
  for (std::size_t i = 0; i < channels.size(); ++i) {
    // Thinned as the archive gives them, a chunk at a time: a channel over
    // ten million beacons is never held whole.
    ColumnThinner thinner(from, to, columns);
    if (!archive.ForEachTrendRun(channels[i], {from, to}, [&](std::span<const TrendPoint> run) {
          thinner.Add(run);
          return true;
        })) {
      // `json` is left holding a partial text here, so it is usable only when true is returned.
      return false;
    }
    const std::vector<TrendPoint> thinned = thinner.Finish();
    if (i != 0) json += ',';
    json += "{\"index\":" + std::to_string(channels[i]) + ",\"points\":[";
    for (std::size_t p = 0; p < thinned.size(); ++p) {
      if (p != 0) json += ',';
      json += '[';
      AppendUnsigned(json, thinned[p].unix_ms);
      json += ',';
      AppendNumber(json, thinned[p].value);
      json += ']';
    }
    json += "]}";
  }
  json += "]}";
  return true;
}

bool WriteBeaconsCsv(Archive& archive, const ChannelCatalogue& catalogue, const TimeRange& range,
                     const std::function<bool(std::string_view)>& send) {
  // Rows are sent in pieces of at least this many bytes. A piece can exceed it by the last row
  // written before the check.
  constexpr std::size_t kPieceBytes = 64 * 1024;
  std::string rows;
  ShortestTextCache numbers;
  CsvWriter writer(rows, numbers);
  // The header goes into the first piece. An empty range still sends it, in the final send.
  WriteBeaconCsvHeader(writer, catalogue);
  bool sending = true;
  std::uint64_t slot = 0;
  const bool read = archive.ForEachBeacon(range, [&](const ArchivedBeacon& beacon) {
    // Numbered as the command numbers the rows of an archive's table: in
    // the order the archive gives them, from 1.
    WriteBeaconCsvRow(writer, ++slot, beacon.received_unix_ms, beacon.record);
    if (rows.size() < kPieceBytes) return true;
    // When send returns false, the callback returns false too and the walk through the archive
    // stops.
    sending = send(rows);
    rows.clear();
    return sending;
  });
  if (!read) return false;
  // The remainder goes out only while sending has not been refused, and the result of this last
  // send is not checked.
  if (sending && !rows.empty()) send(rows);
  return true;
}

}  // namespace tz4
