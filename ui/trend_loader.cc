/*
 * Reads one channel's trend off the window's thread. Load counts a running load and runs ReadTrend
 * through QtConcurrent::run, and a QFutureWatcher owned by the loader delivers the result back on
 * the loader's thread, where Loaded is emitted. Each ReadTrend opens its own archive connection,
 * so loads share none.
 */
#include "ui/trend_loader.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include "chart/chart_axes.h"
#include "decoder/kiss_timestamp.h"
#include "ui/archive_follower.h"

namespace tz4 {
namespace {

TrendLoad ReadTrend(const std::string& path, int channel, bool refresh) {
  TrendLoad loaded;
  loaded.channel = channel;
  loaded.refresh = refresh;
  ArchiveOpening opening = OpenArchive(path, ArchiveAccess::kExisting);
  // When the archive cannot be opened, only channel, refresh and problem are set: points stays
  // null.
  if (!opening.archive) {
    loaded.problem = opening.problem;
    return loaded;
  }
  auto points = std::make_shared<std::vector<TrendPoint>>();
  // A failed read is reported in problem, yet points and the pass breaks are still filled from
  // whatever the vector holds.
  if (!opening.archive->Trend(channel, *points) || !opening.archive->Totals(loaded.totals)) {
    loaded.problem = opening.archive->problem();
  }
  loaded.read_unix_ms = NowUnixMs();
  // Where the lines break between passes, from every beacon's time, once.
  std::vector<double> times;
  times.reserve(points->size());
  for (const TrendPoint& p : *points) times.push_back(static_cast<double>(p.unix_ms));
  loaded.break_after_ms = chart::PassBreakAfter(times);
  loaded.points = std::move(points);
  return loaded;
}

}  // namespace

TrendLoader::TrendLoader(std::string archive_path, QObject* parent)
    : QObject(parent), archive_path_(std::move(archive_path)) {
  follower_ = new ArchiveFollower(archive_path_, this);
  connect(follower_, &ArchiveFollower::BeaconsAdded, this, &TrendLoader::BeaconsAdded);
  connect(follower_, &ArchiveFollower::Lost, this, &TrendLoader::FollowingLost);
}

void TrendLoader::Load(int channel, bool refresh) {
  ++loads_running_;
  auto* watcher = new QFutureWatcher<TrendLoad>(this);
  connect(watcher, &QFutureWatcher<TrendLoad>::finished, this, [this, watcher] {
    // Decremented before the emit, so a Loaded handler already sees this load as finished in
    // Loading().
    --loads_running_;
    const TrendLoad loaded = watcher->result();
    watcher->deleteLater();
    emit Loaded(loaded);
  });
  // The path is copied into the task, so the worker thread never reads the loader's members.
  watcher->setFuture(QtConcurrent::run(
      [path = archive_path_, channel, refresh] { return ReadTrend(path, channel, refresh); }));
}

}  // namespace tz4
