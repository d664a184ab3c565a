// Every decoded beacon checked against the operator's limits, as one more
// output of the decode: it counts the beacons that broke a red and a yellow
// limit and hands each beacon's broken limits to its listeners (the alarms
// table, the ALARM lines and the alarm program of a live pass).
//
// The alarms table is CSV as the beacon table is, one row per value outside
// its limits, at its worse level:
//   beacon,received_utc,sequence,channel,value,level,limit,limit_value
//   12,2024-03-14T09:26:53.589Z,3317,VSUM [V],6.41,red,red_low,6.5
// A status byte's value and pattern are written as bits ("00000101",
// "1xxxxxxx").
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "decoder/beacon_sink.h"
#include "decoder/channel_catalogue.h"
#include "limits/limits.h"
#include "output/output_file.h"
#include "output/output_session.h"
#include "report/csv_writer.h"

namespace tz4 {

class AlarmListener {
 public:
  virtual ~AlarmListener() = default;
  // A beacon with at least one value outside its limits.
  virtual void OnAlarms(const ReceivedBeacon& beacon, std::span<const LimitBreach> breaches) = 0;
};

class AlarmWatch final : public BeaconSink {
 public:
  explicit AlarmWatch(const LimitSet& limits) : limits_(limits) {}

  void AddListener(AlarmListener& listener) { listeners_.push_back(&listener); }

  // Never fails: a listener that cannot take more (a full disk under the
  // alarms table) keeps its own reason, and the counting goes on.
  bool Write(const ReceivedBeacon& beacon) override;

  // Beacons whose worst value broke a red limit, and those whose worst broke
  // a yellow one: every beacon is in one of them at most.
  std::uint64_t red_beacons() const { return red_beacons_; }
  std::uint64_t yellow_beacons() const { return yellow_beacons_; }

 private:
  const LimitSet& limits_;
  std::vector<AlarmListener*> listeners_;
  std::vector<LimitBreach> breaches_;
  std::uint64_t red_beacons_ = 0;
  std::uint64_t yellow_beacons_ = 0;
};

// What tells an alarms table of ours from any other file at its path.
inline constexpr std::string_view kAlarmsSignature = "beacon,received_utc,sequence,channel,";

// The text of a broken limit's value and of the limit: bits for a status
// byte, the shortest decimal text otherwise.
std::string BreachValueText(const LimitBreach& breach);

// The alarms table, written through one OutputFile in whole rows.
class AlarmTableOutput final : public AlarmListener {
 public:
  static constexpr std::size_t kBatchSize = 64 * 1024;

  AlarmTableOutput(OutputFile& file, const LimitSet& limits, const ChannelCatalogue& catalogue,
                   std::size_t flush_size = kBatchSize);

  // Opens the table at `path` among the session's outputs; null on refusal.
  static OutputFile* OpenTable(OutputSession& session, const std::string& path);

  // Starts the file anew with the header row. Rows of alarms heard before
  // are kept, for the next Flush: a live pass decodes what its log held
  // before every file of the pass is known to be writable.
  std::error_code Start();
  void OnAlarms(const ReceivedBeacon& beacon, std::span<const LimitBreach> breaches) override;
  // Writes the rows still gathered; the first failure of the table, if any.
  std::error_code Flush();
  std::uint64_t rows() const { return rows_written_; }
  // Rows that reached the file whole.
  std::uint64_t rows_in_file() const { return rows_in_file_; }

 private:
  OutputFile& file_;
  const LimitSet& limits_;
  std::array<std::string, kChannelCount> names_;
  std::size_t flush_size_;
  std::string rows_;
  CsvWriter writer_{rows_};
  std::vector<std::size_t> row_ends_;  // where each gathered row ends
  std::uint64_t rows_written_ = 0;
  std::uint64_t rows_in_file_ = 0;
  bool started_ = false;
};

}  // namespace tz4
