#include "app/live_command.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/alarm_program.h"
#include "app/archive_command.h"
#include "app/limits_command.h"
#include "app/live_archive.h"
#include "app/signal_pipe.h"
#include "decoder/decode_log_file.h"
#include "decoder/kiss_timestamp.h"
#include "decoder/printable_text.h"
#include "live/follow_log.h"
#include "live/kiss_tcp_client.h"
#include "live/live_recording.h"
#include "output/output_session.h"
#include "output/run_outputs.h"
#include "report/csv_writer.h"
#include "report/number_text.h"
#include "report/tlm_report.h"

namespace tz4 {
namespace {

// Channels an operator watches during a pass: the bus voltage, a
// temperature and the reset count, which tells a reboot at a glance.
constexpr int kHeadlineChannels[] = {46, 43, 72};

// One line per beacon as it arrives: reception time, number, sequence
// number and the headline values.
class BeaconLines final : public BeaconSink {
 public:
  BeaconLines(std::ostream& out, const ChannelCatalogue& catalogue)
      : out_(out), catalogue_(catalogue) {}

  bool Write(const ReceivedBeacon& beacon) override {
    const TlmRecord& record = *beacon.record;
    line_ = beacon.received_unix_ms ? UtcMillisText(*beacon.received_unix_ms) : "-";
    line_ += "  #" + std::to_string(beacon.number) + "  seq ";
    AppendWholeNumber(line_, static_cast<std::uint64_t>(record.SequenceNumber));
    for (const int channel : kHeadlineChannels) {
      const ChannelEntry& entry = catalogue_[channel];
      line_ += "  " + entry.Name + " ";
      const double value = record.Values[static_cast<std::size_t>(channel)];
      if (entry.Kind == DisplayKind::TwoDecimals) {
        line_ += FormatTwoDecimals(value);
      } else {
        line_ += std::to_string(static_cast<long long>(value));
      }
      if (!entry.Unit.empty()) line_ += " " + entry.Unit;
    }
    line_ += '\n';
    out_ << line_ << std::flush;
    return true;  // a terminal that went away must not end the recording
  }

 private:
  std::ostream& out_;
  const ChannelCatalogue& catalogue_;
  std::string line_;
};

// The limits of a live pass: the ALARM lines and the alarm program, each
// when asked for (the alarms table is one of the pass's files). The program
// hears only of beacons received now, not of those a log held already
// (`live` says which).
class LiveAlarms final : public AlarmListener {
 public:
  LiveAlarms(const Options& options, std::ostream& text, std::ostream& err,
             const ChannelCatalogue& catalogue)
      : options_(options),
        err_(err),
        limits_(options.limits ? *options.limits : no_limits_),
        watch_(limits_),
        lines_(text, limits_, catalogue) {
    if (options.on_alarm) program_.emplace(*options.on_alarm, limits_, catalogue);
    watch_.AddListener(lines_);
    watch_.AddListener(*this);
  }

  // Every beacon checked against the limits; the alarms table, which the
  // pass's files hold, hears of it too.
  AlarmWatch& watch() { return watch_; }

  void OnAlarms(const ReceivedBeacon& beacon, std::span<const LimitBreach> breaches) override {
    if (program_ && live_()) program_->OnAlarms(beacon, breaches);
    if (program_) PrintProblems(program_->TakeProblems());
  }

  void SetLive(std::function<bool()> live) { live_ = std::move(live); }
  BeaconSink& sink() { return watch_; }
  bool active() const { return options_.limits != nullptr; }

  // The programs still running, told of.
  void Finish() {
    if (program_) PrintProblems(program_->Finish());
  }
  std::string Summary() const { return LimitsSummary(options_, watch_); }

 private:
  void PrintProblems(const std::vector<std::string>& problems) {
    for (const std::string& problem : problems) PrintError(err_, problem);
  }

  const Options& options_;
  std::ostream& err_;
  const LimitSet no_limits_;
  const LimitSet& limits_;
  AlarmWatch watch_;
  AlarmLines lines_;
  std::optional<AlarmProgram> program_;
  std::function<bool()> live_ = [] { return true; };
};

// What the driver asks of the command: only the report setting.
class LiveNotifications final : public DecodeNotifications {
 public:
  explicit LiveNotifications(bool report_on) : report_on_(report_on) {}
  void ShowDecodeBusy() override {}
  void ShowScannedFrame(const CallsignField&) override {}
  void YieldToWindow() override {}
  bool WriteTlmFileOn() const override { return report_on_; }

