// The outputs of one decode run, set up in one place for every program:
// tz4-decode's decode of a log (and of each log it adds to an archive), its
// follow of a growing log, a live pass recorded from the TNC (by the command
// line and by the window), and the window's File, Open and Add to Archive.
//
// It opens the files a run asks for through the run's `OutputSession`, in
// the order the session keeps: the files the run only reads (a limits file,
// an alarm program) first, then the report, the CSV table and the alarms
// table, then the archive, which SQLite opens later and which is only
// watched here, and the standard streams last. Once every file is checked it
// begins them together and hands each one that began to the decode as
// `DecodeOutputs`; one that cannot begin (a full disk, a size limit) is left
// out of the decode and the others still get every beacon. The log itself
// (read, followed or recorded) stays with the caller, which reads it into
// the session before `Open`.
//
// The run's own wording around a refusal ("Nothing was written.", "Nothing
// was recorded.") stays with the caller; the sentence itself is the
// session's.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "decoder/channel_catalogue.h"
#include "decoder/decode_log_file.h"
#include "limits/alarm_watch.h"
#include "limits/limits.h"
#include "output/output_file.h"
#include "output/output_session.h"
#include "report/csv_writer.h"
#include "report/tlm_report.h"

namespace tz4 {

// How the files' records reach the disk.
enum class WritePace {
  // Nothing reads the files while the run writes them (a decode of a whole
  // log by the command line): records go out in batches of about 64 KiB or
  // more, each batch ending in a whole record.
  kBatches,
  // Someone may read the files as they grow (a live pass, a followed log,
  // the window): every record is written as its beacon arrives.
  kEveryRecord,
};

// What a run writes, and what it checks its files against.
struct RunFiles {
  // The log: the report goes beside it, and a live pass records into it.
  std::string log_path;
  bool report = false;
  // The CSV table; "-" is standard output (`out_fd`).
  std::optional<std::string> csv_path;
  // The alarms table: its rows are the breaches `alarm_watch` hears of once
  // the table has begun. The watch is fed no beacon after the outputs are
  // gone (a run that gives up after `Begin` decodes nothing).
  std::optional<std::string> alarms_path;
  AlarmWatch* alarm_watch = nullptr;
  const LimitSet* limits = nullptr;
  // The files the run reads besides its log (a limits file, an alarm
  // program) made inputs of the session, which then never writes them;
  // false when one is refused (the session says why).
  std::function<bool(OutputSession&)> add_inputs;
  // An archive that another part of the program opens and writes, checked
  // against every file of the run before it is opened.
  std::optional<std::string> archive_path;
  // The descriptors the program prints to, which must be none of the files;
  // -1 for none (the window).
  int out_fd = -1;
  int err_fd = -1;
  WritePace pace = WritePace::kBatches;
};

class RunOutputs {
 public:
  // `session` has its input already (`ReadLog`, `SetInput` or
  // `OpenRecordedLog`); it and `catalogue` outlive the outputs.
  RunOutputs(OutputSession& session, const ChannelCatalogue& catalogue)
      : session_(session), catalogue_(catalogue) {}
  RunOutputs(const RunOutputs&) = delete;
  RunOutputs& operator=(const RunOutputs&) = delete;

  // Opens and checks every file `files` asks for. False on refusal: the
  // session has abandoned every file and says why in `problem()`.
  bool Open(const RunFiles& files);
  // Begins every file opened, adding those that began to `outputs`. Called
  // once, after every other part of the run that could refuse has agreed.
  void Begin(DecodeOutputs& outputs);
  // Writes what each output still holds, then checks and closes every file
  // of the session; one sentence per file that does not hold what it
  // should is added to `problems`. True when all are whole.
  bool Finish(std::vector<std::string>& problems);

  // Null when there is none.
  OutputFile* report_file() const { return report_file_; }
  OutputFile* table_file() const { return table_file_; }
  OutputFile* alarms_file() const { return alarms_file_; }
  // Null unless it began.
  const ReportOutput* report() const { return report_started_ ? &*report_ : nullptr; }
  const CsvTableOutput* table() const { return table_started_ ? &*table_ : nullptr; }
  const AlarmTableOutput* alarms_table() const { return alarms_started_ ? &*alarms_ : nullptr; }
  // The first file that failed as it began, in the order they were opened;
  // null when all began.
  const OutputFile* FirstFailed() const;

 private:
  OutputSession& session_;
  const ChannelCatalogue& catalogue_;
  WritePace pace_ = WritePace::kBatches;
  AlarmWatch* alarm_watch_ = nullptr;
  const LimitSet no_limits_;
  OutputFile* report_file_ = nullptr;
  OutputFile* table_file_ = nullptr;
  OutputFile* alarms_file_ = nullptr;
  std::optional<ReportOutput> report_;
  std::optional<CsvTableOutput> table_;
  std::optional<AlarmTableOutput> alarms_;
  bool report_started_ = false;
  bool table_started_ = false;
  bool alarms_started_ = false;
};

}  // namespace tz4
