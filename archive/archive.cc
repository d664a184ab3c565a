// What every caller of the archive shares, whichever back end: the name a
// log is known by, and which decodes may be archived.
#include "archive/archive.h"

#include <stdlib.h>
#include <sys/stat.h>

namespace tz4 {

bool Archive::TrendWithin(int channel, const TimeRange& range, std::vector<TrendPoint>& points) {
  if (!Trend(channel, points)) return false;
  const std::uint64_t since = range.since_unix_ms.value_or(0);
  const std::uint64_t until = range.until_unix_ms.value_or(UINT64_MAX);
  std::erase_if(points,
                [&](const TrendPoint& p) { return p.unix_ms < since || p.unix_ms > until; });
  return true;
}

bool Archive::ForEachTrendRun(int channel, const TimeRange& range,
                              const std::function<bool(std::span<const TrendPoint>)>& visit) {
  std::vector<TrendPoint> points;
  if (!TrendWithin(channel, range, points)) return false;
  visit(points);
  return true;
}

ArchiveLogName ArchiveLogNameFor(const std::string& path) {
  // realpath resolves every link and every "." and ".."; a pipe's
  // /dev/fd/N resolves to no path at all ("pipe:[...]" is not one).
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return {path, false};
  std::string canonical(resolved);
  ::free(resolved);
  struct stat status {};
  if (::stat(canonical.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return {path, false};
  return {canonical, true};
}

bool DecodeMayBeArchived(const DecodeOutcome& outcome) {
  return !outcome.stopped && !outcome.refused && !outcome.read_error && !outcome.log_changed;
}

}  // namespace tz4
