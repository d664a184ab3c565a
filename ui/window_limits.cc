// The operator's limits in the main window: read at start, shown as a mark
// on every value field outside them (limit_marks.h) and as lines on the
// chart, edited through Settings, "Limits…", opened from another file or
// reloaded from the Settings menu, and read again when the file changes on
// disk (an editor, or a station that shares the file).

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemWatcher>

#include "limits/limits_file.h"
#include "ui/channel_chart.h"
#include "ui/form1.h"
#include "ui/limit_marks.h"
#include "ui/limits_dialog.h"

namespace tz4 {

void Form1::SetUpLimitsWatch() {
  limits_chooser_ = [this](QWidget* owner) {
    return QFileDialog::getOpenFileName(owner, QStringLiteral("Open Limits"), last_folder_.path(),
                                        QStringLiteral("Limits Files (*.toml);;All Files (*)"));
  };
  limits_watcher_ = new QFileSystemWatcher(this);
  limits_recheck_.setSingleShot(true);
  limits_recheck_.setInterval(250);
  // Whatever changed (the file, or the folder: a file renamed over it, made
  // or removed), the file is read once the writes have settled.
  connect(limits_watcher_, &QFileSystemWatcher::fileChanged, &limits_recheck_,
          qOverload<>(&QTimer::start));
  connect(limits_watcher_, &QFileSystemWatcher::directoryChanged, &limits_recheck_,
          qOverload<>(&QTimer::start));
  connect(&limits_recheck_, &QTimer::timeout, this, &Form1::RecheckLimitsFile);
}

void Form1::WatchLimitsFile() {
  if (!limits_watcher_->files().isEmpty()) limits_watcher_->removePaths(limits_watcher_->files());
  if (!limits_watcher_->directories().isEmpty()) {
    limits_watcher_->removePaths(limits_watcher_->directories());
  }
  if (limits_path_.empty()) return;
  const QString path = QFile::decodeName(limits_path_.c_str());
  // A file replaced by renaming is a new file: the watch is set again on
  // every check.
  if (QFileInfo::exists(path)) limits_watcher_->addPath(path);
  const QString folder = QFileInfo(path).absolutePath();
  if (QFileInfo(folder).isDir()) limits_watcher_->addPath(folder);
}

void Form1::RecheckLimitsFile() {
  WatchLimitsFile();
  if (limits_path_.empty()) return;
  const LimitsFileContent content = ReadLimitsFile(limits_path_, state_->catalogue);
  // A file taken away for a moment (an editor's save) keeps the limits in
  // use; one that is written again is read then.
  if (!content.found || content.text == limits_text_) return;
  if (!content.problems.empty()) {
    QString text = "The limits file " + QFile::decodeName(limits_path_.c_str()) +
                   " changed and has mistakes; the limits in use are kept.\n";
    for (const LimitsProblem& problem : content.problems) {
      text += "\n" + QString::fromStdString(DescribeLimitsProblem(limits_path_, problem));
    }
    if (text != limits_problem_told_) problem_notice_(this, text);
    limits_problem_told_ = text;
    return;
  }
  limits_problem_told_.clear();
  ApplyLimits(content.limits, content.text);
  if (limits_dialog_) limits_dialog_->FileChanged(content.limits, content.text);
}

void Form1::MnuOpenLimits_Click() {
  // The table edits one file: it is closed first, asking about its edits.
  if (limits_dialog_) {
    limits_dialog_->reject();
    if (limits_dialog_ && limits_dialog_->isVisible()) return;
  }
  const QString chosen = limits_chooser_(this);
  if (chosen.isEmpty()) return;
  last_folder_.Remember(chosen);
  UseLimitsFile(QFile::encodeName(chosen).toStdString(), true);
}

// The table's edits stay if it has any: Save merges them into the file
// as reloaded.
void Form1::MnuReloadLimits_Click() {
  if (UseLimitsFile(limits_path_, true) && limits_dialog_) {
    limits_dialog_->FileChanged(limits_, limits_text_);
  }
}

bool Form1::UseLimitsFile(const std::string& path, bool named) {
  limits_path_ = path;
  WatchLimitsFile();
  limits_problem_told_.clear();
  LimitsFileContent content = ReadLimitsFile(path, state_->catalogue);
  if (!content.problems.empty()) {
    limits_text_.clear();
    ApplyLimits(LimitSet(), std::string());
    if (!content.found && !named) return true;  // no limits yet: nothing is marked
    QString text = "The limits file " + QFile::decodeName(path.c_str()) +
                   " was not used; no value is marked.\n";
    for (const LimitsProblem& problem : content.problems) {
      text += "\n" + QString::fromStdString(DescribeLimitsProblem(path, problem));
    }
    problem_notice_(this, text);
    return false;
  }
  ApplyLimits(content.limits, content.text);
  return true;
}

void Form1::ApplyLimits(const LimitSet& limits, const std::string& text) {
  limits_ = limits;
  limits_text_ = text;
  if (state_->store.count > 0 && widgets_.hscroll1->isEnabled()) {
    ShowLimitMarks(state_->store.Slot(widgets_.hscroll1->value()));
  } else {
    ClearLimitMarks();
  }
  widgets_.chart->SetLimits(&limits_, widgets_.chart->LimitsChannel());
}

void Form1::ShowLimitMarks(const TlmRecord& record) {
  if (limits_.empty()) {
    ClearLimitMarks();
    return;
  }
  const std::array<std::string, kChannelCount> names = ChannelLimitNames(state_->catalogue);
  for (int channel = 0; channel < kChannelCount; ++channel) {
    const auto index = static_cast<std::size_t>(channel);
    QLineEdit* field = widgets_.text1[index];
    const ChannelLimits& of = limits_.Of(channel);
    if (of.empty()) {
      SetLimitMark(field, AlarmLevel::kNone);
      field->setToolTip(QString());
      continue;
    }
    const std::optional<LimitBreach> breach = limits_.Check(channel, record.Values[index]);
    SetLimitMark(field, breach ? breach->level : AlarmLevel::kNone);
    field->setToolTip(LimitsToolTip(QString::fromStdString(names[index]), of, breach, limits_,
                                    record.Values[index]));
  }
}

// Also the tooltips of channels that no longer have limits.
void Form1::ClearLimitMarks() {
  for (int channel = 0; channel < kChannelCount; ++channel) {
    QLineEdit* field = widgets_.text1[static_cast<std::size_t>(channel)];
    SetLimitMark(field, AlarmLevel::kNone);
    if (limits_.Of(channel).empty()) field->setToolTip(QString());
  }
}

LimitsDialog* Form1::limits_dialog() const { return limits_dialog_; }

void Form1::MnuLimits_Click() {
  // A table closed a moment ago is still on its way out: a new one shows
  // the limits as they are now.
  if (limits_dialog_ && !limits_dialog_->isVisible()) delete limits_dialog_.data();
  if (limits_dialog_) {
    limits_dialog_->raise();
    limits_dialog_->activateWindow();
    return;
  }
  limits_dialog_ = new LimitsDialog(state_->catalogue, limits_, limits_path_, limits_text_, this);
  limits_dialog_->setAttribute(Qt::WA_DeleteOnClose);
  limits_dialog_->SetProblemNotice(problem_notice_);
  limits_dialog_->SetOnSaved(
      [this](const LimitSet& limits, const std::string& text) { ApplyLimits(limits, text); });
  limits_dialog_->show();
}

}  // namespace tz4
