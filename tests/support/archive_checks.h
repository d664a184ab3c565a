// What the archive tests check an archive with: what it holds, beacon by
// beacon, and an import cut off part-way in a process of its own.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive.h"
#include "tests/support/archive_fixture.h"

namespace tz4 {

// A beacon as the archive holds it: its earliest reception time and how
// many receptions it had.
struct HeldBeacon {
  std::optional<std::uint64_t> received;
  std::uint64_t receptions;
  bool operator==(const HeldBeacon&) const = default;
};

// id -> what is held, in the order the archive gives.
inline std::vector<std::pair<int, HeldBeacon>> ArchiveContents(Archive& archive) {
  std::vector<std::pair<int, HeldBeacon>> contents;
  EXPECT_TRUE(archive.ForEachBeacon({}, [&](const ArchivedBeacon& beacon) {
    contents.push_back({IdOf(beacon.record), {beacon.received_unix_ms, beacon.receptions}});
    return true;
  })) << archive.problem();
  return contents;
}

// The same value to the last bit, or both not a number (a thermistor count
// of 255 decodes to one).
inline bool SameValue(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

// Every channel's trend holds exactly the timed beacons, in time order, each
// with the value its full record has: the trend reads a copy of the values
// laid out by channel, and a beacon given an earlier time by a later log
// must move in it.
inline void ExpectTrendsMatchBeacons(Archive& archive) {
  std::vector<ArchivedBeacon> timed;
  ASSERT_TRUE(archive.ForEachBeacon({}, [&](const ArchivedBeacon& beacon) {
    if (beacon.received_unix_ms) timed.push_back(beacon);
    return true;
  })) << archive.problem();
  for (int channel = 0; channel < kChannelCount; ++channel) {
    std::vector<TrendPoint> trend;
    ASSERT_TRUE(archive.Trend(channel, trend)) << archive.problem();
    ASSERT_EQ(trend.size(), timed.size()) << "channel " << channel;
    for (std::size_t i = 0; i < trend.size(); ++i) {
      const double want = timed[i].record.Values[static_cast<std::size_t>(channel)];
      EXPECT_EQ(trend[i].unix_ms, *timed[i].received_unix_ms) << "channel " << channel;
      ASSERT_TRUE(SameValue(trend[i].value, want))
          << "channel " << channel << ", point " << i << ": " << trend[i].value << " " << want;
    }
  }
}

// Imports the log in a child process, on the archive `open` gives there,
// and kills that process after `kill_after` beacons, as a power cut or
// `kill -9` would. Call it under ASSERT_NO_FATAL_FAILURE.
inline void ImportKilledPartWay(const std::function<std::unique_ptr<Archive>()>& open,
                                const std::string& log_path, std::uint64_t kill_after) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (std::unique_ptr<Archive> archive = open()) ImportLog(*archive, log_path, kill_after);
    ::_exit(3);  // not reached when the kill came
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
}

}  // namespace tz4
