// tz4-decode's limits: the file of `--limits FILE` read once for the
// command, the summary's counts of beacons that broke a limit, and the
// `ALARM` line printed for every broken limit while a pass is received.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "app/command_line.h"
#include "limits/alarm_watch.h"

namespace tz4 {

// Reads `options.limits_path` into `options.limits`. False, after printing
// every mistake of the file on `err`, when it cannot be used.
bool LoadCommandLimits(Options& options, std::ostream& err);

// The summary's lines: "limits: FILE", "red: N", "yellow: N" (beacons whose
// worst value broke a red, or at worst a yellow, limit) and "alarms: FILE".
class OutputSession;
// The files the command reads besides its log or archive (the limits file,
// the alarm program) made inputs of `session`, which then never writes
// them; false when one is already an output (the session says why).
bool AddCommandInputs(OutputSession& session, const Options& options);

// The summary's lines of the limits: the beacons with a red or yellow
// alarm, and the alarms table, as `alarms_line` says what it holds when
// given (else by its path).
std::string LimitsSummary(const Options& options, const AlarmWatch& watch,
                          const std::string& alarms_line = {});

// "ALARM 2024-03-14T09:26:53.589Z #12 seq 3317 red VSUM [V] 6.41 below
// red_low 6.5", one line per broken limit, as the beacon arrives.
class AlarmLines final : public AlarmListener {
 public:
  AlarmLines(std::ostream& out, const LimitSet& limits, const ChannelCatalogue& catalogue);
  void OnAlarms(const ReceivedBeacon& beacon, std::span<const LimitBreach> breaches) override;

 private:
  std::ostream& out_;
  const LimitSet& limits_;
  std::array<std::string, kChannelCount> names_;
  std::string lines_;
};

}  // namespace tz4
