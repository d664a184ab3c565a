// The menu commands: File, Open decodes a chosen log and brings its beacons
// up; File, Exit ends the program, also in the middle of a decode; Info shows
// the info dialog. Settings, Write TLM File needs no code: its check mark is
// the report setting, which the decode reads at its start and for every
// beacon.

#include <QFile>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.h"
#include "output/archive_step.h"
#include "output/run_outputs.h"
#include "ui/form1.h"
#include "ui/info_dialog.h"

namespace tz4 {

namespace {

std::string Counted(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// What the operator must know of a decode that went through, said first:
// that it was cancelled, or that the log held nothing of TZ-4 (a capture of
// another satellite, an empty file), so that empty fields are not taken for
// a fault of the window.
std::optional<std::string> DecodeSummary(const std::string& log_path, const DecodeOutcome& outcome,
                                         const DecodeProgress& progress, bool cancelled) {
  const std::string log = QuotedPath(log_path);
  if (cancelled) {
    std::string text =
        "The decode of the log " + log + " was cancelled after " +
        DecodeProgress::BytesText(progress.bytes_read(), progress.log_size()).toStdString() + "; ";
    if (outcome.frames == 0) return text + "no frame was read until then.";
    if (outcome.beacons == 0) {
      return text + "the " + Counted(outcome.frames, "frame", "frames") +
             " read until then held no TZ-4 beacon.";
    }
    // The window keeps the first beacons only: both counts are said, so that
    // 200 shown is not taken for all that was decoded.
    if (outcome.beacons > static_cast<std::uint64_t>(kFrameStoreSlots)) {
      return text + Counted(outcome.beacons, "beacon", "beacons") +
             " were decoded until then; the window holds the first " +
             std::to_string(kFrameStoreSlots) + " of them, as many as it keeps.";
    }
    return text + "the " + Counted(outcome.beacons, "beacon", "beacons") +
           " decoded until then are shown.";
  }
  if (outcome.frames == 0) return "The log " + log + " holds no frame; no beacon is shown.";
  if (outcome.beacons == 0) {
    return "The log " + log + " holds no TZ-4 beacon among its " +
           Counted(outcome.frames, "frame", "frames") + "; no beacon is shown.";
  }
  return std::nullopt;
}

// The report, when the setting is on, and the archive, when the log is
// added to one: opened and checked as every program's are, the report only
// over an earlier report and never over the log, the archive before SQLite
// opens it. A report that cannot be written does not hold up a decode to
// look at the log; one that adds the log to an archive goes ahead only as
// the command line's would, with every file sound. False, with the reason
// in `problems`, when the decode must not go ahead.
bool OpenOutputs(const std::string& log_path, const LogFile& log, bool report, ArchiveStep* archive,
                 RunOutputs& run, OutputSession& session, DecodeOutputs& outputs,
                 std::vector<std::string>& problems) {
  session.SetInput("log", log_path, log.identity());
  RunFiles files;
  files.log_path = log_path;
  files.report = report;
  if (archive != nullptr) files.archive_path = archive->name();
  files.pace = WritePace::kEveryRecord;
  const bool opened = run.Open(files);
  if (!opened && archive != nullptr) {
    problems.push_back(session.problem() + " Nothing was written.");
    return false;
  }
  if (!opened) problems.push_back(session.problem() + " The beacons are decoded all the same.");
  if (archive != nullptr) {
    std::string problem;
    BeaconSink* sink = archive->Start(log_path, log.identity(), problem);
    if (sink == nullptr) {
      session.Abandon();
      problems.push_back(problem);
      return false;
    }
    outputs.always.push_back(sink);
  }
  run.Begin(outputs);
  if (const OutputFile* failed = run.FirstFailed()) {
    problems.push_back(DescribeOutputProblem("report", *failed) +
                       " The beacons are decoded all the same.");
    // Left as it was found, told once here rather than again at the end.
    session.Abandon();
  }
  return true;
}

}  // namespace

QString LogNameText(std::string_view log_path) {
  const std::size_t slash = log_path.rfind('/');
  const std::string_view name =
      slash == std::string_view::npos ? log_path : log_path.substr(slash + 1);
  return QString::fromStdString(PrintableText(name));
}

// The decode runs inside this command and lets the window's events run after
// every frame. Meanwhile Open is greyed out and refused, as during a live
// pass: a second decode would work on the same frame store and scanner as
// the one waiting in its yield.
void Form1::MenuFileOpen_Click() {
  if (Refused(activity_.Refusal(WindowActivity::Command::kOpen))) return;
  const QString path = file_chooser_(this);
  if (!path.isEmpty()) {
    last_folder_.Remember(path);
    OpenLog(path);
    return;
  }
  // The labels are written again whether or not a log was chosen, which also
  // empties the first four value fields.
  BuildChannelCatalogue(state_->catalogue);
  WriteCatalogueLabels();
}

void Form1::OpenLog(const QString& path) {
  if (path.isEmpty() || Refused(activity_.Refusal(WindowActivity::Command::kOpen))) return;
  BuildChannelCatalogue(state_->catalogue);
  WriteCatalogueLabels();
  DecodeChosenLog(QFile::encodeName(path).toStdString());
}

bool Form1::DecodeChosenLog(const std::string& log_path, ArchiveStep* archive) {
  // Each command has asked already; nothing is opened while the store is
  // another decode's or a live pass's.
  if (Refused(activity_.Refusal(WindowActivity::Command::kOpen))) return false;
  std::vector<std::string> problems;
  const auto tell = [&] {
    if (problems.empty()) return;
    QStringList lines;
    for (const std::string& problem : problems) lines << QString::fromStdString(problem);
    problem_notice_(this, lines.join('\n'));
  };

  // The log is opened and read once. A log that cannot be read decoded
  // nothing and changed no file, and the window does not pretend otherwise:
  // the browser and the chart stay as they were.
  LogFile log(log_path);
  if (archive != nullptr) ArchiveStep::WatchLog(log);
  if (const std::error_code error = log.ReadFirstBlock()) {
    problems.push_back(DescribeOpenProblem({log_path, error}));
    tell();
    return false;
  }

  OutputSession session;
  RunOutputs run(session, state_->catalogue);
  DecodeOutputs outputs;
  if (!OpenOutputs(log_path, log, WriteTlmFileOn(), archive, run, session, outputs, problems)) {
    tell();
    return false;
  }

  // Until the end-of-decode updates the fields show the earlier log, and the
  // title says so, with the log being decoded beside it.
  progress_.Start(QString::fromStdString(QuotedPath(log_path)), log.size());
  activity_.StartDecoding(LogNameText(log_path));
  DecodeOutcome outcome = DecodeLog(log, log.size(), *state_, *this, outputs);
  if (archive != nullptr) archive->EndDecode(log, outcome);
  activity_.EndDecoding();
  const bool cancelled = progress_.cancelled() && !stop_requested_;
  progress_.Finish();
  run.Finish(problems);
  ShowPendingSource();  // the last frame's source, whatever the last yield did

  if (stop_requested_) {
    // The program is ending: nothing is brought up.
    busy_.Restore();
    return false;
  }
  // A cancelled decode ends at a yield too, but the program goes on: what
  // was decoded until then is brought up like a whole log, and from here on
  // the window shows this log.
  log_path_ = log_path;
  shown_log_ = LogNameText(log_path);
  UpdateTitleAndMenus();
  RunEndOfDecodeUpdates();
  if (std::optional<std::string> summary = DecodeSummary(log_path, outcome, progress_, cancelled)) {
    problems.insert(problems.begin(), std::move(*summary));
  }

  ProblemContext context;
  context.log_path = log_path;
  context.shown_limit = kFrameStoreSlots;
  if (const ReportOutput* report = run.report()) context.report_blocks = report->blocks();
  for (std::string& message : DescribeProblems(outcome, context)) {
    problems.push_back(std::move(message));
  }
  tell();
  return DecodeMayBeArchived(outcome);  // the whole log, or nothing archived
}

// After a decode: the browser on the slot it stood on (or the last one), or
// no beacon at all when the decode stored none, and channel 0 selected and
// charted over the whole log, whatever was selected before.
void Form1::RunEndOfDecodeUpdates() {
  const int count = state_->store.count;
  widgets_.hscroll1->setEnabled(true);
  busy_.Restore();
  widgets_.hscroll1->SetMaximum(count);
  HScroll1_Change();
  if (count == 0) ClearRecordFields();
  // Raises the option click when the button was off, which charts too.
  widgets_.option2->SetValue(0, true);
  ChartChannel(0);
}

void Form1::MenuFileExit_Click() { EndProgramNow(); }

// One info dialog at a time, not modal. It deletes itself when closed, and
// the next Info builds it anew. A dialog closed inside a decode's yield is
// deleted only when a later yield runs; until then it is hidden, and showing
// it again would bring up a window about to vanish.
void Form1::MnuInfo_Click() {
  if (!info_dialog_ || info_dialog_->isHidden()) info_dialog_ = new Form2();
  info_dialog_->show();
  info_dialog_->raise();
  info_dialog_->activateWindow();
}

}  // namespace tz4
