// `--on-alarm PROGRAM`: a program of the station's own (one that pages the
// operator, sends a mail, lights a lamp) run for every received beacon that
// breaks a limit.
//
// PROGRAM is run directly, never through a shell, with no arguments; what it
// needs to know is in its environment, so that nothing a beacon carries can
// ever be read as a command:
//   TZ4_ALARM_LEVEL    the beacon's worst level, "red" or "yellow"
//   TZ4_BEACON         its number among the log's beacons
//   TZ4_RECEIVED_UTC   its reception time (empty when unknown)
//   TZ4_SEQUENCE       its sequence number
//   TZ4_CHANNEL, TZ4_VALUE, TZ4_LIMIT, TZ4_LIMIT_VALUE
//                      the first of its worst broken limits
//   TZ4_ALARM_COUNT    how many limits it broke
//   TZ4_ALARMS         all of them, a line each: channel, value, level,
//                      limit and limit value separated by tabs
// Its standard input is /dev/null and its output goes to tz4-decode's
// standard error.
//
// The reception never waits for it: the program is started and left to run.
// A thread of this object collects every program that ends, and one still
// running after the time-out is killed with its process group, and what a
// program that ended left running in its group is killed with it. At most a few
// run at once; an alarm that finds them all still running is told and not
// passed on. What went wrong (a program that could not start, ended with a
// failure or was killed) is kept for the command to print.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "limits/alarm_watch.h"

namespace tz4 {

class AlarmProgram final : public AlarmListener {
 public:
  static constexpr std::chrono::milliseconds kTimeout{10000};
  static constexpr std::size_t kMostRunning = 4;

  AlarmProgram(std::string program, const LimitSet& limits, const ChannelCatalogue& catalogue,
               std::chrono::milliseconds timeout = kTimeout);
  // Waits for the programs still running (each for no longer than the
  // time-out).
  ~AlarmProgram() override;
  AlarmProgram(const AlarmProgram&) = delete;
  AlarmProgram& operator=(const AlarmProgram&) = delete;

  // Empty when `program` can be run; otherwise why not.
  static std::string CheckProgram(const std::string& program);

  void OnAlarms(const ReceivedBeacon& beacon, std::span<const LimitBreach> breaches) override;

  // What went wrong since the last call, a sentence each.
  std::vector<std::string> TakeProblems();
  // Waits for every program still running, then as TakeProblems.
  std::vector<std::string> Finish();

  std::size_t started() const { return started_; }

 private:
  struct Running {
    pid_t pid;
    std::chrono::steady_clock::time_point deadline;
    bool killed;
  };

  void Reap();
  std::vector<std::string> Environment(const ReceivedBeacon& beacon,
                                       std::span<const LimitBreach> breaches) const;

  std::string program_;
  const LimitSet& limits_;
  std::array<std::string, kChannelCount> names_;
  std::chrono::milliseconds timeout_;
  std::size_t started_ = 0;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Running> running_;
  std::vector<std::string> problems_;
  bool stopping_ = false;
  std::thread reaper_;
};

}  // namespace tz4
