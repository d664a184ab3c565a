/*
 * Keeps a window's activity as one of three kinds (idle, decoding a log, listening to a TNC) and
 * turns it into the window title. It also says which commands that activity forbids. The Start
 * calls switch kind from any state. The Set and End calls act only in the matching kind, and the
 * Set calls also skip unchanged values. Every change that is applied emits Changed, so listeners
 * redraw only on a real change.
 */
#include "ui/window_activity.h"

#include "ui/form1.h"

namespace tz4 {

namespace {

const QString kDash = QStringLiteral(" \u2014 ");

}  // namespace

// A second decode would work on the frame store and scanner of the one
// waiting in its yield, and so would a decode during a live pass; the live
// pass is ended with Stop Listening, never by another command.
std::optional<QString> WindowActivity::Refusal(Command command) const {
  // Stop Listening is judged only on whether a live pass is running; every other command falls
  // through to the second switch, which refuses it while anything is active.
  switch (command) {
    case Command::kStopListening:
      if (kind_ == Kind::kListening) return std::nullopt;
      return QStringLiteral("The window is not listening to a TNC.");
    case Command::kOpen:
    case Command::kListen:
    case Command::kAddToArchive:
      break;
  }
  switch (kind_) {
    case Kind::kIdle:
      return std::nullopt;
    case Kind::kDecoding:
      return QStringLiteral("The log %1 is being decoded; wait for it to end, or cancel it.")
          .arg(log_name_);
    case Kind::kListening:
      return QStringLiteral(
                 "The window is listening to %1 into the log %2; choose File, Stop Listening "
                 "first.")
          .arg(tnc_, log_name_);
  }
  return std::nullopt;
}

void WindowActivity::StartDecoding(const QString& log_name) {
  kind_ = Kind::kDecoding;
  log_name_ = log_name;
  // Clears the previous decode's share so the new title shows none until a first share arrives.
  percent_.reset();
  emit Changed();
}

void WindowActivity::SetDecodedShare(std::optional<int> percent) {
  // Outside a decode, or with the same share again, nothing changes and Changed is not emitted.
  if (kind_ != Kind::kDecoding || percent == percent_) return;
  percent_ = percent;
  emit Changed();
}

void WindowActivity::EndDecoding() {
  if (kind_ != Kind::kDecoding) return;
  kind_ = Kind::kIdle;
  emit Changed();
}

void WindowActivity::StartListening(const QString& log_name, const QString& tnc) {
  kind_ = Kind::kListening;
  log_name_ = log_name;
  tnc_ = tnc;
  // A new pass starts with no problem left over from an earlier connection.
  connection_problem_.clear();
  emit Changed();
}

void WindowActivity::SetConnectionProblem(const QString& problem) {
  if (kind_ != Kind::kListening || problem == connection_problem_) return;
  connection_problem_ = problem;
  emit Changed();
}

void WindowActivity::EndListening() {
  if (kind_ != Kind::kListening) return;
  kind_ = Kind::kIdle;
  emit Changed();
}

QString WindowActivity::Title(const QString& shown_log) const {
  QString title = shown_log.isEmpty() ? QString() : shown_log + kDash;
  switch (kind_) {
    case Kind::kIdle:
      break;
    case Kind::kDecoding:
      title += QStringLiteral("decoding ") + log_name_;
      // For example, a share of 42 adds " (42 %)" after the log's name.
      if (percent_) title += QStringLiteral(" (%1 %)").arg(*percent_);
      title += kDash;
      break;
    case Kind::kListening:
      // While listening the values shown are the recorded log's.
      title = log_name_ + kDash + QStringLiteral("listening to ") + tnc_;
      // For example, log "a.log", TNC "t" and a problem "p" give "a.log — listening to t — p,
      // retrying every second — " before the caption.
      if (!connection_problem_.isEmpty()) {
        title += kDash + connection_problem_ + QStringLiteral(", retrying every second");
      }
      title += kDash;
      break;
  }
  return title + QString::fromLatin1(kWindowCaption);
}

}  // namespace tz4