 private:
  bool report_on_;
};

// The archive of a live pass, when asked for: a server archive (a file one
// takes a log whole, not beacon by beacon), fed from a queue that the pass
// never waits for.
class LiveArchive {
 public:
  // False, having said why, when the archive is not one a live pass takes.
  bool Open(const Options& options, std::ostream& err) {
    if (!options.archive_path) return true;
    const std::string& name = *options.archive_path;
    if (!IsServerArchiveName(name)) {
      PrintError(err,
                 "--archive with --kiss-tcp or --follow takes a server archive "
                 "(postgresql://...); add the log to a file archive once the pass is recorded");
      return false;
    }
    err_ = &err;
    const std::string station = options.station.value_or(DefaultStationName());
    std::string later = "tz4-decode --archive " + QuotedPath(ArchiveNameForDisplay(name));
    if (options.station) later += " --station " + QuotedPath(*options.station);
    later += " " + QuotedPath(options.log_path);
    sink_ = std::make_unique<LiveArchiveSink>(
        [name, station](std::string& problem) {
          ArchiveOpening opening = OpenArchive(name, ArchiveAccess::kCreateIfMissing, station);
          problem = opening.problem;
          return std::move(opening.archive);
        },
        options.log_path, later);
    return true;
  }

  BeaconSink* sink() { return sink_ ? &telling_ : nullptr; }

  // Says that the archive is behind, away or back, when that changed.
  void Tell() {
    if (!sink_) return;
    if (const std::optional<std::string> news = sink_->TakeNews()) PrintError(*err_, *news);
  }

  // The pass has ended: what waits gets the rest of the second in which a
  // signal is answered; what did not reach the archive is said.
  void Finish() {
    if (!sink_) return;
    for (const std::string& line : sink_->Finish(kFinishBudget)) PrintError(*err_, line);
  }

  // "archived: N of M beacons", or nothing without an archive.
  std::string Summary() const {
    if (!sink_) return {};
    return "archived: " + std::to_string(sink_->archived()) + " of " +
           std::to_string(sink_->given()) + " beacons\n";
  }

 private:
  static constexpr std::chrono::milliseconds kFinishBudget{500};

  // Hands each beacon over, and says what changed: a pass followed from a
  // log has no other moment to.
  class Telling final : public BeaconSink {
   public:
    explicit Telling(LiveArchive& owner) : owner_(owner) {}
    bool Write(const ReceivedBeacon& beacon) override {
      owner_.sink_->Write(beacon);
      owner_.Tell();
      return true;
    }

   private:
    LiveArchive& owner_;
  };

