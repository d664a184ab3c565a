#include "output/run_outputs.h"

namespace tz4 {

bool RunOutputs::Open(const RunFiles& files) {
  pace_ = files.pace;
  alarm_watch_ = files.alarm_watch;
  if (files.add_inputs && !files.add_inputs(session_)) return false;
  if (files.report) {
    report_file_ = TlmReport::OpenReportFor(session_, files.log_path);
    if (report_file_ == nullptr) return false;
  }
  if (files.csv_path) {
    table_file_ = *files.csv_path == "-" ? session_.AdoptStandardOutput("CSV table", files.out_fd)
                                         : CsvTableOutput::OpenTable(session_, *files.csv_path);
    if (table_file_ == nullptr) return false;
  }
  if (files.alarms_path) {
    alarms_file_ = AlarmTableOutput::OpenTable(session_, *files.alarms_path);
    if (alarms_file_ == nullptr) return false;
  }
  if (files.archive_path && !session_.Watch("archive", *files.archive_path)) return false;
  if (!session_.CheckStandardStreams(files.out_fd, files.err_fd)) return false;

  // The writers exist once every file is known to be one the run may
  // write; none of them has touched its file yet.
  const bool batches = pace_ == WritePace::kBatches;
  if (report_file_ != nullptr) report_.emplace(*report_file_, catalogue_);
  if (table_file_ != nullptr) {
    table_.emplace(*table_file_, catalogue_, batches ? CsvTableOutput::kBatchSize : 0);
  }
  if (alarms_file_ != nullptr) {
    alarms_.emplace(*alarms_file_, files.limits != nullptr ? *files.limits : no_limits_, catalogue_,
                    batches ? AlarmTableOutput::kBatchSize : 0);
  }
  return true;
}

void RunOutputs::Begin(DecodeOutputs& outputs) {
  if (report_) {
    report_started_ = !report_->Start();
    // Nothing reads the report while a whole log is decoded, so its blocks
    // go to the file in batches of about 64 KiB, each ending in a whole one.
    if (pace_ == WritePace::kBatches) report_->SetBatchBytes(64 * 1024);
    if (report_started_) outputs.report = &*report_;
  }
  if (table_) {
    table_started_ = !table_->Start();
    if (table_started_) outputs.always.push_back(&*table_);
  }
  if (alarms_) {
    alarms_started_ = !alarms_->Start();
    if (alarms_started_ && alarm_watch_ != nullptr) alarm_watch_->AddListener(*alarms_);
  }
}

bool RunOutputs::Finish(std::vector<std::string>& problems) {
  // A failure to write is told by the session, which checks every file.
  if (report_started_) report_->Flush();
  if (table_started_) table_->Flush();
  if (alarms_started_) alarms_->Flush();
  return session_.Finish(problems);
}

const OutputFile* RunOutputs::FirstFailed() const {
  for (const OutputFile* file : {report_file_, table_file_, alarms_file_}) {
    if (file != nullptr && file->error()) return file;
  }
  return nullptr;
}

}  // namespace tz4
