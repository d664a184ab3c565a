// The Archive menu: opening the Trends window of an archive file or of one
// on a server, and adding the open log's beacons to an archive (created
// when missing).

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <memory>
#include <string>

#include "archive/archive.h"
#include "output/archive_step.h"
#include "ui/form1.h"
#include "ui/server_archive_dialog.h"
#include "ui/trends_window.h"

namespace tz4 {
namespace {

QString DefaultArchiveChooser(QWidget* parent, bool adding, const QString& folder) {
  const QString filter = "Beacon archives (*.db *.sqlite *.tz4a);;All files (*)";
  // Adding may name a new archive; the save dialog asks before it is taken
  // over, which is wrong for an existing archive, so it is not asked.
  return adding ? QFileDialog::getSaveFileName(parent, "Add to Archive", folder, filter, nullptr,
                                               QFileDialog::DontConfirmOverwrite)
                : QFileDialog::getOpenFileName(parent, "Open Archive", folder, filter);
}

}  // namespace

// The archive is checked here, quickly (its header only), so that a file
// that is no archive is told at once; the Trends window reads it on a
// worker thread.
QString Form1::ChooseArchive(bool adding) {
  const QString chosen = archive_chooser_
                             ? archive_chooser_(this, adding)
                             : DefaultArchiveChooser(this, adding, last_folder_.path());
  last_folder_.Remember(chosen);
  return chosen;
}

// Reading an archive touches nothing of the window: it runs during a decode
// and a live pass too.
void Form1::MenuArchiveTrends_Click() {
  const QString chosen = ChooseArchive(false);
  if (chosen.isEmpty()) return;
  ShowTrends(QFile::encodeName(chosen).toStdString());
}

// The same on a server, named by its connection; the name is kept for the
// next time once the archive opened.
void Form1::MenuArchiveServerTrends_Click() {
  const std::string name = AskServerArchive(this, RememberedServerArchive()).toStdString();
  if (name.empty()) return;
  if (!IsServerArchiveName(name)) {
    // Not echoed: a mistyped name may hold a password.
    problem_notice_(this,
                    "That is no server archive's name: give a postgresql:// URI, service=NAME or "
                    "keyword=value pairs.");
    return;
  }
  if (ShowTrends(name)) RememberServerArchive(name);
}

bool Form1::ShowTrends(const std::string& name) {
  if (const ArchiveOpening opening = OpenArchive(name, ArchiveAccess::kExisting);
      !opening.archive) {
    problem_notice_(this, QString::fromStdString(opening.problem));
    return false;
  }
  // A child window of the main window: it closes with the program.
  auto* trends = new TrendsWindow(name, state_->catalogue, this);
  trends->SetLimits(&limits_);
  trends->SetLastFolder(&last_folder_);
  trends->show();
  trends->raise();
  return true;
}

// The open log is decoded again, as File, Open would, with the archive as
// one more output: the archive takes the beacons as the decode delivers
// them, and keeps them only when the log was decoded to its end.
// Refused, before the archive is chosen, while a log decodes or a pass is
// recorded: the decode would need the frame store they fill.
void Form1::MenuArchiveAddLog_Click() {
  if (Refused(activity_.Refusal(WindowActivity::Command::kAddToArchive))) return;
  if (log_path_.empty()) {
    problem_notice_(this, "Open a log first: its beacons are what is added to the archive.");
    return;
  }
  const QString chosen = ChooseArchive(true);
  if (chosen.isEmpty()) return;
  const std::string path = QFile::encodeName(chosen).toStdString();
  const std::string log_path = log_path_;
  // The same checks as the command line's --archive: the archive is none of
  // the log's files, the name it keeps the log by leads to the log that was
  // read, and the log did not change while it was read.
  ArchiveStep archive(path);
  if (!DecodeChosenLog(log_path, &archive)) return;  // nothing of it is kept
  std::string problem;
  if (!archive.Finish(problem)) {
    problem_notice_(this, QString::fromStdString(problem));
    return;
  }
  const ImportCounts& counts = archive.counts();
  information_notice_(this, QString("Archived the log %1 into %2: %3 new, %4 already there.")
                                .arg(QString::fromStdString(QuotedPath(log_path)),
                                     QString::fromStdString(QuotedPath(path)))
                                .arg(counts.added)
                                .arg(counts.already_there));
}

}  // namespace tz4
