// The beacon table's rows made on other threads while the caller reads the
// beacons, for a table of a whole archive: a row is 93 channel values in
// their shortest round-trip text, which costs far more than reading them,
// and a machine with two cores makes two rows at once. The rows are the
// same bytes, written in the same order, through the same `OutputFile`, as
// `CsvTableOutput` writes them (which writes the header first); only who
// makes them differs.
//
// Rows are gathered in batches; the workers format whole batches, and a
// writing thread writes the finished ones in order, each in one write of
// whole rows (a failed write keeps the rows that reached the file whole).
// The kernel's copy of a gigabyte of text into the file costs about as much
// as reading the archive, so neither waits for the other: the caller's
// thread only reads. A few batches are in flight at most (memory stays
// flat).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "decoder/beacon_sink.h"
#include "decoder/tlm_record.h"
#include "output/output_file.h"

namespace tz4 {

class CsvRowsInParallel final : public BeaconSink {
 public:
  // `threads` workers (at least one) write into `file`, whose header the
  // caller has written already.
  CsvRowsInParallel(OutputFile& file, unsigned threads);
  // Stops the threads; rows not yet written by `Finish` are dropped.
  ~CsvRowsInParallel() override;
  CsvRowsInParallel(const CsvRowsInParallel&) = delete;
  CsvRowsInParallel& operator=(const CsvRowsInParallel&) = delete;

  // Takes a copy of the beacon; false once a write has failed.
  bool Write(const ReceivedBeacon& beacon) override;
  // Formats and writes every row taken; the table's first failure, if any.
  std::error_code Finish();

  // The number of workers to use on this machine: one per processor.
  static unsigned Workers();

 private:
  struct Row {
    std::uint64_t number = 0;
    std::optional<std::uint64_t> received_unix_ms;
    TlmRecord record;
  };
  struct Batch {
    std::vector<Row> rows;
    std::size_t count = 0;  // rows in use (the vector is kept for reuse)
    std::string text;
    std::vector<std::size_t> row_ends;  // where each row of `text` ends
    enum class State { kGathering, kWaiting, kFormatting, kDone, kWriting };
    State state = State::kGathering;
  };

  void Work();
  // Writes the batches in table order as they are finished.
  void WriteInOrder();
  void Submit();

  OutputFile& file_;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable batch_done_;     // a batch formatted: the writer looks
  std::condition_variable batch_written_;  // a batch written: the reader looks
  // Batches handed to the workers, in table order, until written.
  std::deque<std::unique_ptr<Batch>> queue_;
  std::vector<std::unique_ptr<Batch>> spare_;
  std::unique_ptr<Batch> open_;  // the caller's alone
  bool failed_ = false;          // the caller's copy of "a write failed"
  bool stopping_ = false;
  std::error_code error_;
  std::vector<std::thread> workers_;
  std::thread writer_;
};

}  // namespace tz4
