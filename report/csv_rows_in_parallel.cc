#include "report/csv_rows_in_parallel.h"

#include <algorithm>

#include "report/csv_writer.h"

namespace tz4 {
namespace {

// Rows per batch: some 1.2 MB of text, a whole write of the table's usual
// size, and few enough hand-overs between threads to cost nothing.
constexpr std::size_t kBatchRows = 1024;
// Batches in flight per worker: enough that a worker never waits for the
// reader while the reader runs ahead, few enough to keep memory flat.
constexpr std::size_t kBatchesPerWorker = 3;

}  // namespace

CsvRowsInParallel::CsvRowsInParallel(OutputFile& file, unsigned threads) : file_(file) {
  const unsigned count = std::max(1u, threads);
  for (unsigned i = 0; i < count; ++i) workers_.emplace_back([this] { Work(); });
  writer_ = std::thread([this] { WriteInOrder(); });
}

CsvRowsInParallel::~CsvRowsInParallel() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  batch_done_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  writer_.join();
}

unsigned CsvRowsInParallel::Workers() { return std::max(1u, std::thread::hardware_concurrency()); }

bool CsvRowsInParallel::Write(const ReceivedBeacon& beacon) {
  if (failed_) return false;
  if (!open_) {
    {
      const std::lock_guard lock(mutex_);
      if (!spare_.empty()) {
        open_ = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    if (!open_) {
      open_ = std::make_unique<Batch>();
      open_->rows.resize(kBatchRows);
    }
    open_->count = 0;
    open_->state = Batch::State::kGathering;
  }
  Row& row = open_->rows[open_->count++];
  row.number = beacon.number;
  row.received_unix_ms = beacon.received_unix_ms;
  row.record = *beacon.record;
  if (open_->count == kBatchRows) Submit();
  return !failed_;
}

void CsvRowsInParallel::Submit() {
  std::unique_lock lock(mutex_);
  open_->state = Batch::State::kWaiting;
  queue_.push_back(std::move(open_));
  work_ready_.notify_one();
  // The reader waits only when it has run far enough ahead.
  const std::size_t limit = kBatchesPerWorker * workers_.size();
  batch_written_.wait(lock, [&] { return queue_.size() <= limit; });
  failed_ = static_cast<bool>(error_);
}

void CsvRowsInParallel::Work() {
  ShortestTextCache numbers;
  std::unique_lock lock(mutex_);
  for (;;) {
    Batch* batch = nullptr;
    work_ready_.wait(lock, [&] {
      if (stopping_) return true;
      for (const auto& queued : queue_) {
        if (queued->state == Batch::State::kWaiting) {
          batch = queued.get();
          return true;
        }
      }
      return false;
    });
    if (batch == nullptr) return;
    batch->state = Batch::State::kFormatting;
    lock.unlock();
    batch->text.clear();
    batch->row_ends.clear();
    CsvWriter csv(batch->text, numbers);
    for (std::size_t i = 0; i < batch->count; ++i) {
      const Row& row = batch->rows[i];
      WriteBeaconCsvRow(csv, row.number, row.received_unix_ms, row.record);
      batch->row_ends.push_back(batch->text.size());
    }
    lock.lock();
    batch->state = Batch::State::kDone;
    batch_done_.notify_one();
  }
}

void CsvRowsInParallel::WriteInOrder() {
  std::unique_lock lock(mutex_);
  for (;;) {
    batch_done_.wait(lock, [&] {
      return stopping_ || (!queue_.empty() && queue_.front()->state == Batch::State::kDone);
    });
    if (stopping_) return;
    // The batch stays at the head while written, so that the queue's length
    // is what is in flight; after a failed write the rest are dropped.
    Batch& head = *queue_.front();
    head.state = Batch::State::kWriting;
    const bool write = !error_;
    lock.unlock();
    std::error_code error;
    if (write) error = file_.WriteWholeRecords(head.text, head.row_ends);
    lock.lock();
    if (error && !error_) error_ = error;
    spare_.push_back(std::move(queue_.front()));
    queue_.pop_front();
    batch_written_.notify_all();
  }
}

std::error_code CsvRowsInParallel::Finish() {
  if (open_ && open_->count > 0 && !failed_) Submit();
  open_.reset();
  std::unique_lock lock(mutex_);
  batch_written_.wait(lock, [&] { return queue_.empty(); });
  return error_ ? error_ : file_.error();
}

}  // namespace tz4
