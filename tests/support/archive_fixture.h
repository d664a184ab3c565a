// What the archive tests build their archives from: logs of beacons told
// apart by an id in their information bytes, written with or without the
// station's reception time, and decoded into an import as the command line
// and the window do, optionally cut off part-way as by a power cut.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "decoder/decode_log_file.h"
#include "decoder/log_input.h"
#include "tests/support/quiet_notifications.h"
#include "tools/kiss_builder.h"

namespace tz4 {

// A beacon of the test logs: its information bytes are told apart by `id`,
// and the station may have written its reception time before it.
struct TestBeacon {
  int id;
  std::optional<std::uint64_t> received_unix_ms;
};

inline kiss::Bytes InfoFor(int id) {
  kiss::Bytes info = kiss::ZeroBeaconInfo();
  info[0] = static_cast<std::uint8_t>(id);
  info[1] = static_cast<std::uint8_t>(id >> 8);
  info[2] = static_cast<std::uint8_t>(id >> 16);
  info[40] = static_cast<std::uint8_t>(id * 7);  // a value that changes with it
  return info;
}

// The id InfoFor gave a beacon, read back from its record.
inline int IdOf(const TlmRecord& record) {
  const auto& info = record.InfoBytes;
  return info[0] | info[1] << 8 | info[2] << 16;
}

// Writes the beacons as a log at `path`, each timed one after its
// timestamp frame.
inline void WriteTestLog(const std::string& path, const std::vector<TestBeacon>& beacons) {
  kiss::LogBuilder log;
  for (const TestBeacon& beacon : beacons) {
    if (beacon.received_unix_ms) log.Timestamp(*beacon.received_unix_ms);
    log.Frame(kiss::Beacon(InfoFor(beacon.id)));
  }
  log.WriteTo(path);
}

// Passes beacons on to the import and, after `kill_after` of them, kills
// its own process: the import is cut off as by a power cut or `kill -9`.
class KillingSink final : public BeaconSink {
 public:
  KillingSink(BeaconSink& next, std::uint64_t kill_after) : next_(next), kill_after_(kill_after) {}
  bool Write(const ReceivedBeacon& beacon) override {
    const bool written = next_.Write(beacon);
    if (++written_ == kill_after_) ::kill(::getpid(), SIGKILL);
    return written;
  }

 private:
  BeaconSink& next_;
  std::uint64_t kill_after_;
  std::uint64_t written_ = 0;
};

// Decodes the whole of an opened log with `sink` as its only output.
inline void DecodeInto(LogFile& log, BeaconSink& sink) {
  auto state = std::make_unique<DecoderState>();
  BuildChannelCatalogue(state->catalogue);
  QuietNotifications window;
  DecodeOutputs outputs;
  outputs.always.push_back(&sink);
  DecodeLog(log, log.size(), *state, window, outputs);
}

// Decodes the log at `log_path` into an import of `archive` named `name`
// and commits it; `kill_after` > 0 kills the process part-way. The import's
// counts, or nothing when the log, the import or its commit failed; why the
// commit failed goes to `commit_problem` when given (never empty then).
inline std::optional<ImportCounts> ImportLog(Archive& archive, const std::string& log_path,
                                             const ArchiveLogName& name,
                                             std::uint64_t kill_after = 0,
                                             std::string* commit_problem = nullptr) {
  LogFile log(log_path);
  if (log.ReadFirstBlock()) return std::nullopt;
  std::unique_ptr<ArchiveImport> import = archive.BeginImport(name);
  if (!import) return std::nullopt;
  KillingSink killing(*import, kill_after);
  DecodeInto(log, kill_after > 0 ? static_cast<BeaconSink&>(killing) : *import);
  if (!import->Commit()) {
    if (commit_problem != nullptr) {
      *commit_problem = import->problem().empty() ? "the commit failed" : import->problem();
    }
    return std::nullopt;
  }
  return import->counts();
}

// The same, named after the log's file as the command line names it.
inline std::optional<ImportCounts> ImportLog(Archive& archive, const std::string& log_path,
                                             std::uint64_t kill_after = 0,
                                             std::string* commit_problem = nullptr) {
  return ImportLog(archive, log_path, ArchiveLogNameFor(log_path), kill_after, commit_problem);
}

}  // namespace tz4
