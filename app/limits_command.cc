/*
 * Loads the `--limits` file into a command's options, registers the limits file and the alarm
 * program as inputs of an output session, builds the summary's limit lines, and prints one ALARM
 * line per broken limit. `LoadCommandLimits` has to run before anything reads `options.limits`.
 * `AlarmLines` keeps references to its stream and limit set, so both must outlive it.
 */
#include "app/limits_command.h"

#include "decoder/printable_text.h"
#include "limits/limits_file.h"
#include "output/output_session.h"
#include "report/number_text.h"

namespace tz4 {

// With no limits path nothing is read and the call succeeds. `options.limits` is set only when the
// file has no problem at all, so a single mistake refuses the whole file.
bool LoadCommandLimits(Options& options, std::ostream& err) {
  if (!options.limits_path) return true;
  ChannelCatalogue catalogue;
  BuildChannelCatalogue(catalogue);
  LimitsFileContent content = ReadLimitsFile(*options.limits_path, catalogue);
  if (content.problems.empty()) {
    options.limits = std::make_shared<const LimitSet>(std::move(content.limits));
    return true;
  }
  for (const LimitsProblem& problem : content.problems) {
    err << kProgram << ": " << DescribeLimitsProblem(*options.limits_path, problem) << '\n';
  }
  err << kProgram << ": the limits file " << QuotedPath(*options.limits_path)
      << " was refused; nothing was decoded\n";
  return false;
}

// Stops at the first input the session refuses, so a refused limits file leaves the alarm program
// unregistered.
bool AddCommandInputs(OutputSession& session, const Options& options) {
  if (options.limits_path && !session.AddInput("limits file", *options.limits_path)) return false;
  // A program found on PATH is no file named here.
  if (options.on_alarm && options.on_alarm->find('/') != std::string::npos &&
      !session.AddInput("alarm program", *options.on_alarm)) {
    return false;
  }
  return true;
}

std::string LimitsSummary(const Options& options, const AlarmWatch& watch,
                          const std::string& alarms_line) {
  // Without a limits file there are no limit lines, even when an alarms path is given.
  if (!options.limits_path) return {};
  std::string summary = "limits: " + PrintableText(*options.limits_path) + "\n";
  summary += "red: " + std::to_string(watch.red_beacons()) + "\n";
  summary += "yellow: " + std::to_string(watch.yellow_beacons()) + "\n";
  if (options.alarms_path) {
    summary +=
        "alarms: " + (alarms_line.empty() ? PrintableText(*options.alarms_path) : alarms_line) +
        "\n";
  }
  return summary;
}

AlarmLines::AlarmLines(std::ostream& out, const LimitSet& limits, const ChannelCatalogue& catalogue)
    : out_(out), limits_(limits), names_(ChannelLimitNames(catalogue)) {}

void AlarmLines::OnAlarms(const ReceivedBeacon& beacon, std::span<const LimitBreach> breaches) {
  // Cleared on each call, so it holds only this beacon's breaches; they are written in one insert
  // and flushed, and so appear together as the beacon arrives.
  lines_.clear();
  for (const LimitBreach& breach : breaches) {
    lines_ += "ALARM ";
    // A beacon with no reception time shows "-" in place of the time.
    lines_ += beacon.received_unix_ms ? UtcMillisText(*beacon.received_unix_ms) : "-";
    lines_ += " #" + std::to_string(beacon.number) + " seq ";
    AppendWholeNumber(lines_, static_cast<std::uint64_t>(beacon.record->SequenceNumber));
    lines_.append(" ").append(AlarmLevelName(breach.level)).append(" ");
    // `names_` is indexed by the breach's channel as a number.
    lines_ += names_[static_cast<std::size_t>(breach.channel)] + " " + BreachValueText(breach);
    switch (breach.limit) {
      case LimitKind::kRedLow:
      case LimitKind::kYellowLow:
        lines_ += " below ";
        break;
      case LimitKind::kRedHigh:
      case LimitKind::kYellowHigh:
        lines_ += " above ";
        break;
      case LimitKind::kBits:
        lines_ += " differs from ";
        break;
    }
    lines_.append(LimitKindName(breach.limit)).append(" ");
    lines_ += limits_.LimitText(breach.channel, breach.limit) + "\n";
  }
  out_ << lines_ << std::flush;
}

}  // namespace tz4