  std::unique_ptr<LiveArchiveSink> sink_;
  Telling telling_{*this};
  std::ostream* err_ = nullptr;
};

void PrintSummary(std::ostream& text, const DecodeOutcome& outcome, const std::string& report,
                  const Options& options, const LiveAlarms& alarms, const LiveArchive& archive) {
  std::string summary = "frames: " + std::to_string(outcome.frames) + "\n" +
                        "beacons: " + std::to_string(outcome.beacons) + "\n" + "report: ";
  summary += report.empty() ? "none" : PrintableText(report);
  summary += '\n';
  if (options.csv_path) summary += "csv: " + PrintableText(*options.csv_path) + "\n";
  summary += alarms.Summary();
  summary += archive.Summary();
  text << summary << std::flush;
}

// Feeds what the TNC sends into `recording` until a signal ends it or the
// log cannot be written (false then). The TNC may not be up yet, or may go
// away: that is said once, and a connection is tried again every second.
bool ReceiveFromTnc(const Options& options, const TncAddress& address,
                    const CommandStreams& streams, const SignalPipe& signals,
                    LiveRecording& recording, LiveArchive& archive) {
  const std::string tnc = PrintableText(TncAddressText(address));
  KissTcpClient client(address);
  using Clock = std::chrono::steady_clock;
  constexpr auto kRetry = std::chrono::seconds(1);
  constexpr auto kConnectLimit = std::chrono::seconds(5);
  Clock::time_point attempt_at = Clock::now();
  Clock::time_point attempt_started{};
  bool down_told = false;
  const auto tell_down = [&](const std::string& what) {
    if (down_told) return;
    down_told = true;
    PrintError(streams.err,
               what + " (" + client.error().message() + "); trying again every second");
  };

  bool log_whole = true;
  std::vector<std::uint8_t> data;
  while (!signals.Signalled() && log_whole) {
    archive.Tell();
    const Clock::time_point now = Clock::now();
    if (client.fd() < 0 && now >= attempt_at) {
      attempt_started = now;
      attempt_at = now + kRetry;
      if (client.Connect() == KissTcpClient::Event::kConnectFailed) {
        tell_down("no TNC answers at " + tnc);
      }
    } else if (client.connecting() && now - attempt_started > kConnectLimit) {
      // A host that drops the connection request silently.
      client.Close();
      tell_down("no TNC answers at " + tnc);
    }

    pollfd waits[2] = {{signals.read_fd(), POLLIN, 0}, {client.fd(), client.PollEvents(), 0}};
    // With an archive, the loop comes round often enough to say soon that
    // it fell behind while no beacon arrives.
    int timeout_ms = options.archive_path ? 250 : -1;
    if (client.fd() < 0 || client.connecting()) {
      const auto until = client.fd() < 0 ? attempt_at : attempt_started + kConnectLimit;
      const auto wait =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      const std::int64_t until_ms = std::max<std::int64_t>(0, wait);
      timeout_ms =
          static_cast<int>(timeout_ms < 0 ? until_ms : std::min<std::int64_t>(until_ms, 250));
    }
    if (::poll(waits, client.fd() >= 0 ? 2 : 1, timeout_ms) <= 0) continue;
    if (waits[0].revents != 0) break;
    if (waits[1].revents == 0) continue;

    data.clear();
    const KissTcpClient::Event event = client.OnReady(data);
    if (!data.empty() && !recording.Receive(data, NowUnixMs())) log_whole = false;
    switch (event) {
      case KissTcpClient::Event::kConnected:
        if (!options.quiet || down_told) PrintError(streams.err, "connected to the TNC at " + tnc);
        down_told = false;
        break;
      case KissTcpClient::Event::kLost:
        recording.ConnectionLost();
        attempt_at = Clock::now() + kRetry;
        tell_down("the connection to the TNC at " + tnc + " was lost");
        break;
      case KissTcpClient::Event::kConnectFailed:
        tell_down("no TNC answers at " + tnc);
        break;
      case KissTcpClient::Event::kNothing:
      case KissTcpClient::Event::kData:
        break;
    }
  }
  return log_whole;
}

// Records and decodes what the TNC sends until a signal ends it.
int RunKissTcp(const Options& options, const TncAddress& address, const CommandStreams& streams,
               std::ostream& text) {
  const SignalPipe signals;
  auto state = std::make_unique<DecoderState>();
  BuildChannelCatalogue(state->catalogue);
  LiveNotifications notifications(options.report);
  BeaconLines lines(text, state->catalogue);

  LiveArchive archive;
  if (!archive.Open(options, streams.err)) return kExitUsage;
  LiveAlarms alarms(options, text, streams.err, state->catalogue);
  FanOutSink display;
  if (!options.quiet) display.Add(&lines);
  if (alarms.active()) display.Add(&alarms.sink());
  display.Add(archive.sink());
  // The beacons the log held already page no one.
  bool receiving = false;
  alarms.SetLive([&receiving] { return receiving; });

  LiveRecording recording(*state, notifications, StoreOrder::kNewestBeacons);
  std::vector<std::string> problems;
  if (!recording.Start(CommandRunFiles(options, streams, alarms.watch()), problems,
                       display.empty() ? nullptr : &display)) {
    // Nothing at all when standard error is one of the files.
    for (const std::string& problem : problems) PrintError(streams.err, problem);
    return kExitFailure;
  }
  receiving = true;

  if (!options.quiet) {
    PrintError(streams.err, "recording the TNC at " + PrintableText(TncAddressText(address)) +
                                " into " + QuotedPath(options.log_path) + "; Ctrl-C ends");
  }
  const bool log_whole = ReceiveFromTnc(options, address, streams, signals, recording, archive);

  if (recording.stream().frames_too_long() > 0) {
    PrintError(streams.err, std::to_string(recording.stream().frames_too_long()) +
                                " frames longer than 511 bytes were dropped");
  }
  const DecodeOutcome outcome = recording.outcome();
  const std::string report = recording.report_path();
  const bool whole = recording.Finish(problems);
  for (const std::string& problem : problems) PrintError(streams.err, problem);
  alarms.Finish();
  // The recording is whole whatever the archive did: beacons it missed are
  // in the log, and the message names the command that adds them.
  archive.Finish();
  PrintSummary(text, outcome, report, options, alarms, archive);
  return whole && log_whole ? kExitSuccess : kExitFailure;
}

// Decodes a log as another program writes it, until a signal ends it.
int RunFollow(const Options& options, const CommandStreams& streams, std::ostream& text) {
  const SignalPipe signals;
  FollowLog log(options.log_path, signals.read_fd());
  if (log.open_error()) {
    PrintError(streams.err, DescribeOpenProblem({options.log_path, log.open_error()}));
    return kExitFailure;
  }
  auto state = std::make_unique<DecoderState>();
  BuildChannelCatalogue(state->catalogue);

  LiveArchive archive;
  if (!archive.Open(options, streams.err)) return kExitUsage;
  log.SetOnWait([&archive] { archive.Tell(); });
  LiveAlarms alarms(options, text, streams.err, state->catalogue);
  alarms.SetLive([&log] { return log.caught_up(); });
  // The log is still being written: its first block may be a long time
  // coming, so the outputs are checked against what is open of it.
  OutputSession session;
  session.SetInput("log", options.log_path, log.identity());
  const auto refused = [&] {
    if (!session.problem().empty()) {
      PrintError(streams.err, WithConsequence(session, "Nothing was written."));
    }
    return kExitFailure;
  };
  RunOutputs outputs(session, state->catalogue);
  RunFiles files = CommandRunFiles(options, streams, alarms.watch());
  // Someone may be reading the files as the log grows.
  files.pace = WritePace::kEveryRecord;
  if (!outputs.Open(files)) return refused();

  BeaconLines lines(text, state->catalogue);
  DecodeOutputs decode_outputs;
  outputs.Begin(decode_outputs);
  if (!options.quiet) decode_outputs.always.push_back(&lines);
  if (alarms.active()) decode_outputs.always.push_back(&alarms.sink());
  if (BeaconSink* sink = archive.sink()) decode_outputs.always.push_back(sink);
  LiveNotifications notifications(options.report);
  const DecodeOutcome outcome = DecodeLog(log, 0, *state, notifications, decode_outputs);

  std::vector<std::string> problems;
  const bool files_whole = outputs.Finish(problems);
  const bool whole =
      PrintRunProblems(streams.err, problems, outcome, options.log_path) && files_whole;
  alarms.Finish();
  archive.Finish();
  PrintSummary(text, outcome,
               outputs.report_file() != nullptr ? outputs.report_file()->path() : std::string(),
               options, alarms, archive);
  return whole ? kExitSuccess : kExitFailure;
}

}  // namespace

int RunLiveCommand(const Options& options, const CommandStreams& streams) {
  if (options.csv_path && *options.csv_path == "-") {
    PrintError(streams.err, "--kiss-tcp and --follow write the table to a file, not to \"-\"");
    return kExitUsage;
  }
  if (options.on_alarm) {
    if (const std::string problem = AlarmProgram::CheckProgram(*options.on_alarm);
        !problem.empty()) {
      PrintError(streams.err, problem);
      return kExitFailure;
    }
  }
  if (options.follow) return RunFollow(options, streams, streams.out);
  const std::optional<TncAddress> address = ParseTncAddress(*options.kiss_tcp);
  if (!address) {
    PrintError(streams.err, "--kiss-tcp needs HOST:PORT, not " + QuotedPath(*options.kiss_tcp));
    return kExitUsage;
  }
  return RunKissTcp(options, *address, streams, streams.out);
}

}  // namespace tz4
