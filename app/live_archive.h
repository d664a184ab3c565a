// A live pass into a server archive: each beacon committed as it arrives,
// so that every other station and operator sees it within a second.
#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "decoder/beacon_sink.h"

namespace tz4 {

// Commits every beacon it is given to `archive` as a reception of the log
// `log`, one transaction per beacon. What the log holds so far is kept
// per beacon (how often, first as which), so that each commit says what the
// log says at that moment, as a whole import of it would. An archive that
// cannot take a beacon is told once on `err`; the recording goes on (adding
// the log later completes the archive).
class LiveArchiveSink final : public BeaconSink {
 public:
  LiveArchiveSink(Archive& archive, std::string log_path, std::ostream& err)
      : archive_(archive), log_path_(std::move(log_path)), err_(err) {}

  bool Write(const ReceivedBeacon& beacon) override;
  bool failed() const { return failed_; }

 private:
  Archive& archive_;
  std::string log_path_;
  // The name the archive knows the log by, once the recording has made it.
  std::optional<ArchiveLogName> log_;
  std::ostream& err_;
  // By hex dump: receptions in the log so far, and the first one.
  struct Held {
    std::uint64_t count = 0;
    std::uint64_t first_number = 0;
    std::optional<std::uint64_t> earliest;
  };
  std::map<std::string, Held> held_;
  bool failed_ = false;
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
