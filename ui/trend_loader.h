// Reading channels' trends from an archive for the Trends window, apart from
// drawing them: each load opens the archive afresh on a worker thread (a
// connection is used by one thread only, and an import running meanwhile is
// seen as soon as it has committed), reads every timed beacon's value of one
// channel and the archive's totals, and works out where the channel's lines
// break between passes, so that the window's thread only draws. The archive
// is followed too, whichever back end: a server's notifications, a file's
// data version.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive.h"

namespace tz4 {

class ArchiveFollower;

// What one load read.
struct TrendLoad {
  int channel = 0;
  // Every timed beacon's value, in time order.
  std::shared_ptr<const std::vector<TrendPoint>> points;
  // Two beacons further apart than this (ms) belong to different passes.
  double break_after_ms = 0;
  ArchiveTotals totals;
  std::string problem;             // empty when the archive was read
  bool refresh = false;            // of a channel already charted
  std::uint64_t read_unix_ms = 0;  // when the archive was read
};

class TrendLoader : public QObject {
  Q_OBJECT

 public:
  // The archive `archive_path`, opened for reading only by each load.
  explicit TrendLoader(std::string archive_path, QObject* parent = nullptr);

  // Reads `channel` on a worker thread; `Loaded` tells what it read.
  void Load(int channel, bool refresh);
  bool Loading() const { return loads_running_ > 0; }
  const std::string& archive_path() const { return archive_path_; }

 signals:
  // A load finished, on the window's thread.
  void Loaded(const TrendLoad& load);
  // A station or program committed beacons to the archive.
  void BeaconsAdded();
  // The archive can no longer be followed.
  void FollowingLost(const QString& problem);

 private:
  std::string archive_path_;
  int loads_running_ = 0;
  ArchiveFollower* follower_ = nullptr;
};

}  // namespace tz4
