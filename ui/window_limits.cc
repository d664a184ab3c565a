// The operator's limits in the main window: read at start, shown as a mark
// on every value field outside them (limit_marks.h) and as lines on the
// chart, and edited through Settings, "Limits…".

#include <QFile>

#include "limits/limits_file.h"
#include "ui/channel_chart.h"
#include "ui/form1.h"
#include "ui/limit_marks.h"
#include "ui/limits_dialog.h"

namespace tz4 {

bool Form1::UseLimitsFile(const std::string& path, bool named) {
  limits_path_ = path;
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
    field->setToolTip(LimitsToolTip(QString::fromStdString(names[index]), of, breach, limits_));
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
