// A live pass into a server archive that never waits for the archive.
//
// The pass's own thread records, decodes and reports each beacon as it
// arrives; it only hands the beacon to this sink, which keeps it in a
// bounded queue. A thread of the sink's own opens the archive and commits
// what waits, one transaction for all of it. A server that is slow, locked
// by another station's import, hung or down holds up that thread alone:
// the beacons wait (the recorded log holds every one of them whatever
// happens here), and are committed when the archive answers again, at the
// latest when the pass ends; what is still missing then is added by adding
// the log to the archive afterwards, which gives the same receptions.
//
// The queue holds one entry per beacon (by its hex dump), the log's whole
// reception of it so far: a beacon received again while the archive is
// away makes no second entry, and a commit says what the log says at that
// moment, as a whole import of it would.
//
// The sink's thread writes to no file and no stream: what the operator is
// told is taken by the pass's thread (`TakeNews`) and printed there.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive.h"
#include "decoder/beacon_sink.h"

namespace tz4 {

class LiveArchiveSink final : public BeaconSink {
 public:
  using Clock = std::chrono::steady_clock;
  // Opens the archive (on the sink's thread, so that a server that does not
  // answer holds up nothing else): the archive, or null with the reason.
  using Opener = std::function<std::unique_ptr<Archive>(std::string& problem)>;

  struct Settings {
    // The most beacons that wait; one more is left to the log (see
    // `TakeNews`).
    std::size_t capacity = 10000;
    // Beacons waiting this long make the archive "behind".
    std::chrono::milliseconds behind_after{2000};
    // After a failure, the archive is opened again this much later.
    std::chrono::milliseconds retry_after{1000};
  };

  // Beacons go to `log_path`'s reception in the archive `open` gives.
  // `later_command` is the command that adds the log afterwards, for the
  // messages.
  LiveArchiveSink(Opener open, std::string log_path, std::string later_command, Settings settings);
  LiveArchiveSink(Opener open, std::string log_path, std::string later_command)
      : LiveArchiveSink(std::move(open), std::move(log_path), std::move(later_command),
                        Settings{}) {}
  // Ends as `Finish` with no time to wait, when it was not called.
  ~LiveArchiveSink() override;
  LiveArchiveSink(const LiveArchiveSink&) = delete;
  LiveArchiveSink& operator=(const LiveArchiveSink&) = delete;

  // Queues the beacon and returns at once: the log and the other outputs
  // never fail because of the archive.
  bool Write(const ReceivedBeacon& beacon) override;

  // What the operator should hear now, one line at most per change: the
  // archive is behind or away and how many beacons wait (once per outage,
  // not per beacon), and that it has caught up. Empty while all is well.
  std::optional<std::string> TakeNews(Clock::time_point now = Clock::now());

  // The pass has ended: what waits is committed within `budget`, at most.
  // A statement still waiting then is interrupted; a thread that cannot
  // even be interrupted (a server that accepted the connection and never
  // answered) is left behind, owning all it uses, and the process ends
  // without it. The lines to print: none when every beacon reached the
  // archive, else what is missing and the command that adds it.
  std::vector<std::string> Finish(std::chrono::milliseconds budget);

  // Beacons handed over, and how many of them are in the archive.
  std::uint64_t given() const { return given_; }
  std::uint64_t archived() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
  std::string later_command_;
  Settings settings_;
  bool finished_ = false;
  bool told_ = false;  // the current outage has been told
  std::uint64_t given_ = 0;
  std::uint64_t left_out_ = 0;  // refused by a full queue
  bool overflow_told_ = false;

  // The log's reception of each beacon so far, by hex dump.
  struct Held {
    std::uint64_t count = 0;
    std::uint64_t first_number = 0;
    std::optional<std::uint64_t> earliest;
  };
  std::map<std::string, Held> held_;
};

// Gives every beacon to each of its sinks.
class FanOutSink final : public BeaconSink {
 public:
  void Add(BeaconSink* sink) {
    if (sink != nullptr) sinks_.push_back(sink);
  }
  bool empty() const { return sinks_.empty(); }
  bool Write(const ReceivedBeacon& beacon) override {
    bool all = true;
    for (BeaconSink* sink : sinks_) all = sink->Write(beacon) && all;
    return all;
  }

 private:
  std::vector<BeaconSink*> sinks_;
};

}  // namespace tz4
